// The vector switch: the environment, the setter, the scope, and one value across shared objects.
#include "platform/simd/Simd.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <memory>
#include <string>

namespace {

TEST(Simd, TheScalarScopeTurnsEveryVectorPathOffAndRestoresTheSwitch) {
    // Sets a known start, as the environment may have turned the switch off.
    simd::setEnabled(true);
    {
        simd::ScalarScope scalar;
        EXPECT_FALSE(simd::enabled());
        EXPECT_FALSE(simd::useSse2());
        EXPECT_FALSE(simd::useAvx2());
        {
            simd::ScalarScope nested;
            EXPECT_FALSE(simd::enabled());
        }
        // The inner scope saved "off", so its end must restore that and not turn vector code back
        // on.
        EXPECT_FALSE(simd::enabled());
    }
    EXPECT_TRUE(simd::enabled());
#if defined(QV_SIMD_X86)
    EXPECT_TRUE(simd::useSse2());
    // Compared with the processor check because the machine may lack AVX2.
    EXPECT_EQ(simd::useAvx2(), simd::cpuHasAvx2());
#else
    EXPECT_FALSE(simd::useAvx2());
#endif
}

TEST(Simd, TheProcessorCheckDoesNotFollowTheSwitch) {
    // Read before the scope begins; setEnabled() changes only the kEnabled bit and leaves kAvx2
    // alone.
    const bool avx2 = simd::cpuHasAvx2();
    simd::ScalarScope scalar;
    EXPECT_EQ(simd::cpuHasAvx2(), avx2);
}

// Run by the next test in a child process; prints the switch as the child read it.
TEST(Simd, PrintsTheSwitch) { std::printf("switch=%d\n", simd::enabled() ? 1 : 0); }

// This test binary's path (a shell's /proc/self/exe would be the shell).
std::string Self() {
    std::array<char, 4096> path{};
    // readlink() adds no terminator, so the string is built from the returned length. A failure
    // gives an empty path.
    const ssize_t n = readlink("/proc/self/exe", path.data(), path.size() - 1);
    return n > 0 ? std::string(path.data(), static_cast<size_t>(n)) : std::string();
}

TEST(Simd, TheEnvironmentTurnsItOff) {
    const std::string self = Self();
    ASSERT_FALSE(self.empty());
    struct Case {
        const char* value;
        int expected;
    };
    for (const Case c : {Case{"off", 0}, Case{"0", 0}, Case{"on", 1}, Case{"", 1}}) {
        // Needs a new process for each value, since the environment is read once and then kept in
        // state.
        const std::string command = std::string("QV_SIMD='") + c.value + "' '" + self +
                                    "' --gtest_filter=Simd.PrintsTheSwitch --gtest_brief=1 2>&1";
        // pclose as the deleter also waits for the child before the next round.
        std::unique_ptr<FILE, int (*)(FILE*)> out(popen(command.c_str(), "r"), pclose);
        ASSERT_TRUE(out) << command;
        std::string text;
        std::array<char, 256> buffer{};
        while (std::fgets(buffer.data(), buffer.size(), out.get())) text += buffer.data();
        // Searches the text because the test runner may print lines of its own around the switch.
        EXPECT_NE(text.find("switch=" + std::to_string(c.expected)), std::string::npos) << c.value << ": " << text;
    }
}

TEST(Simd, EverySharedObjectSeesTheSameSwitch) {
    // Declared before the function pointer is fetched and closed at the end of the test, so the
    // probe stays loaded during the calls.
    std::unique_ptr<void, int (*)(void*)> probe(dlopen(QV_SIMD_PROBE, RTLD_NOW | RTLD_LOCAL), dlclose);
    ASSERT_TRUE(probe) << dlerror();
    const auto enabled = reinterpret_cast<bool (*)()>(dlsym(probe.get(), "qvSimdProbeEnabled"));
    ASSERT_TRUE(enabled);
    simd::setEnabled(true);
    EXPECT_TRUE(enabled());
    {
        simd::ScalarScope scalar;
        // A probe with its own copy of the state would not notice the change made here.
        EXPECT_FALSE(enabled());
    }
    EXPECT_TRUE(enabled());
}

}  // namespace
