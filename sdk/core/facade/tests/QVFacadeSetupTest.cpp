/*
 * Runs applicant set-up through the facade and checks what it leaves in process-wide state: the
 * current engine, the settings, the tracker slot, and the store and socket of the session before.
 * The fixture provides an emptied data directory and a folder without plug-ins, and its setUp
 * helper drains the run loop before returning, so later checks see queued work done. TearDown
 * shuts the current engine down first and deletes the data directory last.
 */
#include <gtest/gtest.h>

#include <future>

#include <unistd.h>

#include "platform/dispatch/TestRunLoop.h"
#include "platform/foundation/FileLocations.h"
#include "platform/runtime/PluginLoader.h"
#include "platform/runtime/Registry.h"
#include "platform/ui/Color.h"
#include "sdk/core/datamodel/QVApplicant.h"
#include "sdk/core/engine/QVEngine.h"
#include "sdk/core/facade/QVFacade.h"
#include "sdk/core/facade/tests/FakeDocumentTracker.h"
#include "sdk/core/settings/KYCSettings.h"
#include "sdk/core/theme/KYCColorConfig.h"
#include "tools/reference-service/ReferenceService.h"
#include "tools/reference-service/WebSocketEndpoint.h"

namespace fs = std::filesystem;

namespace {

std::shared_ptr<KYCColorConfig> themeWithOutline(const ui::Color& colour) {
    auto theme = std::make_shared<KYCColorConfig>();
    theme->setDarkPowderBlue(colour);  // the role behind detectedDocumentBoundaries
    return theme;
}

class FacadeSetupTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes that run in parallel apart; tests within one process
        // share the path, so it is emptied before use.
        dir_ = fs::path(QV_BINARY_DIR) / "tmp" / ("facade-setup-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        foundation::FileLocations::setDataDirectory(dir_);
        // An empty plug-in folder: only what a test registers exists.
        runtime::PluginLoader::setDirectory(dir_ / "no-plugins");
    }
    void TearDown() override {
        // The engine goes first and the loop then runs what is still queued, because the later
        // steps take away the tracker class and the directory that such work could use.
        if (auto engine = QVEngine::instance()) engine->shutdown();
        loop_.runUntilIdle();
        runtime::Registry::shared().unregisterClass(kQVDocumentTrackerClassName);
        QVFacade::setDocumentTracker(nullptr);
        runtime::PluginLoader::setDirectory(std::nullopt);
        fs::remove_all(dir_);
    }
    // Leaving out settings takes the shorter call, so the facade's own default argument is what
    // gets tested. The engine is returned only once the loop is idle.
    std::shared_ptr<QVEngine> setUp(const std::string& applicant, std::shared_ptr<KYCColorConfig> theme = nullptr,
                                    std::shared_ptr<KYCSettings> settings = nullptr) {
        auto engine = settings
                          ? QVFacade::setupForApplicant(applicant, "token", "en_US", "help@example.org", "127.0.0.1:9",
                                                        std::move(theme), nullptr, std::move(settings))
                          : QVFacade::setupForApplicant(applicant, "token", "en_US", "help@example.org", "127.0.0.1:9",
                                                        std::move(theme), nullptr);
        loop_.runUntilIdle();
        return engine;
    }
    static std::string applicantOf(const QVEngine& engine) {
        auto applicant = engine.applicant();
        return applicant ? applicant->applicantID() : std::string();
    }

    fs::path dir_;
    dispatch::TestRunLoop loop_;
};

}  // namespace

TEST_F(FacadeSetupTest, ConfiguresAndMakesTheCurrentEngineForTheApplicant) {
    auto engine = setUp("applicant-1");
    ASSERT_TRUE(engine);
    EXPECT_EQ(QVEngine::instance(), engine);
    EXPECT_EQ(applicantOf(*engine), "applicant-1");
    EXPECT_EQ(QVFacade::applicantId(), "applicant-1");
    EXPECT_EQ(QVFacade::supportEmail(), "help@example.org");
    // The address is loopback, yet https is expected: plain http also needs QV_IGNORE_SSL_KEY to
    // be set, which this test leaves alone.
    EXPECT_EQ(QVFacade::restUrlString(), "https://127.0.0.1:9/");
}

TEST_F(FacadeSetupTest, WithoutSettingsTheDefaultsReplaceEarlierOnes) {
    auto custom = KYCSettings::create();
    // Negating the default makes the custom value differ from it whatever the default is;
    // otherwise the last check would prove nothing.
    custom->chat().setQuickStart(!KYCSettings::create()->chat().quickStart());
    ASSERT_TRUE(setUp("applicant-1", nullptr, custom));
    EXPECT_EQ(QVFacade::settings(), custom);
    ASSERT_TRUE(setUp("applicant-1"));
    EXPECT_NE(QVFacade::settings(), custom);
    EXPECT_EQ(QVFacade::settings()->chat().quickStart(), KYCSettings::create()->chat().quickStart());
}

