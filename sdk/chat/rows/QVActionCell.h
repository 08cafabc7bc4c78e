#pragma once
// An action row: the message bubble and one button per scenario. When a typing stub turns into
// the action, the buttons rise from below the cell, fade in, then pulse once.
#include <vector>

#include "platform/ui/Button.h"
#include "platform/ui/TraitCollection.h"
#include "sdk/chat/rows/QVMessageCell.h"

class QVActionCell : public QVMessageCell {
public:
    static constexpr const char* kAppearanceKey = "button_appearance";
    static constexpr const char* kAttentionKey = "pay_attention";

    QVActionCell();
    std::string className() const override { return "QVActionCell"; }
    void setLayout(const std::shared_ptr<qv::CellLayout>& layout) override;
    void prepareForAnimatedLayoutChange(const std::shared_ptr<qv::CellLayout>& newLayout) override;
    void finalizeAnimatedLayoutChange() override;
    void traitCollectionDidChange() override;

    void setButtonsCount(size_t count);
    std::shared_ptr<ui::Button> createButton();
    static void applyBackgroundsToButton(ui::Button& button);
    void refreshButtons();

    std::vector<std::shared_ptr<ui::Button>> scenarioButtons;

private:
    ui::InterfaceStyle style_;
};
