// The plug-in as the main library sees it: loaded from a plug-in folder, reached by class name
// and through the adaptor contract only.
#include "contracts/QVLiveness3DProtocol.h"
#include "contracts/QVLiveness3DThemeProtocol.h"
#include "contracts/QVZoomAdaptorProtocol.h"
#include "platform/dispatch/TestRunLoop.h"
#include "platform/facescan/ScriptedZoomSDK.h"
#include "platform/facescan/ZoomCustomization.h"
#include "platform/runtime/PluginLoader.h"
#include "platform/runtime/Registry.h"
#include "platform/runtime/testing/PluginFolder.h"
#include "platform/ui/DeviceProfile.h"
#include "platform/ui/Window.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

namespace fs = std::filesystem;

namespace {

const fs::path kPluginDir = QV_PLUGIN_DIR;

// A plug-in folder of its own: this plug-in and its resource folder, nothing else.
class PluginFolder : public runtime::testing::PluginFolder {
protected:
    // Hides the base class's function of the same name, so the call has to be qualified:
    // unqualified it would find this one, which takes no arguments.
    void installPlugin() { runtime::testing::PluginFolder::installPlugin(kPluginDir, "QuorvaneKYC_Liveness3D"); }
};

// Runs the plug-in's adaptor against the scripted SDK object, which records what is installed and
// in which order, so the theme can be checked without the real engine.
class Adaptor : public PluginFolder {
protected:
    void SetUp() override {
        // The base class comes first, because the plug-in is installed into the folder it
        // prepares, and the class lookup below needs the plug-in there.
        PluginFolder::SetUp();
        installPlugin();
        adaptor_ = runtime::createInstance<QVZoomAdaptorProtocol>(kQVZoomAdaptorClassName);
        ASSERT_TRUE(adaptor_);
        // The scripted SDK is one shared object and the success message is a static value, so both
        // outlive a test and would carry an earlier test's result into this one.
        sdk_->reset();
        facescan::ZoomCustomization::setOverrideResultScreenSuccessMessage(std::nullopt);
    }
    void TearDown() override {
        sdk_->reset();
        PluginFolder::TearDown();
    }

    // The theme operation with the liveness screen's kind of arguments; counts image requests.
    void apply(const std::shared_ptr<QVLiveness3DThemeProtocol>& theme, std::vector<ui::Color> feedback = {},
               std::string successText = "Done!") {
        adaptor_->applyLivenessTheme(
            theme, sdk_, successText,
            [this](const std::string& name) {
                // Each request is counted by name and answered with a real image, so the tests can
                // tell a filled image from a missing one and see which names were asked for.
                ++imageCalls_[name];
                return ui::Image::solid(ui::Color::redColor(), {2, 2});
            },
            {kMain1, kMain2}, ui::Color::whiteColor(), kButtonText, kButtonHighlight, kFrameBackground, kFrameBorder,
            feedback, kFeedbackText, kOvalBorder, kOvalFill, kProgress);
    }
    // Sums over all names. A customization that brings no images of its own costs three requests:
    // ideal, camera and cancel.
    int totalImageCalls() const {
        int n = 0;
        for (const auto& [name, count] : imageCalls_) n += count;
        return n;
    }

    // The values all differ from one another, so an argument that ends up in the wrong field is
    // noticed.
    static inline const ui::Color kMain1{0.1, 0.2, 0.3}, kMain2{0.2, 0.3, 0.4}, kButtonText{0.9, 0.9, 0.1},
        kButtonHighlight{0.8, 0.8, 0.1}, kFrameBackground{0, 0, 0.5}, kFrameBorder{0.5, 0, 0}, kFeedbackText{0, 0.5, 0},
        kOvalBorder{0.3, 0.3, 0.3}, kOvalFill{1, 1, 1, 0.2}, kProgress{0.28, 0.46, 0.81, 0.9};

