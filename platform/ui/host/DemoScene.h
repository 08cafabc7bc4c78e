#pragma once
// A small scene that shows the main pieces of the UI layer at once: a navigation bar with a
// title, an inverted list with two text rows, a masked image and an alert. The screenshot test
// renders it; qv-ui-scene shows it in a desktop window.
#include <memory>

namespace ui {
class Window;
struct DeviceProfile;

DeviceProfile demoSceneProfile();  // 240 x 420 points at scale 1
// Builds the scene into the window (without animations).
void buildDemoScene(Window& window);
}  // namespace ui
