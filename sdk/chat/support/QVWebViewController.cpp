/*
 * Shows one web page full screen above a button that closes it, and decides which headers travel
 * with the page's requests. viewDidLoad builds the views, installs the header rule and starts the
 * load; the first request and the addresses later put to the rule both go through requestFor, so
 * one decision covers them. applyImages takes the tick and the button's backgrounds from the theme
 * and runs again on a trait change. viewWillLayoutSubviews measures the button first and gives the
 * page the height that is left.
 */
#include "sdk/chat/support/QVWebViewController.h"

#include "platform/foundation/UrlOrigin.h"
#include "platform/net/URLRequest.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/NavigationController.h"
#include "sdk/chat/kit/QVScreenTheme.h"
#include "sdk/chat/kit/QVUIExtensions.h"
#include "sdk/core/extensions/QVHTTPHeaders.h"
#include "sdk/core/image/QVImageWorker.h"
#include "sdk/core/reporting/QVStatistics.h"
#include "sdk/core/session/QVSessionValues.h"
#include "sdk/core/theme/KYCColorConfig.h"

namespace {

constexpr ui::EdgeInsets kButtonInsets{15, 0, 14, 0};

bool isLoopback(const std::string& host) { return host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0; }

// Whether the session's headers may travel with a request for `link`: only to the service's own
// scheme, host and port.
bool mayCarrySessionHeaders(const foundation::Url& link) {
    // Read on every call, so a link is judged against the service configured at that moment;
    // without one the answer is no. A link that passes the origin test over plain http still needs
    // a loopback service.
    const auto service = QVSessionValues::restURL();
    if (!service || !foundation::sameOrigin(*service, link)) return false;
    if (link.scheme() == "https") return true;
    return link.scheme() == "http" && isLoopback(service->host());
}

}  // namespace

QVWebViewController::QVWebViewController(std::string title, std::optional<foundation::Url> link)
    : url_(std::move(link)) {
    setTitle(std::move(title));
}

ui::WebPageController::Request QVWebViewController::requestFor(const foundation::Url& link) {
    net::URLRequest request(link);
    QVStatistics::enhance(request);
    if (mayCarrySessionHeaders(link)) qv_addHTTPHeadersFromDictionary(request, QVSessionValues::getAuthHeaders());
    ui::WebPageController::Request out{link.string(), {}};
    for (const auto& [name, value] : request.allHTTPHeaderFields()) out.headers[name] = value;
    return out;
}

void QVWebViewController::viewDidLoad() {
    QVViewController::viewDidLoad();
    const auto colors = qv_screenColors();
    gotButton_ = std::make_shared<ui::Button>();
    tick_ = std::make_shared<ui::ImageView>();
    wv_ = std::make_shared<ui::WebPageController>();
    view()->addSubview(gotButton_);
    gotButton_->addSubview(tick_);
    addChildViewController(wv_);
    view()->addSubview(wv_->view());
    wv_->didMoveToParentViewController(this);

    gotButton_->setContentEdgeInsets(adjustButtonInsetForX(kButtonInsets));
    gotButton_->setTitle(qv_screenText("webview_gotit"));
    if (auto c = colors->tosGotItText()) gotButton_->setTitleColor(*c);
    // The controller owns the button and the button owns this action, so a strong capture would
    // keep both alive for good.
    std::weak_ptr<ui::ViewController> weak = weak_from_this();
    gotButton_->addAction(ui::ControlEvent::TouchUpInside, [weak](ui::Control&) {
        if (auto self = weak.lock()) self->dismissViewController(true);
    });
    view()->setBackgroundColor(colors->tosBackground());
    wv_->view()->setBackgroundColor(colors->tosBackground());
    applyImages();
    // The page's images and the links followed inside it keep the same rules.
    wv_->setHeaderRule([](const std::string& address) {
        // An address that does not parse gets an empty set, without even the client information.
        const auto link = foundation::Url::parse(address);
        return link ? requestFor(*link).headers : std::map<std::string, std::string>{};
    });
    // Comes after the header rule, so the rule is in place when the page starts to ask for more.
    // Without a link the page area stays empty and the button still works.
    if (url_) wv_->load(requestFor(*url_));
}

void QVWebViewController::viewWillAppear(bool animated) {
    QVViewController::viewWillAppear(animated);
    if (auto* navigation = navigationController()) navigation->setNavigationBarHidden(true, false);
}

void QVWebViewController::viewWillLayoutSubviews() {
    const ui::Rect b = view()->bounds();
    // The huge height leaves the button free to report what its text needs at this width.
    const double buttonHeight = gotButton_->sizeThatFits({b.width(), 1e6}).height;
    gotButton_->setFrame({0, b.height() - buttonHeight, b.width(), buttonHeight});
    wv_->view()->setFrame({0, 0, b.width(), b.height() - buttonHeight});
    // A missing tick gets a zero size and so takes no room.
    const ui::Size tick = tick_->image().isNull() ? ui::Size{0, 0} : tick_->image().size();
    tick_->setFrame({b.width() - 10 - tick.width, 11, tick.width, tick.height});
}

void QVWebViewController::applyImages() {
    // A trait change can come before viewDidLoad has made the views. The button is created
    // together with the tick, so this one test covers both.
    if (!tick_) return;
    const auto colors = qv_screenColors();
    tick_->setImage(QVImageWorker::image(QVSessionValues::imageNamed("gotItTick"), colors->tosGotItIcon()));
    if (auto c = colors->tosGotItBackground())
        gotButton_->setBackgroundImage(QVImageWorker::imageFromColor(*c, {1, 1}));
    if (auto c = colors->tosGotItHighlighted())
        gotButton_->setBackgroundImage(QVImageWorker::imageFromColor(*c, {1, 1}), ui::StateHighlighted);
}
