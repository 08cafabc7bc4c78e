#pragma once
// An action row: the message bubble followed by a column of full-width buttons, 64 high and
// 60 apart (neighbours overlap by 4 points).
#include <vector>

#include "sdk/chat/rows/QVMessageCellLayout.h"
#include "sdk/chat/rows/QVScenarioButtonLayout.h"
#include "sdk/core/models/QVOrphanActionEvent.h"

class QVActionCellLayout : public QVMessageCellLayout {
public:
    static constexpr double kButtonHeight = 64;
    static constexpr double kButtonStep = 60;
    static constexpr double kButtonsTop = 16;  // below the message part

    explicit QVActionCellLayout(std::shared_ptr<const QVOrphanActionEvent> action);
    static std::shared_ptr<QVActionCellLayout> initWithAction(std::shared_ptr<const QVOrphanActionEvent> action);

    std::string reuseCellIdentifier() const override { return "QVActionCell"; }
    void calculateLayout() override;
    std::string description() const override { return "QVActionCellLayout"; }

    bool hidesButtons() const { return action_ && action_->hidesButtons(); }
    const std::shared_ptr<const QVOrphanActionEvent>& action() const { return action_; }

    double buttonHeight = 0;
    double buttonWidth = 0;
    std::vector<QVScenarioButtonLayout> buttonsLayouts;

private:
    std::shared_ptr<const QVOrphanActionEvent> action_;
};
