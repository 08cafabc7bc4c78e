#pragma once
// Reads HTML into an attributed string. Every resource the document asks for (images, style
// sheets) is refused: server HTML must never make the reader open files or URLs.
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/text/AttributedString.h"

namespace ui {

struct HtmlReadResult {
    AttributedString text;
    std::vector<std::string> refusedResources;  // the addresses the document asked for
};

// Main thread only (the document machinery is not thread-safe). Empty when `html` is empty.
// `linkColor` colours the links that the markup gives no colour of their own (else the reader's
// default blue).
std::optional<HtmlReadResult> readHtml(const std::string& html, const Font& baseFont = Font::system(17),
                                       const std::optional<Color>& linkColor = std::nullopt);

}  // namespace ui
