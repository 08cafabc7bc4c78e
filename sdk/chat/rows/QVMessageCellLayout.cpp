/*
 * Turns one message into what its row draws. The constructor builds the coloured text, time and
 * title, picks the bubble image and then calls calculateLayout, which can run again for a new
 * width without reading the HTML anew. Bubble images, the declined icon and the typing frames are
 * shared by the layouts behind one mutex; cacheStaticImages fills or retints them. A layout keeps
 * its own copy of the bubble image until setupBubbleImage runs again.
 */
#include "sdk/chat/rows/QVMessageCellLayout.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>

#include "platform/dispatch/MainQueue.h"
#include "platform/ui/Animation.h"
#include "platform/ui/DeviceProfile.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Layer.h"
#include "platform/ui/Path.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/text/HtmlReader.h"
#include "sdk/chat/rows/QVTextLinePositionModifier.h"
#include "sdk/core/extensions/QVLog.h"
#include "sdk/core/image/QVImageWorker.h"
#include "sdk/core/models/QVOrphanActionEvent.h"
#include "sdk/core/session/QVSessionValues.h"
#include "sdk/core/theme/KYCColorConfig.h"
#include "sdk/core/theme/QVColorAddons.h"

namespace {

constexpr double kUnlimited = std::numeric_limits<double>::max();
const ui::Rect kTypingFrame{14, 8, 50, 32};

// One process-wide set. The mutex guards each image here, so readers go through sharedImage or
// typingImages rather than touching a field directly.
struct StaticImages {
    std::mutex mutex;
    ui::Image outgoing, incoming, incomingAccepted, declined;
    std::vector<ui::Image> typing;  // untinted until cacheStaticImages runs
};
StaticImages& statics() {
    static StaticImages images;
    return images;
}
// The pointer to member lets one locked read serve the four image getters. The image is copied out
// while the lock is held, so a concurrent cacheStaticImages cannot replace it halfway.
ui::Image sharedImage(ui::Image StaticImages::*field) {
    auto& s = statics();
    std::lock_guard lock(s.mutex);
    return s.*field;
}

// Not null even before a session has colours: callers then read a default configuration, and
// orBlack covers single colours that are unset.
std::shared_ptr<KYCColorConfig> theme() {
    auto colors = QVSessionValues::colors();
    return colors ? colors : std::make_shared<KYCColorConfig>();
}

ui::Color orBlack(const std::optional<ui::Color>& c) { return c.value_or(ui::Color::blackColor()); }

std::shared_ptr<const ui::TextLayout> layoutIn(double width, const ui::AttributedString& text,
                                               std::shared_ptr<const ui::LinePositionModifier> modifier = nullptr) {
    // The width is clamped because the callers subtract insets and the time's room from it, which
    // can go below zero in a narrow row. The height is unlimited, so it does not cut off lines.
    ui::TextContainer container = ui::TextContainer::withWidth(std::max(0.0, width));
    container.size.height = kUnlimited;
    container.linePositionModifier = std::move(modifier);
    return ui::TextLayout::make(container, text);
}

bool sameComponents(const ui::Color& a, const ui::Color& b) { return qv_isEqualToColor(a, b); }

}  // namespace

QVMessageCellLayout::QVMessageCellLayout(std::shared_ptr<const QVOrphanMessageEvent> message)
    : QVBaseCellLayout(message), message_(std::move(message)) {
    setupAttributedText();
    setupAttributedTime();
    setupAttributedTitle();
    setupBubbleImage();
    // Must come last: it reads attributedText, timeLayout and attributedTitle, which the setup
    // calls above produce.
    calculateLayout();
}

std::shared_ptr<QVMessageCellLayout> QVMessageCellLayout::initWithMessage(
    std::shared_ptr<const QVOrphanMessageEvent> message) {
    return std::make_shared<QVMessageCellLayout>(std::move(message));
}

ui::Color QVMessageCellLayout::textColor() const {
    auto t = theme();
    if (isOutgoing()) return orBlack(t->outgoingMessageText());
    return orBlack(accepted() ? t->acceptedMessageText() : t->incomingMessageText());
}

