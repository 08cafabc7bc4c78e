/*
 * Checks the theme's roles and the colour helpers against literal expected values. Role tests
 * build a fresh theme, ask a role for its colour, resolve it for a light or dark trait collection
 * and compare the packed value, so palette or switch changes in one test do not reach another. A
 * subclass with two overrides shows that derived roles go through virtual calls. Helper tests
 * mostly compare with qv_isEqualToColor, because their results are computed in floating point;
 * that function's tolerance has its own checks.
 */
#include "sdk/core/theme/KYCColorConfig.h"
#include "sdk/core/theme/QVColorAddons.h"

#include <gtest/gtest.h>

using ui::Color;

namespace {

const ui::TraitCollection kLight{ui::InterfaceStyle::Light, 2};
const ui::TraitCollection kDark{ui::InterfaceStyle::Dark, 2};

// The colour must be present, as the optional is dereferenced unchecked. The packed value has
// alpha in the top byte, then red, green and blue: opaque red is 0xffff0000.
std::uint32_t argbIn(const std::optional<Color>& c, const ui::TraitCollection& t) { return c->resolved(t).argb(); }

// Stands for a host's theme. One override is a colour that typingIndicatorColor builds on; the
// other gives an action background that does not depend on the dynamics switch.
class OverridingTheme : public KYCColorConfig {
public:
    OptionalColor incomingMessageText() const override { return Color::redColor(); }
    OptionalColor actionButtonBackground() const override { return Color::white(1); }
};

}  // namespace

TEST(KYCColorConfig, RolesHaveTheirLightAndDarkColours) {
    KYCColorConfig theme;
    using Role = std::optional<Color> (KYCColorConfig::*)() const;
    // The role is held as a member pointer, so one loop can call each listed operation on the same
    // theme.
    struct Case {
        const char* name;
        Role role;
        std::uint32_t light, dark;
    };
    // Equal columns mean the role looks the same in both styles. Alpha counts too: 0x61000000 is
    // black at 97/255, and the dark pickerHeaderBackground is fully transparent.
    const std::vector<Case> cases = {
        {"alertPositive", &KYCColorConfig::alertPositive, 0xff2a338f, 0xff2a338f},
        {"alertNegative", &KYCColorConfig::alertNegative, 0xff999999, 0xff999999},
        {"navigationBarTint", &KYCColorConfig::navigationBarTint, 0xfff9f9f9, 0xff222222},
        {"navigationTitleColor", &KYCColorConfig::navigationTitleColor, 0xff000000, 0xff999999},
        {"pickerSearchBarTint", &KYCColorConfig::pickerSearchBarTint, 0x61000000, 0x61000000},
        {"chatBackground", &KYCColorConfig::chatBackground, 0xffffffff, 0xff222222},
        {"acceptedMessageBubble", &KYCColorConfig::acceptedMessageBubble, 0xff2ad3b6, 0xff018360},
        {"typingIndicatorColor", &KYCColorConfig::typingIndicatorColor, 0xbf2a338f, 0xbfe9e9e9},
        {"actionButtonBackground", &KYCColorConfig::actionButtonBackground, 0xff2a338f, 0xff016083},
        {"actionButtonHighlightedBackground", &KYCColorConfig::actionButtonHighlightedBackground, 0xff192173,
         0xff0080af},
        {"networkStateSpinner", &KYCColorConfig::networkStateSpinner, 0xff030303, 0xffe9e9e9},
        {"retakeAttachmentButtonText", &KYCColorConfig::retakeAttachmentButtonText, 0xff2a338f, 0xffffffff},
        {"uploadProgressBarBackground", &KYCColorConfig::uploadProgressBarBackground, 0xff2ad3b6, 0xff2ad3b6},
        {"videoPrepareRecording", &KYCColorConfig::videoPrepareRecording, 0xfffda91e, 0xfffda91e},
        {"pickerHeaderBackground", &KYCColorConfig::pickerHeaderBackground, 0xfff5f5f5, 0x00000000},
        {"pickerItemBackground", &KYCColorConfig::pickerItemBackground, 0xffffffff, 0xff222222},
        {"tosGotItHighlighted", &KYCColorConfig::tosGotItHighlighted, 0xff192173, 0xff0080af},
        {"supportDivider", &KYCColorConfig::supportDivider, 0xffcccccc, 0xff555555},
    };
    for (const auto& c : cases) {
        // Adds the role's name to a failure message, as the assertions are shared by all rows.
        SCOPED_TRACE(c.name);
        const auto color = (theme.*c.role)();
        // Must stop the test on a missing colour, since argbIn would dereference it.
        ASSERT_TRUE(color);
        EXPECT_EQ(argbIn(color, kLight), c.light);
        EXPECT_EQ(argbIn(color, kDark), c.dark);
    }
    // These roles are none by default, so callers have to handle an absent colour.
    EXPECT_FALSE(theme.outgoingMessageStatusSending());
    EXPECT_FALSE(theme.outgoingMessageStatusRead());
    EXPECT_FALSE(theme.liveness3dTheme());
    EXPECT_EQ(theme.preferredStatusBarStyle(), ui::StatusBarStyle::Default);
    EXPECT_EQ(theme.navigationTitleTextAttributes()->foregroundColor, *theme.navigationTitleColor());
}

