#pragma once
// The liveness plug-in's adaptor over the face-scan library: hands out its SDK object, serves the
// plug-in's images, estimates where its scan frame appears and themes it. Holds no state.
#include "contracts/QVZoomAdaptorProtocol.h"

#include <filesystem>

namespace facescan {
class ZoomCustomization;
}

class QVZoomAdaptor final : public QVZoomAdaptorProtocol {
public:
    ui::Image imageNamed(const std::string& name) override;
    std::shared_ptr<facescan::ZoomSDKProtocol> sdk() override;
    ui::Rect estimatedZoomFrame() override;
    void applyLivenessTheme(
        const std::shared_ptr<QVLiveness3DThemeProtocol>& theme, const std::shared_ptr<facescan::ZoomSDKProtocol>& sdk,
        const std::string& successText, const std::function<ui::Image(const std::string&)>& imageHandler,
        const std::vector<ui::Color>& mainBackgroundColors, const std::optional<ui::Color>& mainForegroundColor,
        const std::optional<ui::Color>& buttonTextNormalColor, const std::optional<ui::Color>& buttonTextHighlightColor,
        const std::optional<ui::Color>& frameBackgroundColor, const std::optional<ui::Color>& frameBorderColor,
        const std::vector<ui::Color>& feedbackGradientColors, const std::optional<ui::Color>& feedbackTextColor,
        const std::optional<ui::Color>& ovalBorderColor, const std::optional<ui::Color>& readyScreenOvalFillColor,
        const std::optional<ui::Color>& progressColor) override;

    // Fills the images a ready-made customization lacks; the branding image's visibility stays.
    static void ensureRequiredImagesInCustomization(facescan::ZoomCustomization& customization,
                                                    const std::function<ui::Image(const std::string&)>& imageHandler);

    // The plug-in's resource folder: "QuorvaneKYC_Liveness3D" beside the plug-in library.
    static std::filesystem::path bundlePath();
};
