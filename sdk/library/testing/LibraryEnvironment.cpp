// For test binaries that link the sdk modules without the library: the library's wiring in place
// before the first test, as loading the library puts it.
#include "sdk/library/QVLibraryRoot.h"

#include <gtest/gtest.h>

namespace {

class LibraryEnvironment final : public ::testing::Environment {
public:
    void SetUp() override { qv_installLibrary(); }
};

::testing::Environment* const kEnvironment = ::testing::AddGlobalTestEnvironment(new LibraryEnvironment);

}  // namespace
