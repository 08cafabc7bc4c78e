// The plug-in's version values are looked up by symbol name, so they must stay exported with C linkage.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

namespace {

TEST(Liveness3DVersion, PluginExportsVersionNumberAndString) {
    const auto plugin = std::filesystem::path(QV_PLUGIN_DIR) / "libQuorvaneKYC_Liveness3D.so";
    ASSERT_TRUE(std::filesystem::exists(plugin)) << plugin;
    // Left open: the plug-in registers classes on load and the registry keeps them to the end.
    void* handle = dlopen(plugin.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();

    const auto* number = static_cast<const double*>(dlsym(handle, "QuorvaneKYC_Liveness3DVersionNumber"));
    ASSERT_NE(number, nullptr) << dlerror();
    EXPECT_DOUBLE_EQ(*number, 1.0);

    const auto* text = static_cast<const char*>(dlsym(handle, "QuorvaneKYC_Liveness3DVersionString"));
    ASSERT_NE(text, nullptr) << dlerror();
    const std::string version(text, ::strnlen(text, 256));
    EXPECT_EQ(version.rfind("@(#)PROGRAM:QuorvaneKYC_Liveness3D", 0), 0u) << version;
    EXPECT_EQ(version.back(), '\n');
}

}  // namespace
