#pragma once
// Reads HTML into an attributed string. Every resource the document asks for (images, style
// sheets) is refused: server HTML must never make the reader open files or URLs.
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/text/AttributedString.h"
#include "platform/ui/text/MarkupScan.h"

namespace ui {

struct HtmlReadResult {
    AttributedString text;
    std::vector<std::string> refusedResources;  // the addresses the document asked for
    bool asPlainText = false;                   // the markup was beyond kHtmlReadLimits
};

// The reader's time grows with the square of the nesting and of the number of pieces: markup
// beyond these limits is not given to it, and comes back as its plain text (see markupText).
inline constexpr MarkupLimits kHtmlReadLimits{.maxDepth = 32, .maxElements = 2000, .maxLinks = 200};

// Main thread only (the document machinery is not thread-safe). Empty when `html` is empty.
// `linkColor` colours the links that the markup gives no colour of their own (else the reader's
// default blue).
std::optional<HtmlReadResult> readHtml(const std::string& html, const Font& baseFont = Font::system(17),
                                       const std::optional<Color>& linkColor = std::nullopt);

}  // namespace ui
