/*
 * Describes the device for reports: model name, system name and version, and an identifier kept on
 * disk. The model and system texts come from uname on every call, with the model passed through a
 * fixed table and optionally replaced by an environment variable. The identifier is looked up in a
 * process-wide map first, then read from its file, and created only when neither has it. Creation
 * publishes a complete file in one step, so processes starting together settle on one identifier.
 */
#include "sdk/core/reporting/QVAddons.h"

#include "platform/foundation/Environment.h"
#include "platform/foundation/FileLocations.h"
#include "platform/foundation/Uuid.h"

#include <fcntl.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <array>
#include <fstream>
#include <map>
#include <mutex>
#include <utility>

namespace {

// Identifier -> marketing name, in the table's order.
constexpr std::array<std::pair<std::string_view, std::string_view>, 60> kModels{{
    {"i386", "i386 Simulator"},
    {"x86_64", "x86_64 Simulator"},
    {"iPhone1,1", "iPhone"},
    {"iPhone1,2", "iPhone 3G"},
    {"iPhone2,1", "iPhone 3GS"},
    {"iPhone3,1", "iPhone 4"},
    {"iPhone3,2", "iPhone 4 (Rev A)"},
    {"iPhone3,3", "iPhone 4 (CDMA)"},
    {"iPhone4,1", "iPhone 4S"},
    {"iPhone5,1", "iPhone 5 (GSM)"},
    {"iPhone5,2", "iPhone 5 (GSM+CDMA)"},
    {"iPhone5,3", "iPhone 5c (GSM)"},
    {"iPhone5,4", "iPhone 5c (GSM+CDMA)"},
    {"iPhone6,1", "iPhone 5s (GSM)"},
    {"iPhone6,2", "iPhone 5s (GSM+CDMA)"},
    {"iPhone7,1", "iPhone 6 Plus"},
    {"iPhone7,2", "iPhone 6"},
    {"iPhone8,1", "iPhone 6s"},
    {"iPhone8,2", "iPhone 6s Plus"},
    {"iPhone8,4", "iPhone SE"},
    {"iPhone9,1", "iPhone 7 (Global)"},
    {"iPhone9,2", "iPhone 7 Plus (Global)"},
    {"iPhone9,3", "iPhone 7 (GSM)"},
    {"iPhone9,4", "iPhone 7 Plus (GSM)"},
    {"iPhone10,1", "iPhone 8 (Global)"},
    {"iPhone10,2", "iPhone 8 Plus (Global)"},
    {"iPhone10,3", "iPhone X (Global)"},
    {"iPhone10,4", "iPhone 8 (GSM)"},
    {"iPhone10,5", "iPhone 8 Plus (GSM)"},
    {"iPhone10,6", "iPhone X (GSM)"},
    {"iPhone11,2", "iPhone XS"},
    {"iPhone11,4", "iPhone XS Max (China)"},
    {"iPhone11,6", "iPhone XS Max"},
    {"iPhone11,8", "iPhone XR"},
    {"iPad1,1", "iPad"},
    {"iPad2,1", "iPad 2(WiFi)"},
    {"iPad2,2", "iPad 2(GSM)"},
    {"iPad2,3", "iPad 2(CDMA)"},
    {"iPad2,4", "iPad 2(WiFi Rev A)"},
    {"iPad2,5", "iPad Mini 1G (WiFi)"},
    {"iPad2,6", "iPad Mini 1G (GSM)"},
    {"iPad2,7", "iPad Mini 1G (GSM+CDMA)"},
    {"iPad3,1", "iPad 3(WiFi)"},
    {"iPad3,2", "iPad 3(GSM+CDMA)"},
    {"iPad3,3", "iPad 3(GSM)"},
    {"iPad3,4", "iPad 4(WiFi)"},
    {"iPad3,5", "iPad 4(GSM)"},
    {"iPad3,6", "iPad 4(GSM+CDMA)"},
    {"iPad4,1", "iPad Air(WiFi)"},
    {"iPad4,2", "iPad Air(GSM)"},
    {"iPad4,3", "iPad Air(GSM+CDMA)"},
    {"iPad4,4", "iPad Mini 2G (WiFi)"},
    {"iPad4,5", "iPad Mini 2G (GSM)"},
    {"iPad4,6", "iPad Mini 2G (GSM+CDMA)"},
    {"iPod1,1", "iPod 1st Gen"},
    {"iPod2,1", "iPod 2nd Gen"},
    {"iPod3,1", "iPod 3rd Gen"},
    {"iPod4,1", "iPod 4th Gen"},
    {"iPod5,1", "iPod 5th Gen"},
    {"iPod7,1", "iPod 6th Gen"},
}};

// The machine names that the table lists as simulators are PCs on this system.
bool isPCMachine(std::string_view identifier) { return identifier == "x86_64" || identifier == "i386"; }

// When uname fails, the fields are zeroed again, so callers read empty strings instead of
// half-filled buffers.
utsname systemInfo() {
    utsname info{};
    if (::uname(&info) != 0) info = utsname{};
    return info;
}

}  // namespace

