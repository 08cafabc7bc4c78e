#pragma once
// The colour theme of the SDK's screens: a palette of twelve colours and one operation per colour
// role. Most roles have a light and a dark variant picked by the interface style; with
// isDynamicsDisabledForDefaultColors every role keeps its light colour. Roles read the palette
// when asked, so a palette colour the host assigns changes every role built on it. A host may
// subclass and override roles. Palette access is locked: screens read on any thread.
#include "platform/ui/Color.h"
#include "platform/ui/Window.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

class QVLiveness3DThemeProtocol;

class KYCColorConfig {
public:
    using Color = ui::Color;
    using OptionalColor = std::optional<ui::Color>;

    struct TextAttributes {
        ui::Color foregroundColor;
        friend bool operator==(const TextAttributes&, const TextAttributes&) = default;
    };

    KYCColorConfig();
    virtual ~KYCColorConfig() = default;
    KYCColorConfig(const KYCColorConfig&) = delete;
    KYCColorConfig& operator=(const KYCColorConfig&) = delete;

    // Palette.
    Color darkPowderBlue() const;
    void setDarkPowderBlue(const Color& c);
    Color richBlack() const;
    void setRichBlack(const Color& c);
    Color white() const;
    void setWhite(const Color& c);
    Color sizzlingRed() const;
    void setSizzlingRed(const Color& c);
    Color eucalyptus() const;
    void setEucalyptus(const Color& c);
    Color dodgerBlue() const;
    void setDodgerBlue(const Color& c);
    Color midnightBlue() const;
    void setMidnightBlue(const Color& c);
    Color sonicSilver() const;
    void setSonicSilver(const Color& c);
    Color argent() const;
    void setArgent(const Color& c);
    Color guyabano() const;
    void setGuyabano(const Color& c);
    Color brightYellowCrayola() const;
    void setBrightYellowCrayola(const Color& c);
    Color chineseSilver() const;
    void setChineseSilver(const Color& c);
    bool isDynamicsDisabledForDefaultColors() const { return dynamicsDisabled_; }
    void setIsDynamicsDisabledForDefaultColors(bool v) { dynamicsDisabled_ = v; }

    // Roles.
    virtual OptionalColor alertPositive() const;
    virtual OptionalColor alertNegative() const;
    virtual OptionalColor navigationBarTint() const;
    virtual OptionalColor navigationTint() const;
    virtual OptionalColor navigationTitleColor() const;
    // Foreground colour navigationTitleColor; none when that colour is none.
    virtual std::optional<TextAttributes> navigationTitleTextAttributes() const;
    virtual ui::StatusBarStyle preferredStatusBarStyle() const;
    virtual OptionalColor pickerSearchBarTint() const;
    virtual OptionalColor pickerSearchBarText() const;
    virtual OptionalColor chatBackground() const;
    virtual OptionalColor incomingMessageBubble() const;
    virtual OptionalColor incomingMessageText() const;
    virtual OptionalColor incomingMessageTime() const;
    virtual OptionalColor acceptedMessageBubble() const;
    virtual OptionalColor acceptedMessageText() const;
    virtual OptionalColor acceptedMessageTime() const;
    virtual OptionalColor incomingMessageDeclinedText() const;
    virtual OptionalColor outgoingMessageBubble() const;
    virtual OptionalColor outgoingMessageText() const;
    virtual OptionalColor outgoingMessageTime() const;
    virtual OptionalColor outgoingMessageStatusSending() const;
    virtual OptionalColor outgoingMessageStatusRead() const;
    virtual OptionalColor typingIndicatorColor() const;
    virtual OptionalColor actionButtonText() const;
    // None while the dynamics are switched off.
    virtual OptionalColor actionButtonBackground() const;
    // With the dynamics switched off: the pressed variant of actionButtonBackground (none with it).
    virtual OptionalColor actionButtonHighlightedBackground() const;
    virtual OptionalColor networkStateSpinner() const;
    virtual OptionalColor networkStateText() const;
    virtual OptionalColor previewBackground() const;
    virtual OptionalColor acceptAttachmentButtonBackground() const;
    virtual OptionalColor acceptAttachmentButtonHighlighted() const;
    virtual OptionalColor acceptAttachmentButtonText() const;
    virtual OptionalColor acceptAttachmentButtonIcon() const;
    virtual OptionalColor retakeAttachmentButtonBackground() const;
    virtual OptionalColor retakeAttachmentButtonText() const;
    virtual OptionalColor retakeAttachmentButtonIcon() const;
    virtual OptionalColor videoHintLabelText() const;
    virtual OptionalColor uploadProgressBarBackground() const;
    virtual OptionalColor cameraCancelText() const;
    virtual OptionalColor cameraHintText() const;
    virtual OptionalColor videoLandmarks() const;
    virtual OptionalColor videoCoverBg() const;
    virtual OptionalColor videoReadAloudLabelText() const;
    virtual OptionalColor videoFaceNotDetected() const;
    virtual OptionalColor videoFaceDetected() const;
    virtual OptionalColor videoPrepareRecording() const;
    virtual OptionalColor detectedDocumentBoundaries() const;
    // The liveness screens' theme; none by default, handed on unchanged.
    virtual std::shared_ptr<QVLiveness3DThemeProtocol> liveness3dTheme() const;
    virtual OptionalColor pickerBackground() const;
    virtual OptionalColor pickerHeaderPaneBackground() const;
    virtual OptionalColor pickerHeaderBackground() const;
    virtual OptionalColor pickerHeaderText() const;
    virtual OptionalColor pickerItemBackground() const;
    virtual OptionalColor pickerItemSelectedBackground() const;
    virtual OptionalColor pickerItemText() const;
    virtual OptionalColor tosBackground() const;
    virtual OptionalColor tosGotItBackground() const;
    virtual OptionalColor tosGotItHighlighted() const;
    virtual OptionalColor tosGotItText() const;
    virtual OptionalColor tosGotItIcon() const;
    virtual OptionalColor supportBackground() const;
    virtual OptionalColor supportSubtitle() const;
    virtual OptionalColor supportText() const;
    virtual OptionalColor supportIcon() const;
    virtual OptionalColor supportDivider() const;

protected:
    // The first colour; with the dynamics on and both present, the first in light and the second in dark.
    OptionalColor dynamicColor(const OptionalColor& light, const OptionalColor& dark) const;
    static Color hex(const char* text);
    // Sets the palette; init runs it.
    void configureStart();

private:
    mutable std::mutex mutex_;
    Color palette_[12];
    std::atomic<bool> dynamicsDisabled_{false};
};
