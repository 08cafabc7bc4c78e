// Out-of-line destructors and defaults: the key functions that give each contract one vtable
// and one type_info, in this library, shared by the host and every plug-in.
#include "contracts/QVDocumentTrackerProtocol.h"
#include "contracts/QVFaceTrackerImplProtocol.h"
#include "contracts/QVLiveness3DDelegate.h"
#include "contracts/QVLiveness3DProtocol.h"
#include "contracts/QVLiveness3DThemeProtocol.h"
#include "contracts/QVZoomAdaptorProtocol.h"

#include "platform/ui/Color.h"

// The headers only declare these destructors, since defaulting one there would make it inline and
// let each library that includes the header emit its own vtable and type_info. The other virtuals
// of this contract are pure, which leaves the destructor as the one candidate for key function.
QVDocumentTrackerProtocol::~QVDocumentTrackerProtocol() = default;
QVDocumentTrackerProtocolClass::~QVDocumentTrackerProtocolClass() = default;
// toggleCamera() and isFrontCamera() have bodies inside the class, so they are inline and cannot
// serve as key function; an inline destructor would leave this class without one.
QVFaceTrackerImplProtocol::~QVFaceTrackerImplProtocol() = default;
QVFaceTrackerImplClass::~QVFaceTrackerImplClass() = default;
// The delegate does not derive from runtime::Object, so its own virtual destructor is what lets an
// implementation be destroyed through a pointer to this interface.
QVLiveness3DDelegate::~QVLiveness3DDelegate() = default;
QVLiveness3DProtocol::~QVLiveness3DProtocol() = default;
QVLiveness3DProtocolClass::~QVLiveness3DProtocolClass() = default;
QVZoomAdaptorProtocol::~QVZoomAdaptorProtocol() = default;

// The theme has no pure virtuals: a theme class overrides just the values it wants to change and
// inherits the answers below for the rest.
QVLiveness3DThemeProtocol::~QVLiveness3DThemeProtocol() = default;
// An empty optional is distinct from any colour, so no colour value has to be reserved for "not
// set". The theme header only forward-declares ui::Color; building the optional needs the complete
// type, which is why this file includes Color.h.
std::optional<ui::Color> QVLiveness3DThemeProtocol::zoomButtonBackgroundColor() const { return std::nullopt; }
// The button states do not borrow from each other: a theme that gives only
// zoomButtonBackgroundColor() still answers none here, so a caller has to handle none for each
// member separately.
std::optional<ui::Color> QVLiveness3DThemeProtocol::zoomButtonBackgroundHighlightColor() const { return std::nullopt; }
std::optional<ui::Color> QVLiveness3DThemeProtocol::zoomButtonBackgroundDisabledColor() const { return std::nullopt; }
std::optional<ui::Color> QVLiveness3DThemeProtocol::zoomButtonBorderColor() const { return std::nullopt; }
std::optional<ui::Color> QVLiveness3DThemeProtocol::zoomButtonDisabledColor() const { return std::nullopt; }
std::optional<ui::Color> QVLiveness3DThemeProtocol::zoomResultActivityIndicatorColor() const { return std::nullopt; }
std::optional<ui::Color> QVLiveness3DThemeProtocol::zoomResultAnimationBackgroundColor() const { return std::nullopt; }
std::optional<ui::Color> QVLiveness3DThemeProtocol::zoomResultAnimationForegroundColor() const { return std::nullopt; }
// A null pointer already says "none", so no optional is wrapped around it. A null shared_ptr can
// be made and destroyed while ZoomCustomization is only forward-declared, which keeps this
// function independent of the class's definition.
std::shared_ptr<facescan::ZoomCustomization> QVLiveness3DThemeProtocol::zoomCustomization() const { return nullptr; }
std::shared_ptr<facescan::ZoomCustomization> QVLiveness3DThemeProtocol::zoomLowLightCustomization() const {
    return nullptr;
}
std::optional<ui::Color> QVLiveness3DThemeProtocol::mainBgColor() const { return std::nullopt; }
std::optional<ui::Color> QVLiveness3DThemeProtocol::titleColor() const { return std::nullopt; }
std::optional<ui::Color> QVLiveness3DThemeProtocol::statusColor() const { return std::nullopt; }
std::optional<ui::Color> QVLiveness3DThemeProtocol::actionButtonColor() const { return std::nullopt; }
std::optional<ui::Color> QVLiveness3DThemeProtocol::cancelButtonColor() const { return std::nullopt; }
std::optional<ui::Color> QVLiveness3DThemeProtocol::retryBgColor() const { return std::nullopt; }
std::optional<ui::Color> QVLiveness3DThemeProtocol::retryBorderColor() const { return std::nullopt; }
std::optional<ui::Color> QVLiveness3DThemeProtocol::zoomMainForegroundColor() const { return std::nullopt; }
std::optional<ui::Color> QVLiveness3DThemeProtocol::zoomButtonColor() const { return std::nullopt; }
std::optional<ui::Color> QVLiveness3DThemeProtocol::zoomButtonHighlightColor() const { return std::nullopt; }
std::optional<ui::Color> QVLiveness3DThemeProtocol::zoomFrameBackgroundColor() const { return std::nullopt; }
std::optional<ui::Color> QVLiveness3DThemeProtocol::zoomFrameBorderColor() const { return std::nullopt; }
std::optional<ui::Color> QVLiveness3DThemeProtocol::zoomFeedbackTextColor() const { return std::nullopt; }
std::optional<ui::Color> QVLiveness3DThemeProtocol::zoomOvalBorderColor() const { return std::nullopt; }
std::optional<ui::Color> QVLiveness3DThemeProtocol::zoomReadyScreenOvalFillColor() const { return std::nullopt; }
std::optional<ui::Color> QVLiveness3DThemeProtocol::zoomProgressColor() const { return std::nullopt; }
std::optional<ui::Color> QVLiveness3DThemeProtocol::retryTitleColor() const { return std::nullopt; }
std::optional<ui::Color> QVLiveness3DThemeProtocol::retryTextColor() const { return std::nullopt; }
std::optional<ui::Color> QVLiveness3DThemeProtocol::retryButtonColor() const { return std::nullopt; }
std::optional<ui::Color> QVLiveness3DThemeProtocol::retryButtonHighlightColor() const { return std::nullopt; }
// Not derived from retryBgColor(). An override that returns an empty vector is a different answer
// from this one: the optional then holds a value, and a caller testing only for presence gets a
// list without colours.
std::optional<std::vector<ui::Color>> QVLiveness3DThemeProtocol::retryBgGradientColors() const { return std::nullopt; }
std::optional<std::vector<ui::Color>> QVLiveness3DThemeProtocol::zoomMainGradientColors() const { return std::nullopt; }
std::optional<std::vector<ui::Color>> QVLiveness3DThemeProtocol::zoomFeedbackGradientColors() const {
    return std::nullopt;
}
// A default-made image stands for "none", so the image members return a plain value where the
// colours need an optional.
ui::Image QVLiveness3DThemeProtocol::zoomIdealZoomImage() const { return {}; }
ui::Image QVLiveness3DThemeProtocol::zoomCameraPermissionsScreenImage() const { return {}; }
ui::Image QVLiveness3DThemeProtocol::zoomCancelButtonImage() const { return {}; }