std::string qv_modelIdentifier() { return systemInfo().machine; }

// Compares whole identifiers, case included: "iPhone10,3" gives "iPhone X (Global)", while
// "iphone10,3" gives none.
std::optional<std::string> qv_modelTableName(std::string_view identifier) {
    for (const auto& [id, name] : kModels)
        if (id == identifier) return std::string(name);
    return std::nullopt;
}

// With "x86_64" and a simulator value of "iPhone10,3" the result is "Simulator (iPhone X
// (Global))"; a value missing from the table appears as it is between the brackets. An empty value
// counts as none.
std::string qv_modelNameFor(std::string_view identifier, const std::optional<std::string>& simulatorModelIdentifier) {
    if (simulatorModelIdentifier && !simulatorModelIdentifier->empty())
        return "Simulator (" + qv_modelTableName(*simulatorModelIdentifier).value_or(*simulatorModelIdentifier) + ")";
    // Has to come before the table lookup, which would turn "x86_64" into "x86_64 Simulator".
    if (isPCMachine(identifier)) return std::string(identifier);
    // Machines the table does not know, such as "aarch64", keep their own name.
    return qv_modelTableName(identifier).value_or(std::string(identifier));
}

std::string qv_modelName() {
    return qv_modelNameFor(qv_modelIdentifier(), foundation::env::get("SIMULATOR_MODEL_IDENTIFIER"));
}

std::string qv_systemName() {
    std::string name = systemInfo().sysname;
    if (name == "iPhone OS") name = "iOS";
    return name;
}

std::string qv_systemVersion() { return systemInfo().release; }

std::string qv_systemDescription() { return qv_systemName() + " " + qv_systemVersion(); }

bool qv_isSimulator() { return false; }

namespace {

// Takes the first line only and returns it as stored. A missing or empty file, or text that does
// not parse as a UUID, counts as no identifier.
std::optional<std::string> readIdentifier(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string text;
    if (!std::getline(in, text)) return std::nullopt;
    if (!foundation::Uuid::parse(text)) return std::nullopt;
    return text;
}

// Written once, readable by the user only; a concurrent first launch keeps the other's file.
std::string makeIdentifier(const std::filesystem::path& file) {
    const std::string fresh = foundation::Uuid::random().string();
    // When the identifier cannot be stored, it is still returned, but a later process will not
    // find it.
    if (!foundation::FileLocations::ensureDirectory(file.parent_path())) return fresh;
    // The temporary file sits beside the final one because link() cannot cross file systems, and
    // the fresh UUID in its name keeps concurrent writers apart.
    const auto temporary = file.parent_path() / (file.filename().string() + "." + fresh);
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return fresh;
    const std::string line = fresh + "\n";
    // A short write counts as a failure, so a truncated identifier is never linked into place.
    const bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    ::close(fd);
    // link() fails when another process made the file first; its identifier wins.
    const bool linked = written && ::link(temporary.c_str(), file.c_str()) == 0;
    ::unlink(temporary.c_str());
    if (linked) return fresh;
    // Reached after a failed write or link: the stored identifier is preferred, and the fresh one
    // is the fallback.
    return readIdentifier(file).value_or(fresh);
}

}  // namespace

std::string qv_identifierForVendor() {
    static std::mutex mutex;
    static std::map<std::filesystem::path, std::string> known;  // by data folder
    const auto file = foundation::FileLocations::dataDirectory() / kQVDeviceIdentifierFile;
    // Held across reading and creating, so two threads asking at once cannot make two identifiers.
    std::lock_guard lock(mutex);
    if (auto it = known.find(file); it != known.end()) return it->second;
    std::string identifier = readIdentifier(file).value_or(std::string());
    if (identifier.empty()) identifier = makeIdentifier(file);
    // Remembered even when storing failed, so the answer stays the same for the rest of this
    // process.
    known.emplace(file, identifier);
    return identifier;
}
