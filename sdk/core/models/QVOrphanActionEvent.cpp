/*
 * Builds action rows whose buttons pass presses on to the row's coordinator. A press locks the
 * weak row, then its weak coordinator, and returns false if either is gone. The text lookup is
 * shared by the whole process and the coordinator belongs to one row; each has its own mutex, held
 * only while the value is copied or replaced.
 */
#include "sdk/core/models/QVOrphanActionEvent.h"

#include "sdk/core/datamodel/QVActionEvent.h"
#include "sdk/core/datamodel/QVScenario.h"

namespace {

// A local static is built on first use, so callers do not depend on the order of static
// initialisation.
std::mutex& lookupMutex() {
    static std::mutex m;
    return m;
}
QVOrphanActionEvent::TextLookup& lookupSlot() {
    static QVOrphanActionEvent::TextLookup lookup;
    return lookup;
}

std::string closeButtonTitle() { return QVOrphanActionEvent::interfaceText("close_button_text").value_or("Close"); }

}  // namespace

void QVOrphanActionEvent::setTextLookup(TextLookup lookup) {
    std::lock_guard lock(lookupMutex());
    lookupSlot() = std::move(lookup);
}

std::optional<std::string> QVOrphanActionEvent::interfaceText(const std::string& key) {
    TextLookup lookup;
    {
        std::lock_guard lock(lookupMutex());
        // Copied so that the lookup runs without the lock; it may then be slow or install another
        // lookup without a deadlock.
        lookup = lookupSlot();
    }
    if (!lookup) return std::nullopt;
    return lookup(key);
}

std::shared_ptr<QVOrphanActionEvent> QVOrphanActionEvent::initWith(const QVActionEvent& event) {
    auto orphan = std::make_shared<QVOrphanActionEvent>();
    orphan->fillMessageFields(event);
    // The shared pointer turns into a weak one here, so the buttons do not keep the row that owns
    // them alive.
    orphan->buttons = buttonsFromAction(event, orphan);
    orphan->setDisplaysButtons(true);
    return orphan;
}

std::shared_ptr<QVOrphanActionEvent> QVOrphanActionEvent::initAsClosableWith(const QVMessageEvent& event) {
    auto orphan = std::make_shared<QVOrphanActionEvent>();
    orphan->fillMessageFields(event);
    orphan->localAction_ = true;
    // The row owns the button and the button owns this handler; a strong capture would close the
    // cycle and leak the row.
    std::weak_ptr<QVOrphanActionEvent> weak = orphan;
    orphan->buttons.push_back(QVScenarioButton::buttonWithMessage(closeButtonTitle(), [weak](ui::Control*) {
        auto self = weak.lock();
        const auto handler = self ? self->coordinator() : nullptr;
        if (!handler) return false;
        handler->didSelectCloseScenario();
        return true;
    }));
    orphan->setDisplaysButtons(true);
    return orphan;
}

std::vector<std::shared_ptr<QVScenarioButton>> QVOrphanActionEvent::buttonsFromAction(
    const QVActionEvent& event, const std::weak_ptr<QVOrphanActionEvent>& owner) {
    std::vector<std::shared_ptr<QVScenarioButton>> buttons;
    for (const auto& scenario : event.scenarios()) {
        // The scenario is captured by copy because the handler outlives the loop.
        buttons.push_back(QVScenarioButton::buttonWith(scenario, [owner, scenario](ui::Control*) {
            auto self = owner.lock();
            const auto handler = self ? self->coordinator() : nullptr;
            if (!handler) return false;
            handler->didSelectScenario(scenario);
            return true;
        }));
    }
    return buttons;
}

std::shared_ptr<QVScenarioButtonHandler> QVOrphanActionEvent::coordinator() const {
    std::lock_guard lock(coordinatorMutex_);
    // The mutex guards against a simultaneous setCoordinator, and the strong result keeps the
    // coordinator alive while the caller uses it.
    return coordinator_.lock();
}

void QVOrphanActionEvent::setCoordinator(const std::weak_ptr<QVScenarioButtonHandler>& coordinator) {
    std::lock_guard lock(coordinatorMutex_);
    coordinator_ = coordinator;
}
