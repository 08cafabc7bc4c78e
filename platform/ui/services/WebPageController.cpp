#include "platform/ui/services/WebPageController.h"

#include "platform/dispatch/Queue.h"
#include "platform/ui/DeviceProfile.h"
#include "platform/ui/text/HtmlReader.h"
#include "platform/ui/text/TextLabel.h"

namespace ui {
namespace {
WebPageController::Loader& loaderSlot() {
    static WebPageController::Loader l;
    return l;
}
}  // namespace

void WebPageController::setLoader(Loader loader) { loaderSlot() = std::move(loader); }

void WebPageController::loadView() {
    auto root = std::make_shared<View>(DeviceProfile::current().screenBounds());
    root->setBackgroundColor(Color::whiteColor());
    label_ = std::make_shared<TextLabel>();
    root->addSubview(label_);
    setView(root);
}

void WebPageController::viewWillLayoutSubviews() {
    if (label_) label_->setFrame(view()->bounds().inset({16, 16, 16, 16}));
    if (label_ && !shownText_.empty()) show(shownText_);
}

void WebPageController::load(Request request) {
    requests_.push_back(request);
    const Loader loader = loaderSlot();
    if (!loader) return;
    std::weak_ptr<ViewController> self = weak_from_this();
    loader(request, [self](std::optional<std::string> html) {
        if (!html) return;
        // The page arrives on any thread; the screen is touched on the main thread only.
        dispatch::mainQueue()->async([self, html = std::move(*html)] {
            if (auto s = std::static_pointer_cast<WebPageController>(self.lock())) s->show(html);
        });
    });
}

void WebPageController::show(const std::string& html) {
    auto read = readHtml(html, Font::system(15));
    if (!read) return;
    shownText_ = read->text.text();
    view();
    const double width =
        std::max(1.0, label_->bounds().width() > 0 ? label_->bounds().width() : view()->bounds().width() - 32);
    label_->setTextLayout(TextLayout::make(TextContainer::withWidth(width), read->text));
}

}  // namespace ui
