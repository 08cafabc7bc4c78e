#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "engine/utils/FilePath.h"

namespace nq::utils {
class ComponentStorage;
}

namespace nq::trellid {

// Where a configuration bundle keeps its main JSON. A bundle is a ZIP archive whose root member
// "trellid.json" names the main JSON in "bundle_filename", or a main JSON file in a folder.
// The returned path carries the loader that reads the main JSON and the files it names.

// A path whose extension is exactly "zip" is read as an archive; any other names the main JSON
// itself. The file is read first in both forms ("Failed to load <path>" when it cannot be).
nq::utils::FilePath LocateBundleMainJson(const std::string& config_path,
                                         const std::weak_ptr<nq::utils::ComponentStorage>& storage);
// An archive held in memory; the bytes are copied.
nq::utils::FilePath LocateBundleMainJson(const unsigned char* data, std::size_t size,
                                         const std::weak_ptr<nq::utils::ComponentStorage>& storage);

// "bundle_filename" of the index; any failure becomes std::runtime_error
// "Failed to get bundle mainfile name from <index>: <reason>".
std::string GetBundleMainFileName(const nq::utils::FilePath& index);

}  // namespace nq::trellid
