/*
 * Copies the message, time, style and title of an event into a separate object, with initWith()
 * creating it and fillMessageFields() filling the base class's part first and then its own.
 */
#include "sdk/chat/models/QVOrphanMessageEvent.h"

#include <ctime>

#include "sdk/core/datamodel/QVMessageEvent.h"

std::shared_ptr<QVOrphanMessageEvent> QVOrphanMessageEvent::initWith(const QVMessageEvent& event) {
    auto orphan = std::make_shared<QVOrphanMessageEvent>();
    orphan->fillMessageFields(event);
    return orphan;
}

std::string QVOrphanMessageEvent::creationTimeText(std::int64_t createdAtMillis) {
    // Whole seconds: the milliseconds never move the minute shown.
    const std::time_t seconds = static_cast<std::time_t>(createdAtMillis / 1000);
    std::tm local{};
    // localtime_r returns null for a time it cannot express; the text is then empty.
    if (!localtime_r(&seconds, &local)) return {};
    char text[16];
    // n leaves out the terminator: 5 for "09:05" in the device's time zone.
    const auto n = std::strftime(text, sizeof text, "%H:%M", &local);
    return std::string(text, n);
}

void QVOrphanMessageEvent::fillMessageFields(const QVMessageEvent& event) {
    QVOrphanEvent::initWith(event);
    message = event.message();
    creationTime = creationTimeText(event.createdAt());
    style = event.style();
    title = event.title();
}
