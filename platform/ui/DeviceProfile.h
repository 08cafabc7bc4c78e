#pragma once
// The device the SDK believes it runs on: screen, scale, safe area and idiom. Tests switch it.
#include <string>

#include "platform/ui/Geometry.h"

namespace ui {

enum class DeviceIdiom { Phone, Pad, Desktop };

struct DeviceProfile {
    std::string modelName = "Phone 8";
    Size screenSize{375, 667};  // points, portrait
    double scale = 2;
    EdgeInsets safeAreaInsets{20, 0, 0, 0};
    DeviceIdiom idiom = DeviceIdiom::Phone;
    std::string systemVersion = "13.0";

    Rect screenBounds() const { return {0, 0, screenSize.width, screenSize.height}; }

    static DeviceProfile phone8();   // 375 x 667 @2x
    static DeviceProfile phoneX();   // 375 x 812 @3x, notch insets
    static DeviceProfile phoneSE();  // 320 x 568 @2x
    static DeviceProfile pad();      // 768 x 1024 @2x
    static DeviceProfile desktop(Size windowSize);

    static DeviceProfile current();
    static void setCurrent(const DeviceProfile& profile);
};

// Switches the current device profile for a scope.
class ScopedDeviceProfile {
public:
    explicit ScopedDeviceProfile(const DeviceProfile& p) : saved_(DeviceProfile::current()) {
        DeviceProfile::setCurrent(p);
    }
    ~ScopedDeviceProfile() { DeviceProfile::setCurrent(saved_); }
    ScopedDeviceProfile(const ScopedDeviceProfile&) = delete;
    ScopedDeviceProfile& operator=(const ScopedDeviceProfile&) = delete;

private:
    DeviceProfile saved_;
};

}  // namespace ui