// alertPositive, navigationTint and outgoingMessageBubble all start as 0xff2a338f in light style,
// so only an assigned palette colour shows which of them read the palette.
TEST(KYCColorConfig, PaletteChangesFollowOnlyPaletteRoles) {
    KYCColorConfig theme;
    theme.setDarkPowderBlue(Color::redColor());
    for (const auto& role : {theme.alertPositive(), theme.videoLandmarks(), theme.detectedDocumentBoundaries()})
        EXPECT_EQ(argbIn(role, kLight), 0xffff0000u);
    // These two keep their fixed light colour although the palette entry is now red.
    EXPECT_EQ(argbIn(theme.navigationTint(), kLight), 0xff2a338fu);
    EXPECT_EQ(argbIn(theme.outgoingMessageBubble(), kLight), 0xff2a338fu);
}

TEST(KYCColorConfig, DynamicsSwitchedOffKeepLightColoursAndDropActionBackground) {
    KYCColorConfig theme;
    theme.setIsDynamicsDisabledForDefaultColors(true);
    // Resolved for dark on purpose: with the switch off, the same role gives 0xff222222 here.
    EXPECT_EQ(argbIn(theme.chatBackground(), kDark), 0xffffffffu);
    EXPECT_EQ(argbIn(theme.navigationBarTint(), kDark), 0xfff9f9f9u);
    EXPECT_FALSE(theme.actionButtonBackground());
    // The pressed colour derives from the action background in this mode, so it is none as well.
    EXPECT_FALSE(theme.actionButtonHighlightedBackground());
}

TEST(KYCColorConfig, HostOverridesReachDerivedRoles) {
    OverridingTheme theme;
    // The red comes from the overridden incomingMessageText; the typing indicator adds its own
    // alpha of 0xbf, about 0.75.
    EXPECT_EQ(argbIn(theme.typingIndicatorColor(), kLight), 0xbfff0000u);
    // Needed to reach the derived path: with the dynamics on, the default theme's pressed colours
    // are a separate light and dark pair.
    theme.setIsDynamicsDisabledForDefaultColors(true);
    // White background: its pressed variant is white shadowed by 0.2.
    EXPECT_TRUE(qv_isEqualToColor(*theme.actionButtonHighlightedBackground(), Color::white(0.8)));
}

TEST(QVColorAddons, ArgbHexParsing) {
    struct Case {
        const char* text;
        double r, g, b, a;
    };
    // Covers each way alpha is decided: empty text, six digits, a non-zero top byte and a zero top
    // byte. "zzz" has no digits, so the value stays 0 and gives opaque black.
    const std::vector<Case> cases = {
        {"", 0, 0, 0, 0},
        {"2a338f", 42 / 255.0, 51 / 255.0, 143 / 255.0, 1},
        {"#2a338f", 42 / 255.0, 51 / 255.0, 143 / 255.0, 1},
        {"61000000", 0, 0, 0, 97 / 255.0},
        {"00ff0000", 1, 0, 0, 1},  // alpha byte 00 stays opaque
        {"zzz", 0, 0, 0, 1},
        {"ff12zz", 0, 1, 18 / 255.0, 1},  // 0xff12: reading stops at the first non-hex character
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_TRUE(qv_isEqualToColor(qv_argbHex(c.text), Color::rgba(c.r, c.g, c.b, c.a)));
    }
}

