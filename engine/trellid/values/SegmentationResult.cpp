/*
 * Pairs each raw field's quadrangle with a template quadrangle, kept in two maps under the field
 * name. The raw field map leads: it supplies the name list and decides whether a name is known,
 * and the template map is consulted only after that.
 */
#include "engine/trellid/values/SegmentationResult.h"

#include <stdexcept>

namespace nq::trellid {
namespace {

// Being [[noreturn]], it tells the compiler that the code after a failed check is reached only
// with a valid name.
[[noreturn]] void ThrowNoRawField(const std::string& name) {
    throw std::invalid_argument("SegmentationResult: no raw field quadrangle for raw field name: " + name);
}

}  // namespace

SegmentationResult::SegmentationResult(const std::map<std::string, Quadrangle>& raw_field_quadrangles,
                                       const std::map<std::string, Quadrangle>& raw_field_template_quadrangles,
                                       bool accepted)
    : raw_field_quadrangles_(raw_field_quadrangles),
      raw_field_template_quadrangles_(raw_field_template_quadrangles),
      accepted_(accepted) {
    // Compares only the counts, not the keys: maps holding just "a" and just "b" pass.
    if (raw_field_quadrangles_.size() != raw_field_template_quadrangles_.size())
        throw std::runtime_error(
            "SegmentationResult ctor: unequal sizes of raw fields quadrangles map and raw fields template "
            "quadrangles map");
}

std::vector<std::string> SegmentationResult::GetRawFieldsNames() const {
    std::vector<std::string> names;
    names.reserve(raw_field_quadrangles_.size());
    for (const auto& [name, quad] : raw_field_quadrangles_) names.push_back(name);
    return names;
}

const Quadrangle& SegmentationResult::GetRawFieldQuadrangle(const std::string& name) const {
    const auto it = raw_field_quadrangles_.find(name);
    if (it == raw_field_quadrangles_.end()) ThrowNoRawField(name);
    return it->second;
}

const Quadrangle& SegmentationResult::GetRawFieldTemplateQuadrangle(const std::string& name) const {
    // Checking the raw map first gives an unknown name the same std::invalid_argument as the other
    // lookup.
    if (!HasRawFieldQuadrangle(name)) ThrowNoRawField(name);
    return raw_field_template_quadrangles_.at(name);
}

}  // namespace nq::trellid
