#pragma once
// Errors of the store: foundation error values in the store's own domain.
#include <string>

#include "platform/foundation/Error.h"

namespace store {

inline constexpr const char* kStoreErrorDomain = "QVStoreErrorDomain";

enum StoreErrorCode : int {
    kStoreOpenFailed = 1,           // the file cannot be opened or is not a store
    kStoreIncompatibleVersion = 2,  // written by a newer schema
    kStoreQueryFailed = 3,          // SQLite refused a statement
    kStoreInvalidRequest = 4,       // unknown entity or key, bad sort key
    kStoreNotLoaded = 5,            // no persistent store is available
    kStoreSaveFailed = 6,
    kStoreMappingFailed = 7,  // a JSON value could not be mapped
    kStoreDamaged = 8,        // the file is no sound store: its integrity check failed
};

inline foundation::Error storeError(int code, const std::string& message) {
    return foundation::Error::withDescription(kStoreErrorDomain, code, message);
}

}  // namespace store
