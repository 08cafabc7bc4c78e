#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "platform/dispatch/Queue.h"
#include "platform/dispatch/TestRunLoop.h"
#include "platform/net/URLSession.h"
#include "platform/ui/DeviceProfile.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/TraitCollection.h"
#include "platform/ui/services/WebPageController.h"
#include "platform/ui/testing/UiTestEnvironment.h"
#include "tools/reference-service/ReferenceService.h"
#include "tools/reference-service/TestPages.h"

namespace ui {
namespace {

using refservice::Answer;

class WebPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(service_.start());
        refservice::serveTestPages(service_);
        page_->view()->setFrame({0, 0, 375, 667});
        page_->view()->layoutIfNeeded();
    }
    // No transfer of the shared session outlives the test: one still in flight at exit would be
    // delivered while the process tears its queues down.
    void TearDown() override {
        page_.reset();
        service_.stop();
        EXPECT_TRUE(loop_.waitUntil([] { return net::URLSession::shared()->activeTaskCount() == 0; }));
        auto drained = std::make_shared<std::atomic<bool>>(false);
        net::URLSession::shared()->callbackQueue()->async([drained] { *drained = true; });
        EXPECT_TRUE(loop_.waitUntil([&] { return drained->load(); }));
    }
    std::string address(const std::string& endpoint) const { return service_.httpBase() + endpoint; }
    // Loads and waits (in real time, bounded) until the page and its images are in.
    bool open(const std::string& endpoint) {
        page_->load({address(endpoint), {}});
        return loop_.waitUntil([&] { return !page_->isLoading() && page_->pendingImages() == 0; });
    }
    Image shot() {
        page_->view()->layoutIfNeeded();
        return render(*page_->view(), {1, page_->view()->backgroundColor()->resolved(TraitCollection::current())});
    }

    dispatch::TestRunLoop loop_;
    refservice::ReferenceService service_;
    std::shared_ptr<WebPageController> page_ = std::make_shared<WebPageController>();
};

// Written for a person to look at and compared with the committed reference
// (QV_UPDATE_REFERENCE=1 rewrites it): the title, the heading, paragraphs, the list, the picture and
// the link, in the light and the dark look.
TEST_F(WebPageTest, TheTestPageIsDrawnLikeTheReferenceInBothLooks) {
    page_->setHeaderRule([](const std::string&) { return std::map<std::string, std::string>{{"X-Test", "1"}}; });
    for (const auto style : {InterfaceStyle::Light, InterfaceStyle::Dark}) {
        const std::string variant = style == InterfaceStyle::Dark ? "dark" : "light";
        SCOPED_TRACE(variant);
        ScopedTraitCollection traits({style, 1});
        ASSERT_TRUE(open("pages/welcome"));
        ASSERT_EQ(page_->state(), WebPageController::State::Shown) << page_->message();
        EXPECT_EQ(page_->pageTitle(), "Welcome");
        const Image image = shot();
        const auto dir = std::filesystem::path(QV_BINARY_DIR) / "screenshots" / "web";
        std::filesystem::create_directories(dir);
        const auto written = dir / ("page-" + variant + ".png");
        ASSERT_TRUE(image.writePng(written));
        const auto reference = std::filesystem::path(QV_TEST_DATA_DIR) / ("web-page-" + variant + ".png");
        if (std::getenv("QV_UPDATE_REFERENCE")) {
            ASSERT_TRUE(image.writePng(reference));
        }
        const Image expected = Image::fromFile(reference);
        ASSERT_FALSE(expected.isNull()) << reference;
        EXPECT_LT(imageDifference(image, expected, 48), 0.01) << "see " << written;
    }
    // The picture was fetched with the page's header rule.
    const auto pictures = service_.requests("GET", "pages/picture.png");
    ASSERT_EQ(pictures.size(), 2u);
    EXPECT_EQ(pictures[0].header("X-Test"), "1");
}

TEST_F(WebPageTest, ALinkInThePageOpensInTheSameScreen) {
    ASSERT_TRUE(open("pages/welcome"));
    const auto links = page_->links();
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0].url, address("pages/next"));
    // Tapped beside the link, then where it is drawn.
    const Rect at = links[0].frame;
    EXPECT_FALSE(page_->tapAt({at.minX() - 2, at.midY() - 40}));
    ASSERT_TRUE(page_->tapAt({at.midX(), at.midY()}));
    ASSERT_TRUE(loop_.waitUntil([&] { return !page_->isLoading(); }));
    EXPECT_EQ(page_->state(), WebPageController::State::Shown);
    EXPECT_EQ(page_->pageTitle(), "Next steps");
    EXPECT_EQ(page_->url(), address("pages/next"));
}

TEST_F(WebPageTest, APageThatCannotBeShownEndsInAMessage) {
    service_.setHandler("GET", "pages/missing", [](auto&) { return Answer::text(404, "gone", "text/html"); });
    service_.setHandler("GET", "pages/data", [](auto&) { return Answer::text(200, "{\"a\":1}", "application/json"); });
    service_.setHandler("GET", "pages/huge", [](auto&) {
        return Answer::text(200, "<html><body>" + std::string(10 << 20, 'x') + "</body></html>", "text/html");
    });
    service_.setHandler("GET", "pages/dropped", [](auto&) { return Answer::dropped(); });
    service_.setHandler("GET", "pages/slow", [](auto&) {
        Answer a = Answer::text(200, "<p>late</p>", "text/html");
        a.delay = std::chrono::minutes(5);  // cut short when the service stops
        return a;
    });
    struct Case {
        const char* endpoint;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"pages/missing", "The page could not be loaded (status 404)."},
        {"pages/data", "This address does not lead to a web page."},
        {"pages/huge", "The page is too large to show."},
        {"pages/dropped", "The page could not be loaded: the server did not answer."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.endpoint);
        ASSERT_TRUE(open(c.endpoint));
        EXPECT_EQ(page_->state(), WebPageController::State::Failed);
        EXPECT_EQ(page_->message(), c.message);
    }
    // A server that never answers: the screen gives up after its time-out on the platform clock.
    const std::size_t before = service_.requests().size();
    page_->load({address("pages/slow"), {}});
    ASSERT_TRUE(service_.waitForRequests(before + 1, std::chrono::seconds(5)));
    loop_.advance(WebPageController::kTimeout - std::chrono::seconds(1));
    EXPECT_TRUE(page_->isLoading());
    loop_.advance(std::chrono::seconds(1));
    EXPECT_EQ(page_->state(), WebPageController::State::Failed);
    EXPECT_EQ(page_->message(), "The page did not answer in time.");
    // Other schemes are not loaded at all.
    page_->load({"file:///etc/hostname", {}});
    EXPECT_EQ(page_->state(), WebPageController::State::Failed);
}

TEST_F(WebPageTest, ALongPageScrolls) {
    std::string body;
    for (int i = 0; i < 80; ++i) body += "<p>Paragraph " + std::to_string(i) + "</p>";
    service_.setHandler("GET", "pages/long", [body](auto&) { return Answer::text(200, body, "text/html"); });
    ASSERT_TRUE(open("pages/long"));
    ScrollView& scroll = page_->scrollView();
    EXPECT_GT(scroll.contentSize().height, 3 * scroll.bounds().height());
    scroll.scrollBy(0, 500);
    EXPECT_DOUBLE_EQ(scroll.contentOffset().y, 500);
}

}  // namespace
}  // namespace ui
