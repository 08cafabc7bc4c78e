#pragma once
// The liveness screens' theme object: handed from the colour theme to the liveness screen and on
// to the face-scan adaptor unchanged. Every member is optional; none (the default) means "use the
// default".
#include "platform/ui/Image.h"

#include <memory>
#include <optional>
#include <vector>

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

    // The liveness screen: its own views.
    virtual std::optional<ui::Color> mainBgColor() const;
    virtual std::optional<ui::Color> titleColor() const;
    virtual std::optional<ui::Color> statusColor() const;
    virtual std::optional<ui::Color> actionButtonColor() const;
    virtual std::optional<ui::Color> cancelButtonColor() const;
    virtual std::optional<ui::Color> retryBgColor() const;
    virtual std::optional<ui::Color> retryBorderColor() const;
    virtual std::optional<std::vector<ui::Color>> retryBgGradientColors() const;
    // The liveness screen: what it hands to the face-scan library.
    virtual std::optional<std::vector<ui::Color>> zoomMainGradientColors() const;
    virtual std::optional<ui::Color> zoomMainForegroundColor() const;
    virtual std::optional<ui::Color> zoomButtonColor() const;
    virtual std::optional<ui::Color> zoomButtonHighlightColor() const;
    virtual std::optional<ui::Color> zoomFrameBackgroundColor() const;
    virtual std::optional<ui::Color> zoomFrameBorderColor() const;
    virtual std::optional<std::vector<ui::Color>> zoomFeedbackGradientColors() const;
    virtual std::optional<ui::Color> zoomFeedbackTextColor() const;
    virtual std::optional<ui::Color> zoomOvalBorderColor() const;
    virtual std::optional<ui::Color> zoomReadyScreenOvalFillColor() const;
    virtual std::optional<ui::Color> zoomProgressColor() const;
    // Null images mean none.
    virtual ui::Image zoomIdealZoomImage() const;
    virtual ui::Image zoomCameraPermissionsScreenImage() const;
    virtual ui::Image zoomCancelButtonImage() const;
    // The retry panel.
    virtual std::optional<ui::Color> retryTitleColor() const;
    virtual std::optional<ui::Color> retryTextColor() const;
    virtual std::optional<ui::Color> retryButtonColor() const;
    virtual std::optional<ui::Color> retryButtonHighlightColor() const;
};