TEST(QVColorAddons, LightnessPressedBlendAndCss) {
    EXPECT_TRUE(qv_isLight(Color::whiteColor()));
    EXPECT_FALSE(qv_isLight(Color::blackColor()));
    // Just over the limit: 0.5 * 255 = 127.5 against 125.
    EXPECT_TRUE(qv_isLight(Color::white(0.5)));
    EXPECT_TRUE(qv_isEqualToColor(qv_highlightedColor(Color::whiteColor()), Color::white(0.8)));
    // Black is not light, so it takes the highlight branch: 0 * 0.5 + 0.5 = 0.5.
    EXPECT_TRUE(qv_isEqualToColor(qv_highlightedColor(Color::blackColor()), Color::white(0.5)));
    // Alpha moves towards opaque: 0.5 * 0.5 + 0.5 = 0.75.
    EXPECT_TRUE(
        qv_isEqualToColor(qv_colorWithShadow(Color::rgba(1, 1, 1, 0.5), 0.5), Color::rgba(0.5, 0.5, 0.5, 0.75)));

    EXPECT_FALSE(qv_appliedTo(Color::clearColor(), std::nullopt));
    // No background counts as white: 1 * 0.5 + 0 * 0.5 = 0.5 in each channel.
    EXPECT_TRUE(qv_isEqualToColor(*qv_appliedTo(Color::rgba(0, 0, 0, 0.5), std::nullopt), Color::white(0.5)));
    // Red is 0 * 0.75 + 1 * 0.25 = 0.25 and blue is 1 * 0.75 + 0 * 0.25 = 0.75.
    EXPECT_TRUE(qv_isEqualToColor(*qv_appliedTo(Color::rgba(1, 0, 0, 0.25), Color::blueColor()),
                                  Color::rgba(0.25, 0, 0.75, 1)));
    EXPECT_EQ(qv_appliedTo(Color::redColor(), Color::blueColor()), Color::redColor());

    // The two differences, 1e-8 and 1e-6, lie on either side of the 1e-7 tolerance.
    EXPECT_TRUE(qv_isEqualToColor(Color::rgba(0.5, 0.5, 0.5), Color::rgba(0.5 + 1e-8, 0.5, 0.5)));
    EXPECT_FALSE(qv_isEqualToColor(Color::rgba(0.5, 0.5, 0.5), Color::rgba(0.5 + 1e-6, 0.5, 0.5)));
    EXPECT_FALSE(qv_isEqualToColor(Color::redColor(), std::nullopt));

    EXPECT_EQ(HTMLString(Color::whiteColor()), "rgb(255,255,255)");
    EXPECT_EQ(HTMLString(Color::blackColor()), "rgb(0,0,0)");
    // The products 127.5, 254.745 and 25.5 are cut, not rounded, and the alpha of 0.2 leaves no
    // trace.
    EXPECT_EQ(HTMLString(Color::rgba(0.5, 0.999, 0.1, 0.2)), "rgb(127,254,25)");
}

TEST(QVColorAddons, PressedVariantOfADynamicColourKeepsBothVariants) {
    const Color dyn = Color::dynamic(Color::whiteColor(), Color::blackColor());
    // The helper gets the unresolved colour; resolving first would leave only one variant to
    // check.
    const Color pressed = qv_highlightedColor(dyn);
    EXPECT_TRUE(qv_isEqualToColor(pressed.resolved(kLight), Color::white(0.8)));
    // The dark half is black and takes the highlight, while the white light half takes the shadow.
    EXPECT_TRUE(qv_isEqualToColor(pressed.resolved(kDark), Color::white(0.5)));
}
