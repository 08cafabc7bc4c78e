#pragma once
// The view-model of one chat row: a plain copy of a stored event, free of the store (media rows
// keep their file objects for downloading). Made on the thread that reads the stored events;
// afterwards only the event list manager changes the display flags, on its sorting queue, while
// layouts read them on other threads, hence the atomics.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/store/ManagedObject.h"
#include "sdk/core/datamodel/QVEnumerations.h"

namespace qv {
class CellLayout;
}

// Exact kinds of view-model; the original tells them apart by exact class.
enum class QVOrphanKind { Event, Message, Image, Action };

class QVOrphanEvent : public std::enable_shared_from_this<QVOrphanEvent> {
public:
    QVOrphanEvent() : QVOrphanEvent(QVOrphanKind::Event) {}
    virtual ~QVOrphanEvent() = default;
    QVOrphanEvent(const QVOrphanEvent&) = delete;
    QVOrphanEvent& operator=(const QVOrphanEvent&) = delete;

    // A view-model of the kind the stored event's exact class calls for; none for classes
    // without a row. Call on the event's context queue.
    static std::shared_ptr<QVOrphanEvent> toOrphan(const store::ManagedObjectPtr& event);

    QVOrphanKind kind() const { return kind_; }
    // The row layout made by the maker installed for this kind (the row-layout module installs
    // one per row kind); none for the base kind or a view-model not held by a shared pointer.
    std::shared_ptr<qv::CellLayout> getLayout() const;
    using LayoutMaker = std::function<std::shared_ptr<qv::CellLayout>(std::shared_ptr<const QVOrphanEvent>)>;
    static void setLayoutMaker(QVOrphanKind kind, LayoutMaker maker);

    bool isUnsent() const { return deliveryStatus() == QVDeliveryStatusSending; }
    bool isAction() const { return kind_ == QVOrphanKind::Action; }
    virtual bool isLocalAction() const { return false; }
    bool couldReplaceTypingStub() const { return kind_ == QVOrphanKind::Action || kind_ == QVOrphanKind::Message; }

    // Set only for message-kind events.
    std::string flowStep;
    bool isOutgoing = false;
    std::string uuid;
    std::string serverId;  // empty while unsent
    bool isPickerReply = false;
    bool isMediaEvent = false;

    int deliveryStatus() const { return deliveryStatus_; }
    void setDeliveryStatus(int v) { deliveryStatus_ = v; }
    bool displayAvatarIfAvailable() const { return displayAvatar_; }
    void setDisplayAvatarIfAvailable(bool v) { displayAvatar_ = v; }
    bool isTypingStub() const { return typingStub_; }
    void setIsTypingStub(bool v) { typingStub_ = v; }
    std::shared_ptr<qv::CellLayout> predictedLayout() const;
    void setPredictedLayout(std::shared_ptr<qv::CellLayout> layout);

protected:
    explicit QVOrphanEvent(QVOrphanKind kind) : kind_(kind) {}
    // Fills the base fields from a stored event (on its context queue).
    void initWith(const store::ManagedObject& event);

private:
    QVOrphanKind kind_;
    std::atomic<int> deliveryStatus_{0};
    std::atomic<bool> displayAvatar_{false};
    std::atomic<bool> typingStub_{false};
    mutable std::mutex layoutMutex_;
    std::shared_ptr<qv::CellLayout> predictedLayout_;
};

using QVOrphanEventPtr = std::shared_ptr<QVOrphanEvent>;
