/*
 * Edits styled text by cutting and joining runs. Setting attributes cuts the runs at both ends of
 * the range, merges the new fields into the runs between and joins equal neighbours again.
 * Appending shifts the added runs by the old length and joins only at the seam. Lookups and the
 * list of links walk the runs from the start.
 */
#include "platform/ui/text/AttributedString.h"

#include <algorithm>

namespace ui {
namespace {
// Compares every field of TextAttributes. A field added there must be added here too, or runs that
// differ only in it are merged and one value is lost.
bool sameAttributes(const TextAttributes& a, const TextAttributes& b) {
    return a.font == b.font && a.foregroundColor == b.foregroundColor && a.backgroundColor == b.backgroundColor &&
           a.link == b.link && a.underline == b.underline && a.alignment == b.alignment;
}
}  // namespace

TextAttributes TextAttributes::mergedOver(const TextAttributes& base) const {
    TextAttributes out = base;
    if (font) out.font = font;
    if (foregroundColor) out.foregroundColor = foregroundColor;
    if (backgroundColor) out.backgroundColor = backgroundColor;
    if (link) out.link = link;
    // A plain bool has no unset state, so merging can turn underlining on but never off.
    if (underline) out.underline = true;
    if (alignment) out.alignment = alignment;
    return out;
}

AttributedString::AttributedString(std::string text, TextAttributes attributes) : text_(std::move(text)) {
    // Empty text gets no run, so its attributes are dropped and no run of length zero arises.
    if (!text_.empty()) runs_.push_back({{0, text_.size()}, std::move(attributes)});
}

void AttributedString::append(const AttributedString& other) {
    // Both run lists are coalesced already: only the runs meeting at the seam may merge, so an
    // append costs the appended runs, not the whole string (a message built of many pieces).
    const size_t base = text_.size();
    text_ += other.text_;
    for (Run r : other.runs_) {
        if (r.range.length == 0) continue;
        r.range.location += base;
        if (!runs_.empty() && runs_.back().range.end() == r.range.location &&
            sameAttributes(runs_.back().attributes, r.attributes))
            runs_.back().range.length += r.range.length;
        else
            runs_.push_back(std::move(r));
    }
}

void AttributedString::append(const std::string& text, const TextAttributes& attributes) {
    append(AttributedString(text, attributes));
}

// Cuts the run that has `at` strictly inside: 0 to 10 cut at 4 becomes 0 to 4 and 4 to 10. On a
// boundary or past the text nothing changes.
void AttributedString::split(size_t at) {
    for (size_t i = 0; i < runs_.size(); ++i) {
        Run& r = runs_[i];
        if (at > r.range.location && at < r.range.end()) {
            Run tail = r;
            tail.range = {at, r.range.end() - at};
            r.range.length = at - r.range.location;
            // The insertion can move the runs in memory and leave `r` dangling, so the function
            // returns right after it.
            runs_.insert(runs_.begin() + static_cast<std::ptrdiff_t>(i) + 1, tail);
            return;
        }
    }
}

void AttributedString::coalesce() {
    std::vector<Run> out;
    for (auto& r : runs_) {
        if (r.range.length == 0) continue;
        if (!out.empty() && sameAttributes(out.back().attributes, r.attributes))
            out.back().range.length += r.range.length;
        else
            out.push_back(r);
    }
    runs_ = std::move(out);
}

void AttributedString::addAttributes(TextRange range, const TextAttributes& attributes) {
    const size_t start = std::min(range.location, text_.size());
    const size_t end = std::min(range.end(), text_.size());
    if (start >= end) return;
    split(start);
    split(end);
    // After the two cuts each run lies wholly inside or wholly outside the range, so no run is
    // changed in part.
    for (auto& r : runs_)
        if (r.range.location >= start && r.range.end() <= end) r.attributes = attributes.mergedOver(r.attributes);
    coalesce();
}

// An index at or past the end is in no run and gives default attributes.
TextAttributes AttributedString::attributesAt(size_t index) const {
    for (const auto& r : runs_)
        if (r.range.contains(index)) return r.attributes;
    return {};
}

std::vector<std::pair<TextRange, std::string>> AttributedString::links() const {
    std::vector<std::pair<TextRange, std::string>> out;
    // A link whose style changes midway spans several runs and is listed once for each.
    for (const auto& r : runs_)
        if (r.attributes.link) out.emplace_back(r.range, *r.attributes.link);
    return out;
}

}  // namespace ui
