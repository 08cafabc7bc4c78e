#pragma once
// The object behind a weak pointer as the type the caller knows it to be (none once it is gone):
// the lock-and-cast of a block that captured `weak_from_this()` of a base class.
#include <memory>

template <class T, class U>
std::shared_ptr<T> qv_lock(const std::weak_ptr<U>& weak) {
    return std::static_pointer_cast<T>(weak.lock());
}
