#pragma once
// The layout of a text message row: the HTML text read into an attributed string, the text laid
// out for the bubble, the time beside the last line or below it, the delivery mark of outgoing
// rows, the declined title and the typing indicator of a typing stub.
#include <memory>
#include <vector>

#include "platform/ui/Color.h"
#include "platform/ui/Font.h"
#include "platform/ui/text/TextLayout.h"
#include "sdk/chat/rows/QVBaseCellLayout.h"
#include "sdk/core/models/QVOrphanMessageEvent.h"

namespace ui {
class ImageView;
}

class QVMessageCellLayout : public QVBaseCellLayout {
public:
    static constexpr double kTypingStubHeight = 55;
    static constexpr const char* kTypingAnimationKey = "typingAnimationKey";

    // Prepares text, time, title and bubble image and calculates once (width 0 until the list sets it).
    explicit QVMessageCellLayout(std::shared_ptr<const QVOrphanMessageEvent> message);
    static std::shared_ptr<QVMessageCellLayout> initWithMessage(std::shared_ptr<const QVOrphanMessageEvent> message);

    std::string reuseCellIdentifier() const override { return "QVMessageCell"; }
    void calculateLayout() override;
    std::string description() const override { return "QVMessageCellLayout"; }

    // Shows and animates the typing indicator for a typing stub; fades it out for other rows.
    void applyTypingTo(ui::ImageView& view) const;
    // After a light/dark change (following cacheStaticImages): new bubble image, same geometry.
    void userInterfaceStyleDidChange();

    void setupAttributedText();
    void setupAttributedTime();
    void setupAttributedTitle();
    void setupBubbleImage();

    static ui::Font titleFont() { return ui::Font::system(14, ui::FontWeight::Semibold); }
    static ui::Font messageFont() { return ui::Font::system(15); }
    static ui::Font timeFont() { return ui::Font::system(10); }
    ui::Color textColor() const;
    ui::Color titleColor() const;
    ui::Color timeColor() const;
    bool accepted() const { return message_->style == QVMessageStyleAccepted; }
    const std::shared_ptr<const QVOrphanMessageEvent>& message() const { return message_; }

    // The six typing frames (steps 5 down to 0), drawn once per process in the tinted colour.
    static std::vector<ui::Image> typingImages();
    static ui::Image typingImageForStep(unsigned step);

    // (Re)makes the shared bubble images, the declined icon and the typing frames from the current
    // theme and style. Main thread, at chat start and after each light/dark change.
    static void cacheStaticImages();
    static ui::Image prepareBubbleNamed(const std::string& name, const std::optional<ui::Color>& tintColor);
    static ui::Image outgoingBubbleImage();
    static ui::Image incomingBubbleImage();
    static ui::Image incomingBubbleImageAccepted();
    static ui::Image declinedIcon();
    static ui::Color typingIndicatiorColor();
    static double typingStubHeight() { return kTypingStubHeight; }

    ui::Image bubbleImage;
    ui::Rect bubbleImageViewFrame;
    ui::Rect textLabelFrame;   // inside the bubble
    ui::Rect titleLabelFrame;  // inside the bubble
    std::shared_ptr<const ui::TextLayout> titleLayout;
    std::shared_ptr<const ui::TextLayout> textLayout;
    // Empty when the HTML could not be read (the row then has no text layout and height 0).
    std::optional<ui::AttributedString> attributedText;
    ui::AttributedString attributedTitle;
    ui::Rect iconFrame;    // inside the bubble
    ui::Rect typingFrame;  // inside the bubble

private:
    std::shared_ptr<const QVOrphanMessageEvent> message_;
};