ui::Color QVMessageCellLayout::titleColor() const {
    auto t = theme();
    return orBlack(isOutgoing() ? t->outgoingMessageText() : t->incomingMessageText());
}

ui::Color QVMessageCellLayout::timeColor() const {
    auto t = theme();
    if (isOutgoing()) return orBlack(t->outgoingMessageTime());
    return orBlack(accepted() ? t->acceptedMessageTime() : t->incomingMessageTime());
}

void QVMessageCellLayout::setupAttributedText() {
    const ui::Color color = textColor();
    char style[160];
    // snprintf stops at the buffer's end, so a longer style would be cut rather than overrun it.
    std::snprintf(style, sizeof style, "font-family: '-apple-system','HelveticaNeue'; font-size: %f; color:%s", 14.0,
                  HTMLString(color).c_str());
    // The service's markup (links, emphasis) goes in as it is; the reader loads no resources.
    const std::string html = "<span style=\"" + std::string(style) + "\">" + message_->message + "</span>";
    std::optional<ui::HtmlReadResult> read;
    // The document reader is main-thread only; a layout made on the layout queue waits for it.
    // Links take the text's colour (underlined) so that they read on the bubble in either look; a
    // text without a tag has no link, and its reading needs no style sheet for them.
    const bool tags = message_->message.find('<') != std::string::npos;
    const std::optional<ui::Color> linkColor = tags ? std::optional(color) : std::nullopt;
    // The lambda may hold references to locals because sync returns only after it has run. For the
    // same reason the main thread must not block on a thread that is inside this method, or both
    // would wait for ever.
    dispatch::MainQueue::shared()->sync([&] { read = ui::readHtml(html, ui::Font::system(14), linkColor); });
    if (!read) {
        attributedText.reset();
        return;
    }
    if (!read->refusedResources.empty())
        QVLogUI("message row: refused %lu resource(s) of the server text", read->refusedResources.size());
    // The reader resolves colours; runs in the text colour get the colour itself back, so a
    // light/dark colour stays dynamic.
    ui::AttributedString text = std::move(read->text);
    // Ranges are collected first so that the loop below does not change the runs while they are
    // being walked.
    std::vector<ui::TextRange> ranges;
    for (const auto& run : text.runs())
        if (run.attributes.foregroundColor && sameComponents(*run.attributes.foregroundColor, color))
            ranges.push_back(run.range);
    ui::TextAttributes dynamic;
    dynamic.foregroundColor = color;
    for (const auto& r : ranges) text.addAttributes(r, dynamic);
    attributedText = std::move(text);
}

void QVMessageCellLayout::setupAttributedTime() {
    ui::TextAttributes a;
    a.font = timeFont();
    a.foregroundColor = timeColor();
    attributedTime = ui::AttributedString(message_->creationTime, a);
    // An empty time leaves no layout, and calculateLayout then counts its width as 0.
    timeLayout = attributedTime.empty() ? nullptr : layoutIn(kUnlimited, attributedTime);
}

void QVMessageCellLayout::setupAttributedTitle() {
    ui::TextAttributes a;
    a.font = titleFont();
    a.foregroundColor = titleColor();
    // Built for each message whatever its style; calculateLayout lays it out only for declined
    // ones. The marker falls back to its own key when no interface text is found.
    attributedTitle = ui::AttributedString(message_->title, a);
    attributedTitle.append(" ", a);
    ui::TextAttributes marker;
    marker.font = ui::Font::system(10);
    marker.foregroundColor = orBlack(theme()->incomingMessageDeclinedText());
    attributedTitle.append(
        QVOrphanActionEvent::interfaceText("chat_message_declined").value_or("chat_message_declined"), marker);
}

void QVMessageCellLayout::setupBubbleImage() {
    if (isOutgoing())
        bubbleImage = outgoingBubbleImage();
    else
        bubbleImage = accepted() ? incomingBubbleImageAccepted() : incomingBubbleImage();
}

