#pragma once
// The desktop's own services behind the platform services: addresses and mail links open with
// the desktop's handler (xdg-open), mail is available where a mailto handler is registered, and
// the pasteboard is the system clipboard. Installed only where a desktop session exists.
#include <string>

#include "platform/ui/services/MailComposer.h"
#include "platform/ui/services/Pasteboard.h"
#include "platform/ui/services/UrlOpener.h"

namespace ui {

// A display to show windows on (X11 or Wayland) and a Qt platform that draws there.
bool hasDesktopSession();

class DesktopUrlOpener : public UrlOpener {
public:
    // http, https and mailto addresses, mailto only with a registered handler.
    bool canOpen(const std::string& url) const override;
    // Hands the address to xdg-open (no shell); the completion, on the main queue, tells
    // whether the handler took it.
    void open(const std::string& url, std::function<void(bool)> completion = {}) override;
};

class DesktopMailComposer : public MailComposer {
public:
    bool canSendMail() const override;
    // A mailto: link with the recipients, subject and body, opened on the desktop.
    void compose(const Message& m) override;
};

class ClipboardPasteboard : public Pasteboard {
public:
    void setString(std::string s) override;
    std::optional<std::string> string() const override;
};

}  // namespace ui
