#pragma once
// The reachability signal: for each subscriber a new monitor of the internet connection
// (net::Reachability::create()), sent as the value on every change of its reachable flag, and
// once at subscription when `sendAtOnce`; the monitor stops when the subscription ends. Values
// arrive on the monitor's thread (the subscribing thread for the first one). Dispose the
// subscription to stop the monitor: like every source, it keeps its subscriber until then.
#include "platform/net/Reachability.h"
#include "platform/rx/Signal.h"

#include <memory>

rx::Signal<std::shared_ptr<net::Reachability>> qv_reachabilitySignal(bool sendAtOnce);
