/*
 * Creates the component registry and answers whether it is empty, taking its mutex for the look.
 */
#include "engine/utils/ComponentStorage.h"

namespace nq::utils {

std::shared_ptr<ComponentStorage> ComponentStorage::Create() {
    // std::make_shared could not reach the private constructor, so the object is created with new
    // here.
    return std::shared_ptr<ComponentStorage>(new ComponentStorage());
}

bool ComponentStorage::Empty() const {
    std::lock_guard lock(mutex_);
    return components_.empty();
}

}  // namespace nq::utils
