#pragma once
// A small web site on the reference service for the web page screen: a page with a title,
// headings, paragraphs, a list, a picture and a link to a second page.
//   GET "pages/welcome"      the first page (HTML)
//   GET "pages/next"         the page its link leads to (HTML)
//   GET "pages/picture.png"  the picture (PNG, 160 x 90)
//   GET "pages/hostile/NAME" each of hostilePages() (HTML)
#include <string>
#include <vector>

namespace refservice {

class ReferenceService;

void serveTestPages(ReferenceService& service);

// Small pages that cost an HTML engine far more than their size: descendant selectors over deep
// nesting (matching tries every choice of ancestors), nested tables (each level lays its cells
// out more than once) and one large data: background on thousands of elements (a copy each).
struct HostilePage {
    std::string name;
    std::string html;
};
std::vector<HostilePage> hostilePages();

}  // namespace refservice
