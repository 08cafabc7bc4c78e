/*
 * Holds the one set of services the process uses and swaps in desktop versions.
 */
#include "platform/ui/services/Services.h"

#include "platform/ui/services/DesktopServices.h"

namespace ui {

Services& Services::shared() {
    static Services s;
    return s;
}

// Replaces the members in place, so references from shared() stay valid.
void Services::reset() { shared() = Services(); }

bool Services::installDesktopServices() {
    if (!hasDesktopSession()) return false;
    Services& s = shared();
    s.urlOpener = std::make_shared<DesktopUrlOpener>();
    s.mail = std::make_shared<DesktopMailComposer>();
    s.pasteboard = std::make_shared<ClipboardPasteboard>();
    return true;
}

}  // namespace ui