void QVMessageCellLayout::userInterfaceStyleDidChange() {
    // Copies the shared image again, so the shared set has to be renewed before this call or the
    // old look stays.
    setupBubbleImage();
    calculateLayout();
}

void QVMessageCellLayout::calculateLayout() {
    QVBaseCellLayout::calculateLayout();
    const ui::EdgeInsets m = kBubbleMargin;
    const double W = width();
    const double A = W - m.left - m.right;
    // Room kept free at the bubble's right, on top of the 14 kept at the left of the text.
    const double tail = isOutgoing() ? 8 : 12;

    // Everything is cleared before the early returns below, so a row that cannot be laid out has
    // height 0 and no frames left from an earlier width.
    setHeight(0);
    iconFrame = typingFrame = bubbleViewFrame = bubbleImageViewFrame = textLabelFrame = timeLabelFrame =
        deliveryStatusViewFrame = titleLabelFrame = ui::Rect{};
    textLayout = nullptr;
    titleLayout = nullptr;

    if (message_->isTypingStub()) {
        // The stub's size does not depend on the row's width, so it is settled before the width
        // check. With a tail of 12 the bubble is 12 + 64 = 76 wide and 40 + 5 = 45 high.
        typingFrame = kTypingFrame;
        const double bw = tail + typingFrame.maxX();
        const double bh = typingFrame.maxY() + 5;
        bubbleViewFrame = {m.left, m.top, bw, bh};
        bubbleImageViewFrame = {0, 0, bw, bh};
        setHeight(bh + m.top + m.bottom);
        setPredictedLayout(message_->predictedLayout());
        return;
    }
    // No width yet (the list sets it before the row is shown): laying text out into no room would
    // break it after every glyph, at great cost, for frames nobody reads.
    if (!(W > 0)) return;

    const double timeW = timeLayout ? std::ceil(timeLayout->textBoundingSize().width) : 0;
    const double statusW = isOutgoing() ? 15 : 0;
    const double statusGap = isOutgoing() ? 3 : 0;

    if (!attributedText) return;
    auto modifier = std::make_shared<QVTextLinePositionModifier>();
    modifier->font = messageFont();
    modifier->paddingTop = 2;
    modifier->paddingBottom = 2;
    // A text on one line leaves room for the time beside it; otherwise it takes the whole width.
    // The whole width is tried first: a text that needs two lines there needs them in less room
    // too, and a long text is then laid out once.
    auto wide = layoutIn(A - 14 - tail, *attributedText, modifier);
    if (!wide) return;
    // Being one row at full width does not mean fitting beside the time: this second, narrower
    // layout may wrap. The branches below therefore look at its row count again.
    textLayout = wide->rowCount() == 1
                     ? layoutIn(A - 14 - 6 - timeW - statusGap - statusW - tail, *attributedText, modifier)
                     : wide;
    if (!textLayout) return;

    double titleW = 0, titleH = 0, titleGap = 0;
    if (message_->style == QVMessageStyleDeclined) {
        const ui::Size icon = declinedIcon().size();
        const double titleX = 14 + icon.width + 7;
        titleLayout = layoutIn(A - titleX - tail, attributedTitle);
        if (titleLayout) {
            const ui::Size size = titleLayout->textBoundingSize();
            titleW = size.width;
            // The title takes at least 20 in height, so with a one-line title the text starts at
            // 12 + 20 + 10 = 42 instead of 12.
            titleH = std::max(size.height, 20.0);
            iconFrame = {14, 12, icon.width, icon.height};
            titleLabelFrame = {titleX, 12, titleW, titleH};
            titleGap = 10;
        }
    }
    const double textY = 12 + titleH + titleGap;

    double bw = 0, bh = 0, timeX = 0, timeY = 0;
    if (textLayout->rowCount() == 1) {
        const double tw = textLayout->textBoundingSize().width;
        // The cast to float matters. For 15 points the double sum is slightly above 19, because
        // the widened factors add up to a little more than 1, and rounding that up would give 20.
        // As a float it is exactly 19.
        const double lineH = std::ceil(static_cast<float>(modifier->heightForLineCount(1)));
        const double textW = std::max(titleW, tw);
        // Worked through for an incoming text 40 wide with a time 25 wide and no title: bw = 40 +
        // 6 + 25 + 14 + 12 = 97 and timeX = 97 - 12 - 25 = 60, which is the text's end at 54 plus
        // the gap of 6. The height is 19 + 26 = 45.
        bw = textW + 6 + timeW + statusGap + statusW + 14 + tail;
        const double content = titleH + titleGap + lineH;
        timeX = bw - tail - statusW - statusGap - timeW;
        timeY = content - 3;
        bh = content + 26;
        textLabelFrame = {14, textY, textW, lineH};
    } else {
        // Also reached by a text that fits one row at full width but wrapped in the narrower try.
        // It goes back to the full-width layout, and the time is placed by the probe below.
        textLayout = wide;
        const ui::Size size = textLayout->textBoundingSize();
        const double tw = size.width, th = size.height;
        bw = A;
        timeX = A - tail - statusW - statusGap - timeW;
        double content = titleH + th;
        // Without text there is nothing to separate from the title, so the gap is left out.
        if (th != 0) content += titleGap;
        bool collides = false;
        // Probes a point 20 left of the time and 7.5 above the text's bottom, in the text's own
        // coordinates. A hit means the last line reaches the time. For th = 37 without a title, a
        // hit gives timeY 51 and bh 80; a miss gives 34 and 63.
        if (th != 0)
            collides = textLayout->textRangeAtPoint({timeX - 20, th - 7.5}).has_value();
        else if (titleLayout)
            collides = titleLayout->textRangeAtPoint({timeX - 20 - iconFrame.width(), titleH - 7.5}).has_value();
        if (collides) {
            timeY = content + 14;
            bh = content + 43;
        } else {
            timeY = content - 3;
            bh = content + 26;
        }
        textLabelFrame = {14, textY, tw, th};
    }

    timeLabelFrame = {timeX, timeY, timeW, 15};
    // A square of side 15 for outgoing rows. For incoming ones both sides are 0, which hides the
    // mark.
    deliveryStatusViewFrame = {timeX + timeW + statusGap, timeY, statusW, statusW};
    // Outgoing bubbles end at the right margin whatever their width, incoming ones start at the
    // left margin.
    const double x = isOutgoing() ? W - m.right - bw : m.left;
    bubbleViewFrame = {x, m.top, bw, bh};
    bubbleImageViewFrame = {0, 0, bw, bh};
    setHeight(bh + m.top + m.bottom);
}

