#pragma once

#include <map>
#include <string>
#include <vector>

namespace nq::trellid {

// What a session is created from: modes, document types per mode (supported and enabled),
// free-form options and field names per document type. Getters of per-mode entries read the
// current mode and throw std::out_of_range when it has no entry.
class SessionSettings {
public:
    using DocumentTypeGroups = std::vector<std::vector<std::string>>;
    using FieldNames = std::map<std::string, std::vector<std::string>>;

    SessionSettings() = default;
    SessionSettings(const SessionSettings&) = default;
    SessionSettings& operator=(const SessionSettings&) = default;
    virtual ~SessionSettings() = default;

    // A new settings object of the same concrete type; the caller owns it.
    virtual SessionSettings* Clone() const = 0;

    const std::vector<std::string>& GetAvailableModes() const { return available_modes_; }
    const std::string& GetCurrentMode() const { return current_mode_; }
    // Throws std::invalid_argument when `mode` is not one of the available modes.
    void SetCurrentMode(const std::string& mode);

    const DocumentTypeGroups& GetSupportedDocumentTypes() const;
    const std::vector<std::string>& GetEnabledDocumentTypes() const;
    // Masks: a type name where '*' stands for any run of characters (see
    // BruteForceDocumentTypeMatcher). An invalid mask throws std::invalid_argument; in
    // SetEnabledDocumentTypes the lists are emptied first and hold what earlier masks enabled.
    void SetEnabledDocumentTypes(const std::vector<std::string>& masks);
    void AddEnabledDocumentTypes(const std::string& mask);
    void RemoveEnabledDocumentTypes(const std::string& mask);

    const std::map<std::string, std::string>& GetOptions() const { return options_; }
    std::map<std::string, std::string>& GetOptions() { return options_; }
    std::vector<std::string> GetOptionNames() const;
    bool HasOption(const std::string& name) const { return options_.count(name) != 0; }
    const std::string& GetOption(const std::string& name) const;
    void SetOption(const std::string& name, const std::string& value) { options_[name] = value; }
    void RemoveOption(const std::string& name);

    const FieldNames& GetEnabledFieldNames() const;
    const std::vector<std::string>& GetSupportedFieldNames(const std::string& type) const;
    // Change the enabled fields of `type` in every mode that already lists the type.
    void EnableField(const std::string& type, const std::string& field);
    void DisableField(const std::string& type, const std::string& field);
    void SetEnabledFields(const std::string& type, const std::vector<std::string>& fields);

protected:
    std::vector<std::string> available_modes_;
    std::string current_mode_;
    std::map<std::string, DocumentTypeGroups> supported_document_types_;
    std::map<std::string, std::vector<std::string>> enabled_document_types_;
    std::map<std::string, std::string> options_;
    std::map<std::string, FieldNames> supported_field_names_;
    std::map<std::string, FieldNames> enabled_field_names_;
};

}  // namespace nq::trellid
