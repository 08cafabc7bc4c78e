/*
 * Implements the by-name access to the four field maps of a result. The name lists and the single
 * lookups all go through two shared templates, so the string, image and raw variants behave alike
 * and differ only in the map they read and the word put into the error text.
 */
#include "engine/trellid/values/RecognitionResult.h"

#include <stdexcept>

namespace nq::trellid {
namespace {

// Walks the map in key order, which for std::string keys is byte order, so the names need no
// separate sort.
template <class Map>
std::vector<std::string> NamesOf(const Map& fields) {
    std::vector<std::string> names;
    names.reserve(fields.size());
    for (const auto& [name, field] : fields) names.push_back(name);
    return names;
}

// Returns a reference into the map itself, not a copy. It stays usable while that entry exists;
// erasing the entry or clearing the map through the mutable getter ends it.
template <class Map>
const typename Map::mapped_type& Lookup(const Map& fields, const std::string& name, const char* kind) {
    const auto it = fields.find(name);
    if (it == fields.end())
        throw std::invalid_argument(std::string("RecognitionResult: no such ") + kind + " field '" + name + "'");
    return it->second;
}

}  // namespace

// The string maps share one type and so do the image maps, so swapping a map with its raw
// counterpart still compiles; keep the argument order.
RecognitionResult::RecognitionResult(const StringFields& string_fields, const ImageFields& image_fields,
                                     const StringFields& raw_string_fields, const ImageFields& raw_image_fields,
                                     const std::string& document_type, const std::vector<MatchResult>& match_results,
                                     const std::vector<SegmentationResult>& segmentation_results, bool is_terminal)
    : string_fields_(string_fields),
      image_fields_(image_fields),
      raw_string_fields_(raw_string_fields),
      raw_image_fields_(raw_image_fields),
      document_type_(document_type),
      match_results_(match_results),
      segmentation_results_(segmentation_results),
      is_terminal_(is_terminal) {}

std::vector<std::string> RecognitionResult::GetStringFieldNames() const { return NamesOf(string_fields_); }
std::vector<std::string> RecognitionResult::GetImageFieldNames() const { return NamesOf(image_fields_); }
std::vector<std::string> RecognitionResult::GetRawStringFieldNames() const { return NamesOf(raw_string_fields_); }
std::vector<std::string> RecognitionResult::GetRawImageFieldNames() const { return NamesOf(raw_image_fields_); }

const StringField& RecognitionResult::GetStringField(const std::string& name) const {
    return Lookup(string_fields_, name, "string");
}

const ImageField& RecognitionResult::GetImageField(const std::string& name) const {
    return Lookup(image_fields_, name, "image");
}

const StringField& RecognitionResult::GetRawStringField(const std::string& name) const {
    return Lookup(raw_string_fields_, name, "raw string");
}

const ImageField& RecognitionResult::GetRawImageField(const std::string& name) const {
    return Lookup(raw_image_fields_, name, "raw image");
}

}  // namespace nq::trellid
