/*
 * Registers one layout maker for each of three event kinds, so that code holding only a
 * QVOrphanEvent can obtain the matching row layout.
 */
#include "sdk/chat/rows/QVRowLayouts.h"

#include "sdk/chat/rows/QVActionCellLayout.h"
#include "sdk/chat/rows/QVImageCellLayout.h"

void qv_installRowLayouts() {
    QVOrphanEvent::setLayoutMaker(QVOrphanKind::Message, [](std::shared_ptr<const QVOrphanEvent> event) {
        // The static cast checks nothing: an event of kind Message must really be a
        // QVOrphanMessageEvent. The same holds for the two makers below.
        return QVMessageCellLayout::initWithMessage(std::static_pointer_cast<const QVOrphanMessageEvent>(event));
    });
    QVOrphanEvent::setLayoutMaker(QVOrphanKind::Image, [](std::shared_ptr<const QVOrphanEvent> event) {
        return QVImageCellLayout::initWithImage(std::static_pointer_cast<const QVOrphanImageEvent>(event));
    });
    QVOrphanEvent::setLayoutMaker(QVOrphanKind::Action, [](std::shared_ptr<const QVOrphanEvent> event) {
        return QVActionCellLayout::initWithAction(std::static_pointer_cast<const QVOrphanActionEvent>(event));
    });
}
