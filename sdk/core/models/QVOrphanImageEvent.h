/*
 * Declares the image row: a message row that also shares ownership of its media objects, which
 * initWith fills from the event.
 */
#pragma once
#include <vector>

#include "sdk/core/models/QVOrphanMedia.h"
#include "sdk/core/models/QVOrphanMessageEvent.h"

class QVMediaFileEvent;

class QVOrphanImageEvent : public QVOrphanMessageEvent {
public:
    QVOrphanImageEvent() : QVOrphanMessageEvent(QVOrphanKind::Image) {}
    static std::shared_ptr<QVOrphanImageEvent> initWith(const QVMediaFileEvent& event);

    // In server order.
    std::vector<std::shared_ptr<QVOrphanMedia>> images;
};
