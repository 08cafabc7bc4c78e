/*
 * Holds a request's headers as an ordered list whose names match without regard to case, and
 * prints them with secret values hidden. Setting and adding both search for an existing name
 * first, so a name is stored once. description() goes through censoredHeaderDump(), which makes it
 * the form to use in logs.
 */
#include "platform/net/URLRequest.h"

#include <algorithm>
#include <cctype>

namespace net {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    // Sizes are compared first because std::equal would read past a shorter `b`. The casts are
    // needed since tolower() is undefined for negative char values.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

bool isSecretHeader(std::string_view name) {
    return equalsIgnoringCase(name, "Authorization") || equalsIgnoringCase(name, "X-AUTH-TOKEN");
}

bool containsHeaderBreak(std::string_view text) {
    // The explicit length 3 keeps the NUL in the search set; a plain literal would end before it.
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

std::string censoredHeaderDump(const HeaderFields& headers) {
    std::string out = "{";
    bool first = true;
    for (const auto& [name, value] : headers) {
        out += first ? " " : ", ";
        first = false;
        out += name;
        out += ": ";
        out += isSecretHeader(name) ? std::string("censored") : value;
    }
    out += first ? "}" : " }";
    return out;
}

URLRequest::URLRequest(foundation::Url url, double timeoutInterval) : url_(std::move(url)), timeout_(timeoutInterval) {}

std::optional<std::string> URLRequest::valueForHTTPHeaderField(std::string_view name) const {
    for (const auto& [key, value] : headers_)
        if (equalsIgnoringCase(key, name)) return value;
    return std::nullopt;
}

void URLRequest::setValue(std::string value, std::string_view name) {
    for (auto& [key, v] : headers_)
        if (equalsIgnoringCase(key, name)) {
            // The stored spelling and position of the name are kept; just the value changes.
            v = std::move(value);
            return;
        }
    headers_.emplace_back(std::string(name), std::move(value));
}

void URLRequest::addValue(std::string value, std::string_view name) {
    for (auto& [key, v] : headers_)
        if (equalsIgnoringCase(key, name)) {
            // Adding "b" to a field that holds "a" gives "a, b".
            v += ", ";
            v += value;
            return;
        }
    headers_.emplace_back(std::string(name), std::move(value));
}

void URLRequest::removeHTTPHeaderField(std::string_view name) {
    std::erase_if(headers_, [&](const auto& h) { return equalsIgnoringCase(h.first, name); });
}

std::string URLRequest::description() const {
    return method_ + " " + url_.string() + " " + censoredHeaderDump(headers_);
}

}  // namespace net
