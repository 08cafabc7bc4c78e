/*
 * Locates the liveness plug-in's pictures beside its own binary, estimates where the scan frame
 * sits in the key window, and turns a theme plus loose colours into the customization given to the
 * face scan SDK. Theming takes one of two paths: a customization ready-made by the theme is only
 * topped up with missing pictures, otherwise a new one is built from the theme's colours and the
 * arguments. Pictures for theming come from the caller's handler, not directly from the folder
 * lookup here. Nothing is kept between calls in this code, but the success message goes into a
 * static setting of the customization type.
 */
#include "plugins/liveness3d/QVZoomAdaptor.h"

#include "contracts/QVLiveness3DThemeProtocol.h"
#include "platform/facescan/ZoomCustomization.h"
#include "platform/facescan/ZoomSDKProtocol.h"
#include "platform/ui/DeviceProfile.h"
#include "platform/ui/Window.h"

#include <dlfcn.h>

#include <algorithm>

namespace {

constexpr const char* kBundleFolderName = "QuorvaneKYC_Liveness3D";

// A resource name never leaves the plug-in's folder.
bool isPlainName(const std::string& name) {
    // Refusing every slash also rules out absolute paths, which would replace the folder entirely
    // when joined to it with the path operator. Without slashes only "." and ".." could still
    // point elsewhere, so a name such as "a..b" passes.
    return !name.empty() && name.find('/') == std::string::npos && name != "." && name != "..";
}

ui::Image emptyImage() { return ui::Image::solid(ui::Color::clearColor()); }

template <class T>
T valueOr(const std::optional<T>& v, const T& fallback) {
    return v ? *v : fallback;
}

}  // namespace

// Asks the dynamic linker which binary holds this very function and takes the folder next to it,
// so the pictures are found wherever the plug-in was loaded from. A relative file name is resolved
// against the current directory at the time of the call.
std::filesystem::path QVZoomAdaptor::bundlePath() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void*>(&QVZoomAdaptor::bundlePath), &info) != 0 && info.dli_fname &&
        *info.dli_fname)
        return std::filesystem::absolute(info.dli_fname).parent_path() / kBundleFolderName;
    // With no binary name to go by, the folder is relative and so depends on the working
    // directory.
    return kBundleFolderName;
}

ui::Image QVZoomAdaptor::imageNamed(const std::string& name) {
    if (!isPlainName(name)) return {};
    const auto folder = bundlePath();
    for (const std::string& candidate : {name + "@2x.png", name + ".png", name + "@3x.png", name}) {
        // The error code keeps a failed file check from throwing; it just counts as not found.
        std::error_code ec;
        const auto path = folder / candidate;
        if (std::filesystem::is_regular_file(path, ec))
            if (auto image = ui::Image::fromFile(path); !image.isNull()) return image;
    }
    return {};
}

std::shared_ptr<facescan::ZoomSDKProtocol> QVZoomAdaptor::sdk() { return facescan::Zoom::sdk(); }

// The width is a share of the window capped at 300, the height follows at 9:16, and the frame is
// centred sideways. A 375 x 812 phone window gives 330, capped to 300, a height of about 533 and a
// left edge of 37.5; the top is min(139, 18) = 18, or the safe-area inset if that is larger.
// Without a key window every value is 0.
ui::Rect QVZoomAdaptor::estimatedZoomFrame() {
    const double ratio = ui::DeviceProfile::current().idiom == ui::DeviceIdiom::Pad ? 0.44 : 0.88;
    const ui::Window* window = ui::Window::keyWindow();
    const double W = window ? window->frame().width() : 0;
    const double H = window ? window->frame().height() : 0;
    const double w = std::min(ratio * W, 300.0);
    const double h = w / 0.5625;
    // Negative when the frame is taller than the window: 320 x 480 gives a height of about 501 and
    // a top near -10, which the next step lifts to the inset.
    double top = std::min((H - h) / 2, 18.0);
    // There is no OS version to tell apart here: the safe-area rule applies, so a frame that does
    // not fit keeps its size and only its top is raised to the inset.
    top = std::max(top, window ? window->safeAreaInsetsOfWindow().top : 0.0);
    return {(W - w) / 2, top, w, h};
}

