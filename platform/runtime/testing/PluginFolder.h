#pragma once
// A plug-in folder of a test's own: a temporary directory the loader reads, into which a test
// installs one plug-in library with its bundle folder from the build's plug-in directory.
#include "platform/runtime/PluginLoader.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace runtime::testing {

class PluginFolder : public ::testing::Test {
protected:
    void SetUp() override {
        // Per test: the loader reads each directory once per process.
        dir_ =
            std::filesystem::temp_directory_path() / ("qv-plugins-" + std::to_string(::getpid()) + "-" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override {
        PluginLoader::setDirectory(std::nullopt);
        std::filesystem::remove_all(dir_);
    }
    // Copies lib<name>.so and the folder <name> from `from` and makes this folder the loader's.
    void installPlugin(const std::filesystem::path& from, const std::string& name) {
        const auto library = from / ("lib" + name + ".so");
        ASSERT_TRUE(std::filesystem::exists(library)) << library;
        std::filesystem::copy_file(library, dir_ / library.filename());
        if (std::filesystem::exists(from / name))
            std::filesystem::copy(from / name, dir_ / name, std::filesystem::copy_options::recursive);
        PluginLoader::setDirectory(dir_);
    }
    std::filesystem::path dir_;
};

// A plug-in folder for the whole test process with lib<name>.so and its bundle folder from
// `from`: for tests of a plug-in that the process looks up once. Main thread only.
inline std::filesystem::path processPluginFolder(const std::filesystem::path& from, const std::string& name) {
    namespace fs = std::filesystem;
    static std::map<std::string, fs::path> folders;
    fs::path& dir = folders[name];
    if (dir.empty()) {
        dir = fs::temp_directory_path() / ("qv-" + name + "-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        fs::copy_file(from / ("lib" + name + ".so"), dir / ("lib" + name + ".so"));
        if (fs::exists(from / name)) fs::copy(from / name, dir / name, fs::copy_options::recursive);
    }
    return dir;
}

}  // namespace runtime::testing
