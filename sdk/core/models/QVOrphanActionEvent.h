#pragma once
#include <functional>
#include <optional>
#include <vector>

#include "sdk/core/models/QVOrphanMessageEvent.h"
#include "sdk/core/models/QVScenarioButton.h"

class QVActionEvent;

class QVOrphanActionEvent : public QVOrphanMessageEvent {
public:
    // A bare action row (no buttons, displaysButtons false): the typing stub starts as one.
    QVOrphanActionEvent() : QVOrphanMessageEvent(QVOrphanKind::Action) {}
    // One button per scenario of the action, in server order.
    static std::shared_ptr<QVOrphanActionEvent> initWith(const QVActionEvent& event);
    // The SDK's own action under a message: one close button.
    static std::shared_ptr<QVOrphanActionEvent> initAsClosableWith(const QVMessageEvent& event);
    // Buttons whose presses reach `owner`'s coordinator (held weakly).
    static std::vector<std::shared_ptr<QVScenarioButton>> buttonsFromAction(
        const QVActionEvent& event, const std::weak_ptr<QVOrphanActionEvent>& owner);

    // The interface-text lookup for the close button's title (the engine installs
    // its stringForKey); none installed or no text gives "Close".
    using TextLookup = std::function<std::optional<std::string>(const std::string& key)>;
    static void setTextLookup(TextLookup lookup);
    // The installed lookup's text for a key; none without a lookup or a text.
    static std::optional<std::string> interfaceText(const std::string& key);

    bool isLocalAction() const override { return localAction_; }

    std::vector<std::shared_ptr<QVScenarioButton>> buttons;

    std::shared_ptr<QVScenarioButtonHandler> coordinator() const;
    void setCoordinator(const std::weak_ptr<QVScenarioButtonHandler>& coordinator);
    bool displaysButtons() const { return displaysButtons_; }
    void setDisplaysButtons(bool v) { displaysButtons_ = v; }
    bool hidesButtons() const { return hidesButtons_; }
    void setHidesButtons(bool v) { hidesButtons_ = v; }

private:
    bool localAction_ = false;
    std::atomic<bool> displaysButtons_{false};
    std::atomic<bool> hidesButtons_{false};
    mutable std::mutex coordinatorMutex_;
    std::weak_ptr<QVScenarioButtonHandler> coordinator_;
};
