// Entry point of every test binary: fixed sanitizer options and a headless Qt platform,
// so a test behaves the same under ctest, a debugger or a plain shell.
#include <gtest/gtest.h>

#include <cstdlib>

extern "C" {
const char* __asan_default_options() { return "detect_leaks=1:detect_stack_use_after_return=0"; }
const char* __ubsan_default_options() { return "print_stacktrace=1:halt_on_error=1"; }
const char* __lsan_default_options() { return "suppressions=" QV_LSAN_SUPPRESSIONS ":print_suppressions=0"; }
}

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Message times follow the host's clock; tests read the 24-hour one whatever the shell's locale.
    setenv("LC_TIME", "C", 1);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
