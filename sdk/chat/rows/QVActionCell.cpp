/*
 * Shows one button per entry of the action layout's `buttonsLayouts`, reusing those already in the
 * cell. When a typing stub turns into the action, `prepareForAnimatedLayoutChange` adds the
 * buttons unseen, `setLayout` places them, and `finalizeAnimatedLayoutChange` animates them to
 * those places. The steps need that order: the first reads the old layout through `layout()`, the
 * last reads the buttons' final centres. Background images depend on the session colours, so a
 * change of interface style renders them again.
 */
#include "sdk/chat/rows/QVActionCell.h"

#include "platform/ui/Animation.h"
#include "sdk/chat/rows/QVActionCellLayout.h"
#include "sdk/core/image/QVImageWorker.h"
#include "sdk/core/session/QVSessionValues.h"
#include "sdk/core/theme/KYCColorConfig.h"

QVActionCell::QVActionCell() : style_(ui::TraitCollection::current().userInterfaceStyle) {}

void QVActionCell::setLayout(const std::shared_ptr<qv::CellLayout>& layout) {
    QVMessageCell::setLayout(layout);
    auto* l = dynamic_cast<QVActionCellLayout*>(layout.get());
    // A layout of another type leaves the buttons as they are.
    if (!l) return;
    // Gives both vectors the same length, so one index serves both below.
    setButtonsCount(l->buttonsLayouts.size());
    for (size_t i = 0; i < scenarioButtons.size(); ++i) {
        scenarioButtons[i]->setHidden(l->hidesButtons());
        l->buttonsLayouts[i].setLayoutTo(*scenarioButtons[i]);
    }
}

void QVActionCell::setButtonsCount(size_t count) {
    setViewCount(scenarioButtons, count, [this] { return createButton(); });
}

std::shared_ptr<ui::Button> QVActionCell::createButton() {
    auto button = std::make_shared<ui::Button>();
    contentView().addSubview(button);
    applyBackgroundsToButton(*button);
    button->setTitleFont(ui::Font::system(14));
    auto insets = button->contentEdgeInsets();
    insets.bottom += 14;  // the title sits 7 points above the centre
    button->setContentEdgeInsets(insets);
    return button;
}

void QVActionCell::applyBackgroundsToButton(ui::Button& button) {
    auto colors = QVSessionValues::colors();
    // Without a colour config the images are requested with no tint.
    const auto normal = colors ? colors->actionButtonBackground() : std::nullopt;
    const auto pressed = colors ? colors->actionButtonHighlightedBackground() : std::nullopt;
    button.setBackgroundImage(QVImageWorker::resizableWidthImage(
                                  QVImageWorker::image(QVSessionValues::imageNamed("buttonBackground"), normal)),
                              ui::StateNormal);
    button.setBackgroundImage(
        QVImageWorker::resizableWidthImage(QVImageWorker::image(QVSessionValues::imageNamed("buttonPressed"), pressed)),
        ui::StateHighlighted);
}

void QVActionCell::refreshButtons() {
    for (auto& button : scenarioButtons) applyBackgroundsToButton(*button);
}

void QVActionCell::traitCollectionDidChange() {
    QVMessageCell::traitCollectionDidChange();
    const auto style = ui::TraitCollection::current().userInterfaceStyle;
    // Traits change for other reasons too; the images are rebuilt just when the style differs from
    // the one last recorded.
    if (style == style_) return;
    style_ = style;
    refreshButtons();
}

void QVActionCell::prepareForAnimatedLayoutChange(const std::shared_ptr<qv::CellLayout>& newLayout) {
    QVMessageCell::prepareForAnimatedLayoutChange(newLayout);
    auto* current = dynamic_cast<QVActionCellLayout*>(layout().get());
    auto* next = dynamic_cast<QVActionCellLayout*>(newLayout.get());
    if (!current || !next || !current->isTypingStub()) return;
    // Creating the buttons now means `setLayout` finds the count already right. Going from 0 to 3,
    // three are made here and hidden by alpha until the final step.
    setButtonsCount(next->buttonsLayouts.size());
    for (auto& button : scenarioButtons) button->setAlpha(0);
}

void QVActionCell::finalizeAnimatedLayoutChange() {
    const double contentHeight = contentView().bounds().height();
    for (auto& button : scenarioButtons) {
        // The fade shows the way in; the button itself is shown (and can be tapped) from now on.
        button->setAlpha(1);
        const ui::Point to = button->center();
        // Half a button below the content's bottom edge puts the button's top exactly on it: with
        // content 200 high and a button 64 high the centre starts at 232.
        const ui::Point from{to.x, contentHeight + button->bounds().height() / 2};
        // The group: rise from below the cell at 0.75 of the time while fading in.
        auto rise = std::make_shared<ui::Animation>();
        rise->keyPath = "position";
        // The repeated first value holds the button below until 0.45 s; the rise takes the last
        // 0.15 s.
        rise->values = {from, from, to};
        rise->keyTimes = {0, 0.75, 1};
        rise->duration = 0.6;
        auto fade = std::make_shared<ui::Animation>();
        fade->keyPath = "opacity";
        // Invisible until 0.45 s, opaque from 0.4875 s, so most of the rise is seen at full
        // opacity.
        fade->values = {0.0, 0.0, 1.0, 1.0};
        fade->keyTimes = {0, 0.75, 0.8125, 1};
        fade->duration = 0.6;
        auto& layer = *button->layer();
        layer.addAnimation(std::string(kAppearanceKey) + ".position", rise);
        layer.addAnimation(std::string(kAppearanceKey) + ".opacity", fade);
        // Then one pulse to 1.05 and back.
        auto pulse = std::make_shared<ui::Animation>();
        pulse->keyPath = "transform.scale";
        pulse->values = {1.0, 1.05};
        pulse->duration = 0.1;
        pulse->autoreverses = true;
        // Equals the duration of the rise and fade, so the pulse begins once the button has
        // arrived; change them together.
        pulse->beginDelay = 0.6;
        layer.addAnimation(kAttentionKey, pulse);
    }
}
