#pragma once
// The Qt application every drawing and text measurement needs, created once per process.

namespace ui {

// Creates a QGuiApplication when none exists (a host's QApplication counts) and loads the
// DejaVu fonts by path; from then on Qt's application state drives ui::setApplicationState()
// (platform/ui/ApplicationState.h). Safe to call any number of times from the main thread.
void ensureGuiApplication();
// True once the DejaVu fonts were loaded.
bool fontsLoaded();

}  // namespace ui
