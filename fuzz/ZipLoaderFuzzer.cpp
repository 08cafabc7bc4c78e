// The in-memory ZIP loader behind a FilePath. Input: a member name, a newline, the archive bytes.
// Anything not an archive, and any member it lacks or cannot read, is refused with
// std::runtime_error; names join onto paths without reading outside the archive.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "engine/utils/ComponentStorage.h"
#include "engine/utils/FilePath.h"
#include "engine/utils/ZipFileLoader.h"
#include "fuzz/FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto [head, rest] = fuzz::SplitHead(data, size);
    const std::string name(head);
    std::unique_ptr<nq::utils::ZipFileLoader> loader;
    try {
        loader = std::make_unique<nq::utils::ZipFileLoader>(rest.data(), rest.size(), "");
    } catch (const std::runtime_error&) {
        return 0;
    }
    const auto storage = nq::utils::ComponentStorage::Create();
    const nq::utils::FilePath root(loader.release(), "", storage, true);
    for (const nq::utils::FilePath& path : {nq::utils::FilePath(root) /= name, root.ReplacedPath(name),
                                            (nq::utils::FilePath(root) /= name).ParentPath()}) {
        (void)path.Extension();
        try {
            (void)path.GetTextFileContent();
        } catch (const std::runtime_error&) {
        }
        try {
            (void)path.GetBinaryFileContent();
        } catch (const std::runtime_error&) {
        }
    }
    for (const char* member : {"trellid.json", "main.json", ""}) {
        try {
            (void)root.Loader()->getTextFileContents(member);
        } catch (const std::runtime_error&) {
        }
    }
    return 0;
}
