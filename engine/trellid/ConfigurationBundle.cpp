/*
 * Turns a bundle, given as a path or as bytes in memory, into a path to its main JSON. Archives go
 * through a ZIP loader and their index member; a plain JSON file gets a loader rooted in its
 * folder. Either way the loader travels inside the returned path, so later reads use the same
 * source.
 */
#include "engine/trellid/ConfigurationBundle.h"

#include <exception>
#include <stdexcept>

#include "engine/json/Parser.h"
#include "engine/utils/FileLoader.h"
#include "engine/utils/RootedFileLoader.h"
#include "engine/utils/ZipFileLoader.h"

namespace nq::trellid {

namespace {

constexpr const char* kBundleIndex = "trellid.json";

nq::utils::FilePath MainJsonInArchive(const char* data, std::size_t size,
                                      const std::weak_ptr<nq::utils::ComponentStorage>& storage) {
    auto loader = std::make_shared<const nq::utils::ZipFileLoader>(data, size, std::string());
    const nq::utils::FilePath index(loader, kBundleIndex, storage, true);
    // The main JSON is looked up beside the index and through the same archive loader.
    return index.ParentPath() / GetBundleMainFileName(index);
}

}  // namespace

std::string GetBundleMainFileName(const nq::utils::FilePath& index) {
    try {
        const nq::yajl::Parser parser(index);
        return parser.GetRoot().Child("bundle_filename").String();
    } catch (const std::exception& e) {
        throw std::runtime_error("Failed to get bundle mainfile name from " + index.String() + ": " + e.what());
    }
}

nq::utils::FilePath LocateBundleMainJson(const std::string& config_path,
                                         const std::weak_ptr<nq::utils::ComponentStorage>& storage) {
    const nq::utils::FilePath file(std::make_shared<const nq::utils::FileLoader>(), config_path, storage, true);
    const std::string bytes = file.GetBinaryFileContent();
    // The returned path outlives this local buffer, so the ZIP loader must hold its own copy of
    // the bytes.
    if (file.Extension() == "zip") return MainJsonInArchive(bytes.data(), bytes.size(), storage);
    // For "conf/card.json" the loader is rooted at "conf" and the path becomes "card.json".
    auto loader = std::make_shared<const nq::utils::RootedFileLoader>(nq::utils::FileLoader::getDirectory(config_path));
    return nq::utils::FilePath(loader, nq::utils::FileLoader::getFilename(config_path), storage, true);
}

nq::utils::FilePath LocateBundleMainJson(const unsigned char* data, std::size_t size,
                                         const std::weak_ptr<nq::utils::ComponentStorage>& storage) {
    return MainJsonInArchive(reinterpret_cast<const char*>(data), size, storage);
}

}  // namespace nq::trellid
