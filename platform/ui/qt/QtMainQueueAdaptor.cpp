#include "platform/ui/qt/QtMainQueueAdaptor.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <atomic>

#include "platform/dispatch/MainQueue.h"

namespace ui {
namespace {
// One pending drain request at a time: a burst of posts costs one Qt event.
std::atomic<bool> g_drainRequested{false};
}  // namespace

void installQtMainQueueAdaptor() {
    auto queue = dispatch::MainQueue::shared();
    dispatch::MainQueue::bindMainThread();
    QPointer<QCoreApplication> app = QCoreApplication::instance();
    queue->setWakeHandler([app] {
        if (!app || g_drainRequested.exchange(true)) return;
        QMetaObject::invokeMethod(
            app.data(),
            [] {
                g_drainRequested = false;
                dispatch::MainQueue::shared()->drain();
            },
            Qt::QueuedConnection);
    });
    queue->drain();
}

void uninstallQtMainQueueAdaptor() { dispatch::MainQueue::shared()->setWakeHandler({}); }

}  // namespace ui
