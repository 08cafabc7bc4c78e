#pragma once
// A small chat-like model for the store's own tests.
#include <filesystem>
#include <memory>
#include <string>

#include "platform/store/Model.h"

namespace store::test {

// Base (base only: sortIndex) > Event (base only) > Message > Action; Base > Scenario > Step...
std::shared_ptr<const Model> chatModel(int version = 1, bool withExtraColumn = false);

// A fresh folder under the build tree, removed by the caller's TempDir.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path file(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

}  // namespace store::test
