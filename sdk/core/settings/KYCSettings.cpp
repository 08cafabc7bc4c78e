#include "sdk/core/settings/KYCSettings.h"

#include "platform/foundation/KeyedArchive.h"
#include "sdk/core/extensions/QVErrorReport.h"
#include "sdk/core/extensions/QVLog.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <stdexcept>

namespace {

// Key-value path lookup of "general.<key>": none when "general" is absent; a "general" that is
// not an object cannot be asked for members and raises.
std::optional<nlohmann::json> generalValue(const nlohmann::json& settings, const char* key) {
    const auto general = settings.find("general");
    if (general == settings.end() || general->is_null()) return std::nullopt;
    if (!general->is_object())
        throw std::invalid_argument(std::string("\"general\" is not an object; cannot read the key ") + key);
    const auto it = general->find(key);
    if (it == general->end() || it->is_null()) return std::nullopt;
    return *it;
}

// A remote boolean: true/false, numbers (non-zero is true), or text read as the platform reads
// a boolean from text (leading space, sign and zeros skipped; Y, y, T, t or a digit 1-9 is true).
bool booleanValue(const nlohmann::json& v, const char* key) {
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number_integer()) return v.get<long long>() != 0;
    if (v.is_number_unsigned()) return v.get<unsigned long long>() != 0;
    if (v.is_number_float()) return v.get<double>() != 0.0;
    if (v.is_string()) {
        const std::string& s = v.get_ref<const std::string&>();
        std::size_t i = 0;
        while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        while (i < s.size() && s[i] == '0') ++i;
        return i < s.size() && std::string_view("YyTt123456789").find(s[i]) != std::string_view::npos;
    }
    throw std::invalid_argument(std::string("the value of ") + key + " cannot be read as a boolean: " + v.dump());
}

// A remote integer: numbers (fractions cut off), booleans, or text that is a whole integer.
std::optional<long long> integerValue(const nlohmann::json& v) {
    if (v.is_number_integer()) return v.get<long long>();
    if (v.is_number_unsigned()) return static_cast<long long>(v.get<unsigned long long>());
    if (v.is_number_float()) {
        const double d = v.get<double>();
        if (!std::isfinite(d) || std::fabs(d) > 9.0e18) return std::nullopt;
        return static_cast<long long>(d);
    }
    if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
    if (v.is_string()) {
        std::string_view s = v.get_ref<const std::string&>();
        while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
        while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
        if (!s.empty() && s.front() == '+') s.remove_prefix(1);
        long long out = 0;
        const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
        if (ec == std::errc() && end == s.data() + s.size() && !s.empty()) return out;
    }
    return std::nullopt;
}

}  // namespace

KYCSettings::KYCSettings(const nlohmann::json& archive) {
    if (!archive.is_object()) return;
    if (auto it = archive.find("_isRemoteControlled"); it != archive.end() && it->is_boolean()) remoteControlled_ = it->get<bool>();
    if (auto it = archive.find("_debug"); it != archive.end() && it->is_object()) debug_ = *it;
    if (auto it = archive.find("_pellixServiceUrl"); it != archive.end() && it->is_string()) pellixServiceUrl_ = it->get<std::string>();
    if (auto it = archive.find("_chat"); it != archive.end() && it->is_object()) chat_ = std::make_unique<KYCSettings_Chat>(*it);
    if (auto it = archive.find("_document"); it != archive.end() && it->is_object())
        document_ = std::make_unique<KYCSettings_Document>(*it);
    if (auto it = archive.find("_liveness"); it != archive.end() && it->is_object())
        liveness_ = std::make_unique<KYCSettings_Liveness>(*it);
}

KYCSettings::KYCSettings(const foundation::KeyedUnarchiver& coder) : KYCSettings(coder.root()) {}

void KYCSettings::encodeWithCoder(foundation::KeyedArchiver& coder) const {
    const nlohmann::json archive = archived();
    for (const auto& [key, value] : archive.items()) coder.encodeJson(key, value);
}

std::shared_ptr<KYCSettings> KYCSettings::create(const std::function<void(KYCSettings&)>& configure) {
    auto settings = std::make_shared<KYCSettings>();
    if (configure) configure(*settings);
    return settings;
}

void KYCSettings::encodeWithCoder(nlohmann::json& archive) const {
    if (!archive.is_object()) archive = nlohmann::json::object();
    archive["_isRemoteControlled"] = isRemoteControlled();
    std::lock_guard lock(mutex_);
    archive["_debug"] = debug_;
    archive["_pellixServiceUrl"] = pellixServiceUrl_ ? nlohmann::json(*pellixServiceUrl_) : nlohmann::json(nullptr);
    auto sub = [](const auto& record) {
        if (!record) return nlohmann::json(nullptr);
        nlohmann::json out = nlohmann::json::object();
        record->encodeWithCoder(out);
        return out;
    };
    archive["_chat"] = sub(chat_);
    archive["_document"] = sub(document_);
    archive["_liveness"] = sub(liveness_);
}

