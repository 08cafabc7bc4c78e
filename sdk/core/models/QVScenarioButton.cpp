/*
 * Builds the buttons of an action row: the scenario variant only picks the title and hands over to
 * the message variant, which fills in both fields.
 */
#include "sdk/core/models/QVScenarioButton.h"

#include "sdk/core/datamodel/QVScenario.h"

std::shared_ptr<QVScenarioButton> QVScenarioButton::buttonWith(const std::shared_ptr<QVScenario>& scenario,
                                                               PressHandler didPress) {
    // A null scenario still yields a button, with an empty title.
    return buttonWithMessage(scenario ? scenario->displayText() : std::string(), std::move(didPress));
}

std::shared_ptr<QVScenarioButton> QVScenarioButton::buttonWithMessage(const std::string& message,
                                                                      PressHandler didPress) {
    auto button = std::make_shared<QVScenarioButton>();
    button->message = message;
    button->scenarioButtonDidPress = std::move(didPress);
    return button;
}
