#include "platform/ui/services/WebPageController.h"

#include <QPainter>
#include <algorithm>
#include <cctype>

#include "platform/dispatch/Queue.h"
#include "platform/foundation/Url.h"
#include "platform/net/URLSession.h"
#include "platform/ui/ActivityIndicatorView.h"
#include "platform/ui/DeviceProfile.h"
#include "platform/ui/GraphicsContext.h"
#include "platform/ui/Label.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/TraitCollection.h"
#include "platform/ui/qt/HtmlDocument.h"

namespace ui {

// The page itself, as tall as its content, inside the scroll view.
class WebPageView : public View {
public:
    std::string className() const override { return "WebPageView"; }
    std::shared_ptr<HtmlDocument> document;
    void draw(GraphicsContext& ctx, const Rect& rect) const override {
        if (document) document->draw(ctx.painter(), rect);
    }
};

namespace {

std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool isWebAddress(const std::string& url) {
    const auto u = foundation::Url::parse(url);
    return u && (u->scheme() == "http" || u->scheme() == "https") && !u->host().empty();
}

// "text/html; charset=utf-8" -> "text/html".
std::string mediaType(const std::optional<std::string>& contentType) {
    if (!contentType) return {};
    std::string t = lower(contentType->substr(0, contentType->find(';')));
    t.erase(std::remove_if(t.begin(), t.end(), [](unsigned char c) { return std::isspace(c); }), t.end());
    return t;
}

bool looksLikeHtml(const std::string& type, const std::string& body) {
    if (type == "text/html" || type == "application/xhtml+xml") return true;
    if (!type.empty()) return false;
    const auto first = body.find_first_not_of(" \t\r\n");
    return first != std::string::npos && body[first] == '<';
}

}  // namespace

WebPageController::WebPageController() : session_(net::URLSession::shared()) {}

WebPageController::~WebPageController() { cancelAll(); }

void WebPageController::setTextColor(Color text, Color link) {
    textColor_ = text;
    linkColor_ = link;
}

ScrollView& WebPageController::scrollView() const {
    const_cast<WebPageController*>(this)->view();
    return *scroll_;
}

void WebPageController::loadView() {
    auto root = std::make_shared<View>(DeviceProfile::current().screenBounds());
    root->setBackgroundColor(Color::dynamic(Color::whiteColor(), Color::blackColor()));
    scroll_ = std::make_shared<ScrollView>();
    scroll_->alwaysBounceVertical = true;
    page_ = std::make_shared<WebPageView>();
    scroll_->addSubview(page_);
    spinner_ = std::make_shared<ActivityIndicatorView>();
    messageLabel_ = std::make_shared<Label>();
    messageLabel_->setNumberOfLines(0);
    messageLabel_->setTextAlignment(TextAlignment::Center);
    messageLabel_->setFont(Font::system(15));
    messageLabel_->setTextColor(Color::dynamic(Color::white(0.3), Color::white(0.75)));
    messageLabel_->setHidden(true);
    root->addSubview(scroll_);
    root->addSubview(spinner_);
    root->addSubview(messageLabel_);
    std::weak_ptr<ViewController> weak = weak_from_this();
    page_->addGestureRecognizer(std::make_shared<GestureRecognizer>([weak](GestureRecognizer& g) {
        auto self = std::static_pointer_cast<WebPageController>(weak.lock());
        if (self && g.view()) self->tapAt(g.view()->convertPoint(g.location(), self->view().get()));
    }));
    setView(root);
}

void WebPageController::viewWillLayoutSubviews() {
    const Rect b = view()->bounds();
    scroll_->setFrame(b);
    const Size spin = spinner_->sizeThatFits(b.size);
    spinner_->setFrame({(b.width() - spin.width) / 2, (b.height() - spin.height) / 2, spin.width, spin.height});
    const double width = std::max(0.0, b.width() - 48);
    const Size text = messageLabel_->sizeThatFits({width, 1e6});
    messageLabel_->setFrame({24, (b.height() - text.height) / 2, width, text.height});
    if (document_ && b.width() != laidOutWidth_) relayout();
}

void WebPageController::traitCollectionDidChange() {
    // The page's default colours are baked into its style: read it again for the new look.
    if (state_ == State::Shown && !html_.empty()) showPage(std::string(html_));
}

void WebPageController::cancelAll() {
    ++generation_;
    for (auto& t : tasks_) t->cancel();
    tasks_.clear();
    pendingImages_ = 0;
}

void WebPageController::fetch(const Request& request, std::size_t limit,
                              std::function<void(std::optional<std::string>, std::string, std::string)> done) {
    requests_.push_back(request);
    const auto url = foundation::Url::parse(request.url);
    net::URLRequest r(*url, static_cast<double>(kTimeout.count()));
    for (const auto& [name, value] : request.headers) r.setValue(value, name);
    std::weak_ptr<ViewController> weak = weak_from_this();
    const unsigned generation = generation_;
    auto task = session_->dataTask(
        std::move(r), [weak, generation, limit, done = std::move(done)](
                          std::optional<std::string> data, std::optional<net::HTTPURLResponse> response,
                          std::optional<foundation::Error> error) mutable {
            dispatch::mainQueue()->async([weak, generation, limit, done = std::move(done), data = std::move(data),
                                          response = std::move(response), error = std::move(error)]() mutable {
                auto self = std::static_pointer_cast<WebPageController>(weak.lock());
                if (!self || self->generation_ != generation) return;
                if (error || !response) {
                    if (error && error->code() == foundation::kURLErrorCancelled) return;
                    if (error && error->code() == net::kURLErrorDataLengthExceedsMaximum) {
                        done(std::nullopt, "The page is too large to show.", "");
                        return;
                    }
                    done(std::nullopt, "The page could not be loaded: the server did not answer.", "");
                    return;
                }
                if (response->statusCode < 200 || response->statusCode > 299) {
                    done(std::nullopt,
                         "The page could not be loaded (status " + std::to_string(response->statusCode) + ").", "");
                    return;
                }
                if (data && data->size() > limit) {
                    done(std::nullopt, "The page is too large to show.", "");
                    return;
                }
                done(std::move(data), "", mediaType(response->valueForHTTPHeaderField("Content-Type")));
            });
        });
    task->setMaximumBodyBytes(limit);  // ends the transfer as soon as the size shows, not after it
    tasks_.push_back(task);
    task->resume();
}

void WebPageController::load(Request request) {
    view();
    cancelAll();
    document_.reset();
    page_->document.reset();
    html_.clear();
    title_.clear();
    url_ = request.url;
    state_ = State::Loading;
    message_.clear();
    messageLabel_->setHidden(true);
    spinner_->startAnimating();
    if (!isWebAddress(request.url)) {
        requests_.push_back(request);
        fail("This address cannot be shown here.");
        return;
    }
    const unsigned generation = generation_;
    std::weak_ptr<ViewController> weak = weak_from_this();
    // Measured on the platform clock, so a test moves it explicitly.
    dispatch::mainQueue()->asyncAfter(kTimeout, [weak, generation] {
        auto self = std::static_pointer_cast<WebPageController>(weak.lock());
        if (!self || self->generation_ != generation || self->state_ != State::Loading) return;
        self->cancelAll();
        self->fail("The page did not answer in time.");
    });
    fetch(request, kMaximumPageBytes, [this](std::optional<std::string> body, std::string error, std::string type) {
        if (!body) return fail(error);
        if (!looksLikeHtml(type, *body)) return fail("This address does not lead to a web page.");
        showPage(*body);
        if (state_ == State::Shown) loadImages();
    });
}

void WebPageController::fail(const std::string& message) {
    state_ = State::Failed;
    message_ = message;
    spinner_->stopAnimating();
    messageLabel_->setText(message);
    messageLabel_->setHidden(false);
    view()->setNeedsLayout();
}

void WebPageController::showPage(const std::string& html) {
    const TraitCollection traits = TraitCollection::current();
    const Color text = textColor_.value_or(Color::dynamic(Color::blackColor(), Color::whiteColor())).resolved(traits);
    const Color link =
        linkColor_.value_or(Color::dynamic(Color::rgba(0, 0.38, 0.8), Color::rgba(0.4, 0.68, 1))).resolved(traits);
    std::shared_ptr<HtmlDocument> doc = HtmlDocument::parse(html, url_, {text, link});
    if (!doc) return fail("This page cannot be shown.");
    if (document_) {
        // A new look of the same page keeps the images it has.
        for (const auto& u : document_->imageUrls()) doc->setImage(u, document_->image(u));
    }
    html_ = html;
    document_ = doc;
    page_->document = doc;
    title_ = doc->title();
    state_ = State::Shown;
    spinner_->stopAnimating();
    laidOutWidth_ = 0;
    relayout();
}

void WebPageController::loadImages() {
    std::size_t count = 0;
    for (const auto& url : document_->imageUrls()) {
        if (!isWebAddress(url) || ++count > kMaximumImages) continue;
        ++pendingImages_;
        Request r{url, headerRule_ ? headerRule_(url) : std::map<std::string, std::string>{}};
        fetch(r, kMaximumImageBytes, [this, url](std::optional<std::string> body, std::string, std::string) {
            --pendingImages_;
            if (!body || !document_) return;
            const Image image = Image::fromData({reinterpret_cast<const std::uint8_t*>(body->data()), body->size()});
            if (image.isNull()) return;
            document_->setImage(url, image);
            relayout();
        });
    }
}

void WebPageController::relayout() {
    if (!document_) return;
    const Rect b = view()->bounds();
    laidOutWidth_ = b.width();
    const double height = document_->layout(b.width());
    page_->setFrame({0, 0, b.width(), std::max(height, 1.0)});
    scroll_->setContentSize({b.width(), height});
    const Point max = scroll_->maximumContentOffset();
    if (scroll_->contentOffset().y > max.y) scroll_->setContentOffset({0, std::max(0.0, max.y)});
}

std::vector<WebPageController::Link> WebPageController::links() const {
    std::vector<Link> out;
    if (!document_) return out;
    const View* root = scroll_->superview();
    for (const auto& l : document_->links()) out.push_back({l.url, page_->convertRect(l.frame, root)});
    return out;
}

bool WebPageController::tapAt(Point p) {
    if (!document_) return false;
    const auto link = document_->linkAt(view()->convertPoint(p, page_.get()));
    if (!link || !isWebAddress(*link)) return false;
    load({*link, headerRule_ ? headerRule_(*link) : std::map<std::string, std::string>{}});
    return true;
}

}  // namespace ui
