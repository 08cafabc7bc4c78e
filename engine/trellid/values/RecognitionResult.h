/*
 * Gathers what one frame produced: string and image fields, a raw map for each of the two kinds,
 * the document type, match and segmentation results, and a terminal flag. Fields can be read
 * singly by name, or as a whole map that is either read-only or editable in place. The members are
 * independent: changing one updates none of the others. A reporter receives the result by const
 * reference in SnapshotProcessed.
 */
#pragma once

#include <map>
#include <string>
#include <vector>

#include "engine/trellid/values/ImageField.h"
#include "engine/trellid/values/MatchResult.h"
#include "engine/trellid/values/SegmentationResult.h"
#include "engine/trellid/values/StringField.h"

namespace nq::trellid {

// The result of one frame. Field names come out in byte order; a missing name makes a single
// lookup throw std::invalid_argument naming the field.
class RecognitionResult {
public:
    using StringFields = std::map<std::string, StringField>;
    using ImageFields = std::map<std::string, ImageField>;

    // Gives empty maps and lists, an empty document type and a false terminal flag; the setters
    // and mutable getters can fill it in afterwards.
    RecognitionResult() = default;
    RecognitionResult(const StringFields& string_fields, const ImageFields& image_fields,
                      const StringFields& raw_string_fields, const ImageFields& raw_image_fields,
                      const std::string& document_type, const std::vector<MatchResult>& match_results,
                      const std::vector<SegmentationResult>& segmentation_results, bool is_terminal);

    std::vector<std::string> GetStringFieldNames() const;
    // Checking here first avoids the exception that the single lookup throws for a missing name.
    bool HasStringField(const std::string& name) const { return string_fields_.count(name) != 0; }
    const StringField& GetStringField(const std::string& name) const;
    const StringFields& GetStringFields() const { return string_fields_; }
    // Edits through this reference show up at once in the name list and the lookups. Using
    // operator[] with an unknown name inserts a default field under it.
    StringFields& GetStringFields() { return string_fields_; }
    // Replaces the whole map rather than merging into it, so names absent from the argument
    // disappear.
    void SetStringFields(const StringFields& fields) { string_fields_ = fields; }

    std::vector<std::string> GetImageFieldNames() const;
    bool HasImageField(const std::string& name) const { return image_fields_.count(name) != 0; }
    const ImageField& GetImageField(const std::string& name) const;
    const ImageFields& GetImageFields() const { return image_fields_; }
    ImageFields& GetImageFields() { return image_fields_; }
    void SetImageFields(const ImageFields& fields) { image_fields_ = fields; }

    // Raw fields live in their own map: the same name may exist here, in the plain map, in both or
    // in neither.
    std::vector<std::string> GetRawStringFieldNames() const;
    bool HasRawStringField(const std::string& name) const { return raw_string_fields_.count(name) != 0; }
    const StringField& GetRawStringField(const std::string& name) const;
    const StringFields& GetRawStringFields() const { return raw_string_fields_; }
    StringFields& GetRawStringFields() { return raw_string_fields_; }
    void SetRawStringFields(const StringFields& fields) { raw_string_fields_ = fields; }

    std::vector<std::string> GetRawImageFieldNames() const;
    bool HasRawImageField(const std::string& name) const { return raw_image_fields_.count(name) != 0; }
    const ImageField& GetRawImageField(const std::string& name) const;
    const ImageFields& GetRawImageFields() const { return raw_image_fields_; }
    ImageFields& GetRawImageFields() { return raw_image_fields_; }
    void SetRawImageFields(const ImageFields& fields) { raw_image_fields_ = fields; }

    const std::string& GetDocumentType() const { return document_type_; }
    void SetDocumentType(const std::string& document_type) { document_type_ = document_type; }
    const std::vector<MatchResult>& GetMatchResults() const { return match_results_; }
    void SetMatchResults(const std::vector<MatchResult>& results) { match_results_ = results; }
    const std::vector<SegmentationResult>& GetSegmentationResults() const { return segmentation_results_; }
    void SetSegmentationResults(const std::vector<SegmentationResult>& results) { segmentation_results_ = results; }
    bool IsTerminal() const { return is_terminal_; }
    void SetIsTerminal(bool is_terminal) { is_terminal_ = is_terminal; }

private:
    StringFields string_fields_;
    ImageFields image_fields_;
    StringFields raw_string_fields_;
    ImageFields raw_image_fields_;
    std::string document_type_;
    std::vector<MatchResult> match_results_;
    std::vector<SegmentationResult> segmentation_results_;
    // Needs its initializer because the defaulted constructor would otherwise leave a plain bool
    // unset in a default-initialized object.
    bool is_terminal_ = false;
};

}  // namespace nq::trellid
