#include "sdk/core/extensions/QVReachability.h"

rx::Signal<std::shared_ptr<net::Reachability>> qv_reachabilitySignal(bool sendAtOnce) {
    using Monitor = std::shared_ptr<net::Reachability>;
    return rx::Signal<Monitor>::create([sendAtOnce](const rx::SubscriberPtr<Monitor>& subscriber) -> rx::DisposablePtr {
        Monitor monitor = net::Reachability::create();
        // The source keeps its subscriber alive until the subscription ends; disposing clears
        // the handler, which breaks the loop subscriber -> monitor -> handler -> subscriber.
        std::weak_ptr<net::Reachability> weakMonitor = monitor;
        monitor->setChangeHandler([subscriber, weakMonitor](bool) {
            if (auto m = weakMonitor.lock()) subscriber->sendNext(m);
        });
        monitor->start();
        if (sendAtOnce) subscriber->sendNext(monitor);
        return rx::Disposable::create([monitor] {
            monitor->setChangeHandler({});
            monitor->stop();
        });
    });
}
