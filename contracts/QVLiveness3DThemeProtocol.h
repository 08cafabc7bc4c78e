#pragma once
// The liveness screens' theme object: handed from the colour theme to the liveness screen and on
// to the face-scan adaptor unchanged. Every member is optional; none (the default) means "use the
// default".
#include <memory>
#include <optional>

namespace ui {
class Color;
}
namespace facescan {
class ZoomCustomization;
}

class QVLiveness3DThemeProtocol {
public:
    virtual ~QVLiveness3DThemeProtocol();

    virtual std::optional<ui::Color> zoomButtonBackgroundColor() const;
    virtual std::optional<ui::Color> zoomButtonBackgroundHighlightColor() const;
    virtual std::optional<ui::Color> zoomButtonBackgroundDisabledColor() const;
    virtual std::optional<ui::Color> zoomButtonBorderColor() const;
    virtual std::optional<ui::Color> zoomButtonDisabledColor() const;
    virtual std::optional<ui::Color> zoomResultActivityIndicatorColor() const;
    virtual std::optional<ui::Color> zoomResultAnimationBackgroundColor() const;
    virtual std::optional<ui::Color> zoomResultAnimationForegroundColor() const;
    // A ready-made customization installed instead of one built from the colours.
    virtual std::shared_ptr<facescan::ZoomCustomization> zoomCustomization() const;
    virtual std::shared_ptr<facescan::ZoomCustomization> zoomLowLightCustomization() const;
};
