/*
 * Supplies the default colour for each role in the interface. Twelve named base colours sit in
 * palette_, guarded by mutex_, and can be replaced at run time; the role methods below compute
 * their answer on each call, from those base colours, from fixed hex values or from another role.
 * Most pairs of a light and a dark colour pass through dynamicColor(), which decides whether the
 * dark one counts. Role methods take no lock themselves, so they can call the palette getters and
 * one another freely. An empty result means that no colour is given for that role.
 */
#include "sdk/core/theme/KYCColorConfig.h"

#include "sdk/core/theme/QVColorAddons.h"

namespace {
// Indexes into palette_. A getter, its setter and the line in configureStart() must use the same
// entry, and a new entry needs its default there too.
enum Palette {
    kDarkPowderBlue = 0,
    kRichBlack = 1,
    kWhite = 2,
    kSizzlingRed = 3,
    kEucalyptus = 4,
    kDodgerBlue = 5,
    kMidnightBlue = 6,
    kSonicSilver = 7,
    kArgent = 8,
    kGuyabano = 9,
    kBrightYellowCrayola = 10,
    kChineseSilver = 11,
};
}  // namespace

// Fills the palette before anyone can read it, so no getter meets an entry that was not set.
KYCColorConfig::KYCColorConfig() { configureStart(); }

// Sets every entry to its default; running it again would discard colours set since.
void KYCColorConfig::configureStart() {
    // Held across all the assignments, so a reader on another thread cannot meet a half-filled
    // palette. The entries are written directly because the setters lock mutex_ themselves.
    std::lock_guard lock(mutex_);
    palette_[kDarkPowderBlue] = qv_argbHex("2a338f");
    palette_[kRichBlack] = qv_argbHex("030303");
    palette_[kWhite] = ui::Color::whiteColor();
    palette_[kSizzlingRed] = qv_argbHex("ff3951");
    palette_[kEucalyptus] = qv_argbHex("2ad3b6");
    palette_[kDodgerBlue] = qv_argbHex("4494fc");
    palette_[kMidnightBlue] = qv_argbHex("192173");
    palette_[kSonicSilver] = qv_argbHex("727272");
    palette_[kArgent] = qv_argbHex("c1c1c1");
    palette_[kGuyabano] = qv_argbHex("f9f9f9");
    palette_[kBrightYellowCrayola] = qv_argbHex("fda91e");
    palette_[kChineseSilver] = qv_argbHex("c7c7c7");
}

// Returns a copy made under the lock, so a later setter call does not alter a colour the caller
// already holds. The other palette getters work the same way.
ui::Color KYCColorConfig::darkPowderBlue() const {
    std::lock_guard lock(mutex_);
    return palette_[kDarkPowderBlue];
}
// Reaches the roles that call darkPowderBlue(), such as alertPositive() and videoCoverBg(). Roles
// that spell out "2a338f" themselves, such as navigationTint(), keep that value. Colours already
// handed out do not change; a role has to be asked again.
void KYCColorConfig::setDarkPowderBlue(const Color& c) {
    std::lock_guard lock(mutex_);
    palette_[kDarkPowderBlue] = c;
}
ui::Color KYCColorConfig::richBlack() const {
    std::lock_guard lock(mutex_);
    return palette_[kRichBlack];
}
// Changes the search bar text and the light side of networkStateText(), and through the latter the
// spinner.
void KYCColorConfig::setRichBlack(const Color& c) {
    std::lock_guard lock(mutex_);
    palette_[kRichBlack] = c;
}
ui::Color KYCColorConfig::white() const {
    std::lock_guard lock(mutex_);
    return palette_[kWhite];
}
// Changes the roles that call white(), such as actionButtonText() and cameraHintText(), but not
// those built on ui::Color::whiteColor(), such as chatBackground().
void KYCColorConfig::setWhite(const Color& c) {
    std::lock_guard lock(mutex_);
    palette_[kWhite] = c;
}
ui::Color KYCColorConfig::sizzlingRed() const {
    std::lock_guard lock(mutex_);
    return palette_[kSizzlingRed];
}
// Changes both the declined message text and the mark for a face that was not detected.
void KYCColorConfig::setSizzlingRed(const Color& c) {
    std::lock_guard lock(mutex_);
    palette_[kSizzlingRed] = c;
}
ui::Color KYCColorConfig::eucalyptus() const {
    std::lock_guard lock(mutex_);
    return palette_[kEucalyptus];
}
// Changes the accepted bubble on its light side only, and the read-aloud label and detected-face
// colours in full.
void KYCColorConfig::setEucalyptus(const Color& c) {
    std::lock_guard lock(mutex_);
    palette_[kEucalyptus] = c;
}
ui::Color KYCColorConfig::dodgerBlue() const {
    std::lock_guard lock(mutex_);
    return palette_[kDodgerBlue];
}
void KYCColorConfig::setDodgerBlue(const Color& c) {
    std::lock_guard lock(mutex_);
    palette_[kDodgerBlue] = c;
}
ui::Color KYCColorConfig::midnightBlue() const {
    std::lock_guard lock(mutex_);
    return palette_[kMidnightBlue];
}
void KYCColorConfig::setMidnightBlue(const Color& c) {
    std::lock_guard lock(mutex_);
    palette_[kMidnightBlue] = c;
}
ui::Color KYCColorConfig::sonicSilver() const {
    std::lock_guard lock(mutex_);
    return palette_[kSonicSilver];
}
void KYCColorConfig::setSonicSilver(const Color& c) {
    std::lock_guard lock(mutex_);
    palette_[kSonicSilver] = c;
}
ui::Color KYCColorConfig::argent() const {
    std::lock_guard lock(mutex_);
    return palette_[kArgent];
}
void KYCColorConfig::setArgent(const Color& c) {
    std::lock_guard lock(mutex_);
    palette_[kArgent] = c;
}
ui::Color KYCColorConfig::guyabano() const {
    std::lock_guard lock(mutex_);
    return palette_[kGuyabano];
}
void KYCColorConfig::setGuyabano(const Color& c) {
    std::lock_guard lock(mutex_);
    palette_[kGuyabano] = c;
}
ui::Color KYCColorConfig::brightYellowCrayola() const {
    std::lock_guard lock(mutex_);
    return palette_[kBrightYellowCrayola];
}
// Changes videoPrepareRecording().
void KYCColorConfig::setBrightYellowCrayola(const Color& c) {
    std::lock_guard lock(mutex_);
    palette_[kBrightYellowCrayola] = c;
}
ui::Color KYCColorConfig::chineseSilver() const {
    std::lock_guard lock(mutex_);
    return palette_[kChineseSilver];
}
void KYCColorConfig::setChineseSilver(const Color& c) {
    std::lock_guard lock(mutex_);
    palette_[kChineseSilver] = c;
}

