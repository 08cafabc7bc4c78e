/*
 * Holds the settings record, reads and writes it as a keyed archive, and amends it from remote
 * configuration. One mutex guards the debug values, the service address and the pointers to the
 * chat, document and liveness sub-records, which are made on first access.
 * applyRemoteConfiguration takes the service address in any case, but passes on to applyGeneral
 * only when the record is remotely controlled. The helpers at the top turn loosely typed remote
 * values into booleans and integers, or refuse them.
 */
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
    // The first key that applyGeneral reads already raises here, so nothing from such a "general"
    // is applied; applyRemoteConfiguration catches and reports it.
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
        // Each step checks the length before reading a character. " -01" passes the space, the
        // sign and the zero, stops at 1 and is true; "000" runs to the end and is false, as is
        // "no".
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
        // Converting a double outside the range of long long is undefined, so the limit stays
        // below its maximum of about 9.22e18. Within it 2.9 gives 2.
        if (!std::isfinite(d) || std::fabs(d) > 9.0e18) return std::nullopt;
        return static_cast<long long>(d);
    }
    if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
    if (v.is_string()) {
        std::string_view s = v.get_ref<const std::string&>();
        while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
        while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
        // from_chars accepts a minus sign but no plus sign, so the plus is removed first.
        if (!s.empty() && s.front() == '+') s.remove_prefix(1);
        long long out = 0;
        const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
        // The whole text must be consumed: " +7 " gives 7, while "12px" stops at the p and gives
        // none. Overflow sets ec and gives none as well.
        if (ec == std::errc() && end == s.data() + s.size() && !s.empty()) return out;
    }
    return std::nullopt;
}

}  // namespace

KYCSettings::KYCSettings(const nlohmann::json& archive) : KYCSettings(foundation::KeyedUnarchiver(archive)) {}

// A key that yields no value leaves the member's default in place; for a sub-record that is an
// empty pointer, filled on first access.
KYCSettings::KYCSettings(const foundation::KeyedUnarchiver& coder) {
    if (const auto v = coder.decodeBool("_isRemoteControlled")) remoteControlled_ = *v;
    if (const auto v = coder.decodeArchive("_debug")) debug_ = v->root();
    if (auto v = coder.decodeString("_pellixServiceUrl")) pellixServiceUrl_ = std::move(*v);
    if (const auto v = coder.decodeArchive("_chat")) chat_ = std::make_unique<KYCSettings_Chat>(*v);
    if (const auto v = coder.decodeArchive("_document")) document_ = std::make_unique<KYCSettings_Document>(*v);
    if (const auto v = coder.decodeArchive("_liveness")) liveness_ = std::make_unique<KYCSettings_Liveness>(*v);
}

void KYCSettings::encodeWithCoder(foundation::KeyedArchiver& coder) const {
    coder.encode("_isRemoteControlled", isRemoteControlled());
    // Held until the sub-records are written too, so the archive shows one consistent set of
    // pointers.
    std::lock_guard lock(mutex_);
    coder.encodeJson("_debug", debug_);
    coder.encodeJson("_pellixServiceUrl",
                     pellixServiceUrl_ ? nlohmann::json(*pellixServiceUrl_) : nlohmann::json(nullptr));
    // A sub-record never read stays null rather than being written with its defaults.
    auto sub = [&coder](const char* key, const auto& record) {
        if (!record) {
            coder.encodeJson(key, nullptr);
            return;
        }
        foundation::KeyedArchiver nested;
        record->encodeWithCoder(nested);
        coder.encode(key, nested);
    };
    sub("_chat", chat_);
    sub("_document", document_);
    sub("_liveness", liveness_);
}

std::shared_ptr<KYCSettings> KYCSettings::create(const std::function<void(KYCSettings&)>& configure) {
    auto settings = std::make_shared<KYCSettings>();
    // Runs before the pointer is handed out, so no other thread can meet half-configured settings.
    if (configure) configure(*settings);
    return settings;
}

void KYCSettings::encodeWithCoder(nlohmann::json& archive) const {
    // Merges into an existing object: keys of this record are overwritten, others stay. Anything
    // but an object is discarded first.
    if (!archive.is_object()) archive = nlohmann::json::object();
    const nlohmann::json record = archived();  // items() is a view: the record must outlive the loop
    for (const auto& [key, value] : record.items()) archive[key] = value;
}

