// Loading the main library wires its modules together (sdk/library/QVLibraryRoot.h) and, with a
// desktop session, puts the desktop's services in place for links, mail and the pasteboard.
#include "platform/ui/services/Services.h"
#include "sdk/library/QVLibraryRoot.h"

namespace {

const bool kInstalled = [] {
    qv_installLibrary();
    ui::Services::installDesktopServices();
    return true;
}();

}  // namespace
