#pragma once
// Contract of the liveness plug-in's adaptor class "QVZoomAdaptor" (made with create(), one
// instance kept for the life of the process). Every operation runs on the main thread.
#include "platform/runtime/Object.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ui {
class Color;
class Image;
struct Rect;
}  // namespace ui
namespace facescan {
class ZoomSDKProtocol;
}

class QVLiveness3DThemeProtocol;

inline constexpr const char* kQVZoomAdaptorClassName = "QVZoomAdaptor";

class QVZoomAdaptorProtocol : public virtual runtime::Object {
public:
    ~QVZoomAdaptorProtocol() override;

    // The image of that name from the plug-in's own bundle; a null image when it has none.
    virtual ui::Image imageNamed(const std::string& name) = 0;
    // The face-scan library's process-wide SDK object.
    virtual std::shared_ptr<facescan::ZoomSDKProtocol> sdk() = 0;
    // Where the library's scan frame is expected, in the key window's coordinates (points).
    virtual ui::Rect estimatedZoomFrame() = 0;
    // Builds (or completes the theme's ready-made) customization and installs it on `sdk`.
    // `imageHandler` is called synchronously, on the calling thread. Colours may be none.
    virtual void applyLivenessTheme(
        const std::shared_ptr<QVLiveness3DThemeProtocol>& theme, const std::shared_ptr<facescan::ZoomSDKProtocol>& sdk,
        const std::string& successText, const std::function<ui::Image(const std::string&)>& imageHandler,
        const std::vector<ui::Color>& mainBackgroundColors, const std::optional<ui::Color>& mainForegroundColor,
        const std::optional<ui::Color>& buttonTextNormalColor, const std::optional<ui::Color>& buttonTextHighlightColor,
        const std::optional<ui::Color>& frameBackgroundColor, const std::optional<ui::Color>& frameBorderColor,
        const std::vector<ui::Color>& feedbackGradientColors, const std::optional<ui::Color>& feedbackTextColor,
        const std::optional<ui::Color>& ovalBorderColor, const std::optional<ui::Color>& readyScreenOvalFillColor,
        const std::optional<ui::Color>& progressColor) = 0;
};