ui::Color KYCColorConfig::hex(const char* text) { return qv_argbHex(text); }

// Joins a light and a dark colour into one that adapts. With dynamics disabled, or with either
// side missing, the light one is returned as it is; so an empty light side gives an empty result
// even if a dark one was passed. Example: "f9f9f9" and "222222" give an adapting colour, or plain
// "f9f9f9" when dynamics are disabled.
KYCColorConfig::OptionalColor KYCColorConfig::dynamicColor(const OptionalColor& light,
                                                           const OptionalColor& dark) const {
    if (isDynamicsDisabledForDefaultColors()) return light;
    if (light && dark) return ui::Color::dynamic(*light, *dark);
    return light;
}

// Follows navigationTitleColor(): if that gives no colour, there are no attributes at all rather
// than attributes with a blank colour.
std::optional<KYCColorConfig::TextAttributes> KYCColorConfig::navigationTitleTextAttributes() const {
    if (auto c = navigationTitleColor()) return TextAttributes{*c};
    return std::nullopt;
}

ui::StatusBarStyle KYCColorConfig::preferredStatusBarStyle() const { return ui::StatusBarStyle::Default; }

// Null stands for no theme, so callers have to check before using it.
std::shared_ptr<QVLiveness3DThemeProtocol> KYCColorConfig::liveness3dTheme() const { return nullptr; }

