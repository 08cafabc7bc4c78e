#pragma once
// Platform wrapper of one frame's recognition result; owns its copy. Getters hand out new
// wrappers and collections on every call.
#include "engine/trellid/values/RecognitionResult.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class TrellidImageField;
class TrellidMatchResult;
class TrellidSegmentationResult;
class TrellidStringField;

class TrellidRecognitionResult {
public:
    TrellidRecognitionResult() = default;  // empty, not terminal
    explicit TrellidRecognitionResult(const nq::trellid::RecognitionResult& result) : result_(result) {}

    nq::trellid::RecognitionResult& getUnwrapped() { return result_; }
    const nq::trellid::RecognitionResult& getUnwrapped() const { return result_; }

    std::string getDocumentType() const { return result_.GetDocumentType(); }

    std::vector<std::string> getStringFieldNames() const { return result_.GetStringFieldNames(); }
    bool hasStringFieldWithName(const std::string& name) const { return result_.HasStringField(name); }
    // std::invalid_argument for an unknown name.
    TrellidStringField getStringFieldWithName(const std::string& name) const;
    std::map<std::string, TrellidStringField> getStringFields() const;
    // Adds or replaces the entry `name`; the field keeps its own name.
    void setStringField(const TrellidStringField& field, const std::string& name);

    std::vector<std::string> getImageFieldNames() const { return result_.GetImageFieldNames(); }
    bool hasImageFieldWithName(const std::string& name) const { return result_.HasImageField(name); }
    TrellidImageField getImageFieldWithName(const std::string& name) const;
    std::map<std::string, TrellidImageField> getImageFields() const;
    void setImageField(const TrellidImageField& field, const std::string& name);

    std::vector<TrellidMatchResult> getMatchResults() const;
    // Index 0..count inserts (count appends); erase takes 0..count-1. Else std::out_of_range.
    void insertMatchResultAtIndex(const TrellidMatchResult& match, std::uint64_t index);
    void eraseMatchResultAtIndex(std::uint64_t index);

    std::vector<TrellidSegmentationResult> getSegmentationResults() const;
    void insertSegmentationResult(const TrellidSegmentationResult& result, std::uint64_t index);
    void eraseSegmentationResultAtIndex(std::uint64_t index);

    bool isTerminal() const { return result_.IsTerminal(); }
    void setIsTerminal(bool terminal) { result_.SetIsTerminal(terminal); }

private:
    nq::trellid::RecognitionResult result_;
};
