#pragma once
// Text with attributes over byte ranges of its UTF-8 characters: font, colours, link, underline
// and paragraph settings.
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/Color.h"
#include "platform/ui/Font.h"
#include "platform/ui/GraphicsContext.h"

namespace ui {

// A range of UTF-8 bytes; always on character boundaries.
struct TextRange {
    size_t location = 0;
    size_t length = 0;
    size_t end() const { return location + length; }
    bool contains(size_t i) const { return i >= location && i < end(); }
    friend bool operator==(const TextRange&, const TextRange&) = default;
};

struct TextAttributes {
    std::optional<Font> font;
    std::optional<Color> foregroundColor;
    std::optional<Color> backgroundColor;
    std::optional<std::string> link;
    bool underline = false;
    std::optional<TextAlignment> alignment;  // per paragraph; the first run of a paragraph wins
    // Fills unset fields from `other`.
    TextAttributes mergedOver(const TextAttributes& base) const;
};

class AttributedString {
public:
    struct Run {
        TextRange range;
        TextAttributes attributes;
    };

    AttributedString() = default;
    explicit AttributedString(std::string text, TextAttributes attributes = {});

    const std::string& text() const { return text_; }
    size_t length() const { return text_.size(); }
    bool empty() const { return text_.empty(); }
    // Runs cover the whole text, in order, without gaps.
    const std::vector<Run>& runs() const { return runs_; }

    void append(const AttributedString& other);
    void append(const std::string& text, const TextAttributes& attributes = {});
    // Sets the given fields over a range (clamped to the text).
    void addAttributes(TextRange range, const TextAttributes& attributes);
    // The attributes at a byte offset.
    TextAttributes attributesAt(size_t index) const;
    // Every link with its range, in text order.
    std::vector<std::pair<TextRange, std::string>> links() const;

private:
    void split(size_t at);
    void coalesce();
    std::string text_;
    std::vector<Run> runs_;
};

}  // namespace ui
