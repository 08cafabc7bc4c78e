/*
 * Prepares the global settings that rows need and builds events, media items and finished layouts
 * for the tests. configureSession has to run first, since it installs the row layouts and caches
 * the images that laying out relies on. The builders then fill events with fixed values, and
 * laidOut turns an event into a layout with its frames calculated.
 */
#pragma once
// View-models and settings shared by the row tests: rows are built directly, without a store.
#include <filesystem>
#include <memory>
#include <string>

#include "platform/foundation/FileLocations.h"
#include "platform/ui/DeviceProfile.h"
#include "platform/ui/Image.h"
#include "platform/ui/TraitCollection.h"
#include "sdk/chat/rows/QVMessageCellLayout.h"
#include "sdk/chat/rows/QVRowLayouts.h"
#include "sdk/core/models/QVOrphanActionEvent.h"
#include "sdk/core/models/QVOrphanImageEvent.h"
#include "sdk/core/session/QVSessionValues.h"
#include "sdk/core/theme/QVBundle.h"

namespace rows_test {

inline void configureSession() {
    // The shared media cache is made in the data folder on a row's first image request.
    foundation::FileLocations::setDataDirectory(std::filesystem::path(QV_BINARY_DIR) / "tmp" / "rows-data");
    qv_setQVBundlePath(std::filesystem::path(QV_SOURCE_DIR) / "resources" / "sdk");
    // The host is a loopback one, so a request made with these values does not leave the machine.
    QVSessionValues::configure("applicant", "token", "en_US", "help@example.org", "127.0.0.1:1", nullptr, nullptr,
                               nullptr);
    ui::DeviceProfile::setCurrent(ui::DeviceProfile::phone8());
    qv_installRowLayouts();
    // Comes last, when the bundle path, the session and the device profile are already set.
    QVMessageCellLayout::cacheStaticImages();
}

template <class T = QVOrphanMessageEvent>
std::shared_ptr<T> message(const std::string& text, bool outgoing, QVMessageStyle style = QVMessageStyleNormal,
                           const std::string& title = {}) {
    auto m = std::make_shared<T>();
    m->message = text;
    m->isOutgoing = outgoing;
    m->style = style;
    m->title = title;
    // A fixed time keeps the time label equally wide in each row of the same kind, so layouts can
    // be compared with each other.
    m->creationTime = "12:34";
    m->setDisplayAvatarIfAvailable(true);
    m->setDeliveryStatus(outgoing ? QVDeliveryStatusSending : QVDeliveryStatusRead);
    return m;
}

inline std::shared_ptr<QVOrphanActionEvent> action(const std::string& text, int buttons) {
    auto a = message<QVOrphanActionEvent>(text, false);
    for (int i = 0; i < buttons; ++i)
        a->buttons.push_back(QVScenarioButton::buttonWithMessage("Option " + std::to_string(i + 1), nullptr));
    // Without this the layout leaves the buttons out, even though the event holds them.
    a->setDisplaysButtons(true);
    return a;
}

inline std::shared_ptr<QVOrphanMedia> media(ui::Size size, const ui::Color& color = ui::Color(0.2, 0.5, 0.8)) {
    auto m = std::make_shared<QVOrphanMedia>();
    // The id comes from the size alone, so {300, 400} gives "file-300x400" and two items of equal
    // size share an id whatever their colour.
    m->fileId =
        "file-" + std::to_string(static_cast<int>(size.width)) + "x" + std::to_string(static_cast<int>(size.height));
    if (size.width > 0 && size.height > 0) m->preview = ui::Image::solid(color, size);
    return m;
}

template <class L>
std::shared_ptr<L> laidOut(const std::shared_ptr<QVOrphanEvent>& event, double width) {
    // Null means that the event has no layout or one of another type than L, so callers check the
    // result before they use its frames.
    auto layout = std::dynamic_pointer_cast<L>(event->getLayout());
    if (!layout) return nullptr;
    layout->setWidth(width);
    layout->calculateLayout();
    return layout;
}

}  // namespace rows_test