void QVMessageCellLayout::applyTypingTo(ui::ImageView& view) const {
    if (!message_->isTypingStub()) {
        // Only the alpha changes; an animation added earlier stays on the layer and is found again
        // by its key if the view shows a stub later.
        view.setAlpha(0);
        return;
    }
    view.setFrame(typingFrame);
    view.setAlpha(1);
    // Setting the same stub again must not restart the loop, so a running animation is left as it
    // is.
    if (view.layer()->animation(kTypingAnimationKey)) return;
    auto animation = std::make_shared<ui::Animation>();
    animation->keyPath = "contents";
    const auto frames = typingImages();
    for (const auto& frame : frames) animation->values.emplace_back(frame);
    // Six frames a second: the six images make a loop of one second.
    animation->duration = static_cast<double>(frames.size()) / 6.0;
    animation->repeatCount = ui::Animation::kRepeatForever;
    animation->removedOnCompletion = false;
    view.layer()->addAnimation(kTypingAnimationKey, animation);
}

// --- typing indicator ---

ui::Image QVMessageCellLayout::typingImageForStep(unsigned step) {
    static constexpr double kLevels[6] = {0.75, 0.5, 0.65, 0.25, 0, 0.5};
    const ui::Rect frame = kTypingFrame;
    // For the 50 x 32 frame: bars are floor(46 / 5) = 9 wide, half is 16 and minH is 5. Level 0.75
    // gives a bar 24 high starting at y = 4; level 0.25 would give 8, so the minimum makes it 10,
    // starting at y = 11.
    const double barW = std::floor((frame.width() - 4) / 5);
    const double half = std::floor(frame.height() / 2);
    const double minH = std::floor(frame.height() / 3 / 2);
    ui::Path bars;
    for (unsigned i = 0; i < 5; ++i) {
        // Each step shifts the levels by one bar. Since the frames play from step 5 down to 0, a
        // level moves one bar to the right with each frame, and step 0 leads back to step 5
        // without a jump.
        const double level = kLevels[(step + i) % 6];
        const double h = 2 * std::max(std::fabs(std::floor(level * half)), minH);
        const ui::Rect bar{i * (barW + 1), std::floor(half - h / 2), barW, h};
        bars.addPath(ui::Path::roundedRect(bar, std::floor(barW / 2)));
    }
    auto layer = std::make_shared<ui::ShapeLayer>();
    layer->setBounds({0, 0, frame.width(), frame.height()});
    layer->setPath(bars);
    layer->setFillColor(typingIndicatiorColor());
    return ui::render(*layer, {ui::DeviceProfile::current().scale, std::nullopt});
}