KYCColorConfig::OptionalColor KYCColorConfig::alertPositive() const { return darkPowderBlue(); }
KYCColorConfig::OptionalColor KYCColorConfig::alertNegative() const { return hex("999999"); }
KYCColorConfig::OptionalColor KYCColorConfig::navigationBarTint() const {
    return dynamicColor(hex("f9f9f9"), hex("222222"));
}
// Same digits as the default of darkPowderBlue(), but fixed here: setDarkPowderBlue() does not
// change it.
KYCColorConfig::OptionalColor KYCColorConfig::navigationTint() const {
    return dynamicColor(hex("2a338f"), hex("e9e9e9"));
}
KYCColorConfig::OptionalColor KYCColorConfig::navigationTitleColor() const {
    return dynamicColor(ui::Color::blackColor(), hex("999999"));
}
// The only eight-digit value here; the others have six.
KYCColorConfig::OptionalColor KYCColorConfig::pickerSearchBarTint() const { return hex("61000000"); }
KYCColorConfig::OptionalColor KYCColorConfig::pickerSearchBarText() const { return richBlack(); }
// Also the background of the preview, picker, terms and support roles, which call this method, so
// a change here shows in all of them.
KYCColorConfig::OptionalColor KYCColorConfig::chatBackground() const {
    return dynamicColor(ui::Color::whiteColor(), hex("222222"));
}
KYCColorConfig::OptionalColor KYCColorConfig::incomingMessageBubble() const {
    return dynamicColor(hex("f4f4f4"), hex("444444"));
}
KYCColorConfig::OptionalColor KYCColorConfig::incomingMessageText() const {
    return dynamicColor(hex("2a338f"), hex("e9e9e9"));
}
KYCColorConfig::OptionalColor KYCColorConfig::incomingMessageTime() const {
    return dynamicColor(hex("c7c7c7"), hex("b7b7b7"));
}
// The light side follows the palette, the dark side is fixed: after setEucalyptus() only the light
// look changes.
KYCColorConfig::OptionalColor KYCColorConfig::acceptedMessageBubble() const {
    return dynamicColor(eucalyptus(), hex("018360"));
}
KYCColorConfig::OptionalColor KYCColorConfig::acceptedMessageText() const { return white(); }
KYCColorConfig::OptionalColor KYCColorConfig::acceptedMessageTime() const { return white(); }
KYCColorConfig::OptionalColor KYCColorConfig::incomingMessageDeclinedText() const { return sizzlingRed(); }
KYCColorConfig::OptionalColor KYCColorConfig::outgoingMessageBubble() const {
    return dynamicColor(hex("2a338f"), hex("016083"));
}
KYCColorConfig::OptionalColor KYCColorConfig::outgoingMessageText() const {
    return dynamicColor(ui::Color::whiteColor(), hex("e9e9e9"));
}
KYCColorConfig::OptionalColor KYCColorConfig::outgoingMessageTime() const {
    return dynamicColor(ui::Color::whiteColor(), hex("e9e9e9"));
}
KYCColorConfig::OptionalColor KYCColorConfig::outgoingMessageStatusSending() const { return std::nullopt; }
KYCColorConfig::OptionalColor KYCColorConfig::outgoingMessageStatusRead() const { return std::nullopt; }
// Derived from the incoming text colour at 0.75 alpha, so the two stay matched; with dynamics
// disabled that is "2a338f" at three quarters opacity. The check is needed because an empty
// optional must not be dereferenced.
KYCColorConfig::OptionalColor KYCColorConfig::typingIndicatorColor() const {
    auto text = incomingMessageText();
    if (!text) return std::nullopt;
    return text->withAlpha(0.75);
}
KYCColorConfig::OptionalColor KYCColorConfig::actionButtonText() const { return white(); }
KYCColorConfig::OptionalColor KYCColorConfig::actionButtonBackground() const {
    // Left to itself, dynamicColor() would return the light colour here; this check makes the
    // result empty instead, which actionButtonHighlightedBackground() relies on.
    if (isDynamicsDisabledForDefaultColors()) return std::nullopt;
    return dynamicColor(hex("2a338f"), hex("016083"));
}
// With dynamics disabled the pressed colour is computed from whatever actionButtonBackground()
// gives, and is empty when that is empty, as it is by default. Otherwise a fixed pair is used that
// does not depend on the background.
KYCColorConfig::OptionalColor KYCColorConfig::actionButtonHighlightedBackground() const {
    if (isDynamicsDisabledForDefaultColors()) {
        auto background = actionButtonBackground();  // a host override gets a matching pressed colour
        if (!background) return std::nullopt;
        return qv_highlightedColor(*background);
    }
    return dynamicColor(hex("192173"), hex("0080AF"));
}
// Takes the text's colour, so spinner and label stay alike.
KYCColorConfig::OptionalColor KYCColorConfig::networkStateSpinner() const { return networkStateText(); }
KYCColorConfig::OptionalColor KYCColorConfig::networkStateText() const {
    return dynamicColor(richBlack(), hex("e9e9e9"));
}
KYCColorConfig::OptionalColor KYCColorConfig::previewBackground() const { return chatBackground(); }
// Same pair as actionButtonBackground(), but without its early exit: with dynamics disabled this
// still gives "2a338f".
KYCColorConfig::OptionalColor KYCColorConfig::acceptAttachmentButtonBackground() const {
    return dynamicColor(hex("2a338f"), hex("016083"));
}
KYCColorConfig::OptionalColor KYCColorConfig::acceptAttachmentButtonHighlighted() const {
    return dynamicColor(hex("192173"), hex("0080AF"));
}
KYCColorConfig::OptionalColor KYCColorConfig::acceptAttachmentButtonText() const { return white(); }
KYCColorConfig::OptionalColor KYCColorConfig::acceptAttachmentButtonIcon() const { return white(); }
KYCColorConfig::OptionalColor KYCColorConfig::retakeAttachmentButtonBackground() const {
    return dynamicColor(hex("f3f4f5"), hex("323232"));
}
KYCColorConfig::OptionalColor KYCColorConfig::retakeAttachmentButtonText() const {
    return dynamicColor(hex("2a338f"), ui::Color::whiteColor());
}
KYCColorConfig::OptionalColor KYCColorConfig::retakeAttachmentButtonIcon() const {
    return dynamicColor(hex("2a338f"), ui::Color::whiteColor());
}
KYCColorConfig::OptionalColor KYCColorConfig::videoHintLabelText() const { return darkPowderBlue(); }
// 42, 211 and 182 are 0x2a, 0xd3 and 0xb6, the default of eucalyptus(); as fixed numbers they do
// not follow setEucalyptus().
KYCColorConfig::OptionalColor KYCColorConfig::uploadProgressBarBackground() const {
    return ui::Color::rgba(42.0 / 255.0, 211.0 / 255.0, 182.0 / 255.0, 1);
}
KYCColorConfig::OptionalColor KYCColorConfig::cameraCancelText() const { return white(); }
KYCColorConfig::OptionalColor KYCColorConfig::cameraHintText() const { return white(); }
KYCColorConfig::OptionalColor KYCColorConfig::videoLandmarks() const { return darkPowderBlue(); }
KYCColorConfig::OptionalColor KYCColorConfig::videoCoverBg() const { return darkPowderBlue(); }
KYCColorConfig::OptionalColor KYCColorConfig::videoReadAloudLabelText() const { return eucalyptus(); }
KYCColorConfig::OptionalColor KYCColorConfig::videoFaceNotDetected() const { return sizzlingRed(); }
KYCColorConfig::OptionalColor KYCColorConfig::videoFaceDetected() const { return eucalyptus(); }
KYCColorConfig::OptionalColor KYCColorConfig::videoPrepareRecording() const { return brightYellowCrayola(); }
KYCColorConfig::OptionalColor KYCColorConfig::detectedDocumentBoundaries() const { return darkPowderBlue(); }
KYCColorConfig::OptionalColor KYCColorConfig::pickerBackground() const { return chatBackground(); }
KYCColorConfig::OptionalColor KYCColorConfig::pickerHeaderPaneBackground() const {
    return dynamicColor(hex("E5E5E5"), hex("444444"));
}
// The dark side is clear, so in dark mode whatever lies behind the header shows through.
KYCColorConfig::OptionalColor KYCColorConfig::pickerHeaderBackground() const {
    return dynamicColor(hex("f5f5f5"), ui::Color::clearColor());
}
KYCColorConfig::OptionalColor KYCColorConfig::pickerHeaderText() const {
    return dynamicColor(ui::Color::blackColor(), hex("e9e9e9"));
}
// The light side is itself a pair, as pickerBackground() comes from chatBackground(). Both give
// "222222" for dark, so rows match the picker behind them; change one and the other needs the same
// change.
KYCColorConfig::OptionalColor KYCColorConfig::pickerItemBackground() const {
    return dynamicColor(pickerBackground(), hex("222222"));
}
KYCColorConfig::OptionalColor KYCColorConfig::pickerItemSelectedBackground() const {
    return dynamicColor(hex("d1d1d6"), hex("333333"));
}
KYCColorConfig::OptionalColor KYCColorConfig::pickerItemText() const {
    return dynamicColor(hex("2a338f"), hex("e9e9e9"));
}
KYCColorConfig::OptionalColor KYCColorConfig::tosBackground() const { return chatBackground(); }
KYCColorConfig::OptionalColor KYCColorConfig::tosGotItBackground() const {
    return dynamicColor(hex("2a338f"), hex("016083"));
}
// The pressed counterpart of tosGotItBackground(). Both are fixed pairs, so a new background needs
// a new value here as well.
KYCColorConfig::OptionalColor KYCColorConfig::tosGotItHighlighted() const {
    return dynamicColor(hex("192173"), hex("0080AF"));
}
KYCColorConfig::OptionalColor KYCColorConfig::tosGotItText() const {
    return dynamicColor(ui::Color::whiteColor(), hex("e9e9e9"));
}
KYCColorConfig::OptionalColor KYCColorConfig::tosGotItIcon() const {
    return dynamicColor(ui::Color::whiteColor(), hex("e9e9e9"));
}
KYCColorConfig::OptionalColor KYCColorConfig::supportBackground() const { return chatBackground(); }
KYCColorConfig::OptionalColor KYCColorConfig::supportSubtitle() const {
    return dynamicColor(hex("727272"), hex("999999"));
}
KYCColorConfig::OptionalColor KYCColorConfig::supportText() const { return dynamicColor(hex("2a338f"), hex("e9e9e9")); }
KYCColorConfig::OptionalColor KYCColorConfig::supportIcon() const { return dynamicColor(hex("2a338f"), hex("e9e9e9")); }
// With dynamics disabled only "cccccc" is used, on the white that supportBackground() then gives.
KYCColorConfig::OptionalColor KYCColorConfig::supportDivider() const {
    return dynamicColor(hex("cccccc"), hex("555555"));
}
