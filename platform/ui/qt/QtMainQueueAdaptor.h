#pragma once
// Drains the SDK's main queue from Qt's event loop: every post to the main queue wakes the Qt
// thread, which then runs the queued blocks. Install once, on the Qt main thread, after the Qt
// application exists.
namespace ui {
void installQtMainQueueAdaptor();
void uninstallQtMainQueueAdaptor();
}  // namespace ui
