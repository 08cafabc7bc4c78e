#pragma once
// A desktop window that shows a view tree: it paints the tree's render, forwards mouse presses,
// drags, wheel turns and keys, and repaints while it is open. Run a scene headless-free under a
// virtual display with: xvfb-run -a build/test/bin/qv-ui-scene
#include <functional>
#include <memory>
#include <string>

namespace ui {
class Window;

class HostWindow {
public:
    explicit HostWindow(std::shared_ptr<Window> window);
    ~HostWindow();
    void show();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Creates the Qt application and the main-queue adaptor, builds a window with `build`, shows it
// and runs Qt's event loop until the window closes. `quitAfterMs` > 0 closes it by itself.
int runHostApplication(int argc, char** argv, const std::function<void(Window&)>& build, int quitAfterMs = 0);
// Ends runHostApplication's event loop; from any thread.
void quitHostApplication();
// Writes what the desktop shows of the host's window (the real window, frame excluded) as a PNG;
// false when there is no window or the file cannot be written. Main thread.
bool grabHostWindow(const std::string& pngPath);
}  // namespace ui