TEST_F(FacadeSetupTest, TrackerPluginIsBoundAtEachSetUpWithThatThemesOutlineColour) {
    auto cls = std::make_shared<FakeTrackerClass>();
    runtime::Registry::shared().registerClass(cls);
    ASSERT_TRUE(setUp("applicant-1", themeWithOutline(ui::Color::greenColor())));
    EXPECT_EQ(QVFacade::documentTracker(), cls->shared);
    EXPECT_EQ(cls->shared->color, ui::Color::greenColor());

    // Both set-ups are expected to bind the same shared object, so its change from green to red
    // shows that the second one bound it again.
    ASSERT_TRUE(setUp("applicant-1", themeWithOutline(ui::Color::redColor())));
    EXPECT_EQ(QVFacade::documentTracker(), cls->shared);
    EXPECT_EQ(cls->shared->color, ui::Color::redColor());
}

TEST_F(FacadeSetupTest, WithoutTrackerPluginTheSlotStaysAsItWas) {
    auto engine = setUp("applicant-1");
    ASSERT_TRUE(engine);
    EXPECT_FALSE(QVFacade::documentTracker());

    // Bound earlier (the plug-in's class gone since): set-up leaves the slot alone.
    auto earlier = std::make_shared<FakeTracker>();
    QVFacade::setDocumentTracker(earlier);
    ASSERT_TRUE(setUp("applicant-1"));
    EXPECT_EQ(QVFacade::documentTracker(), earlier);
}

TEST_F(FacadeSetupTest, AnotherApplicantGetsAFreshStoreTheSameOneKeepsIt) {
    auto first = setUp("applicant-1");
    ASSERT_TRUE(first);
    first->setApplicantName("Ada");
    loop_.runUntilIdle();
    first.reset();

    // The answer may come on another thread or after the ten seconds are over. The callback shares
    // ownership of the promise, so a late answer still has a valid target.
    auto name = [](QVEngine& engine) {
        auto got = std::make_shared<std::promise<std::string>>();
        engine.applicantName([got](const std::string& n) { got->set_value(n); });
        auto future = got->get_future();
        return future.wait_for(std::chrono::seconds(10)) == std::future_status::ready ? future.get() : "<none>";
    };
    auto again = setUp("applicant-1");
    ASSERT_TRUE(again);
    EXPECT_EQ(name(*again), "Ada");
    again.reset();

    auto other = setUp("applicant-2");
    ASSERT_TRUE(other);
    EXPECT_EQ(QVEngine::instance(), other);
    EXPECT_EQ(applicantOf(*other), "applicant-2");
    EXPECT_NE(name(*other), "Ada");
}

TEST_F(FacadeSetupTest, AnotherApplicantsSetUpShutsTheRunningSessionDownFirst) {
    ::setenv("QV_IGNORE_SSL_KEY", "1", 1);  // plain ws towards the loopback service
    refservice::ReferenceService service;
    ASSERT_TRUE(service.start());
    service.setHandler("GET", "config/ui", [](const refservice::RecordedRequest&) {
        return refservice::Answer::json(200, {{"conf", nlohmann::json::object()}});
    });
    refservice::WebSocketScript script;
    script.textFrames = {R"({"method":"connectionEstablished"})"};
    service.webSocket().scriptConnections({script});

    auto first =
        QVFacade::setupForApplicant("applicant-1", "token", "en_US", "", service.baseAddress(), nullptr, nullptr);
    ASSERT_TRUE(first);
    first->connectWithExpirationHandler([] {}, [](bool) {});
    // The socket may not exist yet on the first polls, hence the null test. The second set-up has
    // to meet a session that is really connected.
    ASSERT_TRUE(loop_.waitUntil([&] { return first->socket() && first->socket()->state() == QVSocketStateConnected; }));

    auto second =
        QVFacade::setupForApplicant("applicant-2", "token", "en_US", "", service.baseAddress(), nullptr, nullptr);
    ASSERT_TRUE(second);
    // Checked without running the loop in between, so the old socket has to be shut down by the
    // time setupForApplicant returns. Holding on to first keeps that socket reachable after its
    // engine has been replaced.
    EXPECT_EQ(first->socket()->state(), QVSocketStateShutDown)
        << "the old session can no longer write into the new store";
    EXPECT_TRUE(service.webSocket().waitForOpenConnections(0, std::chrono::seconds(10)));
    EXPECT_EQ(QVEngine::instance(), second);
    EXPECT_EQ(applicantOf(*second), "applicant-2");
    // The service is local to this test and gone before TearDown runs, so the second engine is
    // shut down while its peer still exists.
    second->shutdown();
    loop_.runUntilIdle();
    service.stop();
}
