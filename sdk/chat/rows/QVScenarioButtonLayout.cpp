/*
 * Dresses a button, possibly a reused one, from a scenario button and the session's colours.
 */
#include "sdk/chat/rows/QVScenarioButtonLayout.h"

#include "platform/ui/Button.h"
#include "sdk/core/session/QVSessionValues.h"
#include "sdk/core/theme/KYCColorConfig.h"

void QVScenarioButtonLayout::setLayoutTo(ui::Button& button) const {
    button.setFrame(frame);
    button.setAlpha(1);
    button.setTitle(scenarioButton ? scenarioButton->message : std::string{}, ui::StateNormal);
    auto colors = QVSessionValues::colors();
    const auto textColor = colors ? colors->actionButtonText() : std::nullopt;
    // Without a theme colour the button keeps the title colours it already has.
    if (textColor) {
        button.setTitleColor(*textColor, ui::StateNormal);
        button.setTitleColor(*textColor, ui::StateHighlighted);
    }
    button.removeAllActions();
    if (!scenarioButton || !scenarioButton->scenarioButtonDidPress) return;
    // The handler is copied into the action, so a press works even after this layout is gone.
    auto press = scenarioButton->scenarioButtonDidPress;
    button.addAction(ui::ControlEvent::TouchUpInside, [press](ui::Control& sender) { press(&sender); });
}
