#include "sdk/core/models/QVOrphanMessageEvent.h"

#include <ctime>

#include "platform/foundation/DateFormat.h"
#include "sdk/core/datamodel/QVMessageEvent.h"

std::shared_ptr<QVOrphanMessageEvent> QVOrphanMessageEvent::initWith(const QVMessageEvent& event) {
    auto orphan = std::make_shared<QVOrphanMessageEvent>();
    orphan->fillMessageFields(event);
    return orphan;
}

std::string QVOrphanMessageEvent::creationTimeText(std::int64_t createdAtMillis) {
    // Made once per process from the host's locale: it decides between a 12- and a 24-hour clock.
    static const std::string pattern = foundation::dateFormatFromTemplate("HH:mm", foundation::timeLocale());
    // Whole seconds: the milliseconds never move the minute shown.
    return foundation::formatLocalTime(static_cast<std::time_t>(createdAtMillis / 1000), pattern);
}

void QVOrphanMessageEvent::fillMessageFields(const QVMessageEvent& event) {
    QVOrphanEvent::initWith(event);
    message = event.message();
    creationTime = creationTimeText(event.createdAt());
    style = event.style();
    title = event.title();
}
