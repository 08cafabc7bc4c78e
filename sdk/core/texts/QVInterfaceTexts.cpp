/*
 * Answers text lookups, builds picker sections and reads or writes the applicant's name, all from
 * records of a store it holds only weakly. A lookup goes from the stored configuration to the
 * host's handler and then to the translations compiled in here, and the first text found ends it.
 * The configuration record is cached between lookups; mutex_ guards that cache and the handler,
 * but is not held while the store is queried or the host is called. Picker and name reads skip the
 * cache and query anew.
 */
#include "sdk/core/texts/QVInterfaceTexts.h"

#include <algorithm>
#include <map>

#include "platform/dispatch/Queue.h"
#include "platform/rx/Subject.h"
#include "sdk/core/datamodel/QVApplicant.h"
#include "sdk/core/datamodel/QVDynamicConfig.h"
#include "sdk/core/datamodel/QVPickerScenario.h"
#include "sdk/core/extensions/QVLog.h"
#include "sdk/core/store/OCDManager.h"

namespace {

constexpr const char* kInterfaceTable = "MOBILE_INTERFACE_MESSAGES";

const std::map<std::string, std::map<std::string, std::string>>& translates() {
    static const std::map<std::string, std::map<std::string, std::string>> table = {
        {"en", {{"state_connecting", "Connecting..."}, {"state_waiting_for_network", "Waiting for network..."}}},
        {"ru", {{"state_connecting", "Подключение..."}, {"state_waiting_for_network", "Ожидание сети..."}}},
    };
    return table;
}

// The first character of a UTF-8 text (one code point; a stray byte stands for itself).
std::string firstCharacter(const std::string& s) {
    if (s.empty()) return {};
    auto lead = static_cast<unsigned char>(s[0]);
    // The lead byte's high bits give the length of the sequence: "Р" begins with 0xD0, and 0xD0 >>
    // 5 is 6, so two bytes are taken.
    std::size_t n = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 1;
    return s.substr(0, std::min(n, s.size()));
}

// Keeps a log entry on one line; only the logged copy is changed, not the text stringForKey()
// returns.
std::string escapedLineBreaks(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

OCDRequestBuilder configQuery() {
    auto b = OCDRequestBuilder::builderWithEntityClass<QVDynamicConfig>();
    b.setLimit(1);
    return b;
}

}  // namespace

QVInterfaceTexts::QVInterfaceTexts(std::weak_ptr<OCDManager> manager, StringProvider language, StringProvider locale)
    : manager_(std::move(manager)), language_(std::move(language)), locale_(std::move(locale)) {}

void QVInterfaceTexts::setOnMissedLocalizedText(MissedTextHandler handler) {
    std::lock_guard lock(mutex_);
    missedText_ = std::move(handler);
}

std::optional<std::string> QVInterfaceTexts::builtInText(const std::string& language, const std::string& key) {
    // An unknown language, or one that lacks the key, moves on to English: "de" has no table, so
    // "state_connecting" gives "Connecting...".
    for (const auto& lang : {language, std::string("en")}) {
        auto table = translates().find(lang);
        if (table == translates().end()) continue;
        auto text = table->second.find(key);
        if (text != table->second.end()) return text->second;
    }
    return std::nullopt;
}

// Gives the cached record while it still has a context, else fetches one and caches the outcome. A
// null outcome is cached too, but the next call then asks the store again.
std::shared_ptr<QVDynamicConfig> QVInterfaceTexts::dynamicConfig() {
    {
        // Released before the query, so two threads may both fetch; the later result stays cached.
        std::lock_guard lock(mutex_);
        // A record of a cleared or replaced store has lost its context: read it anew.
        if (dynamicConfig_ && dynamicConfig_->managedObjectContext()) return dynamicConfig_;
    }
    auto manager = manager_.lock();
    if (!manager) return nullptr;
    std::shared_ptr<QVDynamicConfig> found;
    auto b = configQuery();
    // The callback writes to the local found, which is read right after selectBG(), so the query
    // must finish before that call returns.
    b.synchronously(true);
    manager->selectBG(b, [&](const OCDObjects& objects, const OCDError&) {
        if (!objects.empty()) found = qv_cast<QVDynamicConfig>(objects.front());
    });
    std::lock_guard lock(mutex_);
    dynamicConfig_ = found;
    return found;
}

std::optional<std::string> QVInterfaceTexts::stringForKey(const std::string& key, const std::string& table) {
    if (auto config = dynamicConfig()) {
        std::optional<std::string> text;
        // Reads the record within its own context. A missing table or a value that is no string
        // leaves text unset and the lookup goes on; an empty string counts as found.
        config->performAndWait([&] {
            auto dictionary = config->configDictionary();
            auto t = dictionary.find(table);
            if (t == dictionary.end() || !t->is_object()) return;
            auto v = t->find(key);
            if (v != t->end() && v->is_string()) text = v->get<std::string>();
        });
        if (text) return text;
    }
    const std::string language = language_ ? language_() : std::string("en");
    MissedTextHandler missed;
    {
        // Copied out so that the handler runs unlocked: it may look up another key or replace
        // itself, which would deadlock on a held std::mutex.
        std::lock_guard lock(mutex_);
        missed = missedText_;
    }
    if (missed) {
        if (auto text = missed(key, language, locale_ ? locale_() : std::string())) return text;
    }
    return builtInText(language, key);
}

std::optional<std::string> QVInterfaceTexts::stringForKey(const std::string& key) {
    auto text = stringForKey(key, kInterfaceTable);
    QVLogUI("stringForKey: %@ -> %@", key, text ? escapedLineBreaks(*text) : std::string("(null)"));
    return text;
}

// Example: k1 Beta, k2 alpha, k3 Bravo sort to Beta, Bravo, alpha, giving the letters B and a; B
// then holds k1 and k3. nlohmann::json keeps object keys sorted, so rows follow their keys, not
// their names.
std::vector<QVSectionModel> QVInterfaceTexts::sectionsForTable(const nlohmann::json& table) {
    if (!table.is_object()) return {};
    std::vector<std::pair<std::string, std::string>> entries;  // key, name, in table order
    for (auto it = table.begin(); it != table.end(); ++it)
        if (it.value().is_string()) entries.emplace_back(it.key(), it.value().get<std::string>());
    std::vector<std::string> names;
    for (const auto& e : entries) names.push_back(e.second);
    std::sort(names.begin(), names.end());
    std::vector<std::string> letters;
    for (const auto& n : names) {
        auto letter = firstCharacter(n);
        // An empty name has no letter, so its row appears in no section.
        if (letter.empty()) continue;
        // Sorting has put equal first characters side by side, so checking the last letter is
        // enough.
        if (letters.empty() || letters.back() != letter) letters.push_back(letter);
    }
    std::vector<QVSectionModel> sections;
    for (const auto& letter : letters) {
        std::vector<QVCellModel> cells;
        for (const auto& [key, name] : entries)
            if (name.compare(0, letter.size(), letter) == 0) cells.emplace_back(key, name);
        sections.emplace_back(letter, std::move(cells));
    }
    return sections;
}

rx::Signal<std::vector<QVSectionModel>> QVInterfaceTexts::getModelForPicking(
    const std::shared_ptr<QVPickerScenario>& scenario) {
    std::string mapId;
    if (scenario) scenario->performAndWait([&] { mapId = scenario->mapId(); });
    // Keeps the last value, so a subscriber that comes after the query has finished still gets it.
    rx::ReplaySubject<nlohmann::json> tables(1);
    auto manager = manager_.lock();
    if (!manager) {
        tables.sendNext(nullptr);
    } else {
        manager->selectBG(configQuery(), [tables, mapId](const OCDObjects& objects, const OCDError&) {
            nlohmann::json table;
            if (!objects.empty()) {
                auto dictionary = qv_cast<QVDynamicConfig>(objects.front())->configDictionary();
                if (auto it = dictionary.find(mapId); it != dictionary.end()) table = *it;
            }
            tables.sendNext(table);
        });
    }
    return tables.map([](const nlohmann::json& table) { return sectionsForTable(table); });
}

void QVInterfaceTexts::setApplicantName(const std::string& name) {
    auto manager = manager_.lock();
    if (!manager) return;
    auto b = OCDRequestBuilder::builderWithEntityClass<QVApplicant>();
    b.setLimit(1);
    manager->updateBG(b,
                      [name](const OCDObjects& objects) {
                          // Without an applicant record nothing is written; none is created here.
                          if (!objects.empty()) qv_cast<QVApplicant>(objects.front())->setName(name);
                      },
                      {});
}

void QVInterfaceTexts::applicantName(std::function<void(const std::string&)> completion) {
    // The queued block keeps neither this object nor the store alive, so both may be gone when it
    // runs.
    std::weak_ptr<OCDManager> weak = manager_;
    dispatch::globalQueue()->async([weak, completion = std::move(completion)] {
        auto manager = weak.lock();
        if (!manager) {
            if (completion) completion("");
            return;
        }
        auto b = OCDRequestBuilder::builderWithEntityClass<QVApplicant>();
        b.setLimit(1);
        manager->selectBG(b, [completion](const OCDObjects& objects, const OCDError&) {
            std::string name;
            if (!objects.empty()) name = qv_cast<QVApplicant>(objects.front())->name();
            if (completion) completion(name);
        });
    });
}
