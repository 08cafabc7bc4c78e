/*
 * Passes the events a list shows, updates, replaces or inserts through consider, which picks out
 * action rows with usable buttons and queues the presses for each row's uuid once.
 */
#pragma once
// A chat list that presses the first button of each new action row, as the applicant would
// (tests that run a scenario from the service's question), `presses` times in quick succession.
#include "platform/dispatch/Queue.h"
#include "sdk/core/events/QVEventManagerDelegate.h"
#include "sdk/core/models/QVOrphanActionEvent.h"

#include <set>
#include <string>
#include <vector>

namespace qvtest {

class PressingDelegate final : public QVEventManagerDelegate {
public:
    explicit PressingDelegate(int presses = 1) : presses_(presses) {}
    void beginTransaction() override {}
    void commitTransaction() override {}
    void show(const std::vector<QVOrphanEventPtr>& events, std::size_t, bool) override {
        for (const auto& e : events) consider(e);
    }
    void update(const QVOrphanEventPtr& e, std::size_t) override { consider(e); }
    void replace(const QVOrphanEventPtr& e, std::size_t, const QVOrphanEventPtr&) override { consider(e); }
    void insert(const QVOrphanEventPtr& e, std::size_t) override { consider(e); }
    void deleteAtIndex(std::size_t) override {}
    void hideEmptyChatStub() override {}
    void showEmptyChatStub() override {}

private:
    void consider(const QVOrphanEventPtr& event) {
        auto action = std::dynamic_pointer_cast<QVOrphanActionEvent>(event);
        // The uuid is recorded last in the condition, so a row that has no buttons yet is not
        // marked and can still be pressed when an update brings them. A row already pressed is
        // skipped.
        if (!action || action->isTypingStub() || action->isLocalAction() || !action->displaysButtons() ||
            action->hidesButtons() || action->buttons.empty() || !pressed_.insert(action->uuid).second)
            return;
        auto button = action->buttons.front();
        // Queued, not called here, so a press does not cut into the list's update. With presses_
        // at 2, two blocks wait back to back.
        for (int i = 0; i < presses_; ++i)
            dispatch::mainQueue()->async([button] {
                if (button->scenarioButtonDidPress) button->scenarioButtonDidPress(nullptr);
            });
    }
    int presses_;
    std::set<std::string> pressed_;
};

}  // namespace qvtest
