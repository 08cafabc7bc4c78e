/*
 * Answers queries from the entry of the current mode, while edits of document types and fields go
 * through all modes, so a later mode switch finds them already applied. Masks are expanded at once
 * against the supported types and only the resulting names are stored, so supported types added
 * afterwards are not picked up. Nothing here adds a mode entry: a subclass fills the protected
 * maps, and the edits work on the modes found there.
 */
#include "engine/trellid/SessionSettings.h"

#include <algorithm>
#include <set>
#include <stdexcept>

#include "engine/trellid/detail/AbstractDocumentTypeMatcher.h"

namespace nq::trellid {

namespace {

// Returns the exception instead of throwing it, so the throw stays visible in the callers. Reading
// and removing an unknown option thus give the same message.
std::invalid_argument NoSuchOption(const std::string& name) {
    return std::invalid_argument("SessionSettings: no such option '" + name + "'");
}

}  // namespace

// The name must match exactly. The check comes before the assignment, so a refused mode leaves the
// current one in place.
void SessionSettings::SetCurrentMode(const std::string& mode) {
    if (std::find(available_modes_.begin(), available_modes_.end(), mode) == available_modes_.end()) {
        throw std::invalid_argument("Cannot set mode " + mode + " - not available");
    }
    current_mode_ = mode;
}

const SessionSettings::DocumentTypeGroups& SessionSettings::GetSupportedDocumentTypes() const {
    return supported_document_types_.at(current_mode_);
}

// The reference is to the live list: later calls that set, add or remove types change what its
// holder sees.
const std::vector<std::string>& SessionSettings::GetEnabledDocumentTypes() const {
    return enabled_document_types_.at(current_mode_);
}

// The result is the union of what the masks match; an empty vector of masks leaves every mode with
// nothing enabled.
void SessionSettings::SetEnabledDocumentTypes(const std::vector<std::string>& masks) {
    for (auto& [mode, enabled] : enabled_document_types_) enabled.clear();
    for (const auto& mask : masks) AddEnabledDocumentTypes(mask);
}

void SessionSettings::AddEnabledDocumentTypes(const std::string& mask) {
    // The matcher is built before any list is touched, so an invalid mask leaves the lists as they
    // were.
    const auto matcher = AbstractDocumentTypeMatcher::Create(mask);
    for (auto& [mode, enabled] : enabled_document_types_) {
        // The set drops duplicates and sorts. With "b" enabled and supported groups {c, a} and
        // {b}, the mask "*" gives a, b, c: the grouping and the earlier order are lost.
        std::set<std::string> types(enabled.begin(), enabled.end());
        const auto supported = supported_document_types_.find(mode);
        // A mode without supported types keeps the names it already had enabled.
        if (supported != supported_document_types_.end()) {
            for (const auto& group : supported->second) {
                for (const auto& type : group) {
                    if (matcher->Matches(type)) types.insert(type);
                }
            }
        }
        enabled.assign(types.begin(), types.end());
    }
}

void SessionSettings::RemoveEnabledDocumentTypes(const std::string& mask) {
    const auto matcher = AbstractDocumentTypeMatcher::Create(mask);
    for (auto& [mode, enabled] : enabled_document_types_) {
        std::set<std::string> types(enabled.begin(), enabled.end());
        // Walks the list but erases from the set, so the iteration stays valid; the list is
        // rewritten only after the loop. The mask is tried on enabled names, not on supported
        // ones.
        for (const auto& type : enabled) {
            if (matcher->Matches(type)) types.erase(type);
        }
        enabled.assign(types.begin(), types.end());
    }
}

std::vector<std::string> SessionSettings::GetOptionNames() const {
    std::vector<std::string> names;
    names.reserve(options_.size());
    for (const auto& [name, value] : options_) names.push_back(name);
    return names;
}

const std::string& SessionSettings::GetOption(const std::string& name) const {
    const auto it = options_.find(name);
    if (it == options_.end()) throw NoSuchOption(name);
    return it->second;
}

void SessionSettings::RemoveOption(const std::string& name) {
    if (options_.erase(name) == 0) throw NoSuchOption(name);
}

const SessionSettings::FieldNames& SessionSettings::GetEnabledFieldNames() const {
    return enabled_field_names_.at(current_mode_);
}

// Two failures differ in type: a current mode without an entry gives std::out_of_range from at(),
// an unknown document type gives std::invalid_argument.
const std::vector<std::string>& SessionSettings::GetSupportedFieldNames(const std::string& type) const {
    const auto& fields = supported_field_names_.at(current_mode_);
    const auto it = fields.find(type);
    if (it == fields.end()) throw std::invalid_argument("GetSupportedFieldNames: invalid document type - " + type);
    return it->second;
}

void SessionSettings::EnableField(const std::string& type, const std::string& field) {
    for (auto& [mode, fields] : enabled_field_names_) {
        const auto it = fields.find(type);
        if (it == fields.end()) continue;
        auto& list = it->second;
        // A field already listed is not added twice, and a new one goes to the end, so the order
        // is kept. The name is not compared with the supported fields.
        if (std::find(list.begin(), list.end(), field) == list.end()) list.push_back(field);
    }
}

void SessionSettings::DisableField(const std::string& type, const std::string& field) {
    for (auto& [mode, fields] : enabled_field_names_) {
        const auto it = fields.find(type);
        if (it == fields.end()) continue;
        auto& list = it->second;
        const auto found = std::find(list.begin(), list.end(), field);
        // Disabling a field that is not listed does nothing.
        if (found != list.end()) list.erase(found);
    }
}

void SessionSettings::SetEnabledFields(const std::string& type, const std::vector<std::string>& fields) {
    for (auto& [mode, by_type] : enabled_field_names_) {
        const auto it = by_type.find(type);
        // Stores the list as given, with its order and any repeats. A mode that does not list the
        // type is skipped, not extended.
        if (it != by_type.end()) it->second = fields;
    }
}

}  // namespace nq::trellid
