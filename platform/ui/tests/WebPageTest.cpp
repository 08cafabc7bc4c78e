/*
 * Drives a web page screen against a local test service and checks what it draws, where its links
 * lead, which message a failed load ends in and how many pixels, transfers and processes a page
 * may hold. The fixture serves the pages; tests add handlers of their own where they need them,
 * load an address and turn the run loop until the screen settles. Network answers and page builds
 * are waited for in real time, while time-outs and build deadlines are reached by advancing the
 * loop's clock. The tests without the fixture call HtmlDocument directly, with no service or
 * screen.
 */
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <cerrno>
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
#include "platform/ui/qt/HtmlDocument.h"
#include "platform/ui/qt/QtImage.h"
#include "platform/ui/services/WebPageController.h"
#include "platform/ui/testing/UiTestEnvironment.h"
#include "tools/reference-service/ReferenceService.h"
#include "tools/reference-service/TestPages.h"

// Qt last: its keyword macros clash with the signal headers.
#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QPicture>

namespace ui {
namespace {

using refservice::Answer;

// googletest builds a new fixture for each test, so handlers, request counts and the page start
// fresh. The URL session is shared by the whole process, which is why TearDown has to wait for it.
class WebPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(service_.start());
        refservice::serveTestPages(service_);
        // Later numbers rest on this size: 375 points at scale 2 are the 750 pixels that the image
        // budget test expects.
        page_->view()->setFrame({0, 0, 375, 667});
        page_->view()->layoutIfNeeded();
    }
    // No transfer of the shared session outlives the test: one still in flight at exit would be
    // delivered while the process tears its queues down.
    void TearDown() override {
        // The screen goes first, so it cannot start another load. Stopping the service then cuts
        // delayed answers short, without which a five-minute answer would outlast the wait for the
        // session below.
        page_.reset();
        service_.stop();
        EXPECT_TRUE(loop_.waitUntil([] { return net::URLSession::shared()->activeTaskCount() == 0; }));
        // A task count of zero says nothing of callbacks already queued, so a marker block is
        // queued after them. The flag is shared with the block because a failed wait lets this
        // function return while the block may still run.
        auto drained = std::make_shared<std::atomic<bool>>(false);
        net::URLSession::shared()->callbackQueue()->async([drained] { *drained = true; });
        EXPECT_TRUE(loop_.waitUntil([&] { return drained->load(); }));
    }
    // Adds no slash of its own, so endpoints are given without a leading one.
    std::string address(const std::string& endpoint) const { return service_.httpBase() + endpoint; }
    // Loads and waits (in real time, bounded) until the page and its images are in.
    bool open(const std::string& endpoint) {
        page_->load({address(endpoint), {}});
        // A failed load also ends the wait, so true means settled, not shown. Callers check
        // state() to tell the two apart.
        return loop_.waitUntil([&] { return !page_->isLoading() && page_->pendingImages() == 0; });
    }
    // The background is resolved against the current traits, so a test for the dark look must call
    // this while its ScopedTraitCollection is alive.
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
    // Both passes use the same screen, so the second also shows that a loaded page is replaced by
    // a fresh load in the other look.
    for (const auto style : {InterfaceStyle::Light, InterfaceStyle::Dark}) {
        const std::string variant = style == InterfaceStyle::Dark ? "dark" : "light";
        SCOPED_TRACE(variant);
        // Set before the load and alive until the shot is taken, so page and background are drawn
        // in one look. It ends with the pass.
        ScopedTraitCollection traits({style, 1});
        ASSERT_TRUE(open("pages/welcome"));
        ASSERT_EQ(page_->state(), WebPageController::State::Shown) << page_->message();
        EXPECT_EQ(page_->pageTitle(), "Welcome");
        const Image image = shot();
        const auto dir = std::filesystem::path(QV_BINARY_DIR) / "screenshots" / "web";
        std::filesystem::create_directories(dir);
        const auto written = dir / ("page-" + variant + ".png");
        // Written before the comparison, so that a failing run leaves its picture behind to look
        // at.
        ASSERT_TRUE(image.writePng(written));
        const auto reference = std::filesystem::path(QV_TEST_DATA_DIR) / ("web-page-" + variant + ".png");
        // Only the presence of the variable counts, not its value. The new reference is then read
        // back and compared like any other.
        if (std::getenv("QV_UPDATE_REFERENCE")) {
            ASSERT_TRUE(image.writePng(reference));
        }
        const Image expected = Image::fromFile(reference);
        ASSERT_FALSE(expected.isNull()) << reference;
        EXPECT_LT(imageDifference(image, expected, 48), 0.01) << "see " << written;
    }
    // The picture was fetched with the page's header rule.
    const auto pictures = service_.requests("GET", "pages/picture.png");
    // One request for each look: the second load asks the service for the picture again.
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
    // The first point is 2 points left of the link and 40 above its middle. For a frame with x
    // from 20 to 80 and y from 300 to 320 that is (18, 270), which lies on no link, so the tap
    // reports false.
    EXPECT_FALSE(page_->tapAt({at.minX() - 2, at.midY() - 40}));
    ASSERT_TRUE(page_->tapAt({at.midX(), at.midY()}));
    // This wait would end at once if the tap had not yet begun the load, so the checks below rely
    // on tapAt() starting it before it returns.
    ASSERT_TRUE(loop_.waitUntil([&] { return !page_->isLoading(); }));
    EXPECT_EQ(page_->state(), WebPageController::State::Shown);
    EXPECT_EQ(page_->pageTitle(), "Next steps");
    EXPECT_EQ(page_->url(), address("pages/next"));
}

