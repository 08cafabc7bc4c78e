/*
 * Keeps one process-wide device profile behind a mutex, along with the ready-made profiles it can
 * be set to. It starts as phone8() and stays so until setCurrent() replaces it.
 */
#include "platform/ui/DeviceProfile.h"

#include <mutex>

namespace ui {
namespace {
std::mutex& profileMutex() {
    static std::mutex m;
    return m;
}
DeviceProfile& profileSlot() {
    // Built on first use, so it is ready even when called during static initialisation elsewhere.
    static DeviceProfile p = DeviceProfile::phone8();
    return p;
}
}  // namespace

DeviceProfile DeviceProfile::phone8() { return {"Phone 8", {375, 667}, 2, {20, 0, 0, 0}, DeviceIdiom::Phone, "13.0"}; }
DeviceProfile DeviceProfile::phoneX() { return {"Phone X", {375, 812}, 3, {44, 0, 34, 0}, DeviceIdiom::Phone, "13.0"}; }
DeviceProfile DeviceProfile::phoneSE() {
    return {"Phone SE", {320, 568}, 2, {20, 0, 0, 0}, DeviceIdiom::Phone, "13.0"};
}
DeviceProfile DeviceProfile::pad() { return {"Pad", {768, 1024}, 2, {20, 0, 0, 0}, DeviceIdiom::Pad, "13.0"}; }
DeviceProfile DeviceProfile::desktop(Size windowSize) {
    return {"Desktop", windowSize, 1, {0, 0, 0, 0}, DeviceIdiom::Desktop, "13.0"};
}

DeviceProfile DeviceProfile::current() {
    std::lock_guard lock(profileMutex());
    // The copy is made while the lock is still held; a caller's copy does not follow later
    // switches.
    return profileSlot();
}

void DeviceProfile::setCurrent(const DeviceProfile& profile) {
    std::lock_guard lock(profileMutex());
    profileSlot() = profile;
}

}  // namespace ui
