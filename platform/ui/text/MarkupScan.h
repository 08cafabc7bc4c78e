#pragma once
// A quick, linear scan of HTML markup before an HTML reader is given it: the readers recurse once
// per level of nesting and some grow with the square of the depth or of the element count, so
// markup from outside is measured first.
#include <cstddef>
#include <string>
#include <string_view>

namespace ui {

struct MarkupLimits {
    int maxDepth = 0;
    std::size_t maxElements = 0;
    std::size_t maxLinks = 0;  // <a> elements
};

// Whether the markup stays within the limits. Elements are counted as an HTML parser builds them:
// an element whose end tag is left out stays open ("<div/>" opens a div too; only the void
// elements hold nothing), an end tag closes the innermost open element of its name and whatever
// it holds (a stray one closes nothing), and a list item, table cell or row, or option closes an
// open one of its kind, a block an open paragraph, when only text-level elements lie between them.
// Comments and the text of scripts and
// styles are not markup.
bool markupWithinLimits(std::string_view html, const MarkupLimits& limits);

// The markup's text: tags and comments removed, scripts and styles dropped, the common character
// references decoded, and line breaks where the markup breaks lines (<br>, the end of a block).
std::string markupText(std::string_view html);

}  // namespace ui
