#pragma once
// The face-scan library's interface customization: one part per area of its screens. `new`
// (a default-constructed value) carries the library's own defaults. Colours and images are
// optional: none means "nothing set" and the library draws without it.
#include "platform/ui/Color.h"
#include "platform/ui/Image.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace facescan {

using OptionalColor = std::optional<ui::Color>;

// A gradient layer's colours, top to bottom.
struct GradientLayer {
    std::vector<ui::Color> colors;
};

struct ZoomSessionTimerCustomization {
    int livenessCheckNoInteractionTimeout = 30;  // seconds
};

struct ZoomOverlayCustomization {
    OptionalColor backgroundColor = ui::Color::white(0, 0.6);
    ui::Image brandingImage;  // null: none
    bool showBrandingImage = true;
};

struct ZoomGuidanceCustomization {
    std::vector<ui::Color> backgroundColors{ui::Color::whiteColor()};
    OptionalColor foregroundColor = ui::Color::blackColor();
    int blurEffectStyle = 1;
    OptionalColor readyScreenOvalFillColor;
    OptionalColor buttonTextNormalColor = ui::Color::whiteColor();
    OptionalColor buttonTextHighlightColor = ui::Color::whiteColor();
    OptionalColor buttonTextDisabledColor = ui::Color::white(1, 0.5);
    OptionalColor buttonBackgroundNormalColor = ui::Color::rgba(0.25, 0.5, 0.9);
    OptionalColor buttonBackgroundHighlightColor = ui::Color::rgba(0.2, 0.4, 0.75);
    OptionalColor buttonBackgroundDisabledColor = ui::Color::white(0.7);
    float blurEffectOpacity = 0.5F;
    OptionalColor buttonBorderColor;
    double buttonBorderWidth = 0;
    ui::Image retryScreenIdealZoomImage;
    ui::Image cameraPermissionsScreenImage;
};

struct ZoomResultScreenCustomization {
    OptionalColor activityIndicatorColor = ui::Color::rgba(0.25, 0.5, 0.9);
    OptionalColor resultAnimationBackgroundColor = ui::Color::rgba(0.25, 0.5, 0.9);
    OptionalColor resultAnimationForegroundColor = ui::Color::whiteColor();
    std::vector<ui::Color> backgroundColors{ui::Color::whiteColor()};
    OptionalColor foregroundColor = ui::Color::blackColor();
    int blurEffectStyle = 1;
    OptionalColor uploadProgressFillColor = ui::Color::rgba(0.25, 0.5, 0.9);
    OptionalColor uploadProgressTrackColor = ui::Color::white(0.85);
};

struct ZoomFrameCustomization {
    OptionalColor backgroundColor = ui::Color::whiteColor();
    OptionalColor borderColor = ui::Color::white(0.8);
    int blurEffectStyle = 1;
};

struct ZoomFeedbackCustomization {
    // The library's default gradient, two blues.
    static std::vector<ui::Color> defaultGradientColors();
    // The gradient layer behind the feedback text; its colours may be replaced in place.
    std::shared_ptr<GradientLayer> backgroundColor =
        std::make_shared<GradientLayer>(GradientLayer{defaultGradientColors()});
    OptionalColor textColor = ui::Color::whiteColor();
};

struct ZoomOvalCustomization {
    OptionalColor progressColor1 = ui::Color::rgba(0.25, 0.5, 0.9);
    OptionalColor progressColor2 = ui::Color::rgba(0.25, 0.5, 0.9);
    OptionalColor strokeColor = ui::Color::rgba(0.25, 0.5, 0.9);
};

struct ZoomCancelButtonCustomization {
    ui::Image customImage;  // null: the library's own cross
};

class ZoomCustomization {
public:
    ZoomSessionTimerCustomization sessionTimerCustomization;
    ZoomOverlayCustomization overlayCustomization;
    ZoomGuidanceCustomization guidanceCustomization;
    ZoomResultScreenCustomization resultScreenCustomization;
    ZoomFrameCustomization frameCustomization;
    ZoomFeedbackCustomization feedbackCustomization;
    ZoomOvalCustomization ovalCustomization;
    ZoomCancelButtonCustomization cancelButtonCustomization;

    // Process-wide text of the result screen after a passed check; none: the library's own.
    static void setOverrideResultScreenSuccessMessage(std::optional<std::string> message);
    static std::optional<std::string> overrideResultScreenSuccessMessage();
};

}  // namespace facescan
