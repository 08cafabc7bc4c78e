#include "platform/ui/text/MarkupScan.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <vector>

namespace ui {
namespace {

char lowerChar(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

bool isOneOf(std::string_view name, std::initializer_list<std::string_view> names) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

bool isVoid(std::string_view name) {
    return isOneOf(name, {"area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "param", "source",
                          "track", "wbr"});
}

bool isRawText(std::string_view name) { return isOneOf(name, {"script", "style", "textarea", "title", "xmp"}); }

// A tag of the markup, found from a '<'.
struct Tag {
    enum class Kind { Text, Comment, Other, Start, End, Unfinished } kind = Kind::Text;
    std::string name;       // lower case
    std::size_t next = 0;   // where scanning goes on
    std::size_t close = 0;  // the '>' of a start or end tag
};

Tag tagAt(std::string_view html, std::size_t i) {
    Tag t;
    if (html.compare(i, 4, "<!--") == 0) {
        const auto end = html.find("-->", i + 4);
        t.kind = end == std::string_view::npos ? Tag::Kind::Unfinished : Tag::Kind::Comment;
        t.next = end == std::string_view::npos ? html.size() : end + 3;
        return t;
    }
    const char next = i + 1 < html.size() ? html[i + 1] : '\0';
    if (next == '!' || next == '?') {  // a doctype or processing instruction
        const auto end = html.find('>', i);
        t.kind = Tag::Kind::Other;
        t.next = end == std::string_view::npos ? html.size() : end + 1;
        return t;
    }
    const bool closing = next == '/';
    std::size_t n = i + (closing ? 2 : 1);
    if (n >= html.size() || !std::isalpha(static_cast<unsigned char>(html[n]))) {
        t.next = i + 1;  // a lone '<' is text
        return t;
    }
    while (n < html.size() && (std::isalnum(static_cast<unsigned char>(html[n])) || html[n] == '-'))
        t.name.push_back(lowerChar(html[n++]));
    // The tag's end: the first '>' outside a quoted attribute value.
    char quote = 0;
    for (; n < html.size(); ++n) {
        const char c = html[n];
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            break;
        }
    }
    if (n >= html.size()) {
        t.kind = Tag::Kind::Unfinished;
        t.next = html.size();
        return t;
    }
    t.kind = closing ? Tag::Kind::End : Tag::Kind::Start;
    t.close = n;
    t.next = n + 1;
    return t;
}

// Where the text of a raw-text element (script, style) ends: at its end tag, or the markup's end.
std::size_t rawTextEnd(std::string_view html, std::size_t from, std::string_view name) {
    for (std::size_t at = html.find("</", from); at != std::string_view::npos; at = html.find("</", at + 2)) {
        std::size_t k = 0;
        while (k < name.size() && at + 2 + k < html.size() && lowerChar(html[at + 2 + k]) == name[k]) ++k;
        if (k == name.size()) return at;
    }
    return html.size();
}

bool isPhrasing(std::string_view name) {
    return isOneOf(name, {"a",   "b",    "i",   "em",  "strong", "span", "font", "u",    "s",     "small",
                          "big", "code", "sub", "sup", "abbr",   "cite", "q",    "mark", "label", "tt"});
}

bool isBlockClosingParagraph(std::string_view name) {
    return isOneOf(name, {"p",       "div",     "ul",     "ol",     "dl",         "table", "h1",    "h2",
                          "h3",      "h4",      "h5",     "h6",     "blockquote", "pre",   "form",  "hr",
                          "section", "article", "header", "footer", "nav",        "aside", "figure"});
}

// Whether an open element is implicitly closed by the start tag `name`: a list item by the next
// item, a cell by the next cell, a row by the next row, an option by the next option, and a
// paragraph by a block. Returns the open element's kind to close, or nothing.
bool closesOpen(std::string_view name, std::string_view open) {
    if (open == "p") return isBlockClosingParagraph(name) || name == "li" || name == "dt" || name == "dd";
    if (name == "li") return open == "li";
    if (name == "td" || name == "th") return open == "td" || open == "th";
    if (name == "tr") return open == "tr" || open == "td" || open == "th";
    if (name == "dt" || name == "dd") return open == "dt" || open == "dd";
    if (name == "option") return open == "option";
    return false;
}

}  // namespace

bool markupWithinLimits(std::string_view html, const MarkupLimits& limits) {
    std::vector<std::string> open;
    std::map<std::string, std::size_t, std::less<>> openByName;  // how many of each name are open
    std::size_t elements = 0;
    std::size_t links = 0;
    const auto pop = [&] {
        auto it = openByName.find(open.back());
        if (--it->second == 0) openByName.erase(it);
        open.pop_back();
    };
    for (std::size_t i = html.find('<'); i != std::string_view::npos && i < html.size(); i = html.find('<', i)) {
        const Tag t = tagAt(html, i);
        i = t.next;
        if (t.kind == Tag::Kind::Unfinished) break;
        if (t.kind == Tag::Kind::End) {
            // Closes the innermost open element of that name and all it holds; a stray one nothing.
            if (!openByName.count(t.name)) continue;
            while (open.back() != t.name) pop();
            pop();
            continue;
        }
        if (t.kind != Tag::Kind::Start) continue;
        if (++elements > limits.maxElements) return false;
        if (t.name == "a" && ++links > limits.maxLinks) return false;
        if (isVoid(t.name)) continue;
        // Closes an element it implies the end of, above which only text-level elements are open.
        for (std::size_t k = open.size(); k-- > 0;) {
            if (closesOpen(t.name, open[k])) {
                while (open.size() > k) pop();
                k = open.size();  // a row also ends the cell it closed first, then its own row
                if (k == 0) break;
                continue;
            }
            if (!isPhrasing(open[k])) break;
        }
        open.push_back(t.name);
        ++openByName[t.name];
        if (static_cast<int>(open.size()) > limits.maxDepth) return false;
        if (isRawText(t.name)) i = rawTextEnd(html, i, t.name);
    }
    return true;
}

std::string markupText(std::string_view html) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kReferences = {{
        {"&amp;", "&"},
        {"&lt;", "<"},
        {"&gt;", ">"},
        {"&quot;", "\""},
        {"&#39;", "'"},
        {"&apos;", "'"},
        {"&nbsp;", "\u00a0"},
    }};
    std::string out;
    out.reserve(html.size());
    const auto breakLine = [&] {
        if (!out.empty() && out.back() != '\n') out.push_back('\n');
    };
    for (std::size_t i = 0; i < html.size();) {
        if (html[i] == '&') {
            const auto ref = std::find_if(kReferences.begin(), kReferences.end(),
                                          [&](const auto& r) { return html.compare(i, r.first.size(), r.first) == 0; });
            if (ref != kReferences.end()) {
                out += ref->second;
                i += ref->first.size();
                continue;
            }
        }
        if (html[i] != '<') {
            const char c = html[i++];
            out.push_back(c == '\n' ? ' ' : c);
            continue;
        }
        const Tag t = tagAt(html, i);
        if (t.kind == Tag::Kind::Text) {
            out.push_back(html[i++]);
            continue;
        }
        i = t.next;
        if (t.kind == Tag::Kind::Start && isRawText(t.name)) {
            const auto end = rawTextEnd(html, i, t.name);
            if (t.name == "textarea" || t.name == "title") out.append(html.substr(i, end - i));
            i = end;
        } else if (t.name == "br" ||
                   (t.kind == Tag::Kind::End && isOneOf(t.name, {"p", "div", "li", "tr", "h1", "h2", "h3", "h4", "h5",
                                                                 "h6", "blockquote", "pre", "table"}))) {
            breakLine();
        }
    }
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

}  // namespace ui
