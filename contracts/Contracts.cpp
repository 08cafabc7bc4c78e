// Out-of-line destructors and defaults: the key functions that give each contract one vtable
// and one type_info, in this library, shared by the host and every plug-in.
#include "contracts/QVDocumentTrackerProtocol.h"
#include "contracts/QVLiveness3DDelegate.h"
#include "contracts/QVLiveness3DProtocol.h"
#include "contracts/QVLiveness3DThemeProtocol.h"
#include "contracts/QVZoomAdaptorProtocol.h"

#include "platform/ui/Color.h"

QVDocumentTrackerProtocol::~QVDocumentTrackerProtocol() = default;
QVDocumentTrackerProtocolClass::~QVDocumentTrackerProtocolClass() = default;
QVLiveness3DDelegate::~QVLiveness3DDelegate() = default;
QVLiveness3DProtocol::~QVLiveness3DProtocol() = default;
QVLiveness3DProtocolClass::~QVLiveness3DProtocolClass() = default;
QVZoomAdaptorProtocol::~QVZoomAdaptorProtocol() = default;

QVLiveness3DThemeProtocol::~QVLiveness3DThemeProtocol() = default;
std::optional<ui::Color> QVLiveness3DThemeProtocol::zoomButtonBackgroundColor() const { return std::nullopt; }
std::optional<ui::Color> QVLiveness3DThemeProtocol::zoomButtonBackgroundHighlightColor() const { return std::nullopt; }
std::optional<ui::Color> QVLiveness3DThemeProtocol::zoomButtonBackgroundDisabledColor() const { return std::nullopt; }
std::optional<ui::Color> QVLiveness3DThemeProtocol::zoomButtonBorderColor() const { return std::nullopt; }
std::optional<ui::Color> QVLiveness3DThemeProtocol::zoomButtonDisabledColor() const { return std::nullopt; }
std::optional<ui::Color> QVLiveness3DThemeProtocol::zoomResultActivityIndicatorColor() const { return std::nullopt; }
std::optional<ui::Color> QVLiveness3DThemeProtocol::zoomResultAnimationBackgroundColor() const { return std::nullopt; }
std::optional<ui::Color> QVLiveness3DThemeProtocol::zoomResultAnimationForegroundColor() const { return std::nullopt; }
std::shared_ptr<facescan::ZoomCustomization> QVLiveness3DThemeProtocol::zoomCustomization() const { return nullptr; }
std::shared_ptr<facescan::ZoomCustomization> QVLiveness3DThemeProtocol::zoomLowLightCustomization() const {
    return nullptr;
}
