/*
 * Converts between the engine's recognition result and the platform wrappers. Reads wrap each
 * engine value anew, so edits to a returned collection do not reach the result until a setter
 * writes them back. Field setters assign into the engine's maps by name, while the match and
 * segmentation lists are copied, edited and set again as a whole. The header only forward-declares
 * the wrapper types, so the bodies that need them complete stand here.
 */
#include "plugins/documenttracker/Implementation/TrellidRecognitionResult.h"

#include "plugins/documenttracker/Implementation/TrellidImageField.h"
#include "plugins/documenttracker/Implementation/TrellidMatchResult.h"
#include "plugins/documenttracker/Implementation/TrellidSegmentationResult.h"
#include "plugins/documenttracker/Implementation/TrellidStringField.h"

#include <stdexcept>

namespace {

template <class T>
void insertAt(std::vector<T>& list, const T& value, std::uint64_t index) {
    // Checked before the iterator is formed, since one beyond end() is undefined. In a list of
    // three, index 3 appends and 4 throws.
    if (index > list.size())
        throw std::out_of_range("TrellidRecognitionResult: insert index " + std::to_string(index) + " beyond " +
                                std::to_string(list.size()));
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(index), value);
}

template <class T>
void eraseAt(std::vector<T>& list, std::uint64_t index) {
    // Unlike insertion, an index equal to the size is refused too, so an empty list throws for
    // every index.
    if (index >= list.size())
        throw std::out_of_range("TrellidRecognitionResult: erase index " + std::to_string(index) + " of " +
                                std::to_string(list.size()));
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(index));
}

// Keys come from the map entry, not from the field's own name, which may differ after
// setStringField. The caller names Wrapper; Map is deduced.
template <class Wrapper, class Map>
std::map<std::string, Wrapper> wrapped(const Map& fields) {
    std::map<std::string, Wrapper> out;
    for (const auto& [name, field] : fields) out.emplace(name, Wrapper(field));
    return out;
}

}  // namespace

TrellidStringField TrellidRecognitionResult::getStringFieldWithName(const std::string& name) const {
    return TrellidStringField(result_.GetStringField(name));
}

std::map<std::string, TrellidStringField> TrellidRecognitionResult::getStringFields() const {
    return wrapped<TrellidStringField>(result_.GetStringFields());
}

void TrellidRecognitionResult::setStringField(const TrellidStringField& field, const std::string& name) {
    result_.GetStringFields()[name] = field.getUnwrapped();
}

TrellidImageField TrellidRecognitionResult::getImageFieldWithName(const std::string& name) const {
    return TrellidImageField(result_.GetImageField(name));
}

std::map<std::string, TrellidImageField> TrellidRecognitionResult::getImageFields() const {
    return wrapped<TrellidImageField>(result_.GetImageFields());
}

void TrellidRecognitionResult::setImageField(const TrellidImageField& field, const std::string& name) {
    result_.GetImageFields()[name] = field.getUnwrapped();
}

// Order is kept, so positions in this list are the indices that insertMatchResultAtIndex and
// eraseMatchResultAtIndex take.
std::vector<TrellidMatchResult> TrellidRecognitionResult::getMatchResults() const {
    std::vector<TrellidMatchResult> out;
    for (const auto& match : result_.GetMatchResults()) out.emplace_back(match);
    return out;
}

void TrellidRecognitionResult::insertMatchResultAtIndex(const TrellidMatchResult& match, std::uint64_t index) {
    auto list = result_.GetMatchResults();
    // A bad index throws here, while only the copy is being edited, so the stored list stays
    // unchanged.
    insertAt(list, match.getUnwrapped(), index);
    result_.SetMatchResults(list);
}

void TrellidRecognitionResult::eraseMatchResultAtIndex(std::uint64_t index) {
    auto list = result_.GetMatchResults();
    eraseAt(list, index);
    result_.SetMatchResults(list);
}

std::vector<TrellidSegmentationResult> TrellidRecognitionResult::getSegmentationResults() const {
    std::vector<TrellidSegmentationResult> out;
    for (const auto& result : result_.GetSegmentationResults()) out.emplace_back(result);
    return out;
}

void TrellidRecognitionResult::insertSegmentationResult(const TrellidSegmentationResult& result, std::uint64_t index) {
    auto list = result_.GetSegmentationResults();
    insertAt(list, result.getUnwrapped(), index);
    result_.SetSegmentationResults(list);
}

void TrellidRecognitionResult::eraseSegmentationResultAtIndex(std::uint64_t index) {
    auto list = result_.GetSegmentationResults();
    // Throws before the list is set again, so a refused index changes nothing.
    eraseAt(list, index);
    result_.SetSegmentationResults(list);
}
