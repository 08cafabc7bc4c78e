#pragma once
// Platform wrapper of the engine's session settings: owns them, converts on every call. Not
// locked: its users reach it one at a time.
#include "engine/trellid/SessionSettings.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

inline constexpr const char* kTrellidSessionTimeoutOption = "common.sessionTimeout";

class TrellidSessionSettings {
public:
    TrellidSessionSettings() = default;  // holds no settings; not usable
    // Takes the settings out of `settings` (left null); any settings held before are deleted.
    explicit TrellidSessionSettings(std::unique_ptr<nq::trellid::SessionSettings>* settings);
    // The same on an existing wrapper.
    void initWithCPPInstance(std::unique_ptr<nq::trellid::SessionSettings>* settings);
    TrellidSessionSettings(const TrellidSessionSettings&) = delete;
    TrellidSessionSettings& operator=(const TrellidSessionSettings&) = delete;

    nq::trellid::SessionSettings* getUnwrapped() const { return settings_.get(); }
    const std::unique_ptr<nq::trellid::SessionSettings>* getSettingsUnwrapped() const { return &settings_; }

    std::vector<std::string> getOptionNames() const { return settings().GetOptionNames(); }
    std::map<std::string, std::string> getOptions() const { return settings().GetOptions(); }
    bool hasOptionWithName(const std::string& name) const { return settings().HasOption(name); }
    std::string getOptionWithName(const std::string& name) const { return settings().GetOption(name); }
    void setValue(const std::string& value, const std::string& name) { settings().SetOption(name, value); }
    void removeOptionWithName(const std::string& name) { settings().RemoveOption(name); }

    // The time limit option in seconds, as text ("500", "2.5").
    void setSessionTimeout(float seconds);
    // std::invalid_argument when the option is absent; 0 for text without a leading number.
    float sessionTimeout() const;

    std::vector<std::string> getEnabledDocumentTypes() const { return settings().GetEnabledDocumentTypes(); }
    void addEnabledDocumentTypes(const std::string& mask) { settings().AddEnabledDocumentTypes(mask); }
    void removeEnabledDocumentTypes(const std::string& mask) { settings().RemoveEnabledDocumentTypes(mask); }
    void setEnabledDocumentTypes(const std::vector<std::string>& masks) { settings().SetEnabledDocumentTypes(masks); }
    std::vector<std::vector<std::string>> getSupportedDocumentTypes() const {
        return settings().GetSupportedDocumentTypes();
    }

    std::map<std::string, std::vector<std::string>> getEnabledFieldNames() const {
        return settings().GetEnabledFieldNames();
    }
    void enableFieldWithType(const std::string& type, const std::string& name) { settings().EnableField(type, name); }
    void disableFieldWithType(const std::string& type, const std::string& name) { settings().DisableField(type, name); }
    void setEnabledFieldsWithType(const std::string& type, const std::vector<std::string>& names) {
        settings().SetEnabledFields(type, names);
    }
    std::vector<std::string> getSupportedFieldNamesForType(const std::string& type) const {
        return settings().GetSupportedFieldNames(type);
    }
    void setMode(const std::string& mode) { settings().SetCurrentMode(mode); }

    // Decimal text of a float: seven significant digits, trailing zeros dropped, '.' as separator,
    // exponent form below 1e-4 and from 1e7.
    static std::string floatText(float value);
    // The leading decimal number of `text` after white space; 0 when there is none.
    static float floatValue(const std::string& text);

private:
    // std::logic_error when the wrapper holds no settings.
    nq::trellid::SessionSettings& settings() const;

    std::unique_ptr<nq::trellid::SessionSettings> settings_;
};