    std::shared_ptr<QVZoomAdaptorProtocol> adaptor_;
    std::shared_ptr<facescan::ScriptedZoomSDK> sdk_ = facescan::ScriptedZoomSDK::shared();
    std::map<std::string, int> imageCalls_;
};

// Overrides nothing, so the contract's own answers apply; the adaptor has to treat it like a null
// theme.
struct NoneTheme final : QVLiveness3DThemeProtocol {};

// Answers just three colours. The highlighted button background is left out on purpose, so a test
// can see that its default stays.
struct ColourTheme final : QVLiveness3DThemeProtocol {
    std::optional<ui::Color> zoomButtonBackgroundColor() const override { return ui::Color::blueColor(); }
    std::optional<ui::Color> zoomButtonBorderColor() const override { return ui::Color::greenColor(); }
    std::optional<ui::Color> zoomResultAnimationForegroundColor() const override { return ui::Color::redColor(); }
};

// Hands out whole customizations. A test can change or clear the two pointers between calls;
// lowLight starts as null, so by default only the main one is on offer.
struct ReadyMadeTheme final : QVLiveness3DThemeProtocol {
    std::shared_ptr<facescan::ZoomCustomization> main = std::make_shared<facescan::ZoomCustomization>();
    std::shared_ptr<facescan::ZoomCustomization> lowLight;
    std::shared_ptr<facescan::ZoomCustomization> zoomCustomization() const override { return main; }
    std::shared_ptr<facescan::ZoomCustomization> zoomLowLightCustomization() const override { return lowLight; }
};

}  // namespace

TEST_F(PluginFolder, WithoutThePluginBothLookupsAnswerNone) {
    // A registered class stays registered for the life of the process, so the lookups below mean
    // something only if no earlier test has loaded the plug-in.
    if (runtime::Registry::shared().find(kQVZoomAdaptorClassName))
        GTEST_SKIP() << "plug-in loaded earlier in this process";
    runtime::PluginLoader::setDirectory(dir_);  // empty
    EXPECT_FALSE(runtime::classNamed(kQVZoomAdaptorClassName));
    EXPECT_FALSE(runtime::createInstance<QVZoomAdaptorProtocol>(kQVZoomAdaptorClassName));
    EXPECT_FALSE(runtime::classNamed(kQVLiveness3DDummyClassName));
}

TEST_F(PluginFolder, WithThePluginTheAdaptorAndTheMarkerAreFoundAndTheAdaptorConforms) {
    installPlugin();
    EXPECT_TRUE(runtime::classNamed(kQVLiveness3DDummyClassName));
    const auto adaptor = runtime::createInstance<QVZoomAdaptorProtocol>(kQVZoomAdaptorClassName);
    ASSERT_TRUE(adaptor);
    // The marker implements no contract.
    EXPECT_FALSE(runtime::createInstance<QVZoomAdaptorProtocol>(kQVLiveness3DDummyClassName));
    // The adaptor hands out the library's one SDK object.
    EXPECT_EQ(adaptor->sdk(), facescan::Zoom::sdk());
    // Images come from the plug-in's own folder.
    for (const char* name :
         {"zoom_ideal", "zoom_camera", "zoom_cancel", "liveness-success-icon", "liveness-warning-icon"}) {
        const auto image = adaptor->imageNamed(name);
        EXPECT_FALSE(image.isNull()) << name;
        EXPECT_EQ(image.scale(), 2) << name;
    }
    EXPECT_TRUE(adaptor->imageNamed("no_such_image").isNull());
    // The path leaves the resource folder and comes back into it, so a null image shows that names
    // with path parts are not followed, even when they end in the right folder.
    EXPECT_TRUE(adaptor->imageNamed("../QuorvaneKYC_Liveness3D/zoom_ideal@2x.png").isNull());
}

