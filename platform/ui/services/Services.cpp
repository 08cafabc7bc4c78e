#include "platform/ui/services/Services.h"

namespace ui {

Services& Services::shared() {
    static Services s;
    return s;
}

void Services::reset() { shared() = Services(); }

}  // namespace ui
