#include "platform/facescan/ScriptedZoomSDK.h"
#include "platform/facescan/ZoomSessionResult.h"

#include "platform/dispatch/TestRunLoop.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

struct Observer final : facescan::ZoomReadinessObserver {
    int told = 0;
    void zoomDidBecomeReady() override { ++told; }
};

// Records the results and answers each from a script of answers.
struct Screen final : facescan::ZoomSessionDelegate, facescan::ZoomFaceMapProcessorDelegate {
    std::vector<facescan::ZoomSessionResult> results;
    std::vector<std::string> answers;  // "retry", "succeed", "cancel"
    int completed = 0;
    void processZoomSessionResultWhileZoomWaits(
        const facescan::ZoomSessionResult& result,
        std::shared_ptr<facescan::ZoomFaceMapResultCallback> callback) override {
        results.push_back(result);
        // The n-th result takes the n-th answer. at() throws if more results arrive than the test
        // has answers for, so an unexpected result cannot pass unnoticed.
        const auto a = answers.at(results.size() - 1);
        if (a == "retry")
            callback->onFaceMapResultRetry();
        else if (a == "succeed")
            callback->onFaceMapResultSucceed();
        else
            callback->onFaceMapResultCancel();
        callback->onFaceMapResultCancel();  // a second answer is ignored
    }
    void onZoomSessionComplete() override { ++completed; }
};

class ScriptedZoom : public testing::Test {
protected:
    // Reset before as well as after, because the shared engine would otherwise carry its status,
    // queue and call record from one test to the next.
    void SetUp() override { sdk_->reset(); }
    void TearDown() override { sdk_->reset(); }
    dispatch::TestRunLoop loop_;
    std::shared_ptr<facescan::ScriptedZoomSDK> sdk_ = facescan::ScriptedZoomSDK::shared();
};

}  // namespace

TEST_F(ScriptedZoom, ReadinessObserversAreToldOnceOnTheMainQueueAndHeldWeakly) {
    EXPECT_EQ(facescan::Zoom::sdk(), std::static_pointer_cast<facescan::ZoomSDKProtocol>(sdk_));
    auto observer = std::make_shared<Observer>();
    auto gone = std::make_shared<Observer>();
    sdk_->addReadinessObserver(observer);
    sdk_->addReadinessObserver(gone);
    // Destroyed while still registered: the engine must not keep it alive, nor call it in
    // makeReady().
    gone.reset();
    sdk_->setStatus(3);
    EXPECT_NE(sdk_->getStatus(), facescan::kZoomSDKStatusReady);
    sdk_->makeReady();
    EXPECT_EQ(observer->told, 0);  // through the main queue
    loop_.runUntilIdle();
    EXPECT_EQ(observer->told, 1);
    sdk_->setStatus(2);
    // Ready for the second time after another status; the observer has had its one call and the
    // count stays at 1.
    sdk_->makeReady();
    loop_.runUntilIdle();
    EXPECT_EQ(observer->told, 1);
}

TEST_F(ScriptedZoom, ScanScreenPostsQueuedResultsAfterTheDelayUntilAnAnswerClosesIt) {
    sdk_->makeReady();
    sdk_->setResultDelay(2s);
    sdk_->queueResult({.status = 1, .sessionId = "s-1", .faceMap = true, .auditTrailFrames = 3});
    sdk_->queueResult({.status = 0, .sessionId = "s-2", .faceMap = false, .auditTrailFrames = 1});
    auto screen = std::make_shared<Screen>();
    screen->answers = {"retry", "succeed"};

    ui::Window window;
    window.setRootViewController(std::make_shared<ui::ViewController>());
    window.makeKeyAndVisible();
    auto scan = sdk_->createSessionVC(screen, screen);
    window.rootViewController()->presentViewController(scan, false);
    loop_.runUntilIdle();
    EXPECT_TRUE(screen->results.empty());
    // 1999 ms and then 1 ms check the 2 s delay to the millisecond.
    loop_.advance(1999ms);
    EXPECT_TRUE(screen->results.empty());
    loop_.advance(1ms);
    ASSERT_EQ(screen->results.size(), 1u);
    // The retry started the delay again, so the second result needs another full 2 s.
    loop_.advance(2s);
    ASSERT_EQ(screen->results.size(), 2u);
    loop_.runUntilIdle();
    EXPECT_EQ(screen->completed, 1);
    EXPECT_EQ(window.rootViewController()->presentedViewController(), nullptr);

    const auto& first = screen->results[0];
    EXPECT_EQ(first.sessionId, "s-1");
    ASSERT_TRUE(first.faceMetrics);
    EXPECT_TRUE(first.faceMetrics->faceMap);
    EXPECT_FALSE(first.faceMetrics->faceMapBase64.empty());
    ASSERT_EQ(first.faceMetrics->auditTrailCompressedBase64.size(), 3u);
    // rfind with position 0 only matches at the start. The JPEG opening bytes FF D8 FF encode to
    // "/9j/".
    EXPECT_EQ(first.faceMetrics->auditTrailCompressedBase64[0].rfind("/9j/", 0), 0u);  // JPEG
    EXPECT_FALSE(screen->results[1].faceMetrics->faceMap);

    const auto calls = sdk_->calls();
    // Only the last four records are compared, whatever was recorded before them. Screen answers
    // each result twice, yet one answer for each is recorded.
    const std::vector<std::string> tail(calls.end() - 4, calls.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"result 0", "answer 0 retry", "result 1", "answer 1 succeed"}));
}

TEST_F(ScriptedZoom, DescriptionsAndUserAgentAreFixedFunctionsOfTheirArgument) {
    EXPECT_EQ(sdk_->descriptionForSDKStatus(4), sdk_->descriptionForSDKStatus(4));
    EXPECT_NE(sdk_->descriptionForSDKStatus(4), sdk_->descriptionForSDKStatus(5));
    EXPECT_NE(sdk_->createZoomAPIUserAgentString("a").find("a"), std::string::npos);
    sdk_->setLockedOut(true);
    EXPECT_TRUE(sdk_->isLockedOut());
    sdk_->setLanguage("de");
    sdk_->setAuditTrailType(2);
    EXPECT_EQ(sdk_->language(), "de");
    EXPECT_EQ(sdk_->auditTrailType(), 2);
}