TEST_F(Adaptor, FrameEstimateFollowsTheKeyWindowIdiomAndSafeArea) {
    // Without a key window there is no screen to measure, and the answer is an empty rectangle.
    EXPECT_EQ(adaptor_->estimatedZoomFrame(), ui::Rect(0, 0, 0, 0)) << "no key window";

    struct Case {
        const char* what;
        ui::DeviceIdiom idiom;
        ui::Size screen;
        double safeTop;
        ui::Rect expected;
    };
    // The width is 0.88 of the screen on a phone and 0.44 on a pad, at most 300, and x is half of
    // what remains. A phone of 320 gives 281.6 and x = (320 - 281.6) / 2 = 19.2; one of 375 would
    // give 330, is cut to 300 and gets x = 37.5; a pad of 500 gives 220 and x = 140. The height is
    // the width / 0.5625, so 300 becomes 533.3.
    const Case cases[] = {
        {"phone, width at the cap, top raised to the inset",
         ui::DeviceIdiom::Phone,
         {375, 667},
         20,
         {37.5, 20, 300, 300 / 0.5625}},
        {"phone, no inset: top capped at 18", ui::DeviceIdiom::Phone, {375, 667}, 0, {37.5, 18, 300, 300 / 0.5625}},
        // The frame does not fit: it keeps its size and only the top is raised.
        {"small phone", ui::DeviceIdiom::Phone, {320, 480}, 20, {19.2, 20, 281.6, 281.6 / 0.5625}},
        {"pad", ui::DeviceIdiom::Pad, {1024, 768}, 20, {362, 20, 300, 300 / 0.5625}},
        {"narrow pad", ui::DeviceIdiom::Pad, {500, 1000}, 0, {140, 18, 220, 220 / 0.5625}},
    };
    for (const auto& c : cases) {
        ui::DeviceProfile profile;
        profile.idiom = c.idiom;
        profile.screenSize = c.screen;
        // Only the top inset varies: with 20 the frame starts at 20, with 0 it starts at 18.
        profile.safeAreaInsets = {c.safeTop, 0, 0, 0};
        // Lives for one pass. The window is declared after it and so is destroyed first, which
        // leaves no key window behind for the next case.
        ui::ScopedDeviceProfile scoped(profile);
        ui::Window window(profile);
        window.makeKeyAndVisible();
        const auto r = adaptor_->estimatedZoomFrame();
        EXPECT_DOUBLE_EQ(r.origin.x, c.expected.origin.x) << c.what;
        EXPECT_DOUBLE_EQ(r.origin.y, c.expected.origin.y) << c.what;
        EXPECT_DOUBLE_EQ(r.size.width, c.expected.size.width) << c.what;
        // The height comes from a division, so it is compared with a small tolerance.
        EXPECT_NEAR(r.size.height, c.expected.size.height, 1e-9) << c.what;
    }
    // The last window went with its pass of the loop, so the estimate must be empty again and not
    // the last one remembered.
    EXPECT_EQ(adaptor_->estimatedZoomFrame(), ui::Rect(0, 0, 0, 0)) << "key window gone";
}

TEST_F(Adaptor, NoneThemeBuildsTheCustomizationFromTheArgumentsAndTheDefaults) {
    // A null theme and a theme that answers nothing must lead to the same customization, so the
    // same checks run for both.
    for (const auto& theme : {std::shared_ptr<QVLiveness3DThemeProtocol>{},
                              std::shared_ptr<QVLiveness3DThemeProtocol>(std::make_shared<NoneTheme>())}) {
        // Cleared in each pass, or the second could succeed on the customization and the image
        // counts left by the first.
        sdk_->reset();
        imageCalls_.clear();
        apply(theme);
        const auto c = sdk_->customization();
        ASSERT_TRUE(c);
        EXPECT_FALSE(sdk_->lowLightCustomization());
        // The adaptor's own value: a customization nobody has touched holds 30, as the ready-made
        // test below shows.
        EXPECT_EQ(c->sessionTimerCustomization.livenessCheckNoInteractionTimeout, 60);
        EXPECT_EQ(c->overlayCustomization.backgroundColor, ui::Color::clearColor());
        const auto& g = c->guidanceCustomization;
        // The k colours and the white foreground were passed in by apply(); the clear button
        // backgrounds, the half-transparent disabled text and the border width come from the
        // adaptor.
        EXPECT_EQ(g.backgroundColors, (std::vector<ui::Color>{kMain1, kMain2}));
        EXPECT_EQ(g.foregroundColor, ui::Color::whiteColor());
        EXPECT_EQ(g.blurEffectStyle, 0);
        EXPECT_EQ(g.readyScreenOvalFillColor, kOvalFill);
        EXPECT_EQ(g.buttonTextNormalColor, kButtonText);
        EXPECT_EQ(g.buttonTextHighlightColor, kButtonHighlight);
        EXPECT_EQ(g.buttonTextDisabledColor, ui::Color::white(1, 0.5));
        EXPECT_EQ(g.buttonBackgroundNormalColor, ui::Color::clearColor());
        EXPECT_EQ(g.buttonBackgroundHighlightColor, ui::Color::clearColor());
        EXPECT_EQ(g.buttonBackgroundDisabledColor, ui::Color::clearColor());
        EXPECT_EQ(g.blurEffectOpacity, 1.0F);
        EXPECT_EQ(g.buttonBorderColor, ui::Color::whiteColor());
        EXPECT_EQ(g.buttonBorderWidth, 1);
        const auto& r = c->resultScreenCustomization;
        EXPECT_EQ(r.activityIndicatorColor, ui::Color::whiteColor());
        EXPECT_EQ(r.resultAnimationBackgroundColor, ui::Color::whiteColor());
        // With no colour from the theme, the animation takes the first of the main background
        // colours.
        EXPECT_EQ(r.resultAnimationForegroundColor, kMain1);
        // The result screen repeats the guidance screen's backgrounds and foreground, so the two
        // screens look alike.
        EXPECT_EQ(r.backgroundColors, g.backgroundColors);
        EXPECT_EQ(r.foregroundColor, g.foregroundColor);
        EXPECT_EQ(r.blurEffectStyle, 0);
        EXPECT_EQ(r.uploadProgressFillColor, ui::Color::clearColor());
        EXPECT_EQ(r.uploadProgressTrackColor, ui::Color::clearColor());
        EXPECT_EQ(c->frameCustomization.backgroundColor, kFrameBackground);
        EXPECT_EQ(c->frameCustomization.borderColor, kFrameBorder);
        EXPECT_EQ(c->frameCustomization.blurEffectStyle, 0);
        EXPECT_EQ(c->feedbackCustomization.textColor, kFeedbackText);
        // One progress argument feeds both progress fields.
        EXPECT_EQ(c->ovalCustomization.progressColor1, kProgress);
        EXPECT_EQ(c->ovalCustomization.progressColor2, kProgress);
        EXPECT_EQ(c->ovalCustomization.strokeColor, kOvalBorder);
        EXPECT_FALSE(c->overlayCustomization.brandingImage.isNull());
        // The branding image is filled in and yet kept hidden.
        EXPECT_FALSE(c->overlayCustomization.showBrandingImage);
        EXPECT_FALSE(g.retryScreenIdealZoomImage.isNull());
        EXPECT_FALSE(g.cameraPermissionsScreenImage.isNull());
        EXPECT_FALSE(c->cancelButtonCustomization.customImage.isNull());
        // Each name is asked for exactly once. The branding image is filled as well, although no
        // request bears a name of its own for it.
        EXPECT_EQ(imageCalls_, (std::map<std::string, int>{{"zoom_ideal", 1}, {"zoom_camera", 1}, {"zoom_cancel", 1}}));
        EXPECT_EQ(facescan::ZoomCustomization::overrideResultScreenSuccessMessage(), "Done!");
    }
}

