#pragma once
// One button of an action row: a title and what a press does.
#include <functional>
#include <memory>
#include <string>

#include "platform/ui/Image.h"

class QVScenario;
namespace ui {
class Control;
}

// Where a pressed button of an action row goes (the chat scene coordinator).
class QVScenarioButtonHandler {
public:
    virtual ~QVScenarioButtonHandler() = default;
    virtual void didSelectScenario(const std::shared_ptr<QVScenario>& scenario) = 0;
    virtual void didSelectCloseScenario() = 0;
};

class QVScenarioButton {
public:
    // Runs on the main thread on every touch-up-inside of the drawn button; answers whether the
    // press reached someone who acts on it.
    using PressHandler = std::function<bool(ui::Control* sender)>;

    // Titled with the scenario's display text. Read the scenario on its context's queue.
    static std::shared_ptr<QVScenarioButton> buttonWith(const std::shared_ptr<QVScenario>& scenario,
                                                        PressHandler didPress);
    static std::shared_ptr<QVScenarioButton> buttonWithMessage(const std::string& message, PressHandler didPress);

    ui::Image image;  // always null: buttons show titles only
    std::string message;
    PressHandler scenarioButtonDidPress;

    // Presses the button as a tap on the drawn one does (main thread). False when nothing answers:
    // an action row's buttons reach the chat scene, or the coordinator a host gave its
    // QVEventManager; a row received without either (eventsSignal() alone) answers nothing.
    bool press(ui::Control* sender = nullptr) const { return scenarioButtonDidPress && scenarioButtonDidPress(sender); }
};
