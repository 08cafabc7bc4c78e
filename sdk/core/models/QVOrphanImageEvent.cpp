/*
 * Builds an image row from a stored media event: the message fields first, then one media object
 * per file, in order.
 */
#include "sdk/core/models/QVOrphanImageEvent.h"

#include "sdk/core/datamodel/QVMediaFile.h"
#include "sdk/core/datamodel/QVMediaFileEvent.h"

std::shared_ptr<QVOrphanImageEvent> QVOrphanImageEvent::initWith(const QVMediaFileEvent& event) {
    auto orphan = std::make_shared<QVOrphanImageEvent>();
    orphan->fillMessageFields(event);
    for (const auto& file : event.images()) orphan->images.push_back(QVOrphanMedia::initWith(file));
    return orphan;
}