TEST_F(Adaptor, ThemeColoursReplaceTheDefaults) {
    // The theme's blue, green and red must take the place of the clear background, the white
    // border and kMain1; the highlighted background, which the theme leaves open, stays clear.
    apply(std::make_shared<ColourTheme>());
    const auto c = sdk_->customization();
    ASSERT_TRUE(c);
    EXPECT_EQ(c->guidanceCustomization.buttonBackgroundNormalColor, ui::Color::blueColor());
    EXPECT_EQ(c->guidanceCustomization.buttonBackgroundHighlightColor, ui::Color::clearColor());
    EXPECT_EQ(c->guidanceCustomization.buttonBorderColor, ui::Color::greenColor());
    EXPECT_EQ(c->resultScreenCustomization.resultAnimationForegroundColor, ui::Color::redColor());
}

TEST_F(Adaptor, OnlyExactlyFourFeedbackColoursReplaceTheGradient) {
    const std::vector<ui::Color> palette{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0}, {0, 1, 1}};
    // One below and one above four: three colours are not padded and five are not cut down, both
    // keep the library's own gradient.
    for (const std::size_t n : {3u, 4u, 5u}) {
        const std::vector<ui::Color> colours(palette.begin(), palette.begin() + n);
        apply(nullptr, colours);
        const auto c = sdk_->customization();
        // Checked before use, since both the customization and its background are dereferenced
        // below.
        ASSERT_TRUE(c && c->feedbackCustomization.backgroundColor);
        const auto expected = n == 4 ? colours : facescan::ZoomFeedbackCustomization::defaultGradientColors();
        EXPECT_EQ(c->feedbackCustomization.backgroundColor->colors, expected) << n << " colours";
    }
}

