#pragma once
// A small web site on the reference service for the web page screen: a page with a title,
// headings, paragraphs, a list, a picture and a link to a second page.
//   GET "pages/welcome"      the first page (HTML)
//   GET "pages/next"         the page its link leads to (HTML)
//   GET "pages/picture.png"  the picture (PNG, 160 x 90)
namespace refservice {

class ReferenceService;

void serveTestPages(ReferenceService& service);

}  // namespace refservice
