/*
 * Checks the support screen and the web page screen through their public controls, with a test run
 * loop in place of real time. The fixture resets the shared services, configures an applicant and
 * owns the window in which screens are shown. Header rules are tested twice: first on the request
 * that is built, then on what two loopback services really received. The look tests change the
 * window's trait collection, lay out again and read colours from a snapshot or from the labels.
 * Because the configuration is global, a test that needs another service configures it again
 * itself.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>

#include "platform/dispatch/TestRunLoop.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "platform/ui/Window.h"
#include "platform/ui/services/Services.h"
#include "platform/ui/testing/UiTestEnvironment.h"
#include "sdk/chat/kit/QVBaseNavigationController.h"
#include "sdk/chat/support/QVSupportViewController.h"
#include "sdk/chat/support/QVWebViewController.h"
#include "sdk/core/facade/QVFacade.h"
#include "tools/reference-service/ReferenceService.h"
#include "tools/reference-service/TestPages.h"

namespace {

// The headers sit in a sorted map, so the names come out in alphabetical order and the expected
// lists must be written in that order.
std::vector<std::string> headerNames(const ui::WebPageController::Request& request) {
    std::vector<std::string> names;
    for (const auto& [name, value] : request.headers) names.push_back(name);
    return names;
}

// Pictures go to the build folder at two pixels per point, and an unwritable file fails the
// running test. Using a name twice overwrites the earlier picture.
void writeShot(ui::Window& window, const std::string& name) {
    const auto dir = std::filesystem::path(QV_BINARY_DIR) / "screenshots" / "chat";
    std::filesystem::create_directories(dir);
    EXPECT_TRUE(window.snapshot(2).writePng(dir / (name + ".png")));
}

// The commonest colour (0xRRGGBB) of a picture of the window (at `scale`) inside a rectangle of
// the window's points.
std::uint32_t commonestColour(const ui::Image& shot, const ui::Rect& r, double scale) {
    const std::vector<std::uint8_t> bgra = shot.bgraBytes();
    const int w = shot.pixelWidth(), h = shot.pixelHeight();
    std::map<std::uint32_t, int> counts;
    // The rectangle is turned into pixels and cut to the picture, so a view partly outside the
    // window is still counted. At scale 2, points 10 to 20 cover rows 20 to 39.
    for (int y = std::max(0, int(r.minY() * scale)); y < std::min(h, int(r.maxY() * scale)); ++y)
        for (int x = std::max(0, int(r.minX() * scale)); x < std::min(w, int(r.maxX() * scale)); ++x) {
            // Four bytes per pixel in the order blue, green, red, alpha; alpha is ignored. The
            // bytes 8f 33 2a ff count as 0x2a338f.
            const auto* p = &bgra[(std::size_t(y) * w + x) * 4];
            ++counts[(p[2] << 16) | (p[1] << 8) | p[0]];
        }
    // Nothing to count, as with an empty rectangle. The result has its top byte set, which no
    // counted colour has, so a comparison with a real colour fails.
    if (counts.empty()) return 0xFFFFFFFF;
    // On a tie the numerically lowest colour wins, since the map is sorted and the first maximum
    // is kept.
    return std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
}

// Members are destroyed in reverse order, so the navigation controller and the window go before
// the run loop they were used with.
class SupportScreensTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The pasteboard, the opened links and the mail setting are shared, so what one test
        // leaves in them must not reach the next.
        ui::Services::reset();
        QVFacade::configureForApplicant("applicant-1", "secret-token", "en_US", "help@example.org",
                                        "service.example.org");
        window_->makeKeyAndVisible();
    }
    // Pushes the screen over an empty root, as a host would, then lets a second of loop time pass
    // so that queued work and the appearance are finished before the layout is forced.
    void show(const std::shared_ptr<ui::ViewController>& screen) {
        nav_ = std::make_shared<QVBaseNavigationController>(std::make_shared<ui::ViewController>());
        window_->setRootViewController(nav_);
        nav_->setNavigationBarHidden(false, false);
        nav_->pushViewController(screen, false);
        loop_.advance(std::chrono::seconds(1));
        window_->layoutIfNeeded();
    }

    dispatch::TestRunLoop loop_;
    std::shared_ptr<ui::Window> window_ = std::make_shared<ui::Window>();
    std::shared_ptr<QVBaseNavigationController> nav_;
};

}  // namespace

TEST_F(SupportScreensTest, SessionHeadersGoOnlyToTheServiceItself) {
    // In alphabetical order, to match headerNames.
    const std::vector<std::string> all = {"X-APPLICANT-ID", "X-AUTH-TOKEN", "X-CLIENT-INFO", "X-CLIENT-LOCALE"};
    const std::vector<std::string> infoOnly = {"X-CLIENT-INFO"};
    struct Case {
        const char* service;
        bool plain;  // the service without TLS
        const char* link;
        std::vector<std::string> headers;
    };
    // Each row differs from the configured service in one respect: letter case, host, a longer
    // host that merely begins with the service's name, port or scheme. Port 443 written out equals
    // no port for https, so that row gets all four headers, while 8443 against a service without a
    // port gets only the client information.
    const std::vector<Case> cases = {
        {"service.example.org", false, "https://service.example.org/terms", all},
        {"service.example.org", false, "https://SERVICE.example.org/terms?x=1", all},
        {"service.example.org", false, "https://other.example.org/terms", infoOnly},
        {"service.example.org", false, "https://service.example.org.evil.test/terms", infoOnly},
        {"service.example.org", false, "https://service.example.org:8443/terms", infoOnly},
        {"service.example.org", false, "https://service.example.org:443/terms", all},
        {"SERVICE.Example.org:8443", false, "https://service.example.org:8443/terms", all},
        {"service.example.org:8443", false, "https://service.example.org/terms", infoOnly},
        {"service.example.org", false, "http://service.example.org/terms", infoOnly},
        // Never in clear to a remote host, even when the service itself runs without TLS.
        {"service.example.org", true, "http://service.example.org/terms", infoOnly},
        {"127.0.0.1:8080", true, "http://127.0.0.1:8080/terms", all},
        {"127.0.0.1:8080", true, "http://127.0.0.1:8081/terms", infoOnly},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.service) + " " + c.link);
        // The variable is set just for the configuring call and removed straight after, so a plain
        // row cannot change the rows that follow.
        if (c.plain) ::setenv("QV_IGNORE_SSL_KEY", "1", 1);
        QVFacade::configureForApplicant("applicant-1", "secret-token", "en_US", "help@example.org", c.service);
        ::unsetenv("QV_IGNORE_SSL_KEY");
        const auto link = foundation::Url::parse(c.link);
        ASSERT_TRUE(link);
        const auto request = QVWebViewController::requestFor(*link);
        EXPECT_EQ(headerNames(request), c.headers);
        // The names alone would also match with a wrong or empty token, so its value is compared
        // too.
        if (c.headers == all) {
            EXPECT_EQ(request.headers.at("X-AUTH-TOKEN"), "secret-token");
        }
    }
}

// The page of a tapped link, fetched from loopback services: the session's headers go with the
// page and its picture on the service's own origin, not to another host or port.
TEST_F(SupportScreensTest, WebPageShowsThePageWithTheSessionHeadersOnlyOnTheServicesOrigin) {
    // Two servers on the same machine differ by port, which is enough to make them separate
    // origins.
    refservice::ReferenceService service, other;
    ASSERT_TRUE(service.start());
    ASSERT_TRUE(other.start());
    refservice::serveTestPages(service);
    refservice::serveTestPages(other);
    ::setenv("QV_IGNORE_SSL_KEY", "1", 1);
    QVFacade::configureForApplicant("applicant-1", "secret-token", "en_US", "help@example.org", service.baseAddress());
    ::unsetenv("QV_IGNORE_SSL_KEY");
    auto host = std::make_shared<ui::ViewController>();
    window_->setRootViewController(host);

    struct Case {
        std::string link;
        refservice::ReferenceService* answering;
        bool sessionHeaders;
    };
    const std::string port = std::to_string(service.port());
    // The second link reaches the same server under another host name. It answers as before, yet
    // the origin differs from the configured one, so the session's headers must stay behind.
    const std::vector<Case> cases = {
        {service.httpBase() + "pages/welcome", &service, true},
        {"http://localhost:" + port + "/pages/welcome", &service, false},
        {other.httpBase() + "pages/welcome", &other, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        // Both logs are emptied for each link, so the count of exactly one request below belongs
        // to this link alone.
        service.clearRequests();
        other.clearRequests();
        auto web = std::make_shared<QVWebViewController>("Welcome", foundation::Url::parse(c.link));
        auto nav = std::make_shared<QVBaseNavigationController>(web);
        host->presentViewController(nav, false);
        // The picture is fetched after the page names it, so waiting for the page alone would
        // check the picture's request too early.
        ASSERT_TRUE(
            loop_.waitUntil([&] { return !web->webView().isLoading() && web->webView().pendingImages() == 0; }));
        ASSERT_EQ(web->webView().state(), ui::WebPageController::State::Shown) << web->webView().message();
        EXPECT_EQ(web->webView().pageTitle(), "Welcome");
        for (const char* endpoint : {"pages/welcome", "pages/picture.png"}) {
            const auto requests = c.answering->requests("GET", endpoint);
            // The picture goes through the rule installed in viewDidLoad and the page through the
            // first load; checking both shows that the two paths agree.
            ASSERT_EQ(requests.size(), 1u) << endpoint;
            EXPECT_TRUE(requests[0].header("X-CLIENT-INFO")) << endpoint;
            EXPECT_EQ(requests[0].header("X-AUTH-TOKEN").has_value(), c.sessionHeaders) << endpoint;
            EXPECT_EQ(requests[0].header("X-APPLICANT-ID").has_value(), c.sessionHeaders) << endpoint;
            EXPECT_EQ(requests[0].header("X-CLIENT-LOCALE").has_value(), c.sessionHeaders) << endpoint;
        }
        if (c.sessionHeaders) {
            EXPECT_EQ(service.requests("GET", "pages/welcome")[0].header("X-AUTH-TOKEN"), "secret-token");
            // The "got it" button in the theme's colours of each look.
            for (const auto& [style, button] :
                 {std::pair{ui::InterfaceStyle::Light, 0x2a338fu}, std::pair{ui::InterfaceStyle::Dark, 0x016083u}}) {
                // The new look makes the screen run applyImages again, which swaps the button's
                // background images.
                window_->setTraitCollection({style, 2});
                window_->layoutIfNeeded();
                writeShot(*window_, style == ui::InterfaceStyle::Dark ? "web-page-dark" : "web-page-light");
                // Converting to a null view gives window coordinates, which commonestColour
                // expects.
                const ui::Rect got = web->gotButton().convertRect(web->gotButton().bounds(), nullptr);
                // The background fills far more of the button than its title and tick, so the most
                // frequent colour is the theme's button colour.
                EXPECT_EQ(commonestColour(window_->snapshot(2), got, 2), button) << (style == ui::InterfaceStyle::Dark);
            }
            // The window is shared by the links of this test, so the next one must start in the
            // light look again.
            window_->setTraitCollection({ui::InterfaceStyle::Light, 2});
        }
        EXPECT_TRUE(window_->statusBarHidden()) << "the page hides the status bar once shown";
        EXPECT_EQ(web->gotButton().currentTitle(), "webview_gotit");
        // A tap sent in code runs the action set in viewDidLoad. The loop then gets a second to
        // finish the dismissal, and the host must be free again before it can present the next
        // link's page.
        web->gotButton().sendActions(ui::ControlEvent::TouchUpInside);
        loop_.advance(std::chrono::seconds(1));
        EXPECT_EQ(host->presentedViewController(), nullptr);
    }
}

// The support screen follows the look: its background and its texts in the theme's colours.
TEST_F(SupportScreensTest, TheSupportScreenIsRecolouredForEachLook) {
    auto support = std::make_shared<QVSupportViewController>("help@example.org");
    show(support);
    struct Case {
        ui::InterfaceStyle style;
        std::uint32_t background;  // supportBackground (chatBackground)
        const char* shot;
    };
    // The two lists are compared index by index, which works because the same view tree is walked
    // in the same order for both looks.
    std::vector<std::vector<std::uint32_t>> textColours;  // each look's labels, in view order
    for (const Case& c : {Case{ui::InterfaceStyle::Light, 0xffffff, "support-light"},
                          Case{ui::InterfaceStyle::Dark, 0x222222, "support-dark"}}) {
        // The same screen object is kept for both looks, so what is tested is the change of an
        // open screen and not a fresh one.
        window_->setTraitCollection({c.style, 2});
        window_->layoutIfNeeded();
        writeShot(*window_, c.shot);
        const ui::Image shot = window_->snapshot(2);
        const ui::Rect view = support->view()->convertRect(support->view()->bounds(), nullptr);
        EXPECT_EQ(commonestColour(shot, view, 2), c.background) << c.shot;
        // The labels' colours as drawn in this look.
        std::vector<std::uint32_t>& colours = textColours.emplace_back();
        // Visits a view before its subviews. The function object captures itself by reference to
        // recurse, so it must be used only while this scope lives. Labels without text are passed
        // over, as they draw nothing to compare.
        std::function<void(ui::View&)> walk = [&](ui::View& v) {
            if (auto* label = dynamic_cast<ui::Label*>(&v); label && !label->text().empty())
                colours.push_back(label->textColor().resolved(window_->traitCollection()).argb());
            for (const auto& sub : v.subviews()) walk(*sub);
        };
        walk(*support->view());
    }
    ASSERT_EQ(textColours.size(), 2u);
    // With too few labels the comparison below would pass without testing anything, and with
    // unequal counts it would read past the end of the shorter list.
    ASSERT_GE(textColours[0].size(), 2u) << "the screen shows its texts";
    ASSERT_EQ(textColours[0].size(), textColours[1].size());
    for (std::size_t i = 0; i < textColours[0].size(); ++i)
        EXPECT_NE(textColours[0][i], textColours[1][i]) << "label " << i << " keeps its colour in the dark look";
    window_->setTraitCollection({ui::InterfaceStyle::Light, 2});
}

TEST_F(SupportScreensTest, WithoutMailTheAlertOffersToCopyExactlyTheAddress) {
    auto support = std::make_shared<QVSupportViewController>("help@example.org");
    show(support);
    EXPECT_EQ(support->title(), "support_title");
    writeShot(*window_, "support-default");

    // Mail is left as the reset put it, which here means unavailable, so the tap has to end in the
    // alert and not in a link.
    support->writeButton().sendActions(ui::ControlEvent::TouchUpInside);
    loop_.advance(std::chrono::seconds(1));
    // The screen's navigation controller presents for it.
    auto* alert = dynamic_cast<ui::AlertController*>(nav_->presentedViewController());
    ASSERT_TRUE(alert);
    // The check for mail must come first: the link opener has been given nothing when the alert
    // appears.
    EXPECT_TRUE(ui::Services::shared().urlOpener->opened.empty()) << "no link tried without mail";
    EXPECT_EQ(alert->message(), "support_email_error");
    ASSERT_EQ(alert->actions().size(), 2u);
    EXPECT_EQ(alert->actions()[0].title, "alert_cancel");
    EXPECT_EQ(alert->actions()[0].style, ui::AlertActionStyle::Cancel);
    EXPECT_EQ(alert->actions()[1].title, "alert_mail_copy_to_pasteboard");
    writeShot(*window_, "support-alert");
    // Index 1 is the copy action checked above. The pasteboard must then hold the bare address,
    // without a mailto scheme or subject.
    alert->tapAction(1);
    loop_.advance(std::chrono::seconds(1));
    EXPECT_EQ(ui::Services::shared().pasteboard->string(), std::optional<std::string>("help@example.org"));
    EXPECT_EQ(nav_->presentedViewController(), nullptr);
}

TEST_F(SupportScreensTest, WithMailTheLinkOpensWithAnEncodedSubject) {
    // Set before the button is tapped, so that the screen takes the link path this time.
    ui::Services::shared().mail->available = true;
    auto support = std::make_shared<QVSupportViewController>("help@example.org");
    show(support);
    support->writeButton().sendActions(ui::ControlEvent::TouchUpInside);
    EXPECT_EQ(ui::Services::shared().urlOpener->opened,
              (std::vector<std::string>{"mailto:help@example.org?subject=support_mail_title"}));
    // A space becomes %20 and # becomes %23. Left as it is, the # would start a fragment and cut
    // the subject down to "Help me ".
    EXPECT_EQ(QVSupportViewController::mailLink("a@b.c", "Help me #1"), "mailto:a@b.c?subject=Help%20me%20%231");
    EXPECT_EQ(nav_->presentedViewController(), nullptr);
}