TEST_F(Adaptor, ReadyMadeCustomizationIsInstalledAsIsWithOnlyItsMissingImagesFilled) {
    auto theme = std::make_shared<ReadyMadeTheme>();
    theme->main->guidanceCustomization.buttonTextNormalColor = ui::Color::redColor();
    theme->main->overlayCustomization.showBrandingImage = true;
    // Green and 3 by 3, unlike the red 2 by 2 image from the handler, so the theme's own image can
    // be told from a filled one.
    const auto ownIdeal = ui::Image::solid(ui::Color::greenColor(), {3, 3});
    theme->main->guidanceCustomization.retryScreenIdealZoomImage = ownIdeal;

    // Four colours would replace the gradient if the arguments were applied, so finding the
    // library's gradient afterwards shows that they are passed over for a ready-made
    // customization.
    apply(theme, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0}});
    ASSERT_EQ(sdk_->customization(), theme->main);  // the same object
    const auto& c = *theme->main;
    EXPECT_EQ(c.guidanceCustomization.buttonTextNormalColor, ui::Color::redColor());  // no argument applied
    // Still the library's 30 and not the 60 the adaptor sets when it builds a customization
    // itself.
    EXPECT_EQ(c.sessionTimerCustomization.livenessCheckNoInteractionTimeout, 30);
    EXPECT_EQ(c.feedbackCustomization.backgroundColor->colors,
              facescan::ZoomFeedbackCustomization::defaultGradientColors());
    EXPECT_TRUE(c.guidanceCustomization.retryScreenIdealZoomImage.isSameAs(ownIdeal));
    EXPECT_FALSE(c.guidanceCustomization.cameraPermissionsScreenImage.isNull());
    EXPECT_FALSE(c.cancelButtonCustomization.customImage.isNull());
    EXPECT_FALSE(c.overlayCustomization.brandingImage.isNull());
    EXPECT_TRUE(c.overlayCustomization.showBrandingImage);  // visibility untouched
    // No request for zoom_ideal, because the theme brought that image along.
    EXPECT_EQ(imageCalls_, (std::map<std::string, int>{{"zoom_camera", 1}, {"zoom_cancel", 1}}));

    // Complete now: the handler is not called again.
    imageCalls_.clear();
    // The images were filled into the theme's own object, so they are still there on the second
    // call.
    apply(theme);
    EXPECT_EQ(totalImageCalls(), 0);

    // A theme whose ready-made customization is none is treated like one without it.
    theme->main = nullptr;
    apply(theme);
    ASSERT_TRUE(sdk_->customization());
    // The 60 shows that the adaptor built a new customization here instead of installing one from
    // the theme.
    EXPECT_EQ(sdk_->customization()->sessionTimerCustomization.livenessCheckNoInteractionTimeout, 60);
    // The count was cleared before the last two calls and the first of them asked for nothing, so
    // all three requests belong to the newly built customization.
    EXPECT_EQ(totalImageCalls(), 3);
}

TEST_F(Adaptor, LowLightCustomizationIsInstalledBeforeTheMainOneWithItsImagesFilled) {
    auto theme = std::make_shared<ReadyMadeTheme>();
    theme->lowLight = std::make_shared<facescan::ZoomCustomization>();
    apply(theme);
    EXPECT_EQ(sdk_->lowLightCustomization(), theme->lowLight);
    EXPECT_EQ(sdk_->customization(), theme->main);
    // The list was emptied in SetUp, so it holds just the calls of this one theme operation, in
    // their order.
    EXPECT_EQ(sdk_->calls(), (std::vector<std::string>{"setLowLightCustomization", "setCustomization"}));
    EXPECT_FALSE(theme->lowLight->guidanceCustomization.retryScreenIdealZoomImage.isNull());
    EXPECT_FALSE(theme->lowLight->overlayCustomization.brandingImage.isNull());
    EXPECT_EQ(totalImageCalls(), 6);  // three for each ready-made customization
}

TEST_F(Adaptor, SuccessTextIsSetOnEveryCall) {
    struct Case {
        std::shared_ptr<QVLiveness3DThemeProtocol> theme;
        std::string text;
    };
    auto readyMade = std::make_shared<ReadyMadeTheme>();
    // The rows take the adaptor through a built customization, a ready-made one and a theme
    // without answers, so the text may not depend on which way is taken.
    const Case cases[] = {{nullptr, "first"}, {readyMade, "second"}, {std::make_shared<NoneTheme>(), ""}};
    for (const auto& c : cases) {
        apply(c.theme, {}, c.text);
        EXPECT_EQ(facescan::ZoomCustomization::overrideResultScreenSuccessMessage(), c.text);
    }
    // Without an SDK object the text is still set and nothing is installed.
    adaptor_->applyLivenessTheme(nullptr, nullptr, "alone", {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {});
    // The text is a static value of the customization type, so it needs no SDK object. The call
    // above also passes an empty std::function as image handler; calling that would throw, so the
    // adaptor has to manage without it here.
    EXPECT_EQ(facescan::ZoomCustomization::overrideResultScreenSuccessMessage(), "alone");
}
