/*
 * Turns stored events into chat-row view-models and makes their layouts. toOrphan picks the row
 * type by entity name and hands the event to that type's factory, while initWith copies the base
 * fields. Later getLayout finds the maker installed for the row's kind and calls it with the row
 * itself. The makers are shared by all rows under one mutex; the predicted layout has a mutex in
 * each row.
 */
#include "sdk/core/models/QVOrphanEvent.h"

#include <array>

#include "platform/store/Model.h"
#include "sdk/core/datamodel/QVActionEvent.h"
#include "sdk/core/datamodel/QVMediaFileEvent.h"
#include "sdk/core/datamodel/QVMessageEvent.h"
#include "sdk/core/datamodel/QVPickerReplyEvent.h"
#include "sdk/core/models/QVOrphanActionEvent.h"
#include "sdk/core/models/QVOrphanImageEvent.h"
#include "sdk/core/session/QVSessionValues.h"
#include "sdk/core/settings/KYCSettings.h"

namespace {

struct LayoutMakers {
    std::mutex mutex;
    // Indexed by the value of QVOrphanKind, Event 0 to Action 3. A further kind needs a longer
    // array, or at() throws.
    std::array<QVOrphanEvent::LayoutMaker, 4> makers;
};
LayoutMakers& layoutMakers() {
    static LayoutMakers makers;
    return makers;
}

bool becomesClosableAction(const QVMessageEvent& event) {
    auto settings = QVSessionValues::settings();
    // Without settings the event stays an ordinary message row.
    if (!settings || !settings->chat().showCloseAction()) return false;
    const auto step = event.flowStep();
    // FINISH counts in any style, CHECK_VERIFICATION only in the normal one.
    return step == "FINISH" || (step == "CHECK_VERIFICATION" && event.style() == QVMessageStyleNormal);
}

}  // namespace

std::shared_ptr<QVOrphanEvent> QVOrphanEvent::toOrphan(const store::ManagedObjectPtr& event) {
    if (!event) return nullptr;
    // The name decides before any cast, because messages and picker replies both go through the
    // cast to QVMessageEvent and it could not tell them apart.
    const auto& name = event->entity().name();
    if (name == QVActionEvent::entityName()) {
        auto action = std::dynamic_pointer_cast<QVActionEvent>(event);
        return action ? QVOrphanActionEvent::initWith(*action) : nullptr;
    }
    if (name == QVMessageEvent::entityName() || name == QVPickerReplyEvent::entityName()) {
        auto message = std::dynamic_pointer_cast<QVMessageEvent>(event);
        if (!message) return nullptr;
        // The name is tested again so that a picker reply stays a message row even at a closing
        // step.
        if (name == QVMessageEvent::entityName() && becomesClosableAction(*message))
            return QVOrphanActionEvent::initAsClosableWith(*message);
        return QVOrphanMessageEvent::initWith(*message);
    }
    if (name == QVMediaFileEvent::entityName()) {
        auto media = std::dynamic_pointer_cast<QVMediaFileEvent>(event);
        return media ? QVOrphanImageEvent::initWith(*media) : nullptr;
    }
    return nullptr;
}

void QVOrphanEvent::initWith(const store::ManagedObject& object) {
    setDisplayAvatarIfAvailable(true);
    const auto& name = object.entity().name();
    isPickerReply = name == QVPickerReplyEvent::entityName();
    isMediaEvent = name == QVMediaFileEvent::entityName();
    // An object that is not a QVEvent keeps the default status, direction and identifiers.
    if (const auto* event = dynamic_cast<const QVEvent*>(&object)) {
        isOutgoing = event->isOutgoing();
        setDeliveryStatus(event->deliveryStatus());
        uuid = event->clientUUID();
        serverId = event->eventId();
    }
    if (const auto* message = dynamic_cast<const QVMessageEvent*>(&object)) flowStep = message->flowStep();
}

std::shared_ptr<qv::CellLayout> QVOrphanEvent::predictedLayout() const {
    std::lock_guard lock(layoutMutex_);
    // Returns a shared copy, so the caller's layout survives a replacement from another thread.
    return predictedLayout_;
}

void QVOrphanEvent::setPredictedLayout(std::shared_ptr<qv::CellLayout> layout) {
    std::lock_guard lock(layoutMutex_);
    predictedLayout_ = std::move(layout);
}

void QVOrphanEvent::setLayoutMaker(QVOrphanKind kind, LayoutMaker maker) {
    auto& all = layoutMakers();
    std::lock_guard lock(all.mutex);
    // An empty maker uninstalls the kind, and getLayout then gives null.
    all.makers.at(static_cast<size_t>(kind)) = std::move(maker);
}

std::shared_ptr<qv::CellLayout> QVOrphanEvent::getLayout() const {
    LayoutMaker maker;
    {
        auto& all = layoutMakers();
        std::lock_guard lock(all.mutex);
        // Copied so that the maker runs unlocked and may itself call setLayoutMaker without a
        // deadlock.
        maker = all.makers.at(static_cast<size_t>(kind_));
    }
    // Gives null for a row not held by a shared pointer, where shared_from_this would throw.
    auto self = weak_from_this().lock();
    if (!maker || !self) return nullptr;
    return maker(std::move(self));
}
