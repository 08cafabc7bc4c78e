#pragma once
// The picker's search: a case-insensitive prefix match on the shown names.
#include <string_view>
#include <vector>

#include "sdk/core/texts/QVSectionModel.h"

// All sections for an empty query; otherwise, in order, each section that has rows whose name
// begins with the query, holding only those rows.
std::vector<QVSectionModel> qv_filterSections(const std::vector<QVSectionModel>& sections, std::string_view query);
// Whether `name` begins with `prefix`, letters compared without case (UTF-8).
bool qv_hasPrefixIgnoringCase(std::string_view name, std::string_view prefix);
