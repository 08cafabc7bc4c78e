#pragma once
// A page for a link tapped in a chat message, full screen, with a confirming button at the
// bottom that closes it. The session's headers go only to the service itself.
#include <memory>
#include <string>

#include "platform/foundation/Url.h"
#include "platform/ui/services/WebPageController.h"
#include "sdk/chat/kit/QVViewController.h"

namespace ui {
class Button;
class ImageView;
}  // namespace ui

class QVWebViewController : public QVViewController {
public:
    QVWebViewController(std::string title, std::optional<foundation::Url> link);
    std::string className() const override { return "QVWebViewController"; }

    bool qv_shouldHideStatusBarOnDidAppear() const override { return true; }
    // The request for a link: "X-CLIENT-INFO" always; the authentication headers only when the
    // link is on the service's host and scheme, and never over plain http unless the service
    // itself is plain http on loopback.
    static ui::WebPageController::Request requestFor(const foundation::Url& link);

    ui::WebPageController& webView() const { return *wv_; }
    ui::Button& gotButton() const { return *gotButton_; }

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillLayoutSubviews() override;
    void traitCollectionDidChange() override { applyImages(); }

private:
    void applyImages();
    std::optional<foundation::Url> url_;
    std::shared_ptr<ui::WebPageController> wv_;
    std::shared_ptr<ui::Button> gotButton_;
    std::shared_ptr<ui::ImageView> tick_;
};
