#pragma once
#include <string>

#include "sdk/core/models/QVOrphanEvent.h"

class QVMessageEvent;

class QVOrphanMessageEvent : public QVOrphanEvent {
public:
    QVOrphanMessageEvent() : QVOrphanEvent(QVOrphanKind::Message) {}
    static std::shared_ptr<QVOrphanMessageEvent> initWith(const QVMessageEvent& event);

    // Whole seconds since 1970 (milliseconds truncated) in the local time zone, by the host
    // locale's pattern for "HH:mm" ("14:05", or "2:05 PM" on a 12-hour clock).
    static std::string creationTimeText(std::int64_t createdAtMillis);

    std::string message;  // HTML-capable; may be empty
    std::string creationTime;
    QVMessageStyle style = QVMessageStyleNormal;
    std::string title;

protected:
    explicit QVOrphanMessageEvent(QVOrphanKind kind) : QVOrphanEvent(kind) {}
    void fillMessageFields(const QVMessageEvent& event);
};