// Changes the caller's object in place and fills only null pictures, so those a theme chose stay.
// Without a handler the first three remain null; the branding picture never asks the handler and
// gets a clear one.
void QVZoomAdaptor::ensureRequiredImagesInCustomization(
    facescan::ZoomCustomization& customization, const std::function<ui::Image(const std::string&)>& imageHandler) {
    const auto image = [&](const char* name) { return imageHandler ? imageHandler(name) : ui::Image{}; };
    auto& guidance = customization.guidanceCustomization;
    if (guidance.retryScreenIdealZoomImage.isNull()) guidance.retryScreenIdealZoomImage = image("zoom_ideal");
    if (guidance.cameraPermissionsScreenImage.isNull()) guidance.cameraPermissionsScreenImage = image("zoom_camera");
    auto& cancel = customization.cancelButtonCustomization;
    if (cancel.customImage.isNull()) cancel.customImage = image("zoom_cancel");
    auto& overlay = customization.overlayCustomization;
    if (overlay.brandingImage.isNull()) overlay.brandingImage = emptyImage();
}

void QVZoomAdaptor::applyLivenessTheme(
    const std::shared_ptr<QVLiveness3DThemeProtocol>& theme, const std::shared_ptr<facescan::ZoomSDKProtocol>& sdk,
    const std::string& successText, const std::function<ui::Image(const std::string&)>& imageHandler,
    const std::vector<ui::Color>& mainBackgroundColors, const std::optional<ui::Color>& mainForegroundColor,
    const std::optional<ui::Color>& buttonTextNormalColor, const std::optional<ui::Color>& buttonTextHighlightColor,
    const std::optional<ui::Color>& frameBackgroundColor, const std::optional<ui::Color>& frameBorderColor,
    const std::vector<ui::Color>& feedbackGradientColors, const std::optional<ui::Color>& feedbackTextColor,
    const std::optional<ui::Color>& ovalBorderColor, const std::optional<ui::Color>& readyScreenOvalFillColor,
    const std::optional<ui::Color>& progressColor) {
    // Set before anything else, so the text takes effect even when the SDK pointer is null and the
    // method returns early.
    facescan::ZoomCustomization::setOverrideResultScreenSuccessMessage(successText);

    // Calls the given theme getter and prefers its colour; the fallback serves both a missing
    // theme and a theme that leaves that colour unset.
    const auto read = [&](auto member, const std::optional<ui::Color>& fallback) -> std::optional<ui::Color> {
        if (theme)
            if (auto value = ((*theme).*member)()) return value;
        return fallback;
    };
    using T = QVLiveness3DThemeProtocol;
    const auto clear = ui::Color::clearColor();
    const auto white = ui::Color::whiteColor();
    const auto buttonBackground = read(&T::zoomButtonBackgroundColor, clear);
    const auto buttonBackgroundHighlight = read(&T::zoomButtonBackgroundHighlightColor, clear);
    const auto buttonBackgroundDisabled = read(&T::zoomButtonBackgroundDisabledColor, clear);
    const auto buttonBorder = read(&T::zoomButtonBorderColor, white);
    const auto buttonDisabled = read(&T::zoomButtonDisabledColor, ui::Color::white(1, 0.5));
    const auto activityIndicator = read(&T::zoomResultActivityIndicatorColor, white);
    const auto animationBackground = read(&T::zoomResultAnimationBackgroundColor, white);
    // The emptiness check must come first, since front() on an empty vector is undefined.
    const auto animationForeground =
        read(&T::zoomResultAnimationForegroundColor,
             mainBackgroundColors.empty() ? std::nullopt : std::optional(mainBackgroundColors.front()));
    const auto readyMade = theme ? theme->zoomCustomization() : nullptr;
    const auto lowLight = theme ? theme->zoomLowLightCustomization() : nullptr;

    // A ready-made customization wins as a whole: the colours passed in and those read above are
    // then ignored, and only its null pictures are filled, in the theme's own object.
    std::shared_ptr<facescan::ZoomCustomization> customization = readyMade;
    if (customization) {
        ensureRequiredImagesInCustomization(*customization, imageHandler);
    } else {
        customization = std::make_shared<facescan::ZoomCustomization>();
        auto& c = *customization;
        c.sessionTimerCustomization.livenessCheckNoInteractionTimeout = 60;
        c.overlayCustomization.backgroundColor = clear;
        auto& guidance = c.guidanceCustomization;
        guidance.backgroundColors = mainBackgroundColors;
        guidance.foregroundColor = mainForegroundColor;
        guidance.blurEffectStyle = 0;
        guidance.readyScreenOvalFillColor = readyScreenOvalFillColor;
        guidance.buttonTextNormalColor = buttonTextNormalColor;
        guidance.buttonTextHighlightColor = buttonTextHighlightColor;
        guidance.buttonTextDisabledColor = buttonDisabled;
        guidance.buttonBackgroundNormalColor = buttonBackground;
        guidance.buttonBackgroundHighlightColor = buttonBackgroundHighlight;
        guidance.buttonBackgroundDisabledColor = buttonBackgroundDisabled;
        guidance.blurEffectOpacity = 1.0F;
        if (buttonBorder) {
            guidance.buttonBorderColor = buttonBorder;
            guidance.buttonBorderWidth = 1;
        }
        auto& result = c.resultScreenCustomization;
        result.activityIndicatorColor = activityIndicator;
        result.resultAnimationBackgroundColor = animationBackground;
        result.resultAnimationForegroundColor = animationForeground;
        // Copied from the guidance settings, so these lines must stay after the ones that fill
        // them.
        result.backgroundColors = guidance.backgroundColors;
        result.foregroundColor = guidance.foregroundColor;
        result.blurEffectStyle = guidance.blurEffectStyle;
        result.uploadProgressFillColor = clear;
        result.uploadProgressTrackColor = clear;
        c.frameCustomization.backgroundColor = frameBackgroundColor;
        c.frameCustomization.borderColor = frameBorderColor;
        c.frameCustomization.blurEffectStyle = guidance.blurEffectStyle;
        // Only a gradient of exactly four colours replaces the default, and only if there is a
        // default background to hold it; any other count leaves it as it was.
        if (feedbackGradientColors.size() == 4 && c.feedbackCustomization.backgroundColor)
            c.feedbackCustomization.backgroundColor->colors = feedbackGradientColors;
        // From here an absent feedback, progress or oval border colour keeps the new
        // customization's default, unlike the frame colours above, which are assigned even when
        // absent.
        if (feedbackTextColor) c.feedbackCustomization.textColor = feedbackTextColor;
        if (progressColor) {
            c.ovalCustomization.progressColor1 = progressColor;
            c.ovalCustomization.progressColor2 = progressColor;
        }
        if (ovalBorderColor) c.ovalCustomization.strokeColor = ovalBorderColor;
        c.overlayCustomization.brandingImage = emptyImage();
        c.overlayCustomization.showBrandingImage = false;
        const auto image = [&](const char* name) { return imageHandler ? imageHandler(name) : ui::Image{}; };
        guidance.retryScreenIdealZoomImage = image("zoom_ideal");
        guidance.cameraPermissionsScreenImage = image("zoom_camera");
        c.cancelButtonCustomization.customImage = image("zoom_cancel");
    }

    if (!sdk) return;
    if (lowLight) {
        ensureRequiredImagesInCustomization(*lowLight, imageHandler);
        sdk->setLowLightCustomization(lowLight);
    }
    sdk->setCustomization(customization);
}