nlohmann::json KYCSettings::archived() const {
    foundation::KeyedArchiver coder;
    encodeWithCoder(coder);
    return coder.root();
}

nlohmann::json KYCSettings::debug() const {
    std::lock_guard lock(mutex_);
    return debug_;
}

void KYCSettings::setDebug(nlohmann::json dictionary) {
    std::lock_guard lock(mutex_);
    // Keeps debug_ an object, which setDebugValue needs to store by key; other kinds become an
    // empty one.
    debug_ = dictionary.is_object() ? std::move(dictionary) : nlohmann::json::object();
}

void KYCSettings::setDebugValue(const std::string& key, nlohmann::json value) {
    std::lock_guard lock(mutex_);
    debug_[key] = std::move(value);
}

// Stricter than the remote booleans: text such as "true" gives false here, and so does a missing
// key.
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

// Creates the record under the lock, so two threads get the same one. The reference is used after
// the lock is released, so mutex_ does not cover the record's own fields. Even a mere read makes
// the record appear in the archive.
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

// Standard exceptions end here as a report and do not reach the caller. There is no rollback: what
// was applied before the exception stays.
void KYCSettings::applyRemoteConfiguration(const nlohmann::json& settings) {
    try {
        if (!settings.is_object())
            throw std::invalid_argument("the remote settings are not an object: " + settings.dump());
        if (auto it = settings.find("pellixServiceUrl"); it != settings.end() && it->is_string())
            setPellixServiceUrl(it->get<std::string>());
        // Set before "general" is read, so the record counts as loaded even when that part raises
        // or is skipped.
        setIsLoaded(true);
        if (!isRemoteControlled()) return;
        applyGeneral(settings);
    } catch (const std::exception& e) {
        qv_reportError(std::nullopt,
                       qv_format("An exception occurred during applying of remote settings: %@ exception: %@",
                                 settings.dump(), e.what()));
    }
}

void KYCSettings::applyGeneral(const nlohmann::json& settings) {
    // A remote false is ignored here, so the server can turn these restrictions on but never lift
    // one set locally. boolean, in contrast, writes both values.
    auto onlyOn = [&](const char* key, const std::function<void()>& set) {
        if (auto v = generalValue(settings, key); v && booleanValue(*v, key)) set();
    };
    auto boolean = [&](const char* key, const std::function<void(bool)>& set) {
        if (auto v = generalValue(settings, key)) set(booleanValue(*v, key));
    };
    auto bounded = [&](const char* key, unsigned long long limit, const std::function<void(long)>& set) {
        // The cast to unsigned lets one comparison refuse negatives too: -1 becomes
        // 18446744073709551615, far above any limit used here. Refused values leave the setting
        // unchanged.
        if (auto v = generalValue(settings, key))
            if (auto i = integerValue(*v); i && static_cast<unsigned long long>(*i) < limit) set(static_cast<long>(*i));
    };
    onlyOn("documentAutoCaptureDisabled", [&] { document().setAutoCaptureDisabled(true); });
    onlyOn("livenessFaceTrackingDisabled", [&] { liveness().setFaceTrackingDisabled(true); });
    boolean("liveness3dDisabled", [&](bool b) { liveness().setLiveness3dDisabled(b); });
    boolean("liveness3dSkipIntro", [&](bool b) { liveness().setLiveness3dSkipIntro(b); });
    // Accepts 0 and 1; the text "1" passes as well, while 2 is ignored without a report.
    bounded("liveness3dTheme", 2, [&](long i) { liveness().setLiveness3dTheme(i); });
    boolean("chatReportNetworkState", [&](bool b) { chat().setReportNetworkState(b); });
    boolean("chatQuickStart", [&](bool b) { chat().setQuickStart(b); });
    boolean("chatStartFromTop", [&](bool b) { chat().setStartFromTop(b); });
    boolean("chatShowCloseAction", [&](bool b) { chat().setShowCloseAction(b); });
    // The order of these calls matters on bad input: a boolean that cannot be read raises and
    // skips the keys after it.
    bounded("chatBottomSpaceMode", 3, [&](long i) { chat().setBottomSpaceMode(i); });
}