std::vector<ui::Image> QVMessageCellLayout::typingImages() {
    auto& s = statics();
    std::lock_guard lock(s.mutex);
    // Drawn under the lock, so two threads cannot both fill the list. The mutex is not recursive:
    // typingImageForStep and what it calls here must not use the shared getters.
    if (s.typing.empty())
        for (int step = 5; step >= 0; --step) s.typing.push_back(typingImageForStep(static_cast<unsigned>(step)));
    return s.typing;
}

ui::Color QVMessageCellLayout::typingIndicatiorColor() {
    auto t = theme();
    // Gray stands in for a theme without an indicator colour, and the plain indicator is used when
    // it cannot be combined with the bubble's colour.
    const ui::Color indicator = t->typingIndicatorColor().value_or(ui::Color::grayColor());
    return qv_appliedTo(indicator, t->incomingMessageBubble()).value_or(indicator);
}

// --- shared images ---

ui::Image QVMessageCellLayout::prepareBubbleNamed(const std::string& name, const std::optional<ui::Color>& tintColor) {
    const ui::Image image = QVSessionValues::imageNamed(name);
    // An image that is not found gives an empty one, without any resizing or tinting.
    if (image.isNull()) return {};
    return QVImageWorker::resizableCenterImage(QVImageWorker::image(image, tintColor));
}

void QVMessageCellLayout::cacheStaticImages() {
    auto t = theme();
    ui::Image outgoing = prepareBubbleNamed("bubbleOut", t->outgoingMessageBubble());
    ui::Image incoming = prepareBubbleNamed("bubbleIn", t->incomingMessageBubble());
    ui::Image accepted = prepareBubbleNamed("bubbleInGreen", t->acceptedMessageBubble());
    ui::Image declined = QVSessionValues::imageNamed("declinedIcon");
    const ui::Color tint = typingIndicatiorColor();
    auto& s = statics();
    // The images above are prepared before the lock is taken, so readers wait only for the moves
    // and the retinting. Typing frames not drawn yet are skipped here; typingImages draws them on
    // first use with the theme of that moment.
    std::lock_guard lock(s.mutex);
    s.outgoing = std::move(outgoing);
    s.incoming = std::move(incoming);
    s.incomingAccepted = std::move(accepted);
    s.declined = std::move(declined);
    for (auto& frame : s.typing) frame = QVImageWorker::image(frame, tint);
}

ui::Image QVMessageCellLayout::outgoingBubbleImage() { return sharedImage(&StaticImages::outgoing); }
ui::Image QVMessageCellLayout::incomingBubbleImage() { return sharedImage(&StaticImages::incoming); }
ui::Image QVMessageCellLayout::incomingBubbleImageAccepted() { return sharedImage(&StaticImages::incomingAccepted); }
ui::Image QVMessageCellLayout::declinedIcon() { return sharedImage(&StaticImages::declined); }