TEST_F(WebPageTest, APageThatCannotBeShownEndsInAMessage) {
    service_.setHandler("GET", "pages/missing", [](auto&) { return Answer::text(404, "gone", "text/html"); });
    // The status is 200, so what turns this answer away is that it is JSON and not HTML.
    service_.setHandler("GET", "pages/data", [](auto&) { return Answer::text(200, "{\"a\":1}", "application/json"); });
    service_.setHandler("GET", "pages/huge", [](auto&) {
        // 10 << 20 is 10,485,760 characters, so with its tags the page is a little over 10 MiB.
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
    // The cases share one screen, so each also shows that an earlier failure neither blocks the
    // next load nor leaves its message behind.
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
    // Stops one second short of the time-out to show that the screen does not give up early; the
    // next second reaches it exactly.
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
    // The content is over three view heights, which leaves more than two heights of travel, so 500
    // points are reached without being clamped at the end.
    scroll.scrollBy(0, 500);
    EXPECT_DOUBLE_EQ(scroll.contentOffset().y, 500);
}

// Balanced markup of a known depth: nested(2) gives "<div><div>deep</div></div>", and nested(0)
// just the text.
std::string nested(int depth) {
    std::string html;
    for (int i = 0; i < depth; ++i) html += "<div>";
    html += "deep";
    for (int i = 0; i < depth; ++i) html += "</div>";
    return html;
}

// Encodes in memory. The buffer writes into `bytes`, which must outlive it, and toStdString()
// copies by size, so zero bytes inside the PNG are kept.
std::string png(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

// withinBounds() takes the raw markup, so even the 20,000 levels are judged without a document
// being built from them.
TEST(HtmlBounds, NestingAndElementCountAreBoundedBeforeParsing) {
    const int deepest = HtmlDocument::kMaximumDepth;
    std::string brs;
    // The `<=` makes one element more than the maximum. A br holds nothing, so the count alone
    // decides this case and not the nesting.
    for (std::size_t i = 0; i <= HtmlDocument::kMaximumElements; ++i) brs += "<br>";
    struct Case {
        const char* what;
        std::string html;
        bool within;
    };
    const Case cases[] = {
        {"nesting at the bound", nested(deepest), true},
        {"one level more", nested(deepest + 1), false},
        {"20,000 levels", nested(20000), false},
        {"siblings do not nest",
         [] {
             // 5000 rounds of three tags make 15,000 elements, yet nothing stays open after a
             // round. The case passes only if depth is counted from open elements rather than from
             // tags seen.
             std::string h;
             for (int i = 0; i < 5000; ++i) h += "<p>x</p><img src=a.png><br/>";
             return h;
         }(),
         true},
        {"end tags left out count as open",
         [&] {
             // One span more than the deepest nesting allowed, none of them closed.
             std::string h;
             for (int i = 0; i <= deepest; ++i) h += "<span>";
             return h;
         }(),
         false},
        {"markup in comments and scripts is text",
         "<!--" + nested(deepest + 1) + "--><script>" + nested(deepest + 1) + "</script><p>ok</p>", true},
        {"too many elements", brs, false},
        {"a lone '<' in text", "<p>1 < 2 and <3</p>", true},
        // As the engine's parser builds them: "<div/>" opens a div, a stray end tag closes nothing,
        // an end tag closes what its element holds, a paragraph closes an open paragraph.
        {"self-closed divs stay open",
         [&] {
             std::string h;
             for (int i = 0; i <= deepest; ++i) h += "<div/>";
             return h;
         }(),
         false},
        {"a stray end tag closes nothing",
         [&] {
             // No i element is open, so each round leaves its div open and the depth grows by one.
             // Were the stray tag to close the div, the depth would never pass one.
             std::string h;
             for (int i = 0; i <= deepest; ++i) h += "<div></i>";
             return h;
         }(),
         false},
        {"an end tag closes what it holds",
         [&] {
             // The depth reaches three in a round and falls back to zero, since the end tag of the
             // div also closes the b and the span. Otherwise 2000 rounds would leave 4000 elements
             // open.
             std::string h;
             for (int i = 0; i < 2000; ++i) h += "<div><span><b>x</div>";
             return h;
         }(),
         true},
        {"paragraphs and items close their kind",
         [&] {
             // The second p closes the first, and the next li closes the open item with its
             // paragraph. The depth thus stays at three (ul, li, p) however many items follow.
             std::string h = "<ul>";
             for (int i = 0; i < 2000; ++i) h += "<li><p>a<p>b";
             return h;
         }(),
         true},
        {"a '>' inside a quoted value", "<p title=\"a>b\">x</p>", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(HtmlDocument::withinBounds(c.html), c.within);
    }
}

TEST_F(WebPageTest, APageNestedTooDeeplyIsRefusedWithTheScreensMessage) {
    service_.setHandler("GET", "pages/deep", [](auto&) { return Answer::text(200, nested(20000), "text/html"); });
    // The transfer itself succeeds with status 200; it is the nesting that makes the screen fail.
    ASSERT_TRUE(open("pages/deep"));
    EXPECT_EQ(page_->state(), WebPageController::State::Failed);
    EXPECT_EQ(page_->message(), "This page cannot be shown.");
    // Within the bounds it is parsed, off the main thread.
    service_.setHandler("GET", "pages/deep-ok",
                        [](auto&) { return Answer::text(200, nested(HtmlDocument::kMaximumDepth), "text/html"); });
    ASSERT_TRUE(open("pages/deep-ok"));
    EXPECT_EQ(page_->state(), WebPageController::State::Shown) << page_->message();
}

// Whether the process is gone, reaped by whoever started it.
bool gone(int pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// Each runs for minutes to hours in the engine, or takes gigabytes: its trial is stopped at the
// budget (here the deadline on the test's clock, or the memory limit by itself) and nothing of it
// stays behind. A page within the budget shows afterwards.
TEST_F(WebPageTest, AHostilePageIsStoppedAtItsBudgetAndLeavesNoProcess) {
    // One screen loads these pages in turn, so a process or state left by one would disturb the
    // next.
    for (const auto& hostile : refservice::hostilePages()) {
        SCOPED_TRACE(hostile.name);
        page_->load({address("pages/hostile/" + hostile.name), {}});
        // Ends when a build process is seen or when the load is already over, as a page stopped by
        // its memory limit may be before the loop looks. In that case the pid below can be 0.
        ASSERT_TRUE(loop_.waitUntil([&] { return page_->buildProcess() != 0 || !page_->isLoading(); }));
        // Kept in a local because the controller reports 0 once the build has ended, and the pid
        // is still needed to look for the process.
        const int pid = page_->buildProcess();
        if (pid != 0) loop_.advance(WebPageController::kBuildDeadline);
        ASSERT_TRUE(loop_.waitUntil([&] { return !page_->isLoading(); }));
        EXPECT_EQ(page_->state(), WebPageController::State::Failed);
        EXPECT_EQ(page_->message(), "This page is too complex to show.");
        EXPECT_EQ(page_->buildProcess(), 0);
        // The guard matters: kill() with pid 0 addresses the caller's own process group, so
        // gone(0) would be false. A child that has ended but was not yet waited for still answers
        // signal 0, so the check also needs it reaped by the time the load ends.
        if (pid != 0) {
            EXPECT_TRUE(gone(pid));
        }
    }
    ASSERT_TRUE(open("pages/welcome"));
    EXPECT_EQ(page_->state(), WebPageController::State::Shown) << page_->message();
}

TEST_F(WebPageTest, TheScreenClosedWhileAPageBuildsLeavesNoProcess) {
    page_->load({address("pages/hostile/selectors"), {}});
    ASSERT_TRUE(loop_.waitUntil([&] { return page_->buildProcess() != 0; }));
    const int pid = page_->buildProcess();
    // Drops the fixture's reference in the middle of a build; the reset in TearDown then finds the
    // pointer empty and does nothing.
    page_.reset();
    // Waited for rather than checked at once, as the process may be reaped only after the screen
    // is gone.
    EXPECT_TRUE(loop_.waitUntil([&] { return gone(pid); }));
}

TEST_F(WebPageTest, APageLargerThanTheScreenStaysInsideItsArea) {
    // Wider than the 375 points of the screen, and with 200 paragraphs taller than its 500, so the
    // page could spill over on both axes.
    std::string body = "<div style='width:2000px'>";
    for (int i = 0; i < 200; ++i) body += "<p style='background:#00ff00'>Paragraph " + std::to_string(i) + "</p>";
    body += "</div>";
    service_.setHandler("GET", "pages/big", [body](auto&) { return Answer::text(200, body, "text/html"); });
    // The screen above a button, as the chat shows it.
    auto root = std::make_shared<View>(Rect{0, 0, 375, 667});
    root->setBackgroundColor(Color::rgba(1, 0, 0));
    root->addSubview(page_->view());
    // Leaves the lowest 167 points of the root uncovered, where its red has to stay visible.
    page_->view()->setFrame({0, 0, 375, 500});
    ASSERT_TRUE(open("pages/big"));
    ASSERT_EQ(page_->state(), WebPageController::State::Shown);
    root->layoutIfNeeded();
    // At scale 1 a pixel is a point, so the positions below can be read as view coordinates.
    const QImage shot = toQImage(render(*root, {1, Color::rgba(1, 0, 0)}));
    // The root's red has a green part of 0, so 255 can only come from the page. The second point
    // lies 100 points below the lower edge of the page's area.
    EXPECT_EQ(shot.pixelColor(20, 20).green(), 255);  // the page, in its area
    EXPECT_EQ(shot.pixelColor(187, 600), QColor(255, 0, 0)) << "the page covers what lies below its area";
}

TEST(HtmlDocumentDrawing, ARepeatedBackgroundCostsTheAreaPaintedNotTheBox) {
    // With a tile of one pixel the box holds 300 x 200,000 = 60 million tiles, and the part
    // painted below still 300 x 667 = 200,100.
    QImage one(1, 1, QImage::Format_ARGB32_Premultiplied);
    one.fill(Qt::blue);
    auto doc = HtmlDocument::parse("<div style='width:300px;height:200000px;background-image:url(t.png)'></div>",
                                   "http://127.0.0.1/", {Color::blackColor(), Color::blackColor()});
    ASSERT_TRUE(doc);
    ASSERT_EQ(doc->imageUrls().size(), 1u);
    // The image is handed over directly, so nothing is fetched.
    doc->setImage(doc->imageUrls()[0], fromQImage(one));
    doc->layout(375);
    // A QPicture records paint commands, so its size grows with the number of draws. Even at one
    // byte a tile, the 200,100 visible tiles would exceed the 65,536 bytes allowed. The inner
    // scope ends the painter before the size is read.
    QPicture picture;
    {
        QPainter painter(&picture);
        doc->draw(painter, {0, 1000, 375, 667});
    }
    EXPECT_LT(picture.size(), 64u * 1024) << "one fill, not a draw per tile";
    // And it is drawn: the painted part is blue.
    QImage canvas(375, 667, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::white);
    {
        QPainter painter(&canvas);
        // Moves document row 1000 to canvas row 0, since draw() works in document coordinates. The
        // pixel read at (100, 300) is thus document row 1300.
        painter.translate(0, -1000);
        doc->draw(painter, {0, 1000, 375, 667});
    }
    EXPECT_EQ(canvas.pixelColor(100, 300), QColor(Qt::blue));
    // Column 360 lies right of the 300-pixel box, so the fill must stop at the box's edge.
    EXPECT_EQ(canvas.pixelColor(360, 300), QColor(Qt::white));
}

TEST_F(WebPageTest, ImagesAreDecodedWithinTheirBudgetAtTheSizeTheyAreDrawn) {
    // Two of one small file that decodes to 3000 x 3000, then tall ones the budget cannot all hold.
    QImage square(3000, 3000, QImage::Format_Grayscale8);
    square.fill(128);
    QImage tall(700, 32000, QImage::Format_Grayscale8);
    tall.fill(64);
    // The PNG is encoded once, when the handler is set, and not for each request.
    service_.setHandler("GET", "pages/square.png",
                        [b = png(square)](auto&) { return Answer::text(200, b, "image/png"); });
    service_.setHandler("GET", "pages/tall.png", [b = png(tall)](auto&) { return Answer::text(200, b, "image/png"); });
    std::string body;
    // The query makes two addresses of one file, so the page has two images to load and count.
    for (int i = 0; i < 2; ++i) body += "<img src='square.png?" + std::to_string(i) + "'>";
    service_.setHandler("GET", "pages/squares", [body](auto&) { return Answer::text(200, body, "text/html"); });
    ScopedTraitCollection traits({InterfaceStyle::Light, 2});
    ASSERT_TRUE(open("pages/squares"));
    ASSERT_EQ(page_->state(), WebPageController::State::Shown);
    // Each 3000-pixel square is reduced to 375 x 2 = 750 pixels a side, 562,500 pixels, so the two
    // hold 1,125,000 instead of 18 million.
    EXPECT_EQ(page_->imagePixels(), 2u * 750 * 750);  // as wide as the page at two pixels a point
    // The page is laid out with each image at its own size in points.
    EXPECT_GT(page_->scrollView().contentSize().height, 3000);

    std::string tallBody;
    for (int i = 0; i < 3; ++i) tallBody += "<img src='tall.png?" + std::to_string(i) + "'>";
    service_.setHandler("GET", "pages/talls", [tallBody](auto&) { return Answer::text(200, tallBody, "text/html"); });
    ASSERT_TRUE(open("pages/talls"));
    // At 700 pixels these are narrower than the 750 available and keep their size, 22,400,000
    // pixels each. Two make 44,800,000 and a third would make 67,200,000. The squares of the page
    // before are no longer counted.
    EXPECT_EQ(page_->imagePixels(), 2u * 700 * 32000) << "the third is over the page's budget";
    EXPECT_LE(page_->imagePixels(), WebPageController::kMaximumImagePixels);
}

TEST_F(WebPageTest, SlowImagesHoldTwoTransfersOfTheirOwnAndAreCancelledAtTheTimeOut) {
    service_.setHandler("GET", "pages/slow.png", [](auto&) {
        Answer a = Answer::text(200, "late", "image/png");
        a.delay = std::chrono::minutes(5);  // cut short when the service stops
        return a;
    });
    std::string body;
    for (int i = 0; i < 4; ++i) body += "<img src='slow.png?" + std::to_string(i) + "'>";
    service_.setHandler("GET", "pages/slow-images", [body](auto&) { return Answer::text(200, body, "text/html"); });
    // Not open(), which also waits for the images, and these do not arrive.
    page_->load({address("pages/slow-images"), {}});
    ASSERT_TRUE(loop_.waitUntil([&] { return page_->state() == WebPageController::State::Shown; }));
    ASSERT_TRUE(service_.waitForRequests(3, std::chrono::seconds(5)));  // the page and two images
    EXPECT_FALSE(service_.waitForRequests(4, std::chrono::milliseconds(300))) << "a third image took a slot";
    // Two are in transfer and two wait their turn; both kinds count as pending.
    EXPECT_EQ(page_->pendingImages(), 4);
    EXPECT_EQ(net::URLSession::shared()->activeTaskCount(), 0u) << "images hold slots of the shared session";
    // One time-out clears all four. Were the waiting images to start a full time-out of their own
    // when a slot came free, two would still be pending here.
    loop_.advance(WebPageController::kTimeout);
    EXPECT_EQ(page_->pendingImages(), 0);
    EXPECT_EQ(page_->state(), WebPageController::State::Shown);
}

}  // namespace
}  // namespace ui
