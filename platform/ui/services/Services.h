#pragma once
// The process-wide platform services the screens call; tests replace any of them.
#include <memory>

#include "platform/ui/services/MailComposer.h"
#include "platform/ui/services/MediaAuthorization.h"
#include "platform/ui/services/Pasteboard.h"
#include "platform/ui/services/SystemSound.h"
#include "platform/ui/services/UrlOpener.h"

namespace ui {

struct Services {
    std::shared_ptr<UrlOpener> urlOpener = std::make_shared<UrlOpener>();
    std::shared_ptr<MailComposer> mail = std::make_shared<MailComposer>();
    std::shared_ptr<Pasteboard> pasteboard = std::make_shared<Pasteboard>();
    std::shared_ptr<SystemSound> sound = std::make_shared<SystemSound>();
    std::shared_ptr<MediaAuthorization> authorization = std::make_shared<MediaAuthorization>();

    // Main thread for replacing; the services themselves may be used from any thread.
    static Services& shared();
    // Fresh recording fakes everywhere.
    static void reset();
    // Where a desktop session exists (hasDesktopSession): links and mail through the desktop's
    // handlers, the pasteboard on the system clipboard. Headless nothing changes. Answers
    // whether it installed them; a host replaces any of them afterwards as it likes.
    static bool installDesktopServices();
};

}  // namespace ui
