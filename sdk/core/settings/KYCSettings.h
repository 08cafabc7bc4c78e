#pragma once
// The host's behaviour switches, refined by the remote settings (applyRemoteConfiguration).
// Switches are atomics and the text values sit behind a mutex, so the URL session's queue may
// apply remote values while screens read them.
#include "sdk/core/settings/KYCSettings_Chat.h"
#include "sdk/core/settings/KYCSettings_Document.h"
#include "sdk/core/settings/KYCSettings_Liveness.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace foundation {
class KeyedArchiver;
class KeyedUnarchiver;
}  // namespace foundation

class KYCSettings {
public:
    // Key of the debug dictionary that shuts the socket down around attachment uploads.
    static constexpr const char* kDebugSimulateUploadWithoutSocket = "simulateUploadWithoutSocket";

    KYCSettings() = default;
    // Keyed decoding of an archive object (see encodeWithCoder); absent or wrong-typed keys keep
    // their defaults.
    explicit KYCSettings(const nlohmann::json& archive);
    explicit KYCSettings(const foundation::KeyedUnarchiver& coder);
    virtual ~KYCSettings() = default;
    KYCSettings(const KYCSettings&) = delete;
    KYCSettings& operator=(const KYCSettings&) = delete;

    // Default settings, handed to `configure` for the host to adjust.
    static std::shared_ptr<KYCSettings> create(const std::function<void(KYCSettings&)>& configure = nullptr);

    // Keyed encoding: "_isRemoteControlled", "_debug", "_pellixServiceUrl", "_chat", "_document",
    // "_liveness" (a sub-record never read is written as null). isLoaded is not archived.
    void encodeWithCoder(nlohmann::json& archive) const;
    void encodeWithCoder(foundation::KeyedArchiver& coder) const;
    nlohmann::json archived() const;

    bool isRemoteControlled() const { return remoteControlled_; }
    void setIsRemoteControlled(bool v) { remoteControlled_ = v; }
    bool isLoaded() const { return loaded_; }
    void setIsLoaded(bool v) { loaded_ = v; }

    // A snapshot of the debug dictionary.
    nlohmann::json debug() const;
    void setDebug(nlohmann::json dictionary);
    void setDebugValue(const std::string& key, nlohmann::json value);
    // The debug value as a boolean (numbers non-zero, true); false when absent.
    bool debugFlag(const std::string& key) const;

    std::optional<std::string> pellixServiceUrl() const;
    void setPellixServiceUrl(std::optional<std::string> url);

    // Sub-records, created on first read.
    KYCSettings_Chat& chat();
    KYCSettings_Document& document();
    KYCSettings_Liveness& liveness();
    const KYCSettings_Chat& chat() const { return const_cast<KYCSettings*>(this)->chat(); }
    const KYCSettings_Document& document() const { return const_cast<KYCSettings*>(this)->document(); }
    const KYCSettings_Liveness& liveness() const { return const_cast<KYCSettings*>(this)->liveness(); }

    // Applies the "conf" object of the remote settings: the service address always, the
    // "general" switches only while remote controlled. A value that cannot be read (a "general"
    // that is not an object, a switch that is not a boolean) ends the applying with a report;
    // what was applied before stays.
    void applyRemoteConfiguration(const nlohmann::json& settings);

private:
    void applyGeneral(const nlohmann::json& settings);

    std::atomic<bool> remoteControlled_{true};
    std::atomic<bool> loaded_{false};
    mutable std::mutex mutex_;
    nlohmann::json debug_ = nlohmann::json::object();
    std::optional<std::string> pellixServiceUrl_;
    std::unique_ptr<KYCSettings_Chat> chat_;
    std::unique_ptr<KYCSettings_Document> document_;
    std::unique_ptr<KYCSettings_Liveness> liveness_;
};
