#pragma once
// The store side of the interface texts, the picker model and the applicant name, as the
// session engine offers them.
//
// stringForKey() looks a key up in the service's table "MOBILE_INTERFACE_MESSAGES" (from the
// stored login information), then asks the host's callback, then the built-in table (the
// configured language, else English), and answers none when all fail. Lookups run on the
// caller's thread and wait for the store's background queue, never for the main queue.
#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/rx/Signal.h"
#include "sdk/core/texts/QVSectionModel.h"

class OCDManager;
class QVDynamicConfig;
class QVPickerScenario;

class QVInterfaceTexts {
public:
    // The host's callback: (key, language code, locale) -> text or none.
    using MissedTextHandler = std::function<std::optional<std::string>(
        const std::string& key, const std::string& language, const std::string& locale)>;
    using StringProvider = std::function<std::string()>;

    QVInterfaceTexts(std::weak_ptr<OCDManager> manager, StringProvider language, StringProvider locale);

    void setOnMissedLocalizedText(MissedTextHandler handler);

    std::optional<std::string> stringForKey(const std::string& key);
    std::optional<std::string> stringForKey(const std::string& key, const std::string& table);

    // The sections of the scenario's picker table, sent once from the store's background queue
    // (replayed to a later subscriber); no table gives no sections. Never fails.
    rx::Signal<std::vector<QVSectionModel>> getModelForPicking(const std::shared_ptr<QVPickerScenario>& scenario);
    // Sections by first letter: names sorted case-sensitively, each letter once in that order,
    // rows in the table's order.
    static std::vector<QVSectionModel> sectionsForTable(const nlohmann::json& table);

    // Updates the applicant record's name in the background and saves it.
    void setApplicantName(const std::string& name);
    // Calls back with the stored name ("" when none), from the store's background queue.
    void applicantName(std::function<void(const std::string&)> completion);

    // The built-in text of a key, for the language or else English.
    static std::optional<std::string> builtInText(const std::string& language, const std::string& key);

private:
    std::shared_ptr<QVDynamicConfig> dynamicConfig();

    std::weak_ptr<OCDManager> manager_;
    StringProvider language_;
    StringProvider locale_;
    std::mutex mutex_;
    MissedTextHandler missedText_;
    std::shared_ptr<QVDynamicConfig> dynamicConfig_;
};
