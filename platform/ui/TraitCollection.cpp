/*
 * Keeps one shared trait value behind a mutex; reads return a copy, so a later setCurrent does not
 * alter traits already fetched.
 */
#include "platform/ui/TraitCollection.h"

#include <mutex>

namespace ui {
namespace {
std::mutex& traitMutex() {
    static std::mutex m;
    return m;
}
TraitCollection& traitSlot() {
    static TraitCollection t;
    return t;
}
}  // namespace

TraitCollection TraitCollection::current() {
    std::lock_guard lock(traitMutex());
    return traitSlot();
}

void TraitCollection::setCurrent(const TraitCollection& traits) {
    std::lock_guard lock(traitMutex());
    traitSlot() = traits;
}

}  // namespace ui