nlohmann::json KYCSettings::archived() const {
    nlohmann::json archive = nlohmann::json::object();
    encodeWithCoder(archive);
    return archive;
}

nlohmann::json KYCSettings::debug() const {
    std::lock_guard lock(mutex_);
    return debug_;
}

void KYCSettings::setDebug(nlohmann::json dictionary) {
    std::lock_guard lock(mutex_);
    debug_ = dictionary.is_object() ? std::move(dictionary) : nlohmann::json::object();
}

void KYCSettings::setDebugValue(const std::string& key, nlohmann::json value) {
    std::lock_guard lock(mutex_);
    debug_[key] = std::move(value);
}

bool KYCSettings::debugFlag(const std::string& key) const {
    std::lock_guard lock(mutex_);
    const auto it = debug_.find(key);
    if (it == debug_.end()) return false;
    if (it->is_boolean()) return it->get<bool>();
    if (it->is_number()) return it->get<double>() != 0.0;
    return false;
}

std::optional<std::string> KYCSettings::pellixServiceUrl() const {
    std::lock_guard lock(mutex_);
    return pellixServiceUrl_;
}

void KYCSettings::setPellixServiceUrl(std::optional<std::string> url) {
    std::lock_guard lock(mutex_);
    pellixServiceUrl_ = std::move(url);
}

KYCSettings_Chat& KYCSettings::chat() {
    std::lock_guard lock(mutex_);
    if (!chat_) chat_ = std::make_unique<KYCSettings_Chat>();
    return *chat_;
}

KYCSettings_Document& KYCSettings::document() {
    std::lock_guard lock(mutex_);
    if (!document_) document_ = std::make_unique<KYCSettings_Document>();
    return *document_;
}

KYCSettings_Liveness& KYCSettings::liveness() {
    std::lock_guard lock(mutex_);
    if (!liveness_) liveness_ = std::make_unique<KYCSettings_Liveness>();
    return *liveness_;
}

void KYCSettings::applyRemoteConfiguration(const nlohmann::json& settings) {
    try {
        if (!settings.is_object()) throw std::invalid_argument("the remote settings are not an object: " + settings.dump());
        if (auto it = settings.find("pellixServiceUrl"); it != settings.end() && it->is_string())
            setPellixServiceUrl(it->get<std::string>());
        setIsLoaded(true);
        if (!isRemoteControlled()) return;
        applyGeneral(settings);
    } catch (const std::exception& e) {
        qv_reportError(std::nullopt, qv_format("An exception occurred during applying of remote settings: %@ exception: %@",
                                               settings.dump(), e.what()));
    }
}

void KYCSettings::applyGeneral(const nlohmann::json& settings) {
    auto onlyOn = [&](const char* key, const std::function<void()>& set) {
        if (auto v = generalValue(settings, key); v && booleanValue(*v, key)) set();
    };
    auto boolean = [&](const char* key, const std::function<void(bool)>& set) {
        if (auto v = generalValue(settings, key)) set(booleanValue(*v, key));
    };
    auto bounded = [&](const char* key, unsigned long long limit, const std::function<void(long)>& set) {
        if (auto v = generalValue(settings, key))
            if (auto i = integerValue(*v); i && static_cast<unsigned long long>(*i) < limit) set(static_cast<long>(*i));
    };
    onlyOn("documentAutoCaptureDisabled", [&] { document().setAutoCaptureDisabled(true); });
    onlyOn("livenessFaceTrackingDisabled", [&] { liveness().setFaceTrackingDisabled(true); });
    boolean("liveness3dDisabled", [&](bool b) { liveness().setLiveness3dDisabled(b); });
    boolean("liveness3dSkipIntro", [&](bool b) { liveness().setLiveness3dSkipIntro(b); });
    bounded("liveness3dTheme", 2, [&](long i) { liveness().setLiveness3dTheme(i); });
    boolean("chatReportNetworkState", [&](bool b) { chat().setReportNetworkState(b); });
    boolean("chatQuickStart", [&](bool b) { chat().setQuickStart(b); });
    boolean("chatStartFromTop", [&](bool b) { chat().setStartFromTop(b); });
    boolean("chatShowCloseAction", [&](bool b) { chat().setShowCloseAction(b); });
    bounded("chatBottomSpaceMode", 3, [&](long i) { chat().setBottomSpaceMode(i); });
}
