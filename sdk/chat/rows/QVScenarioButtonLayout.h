#pragma once
// Where one button of an action row stands, and how it dresses a platform button.
#include <memory>

#include "platform/ui/Geometry.h"
#include "sdk/core/models/QVScenarioButton.h"

namespace ui {
class Button;
}

class QVScenarioButtonLayout {
public:
    QVScenarioButtonLayout(std::shared_ptr<QVScenarioButton> button, const ui::Rect& frame)
        : frame(frame), scenarioButton(std::move(button)) {}

    // Frame, alpha 1, title and colours; the button's earlier press bindings are dropped, so a
    // reused button answers only for the row it shows now. Main thread.
    void setLayoutTo(ui::Button& button) const;

    ui::Rect frame;  // in the cell's content view
    std::shared_ptr<QVScenarioButton> scenarioButton;
};
