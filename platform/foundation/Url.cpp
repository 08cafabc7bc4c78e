/*
 * Splits URL text into parts, rebuilds text from them and resolves references against a base.
 * Parts are kept as written, still percent-encoded, apart from the lowercased scheme and host;
 * queryItems() decodes. Flags record whether an authority, query or fragment was present, so that
 * string() can tell an empty part from an absent one. The functions that change a URL work on a
 * copy and leave the original alone.
 */
#include "platform/foundation/Url.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace foundation {
namespace {

// Takes an unsigned char because std::isalnum is undefined for negative values, which a plain char
// can hold.
bool isUnreserved(unsigned char c) { return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~'; }

// Characters allowed anywhere in a URL as written (RFC 3986 reserved + unreserved + '%').
bool isUrlChar(unsigned char c) {
    if (isUnreserved(c)) return true;
    static constexpr std::string_view kAllowed = ":/?#[]@!$&'()*+,;=%";
    return kAllowed.find(static_cast<char>(c)) != std::string_view::npos;
}

std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// RFC 3986 5.2.4.
std::string removeDotSegments(std::string_view input) {
    // Moves segments from in to out until in is empty. For "/a/b/../c", out grows to "/a/b", the
    // ".." cuts it back to "/a", and "/c" makes it "/a/c".
    std::string in(input), out;
    while (!in.empty()) {
        if (in.starts_with("../"))
            in.erase(0, 3);
        else if (in.starts_with("./"))
            in.erase(0, 2);
        else if (in.starts_with("/./"))
            in.erase(0, 2);
        else if (in == "/.")
            in = "/";
        else if (in.starts_with("/../") || in == "/..") {
            in = in.size() == 3 ? "/" : in.substr(3);
            // Drops the last segment together with its slash. With out already empty nothing is
            // removed, so "/../x" gives "/x" and never climbs above the root.
            const auto slash = out.rfind('/');
            out.erase(slash == std::string::npos ? 0 : slash);
        } else if (in == "." || in == "..")
            in.clear();
        else {
            // Searches from 1 so that the leading slash moves along with its segment.
            const auto next = in.find('/', 1);
            const auto len = next == std::string::npos ? in.size() : next;
            out += in.substr(0, len);
            in.erase(0, len);
        }
    }
    return out;
}

}  // namespace

std::optional<Url> Url::parse(std::string_view text) {
    // Spaces and control characters are refused rather than encoded, so callers encode first.
    if (text.empty() ||
        !std::all_of(text.begin(), text.end(), [](char c) { return isUrlChar(static_cast<unsigned char>(c)); }))
        return std::nullopt;
    const auto colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(text[0])))
        return std::nullopt;
    const auto scheme = text.substr(0, colon);
    // Also turns away relative references with a colon further on: in "a/b:c" the slash cannot
    // belong to a scheme. resolving() relies on this.
    if (!std::all_of(scheme.begin(), scheme.end(),
                     [](unsigned char c) { return std::isalnum(c) || c == '+' || c == '-' || c == '.'; }))
        return std::nullopt;
    Url url;
    url.scheme_ = lower(scheme);
    std::string_view rest = text.substr(colon + 1);

    if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
        url.fragment_ = rest.substr(hash + 1);
        url.hasFragment_ = true;
        rest = rest.substr(0, hash);
    }
    if (const auto q = rest.find('?'); q != std::string_view::npos) {
        url.query_ = rest.substr(q + 1);
        url.hasQuery_ = true;
        rest = rest.substr(0, q);
    }
    if (rest.starts_with("//")) {
        url.hasAuthority_ = true;
        rest.remove_prefix(2);
        const auto slash = rest.find('/');
        std::string_view authority = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
        // The last "@" ends the user information, so an earlier one stays inside it.
        if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
            const auto userInfo = authority.substr(0, at);
            const auto sep = userInfo.find(':');
            url.user_ = userInfo.substr(0, sep);
            if (sep != std::string_view::npos) url.password_ = userInfo.substr(sep + 1);
            authority = authority.substr(at + 1);
        }
        std::string_view portText;
        // An IPv6 address holds colons itself, so its brackets mark where the host ends. host_
        // keeps the address without them, and hostAndPort() puts them back.
        if (authority.starts_with('[')) {
            const auto close = authority.find(']');
            if (close == std::string_view::npos) return std::nullopt;
            url.host_ = lower(authority.substr(1, close - 1));
            const auto after = authority.substr(close + 1);
            if (!after.empty()) {
                if (after[0] != ':') return std::nullopt;
                portText = after.substr(1);
            }
        } else {
            // Without a colon pc is npos and substr() takes the whole authority. "h:" leaves
            // portText empty, which counts as no port.
            const auto pc = authority.rfind(':');
            url.host_ = lower(authority.substr(0, pc));
            if (pc != std::string_view::npos) portText = authority.substr(pc + 1);
        }
        if (url.host_.empty() && url.scheme_ != "file") return std::nullopt;
        if (url.host_.find_first_of("[]") != std::string::npos) return std::nullopt;
        if (!portText.empty()) {
            int port = 0;
            // from_chars stops at the first character that is no digit, so the end must be
            // compared: "80a" would otherwise pass as 80. It accepts a minus sign, hence the check
            // for negatives.
            const auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
            if (ec != std::errc{} || end != portText.data() + portText.size() || port < 0 || port > 65535)
                return std::nullopt;
            url.port_ = port;
        }
    }
    url.path_ = rest;
    return url;
}

Url Url::make(std::string scheme, std::string host, std::optional<int> port, std::string path, std::string query) {
    Url url;
    url.scheme_ = lower(scheme);
    url.host_ = lower(host);
    url.port_ = port;
    url.hasAuthority_ = true;
    // Path and query are stored as given, so they must be percent-encoded already. The added slash
    // keeps a path like "a" from running into the host.
    url.path_ = path.empty() || path[0] == '/' ? std::move(path) : "/" + path;
    url.hasQuery_ = !query.empty();
    url.query_ = std::move(query);
    return url;
}

Url Url::fileUrl(std::string_view path) {
    Url url;
    url.scheme_ = "file";
    url.hasAuthority_ = true;
    url.path_ = percentEncode(path, "/");
    return url;
}

std::optional<Url> Url::resolving(std::string_view reference) const {
    // A reference with its own scheme takes nothing from the base.
    if (auto absolute = parse(reference)) {
        absolute->path_ = removeDotSegments(absolute->path_);
        return absolute;
    }
    std::string ref(reference);
    std::string frag, query;
    bool hasFrag = false, hasQuery = false;
    if (const auto h = ref.find('#'); h != std::string::npos) {
        frag = ref.substr(h + 1);
        hasFrag = true;
        ref.erase(h);
    }
    if (const auto q = ref.find('?'); q != std::string::npos) {
        query = ref.substr(q + 1);
        hasQuery = true;
        ref.erase(q);
    }
    // "//host/x" takes only the scheme from the base. The full reference is passed on, as ref has
    // lost its query and fragment by now.
    if (ref.starts_with("//")) return parse(scheme_ + ":" + std::string(reference));

    Url out = *this;
    // The base's fragment is never inherited, even for an empty reference.
    out.hasFragment_ = hasFrag;
    out.fragment_ = frag;
    // Without a path, the base's path stays, and its query too unless the reference brings one. On
    // "/a/b?x=1", "#f" keeps "x=1" while "?y=2" replaces it.
    if (ref.empty()) {
        if (hasQuery) {
            out.query_ = query;
            out.hasQuery_ = true;
        }
    } else {
        out.query_ = query;
        out.hasQuery_ = hasQuery;
        if (ref[0] == '/')
            out.path_ = removeDotSegments(ref);
        else {
            // Replaces everything after the base path's last slash: "c" on "/a/b" gives "/a/c",
            // and on "/a/b/" gives "/a/b/c". An empty base path with a host counts as "/".
            std::string merged;
            if (hasAuthority_ && path_.empty())
                merged = "/" + ref;
            else {
                const auto slash = path_.rfind('/');
                merged = (slash == std::string::npos ? std::string{} : path_.substr(0, slash + 1)) + ref;
            }
            out.path_ = removeDotSegments(merged);
        }
    }
    // Parsing the result again applies the character check to the reference, so one with a space
    // gives none.
    return parse(out.string());
}

Url Url::appendingPathComponent(std::string_view segment) const {
    Url out = *this;
    // Adds a slash only when needed: "b" after "/a" or "/a/" gives "/a/b". Query and fragment
    // carry over.
    if (out.path_.empty() || out.path_.back() != '/') out.path_ += '/';
    out.path_ += percentEncode(segment);
    return out;
}

Url Url::withQuery(std::string query) const {
    Url out = *this;
    // An empty query removes the "?" as well, so an empty item list clears the query.
    out.hasQuery_ = !query.empty();
    out.query_ = std::move(query);
    return out;
}

Url Url::withQueryItems(const std::vector<QueryItem>& items) const {
    std::string q;
    for (const auto& [name, value] : items) {
        if (!q.empty()) q += '&';
        q += percentEncode(name) + "=" + percentEncode(value);
    }
    return withQuery(std::move(q));
}

std::optional<int> Url::effectivePort() const {
    // A port given in the URL wins over the scheme's default.
    if (port_) return port_;
    if (scheme_ == "http" || scheme_ == "ws") return 80;
    if (scheme_ == "https" || scheme_ == "wss") return 443;
    return std::nullopt;
}

std::vector<Url::QueryItem> Url::queryItems() const {
    std::vector<QueryItem> items;
    if (!hasQuery_) return items;
    std::string_view q = query_;
    while (true) {
        const auto amp = q.find('&');
        const auto part = q.substr(0, amp);
        // Empty parts are skipped: "a=1&&b" gives "a" with "1" and "b" with an empty value. Only
        // the first "=" splits, so "k=a=b" has the value "a=b".
        if (!part.empty()) {
            const auto eq = part.find('=');
            std::string name(part.substr(0, eq)),
                value(eq == std::string_view::npos ? std::string_view{} : part.substr(eq + 1));
            // Must run before decoding. Otherwise a plus sign sent as "%2B" would be decoded first
            // and then turned into a space.
            std::replace(name.begin(), name.end(), '+', ' ');
            std::replace(value.begin(), value.end(), '+', ' ');
            items.emplace_back(percentDecode(name), percentDecode(value));
        }
        if (amp == std::string_view::npos) break;
        q.remove_prefix(amp + 1);
    }
    return items;
}

std::string Url::hostAndPort() const {
    // Appended piece by piece: GCC 12 warns (-Wrestrict) about its own "[" + host + "]" in std::string.
    std::string h;
    const bool literal = host_.find(':') != std::string::npos;  // an IPv6 address
    if (literal) h += '[';
    h += host_;
    if (literal) h += ']';
    // Writes the port whenever one is stored, even the scheme's default, but adds none by itself.
    if (port_) h.append(":").append(std::to_string(*port_));
    return h;
}

std::string Url::requestTarget() const {
    // A request line needs a path, so an empty one becomes "/". The fragment is left out, as HTTP
    // does not send it.
    std::string t = path_.empty() ? "/" : path_;
    if (hasQuery_) t += "?" + query_;
    return t;
}

std::string Url::string() const {
    // No scheme means a default-made Url, since parse() refuses text without one.
    if (scheme_.empty()) return {};
    std::string s = scheme_ + ":";
    if (hasAuthority_) {
        s += "//";
        if (!user_.empty() || !password_.empty()) s += user_ + (password_.empty() ? "" : ":" + password_) + "@";
        s += hostAndPort();
    }
    s += path_;
    if (hasQuery_) s += "?" + query_;
    if (hasFragment_) s += "#" + fragment_;
    return s;
}

std::string Url::percentEncode(std::string_view text, std::string_view keep) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        // Unsigned, so that bytes above 127 give table indexes from 0 to 15. A space (0x20)
        // becomes "%20", and each byte of a UTF-8 character is encoded by itself.
        const auto c = static_cast<unsigned char>(ch);
        if (isUnreserved(c) || keep.find(ch) != std::string_view::npos)
            out += ch;
        else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::string Url::percentDecode(std::string_view text) {
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%') {
            // The bounds are tested before reading, so a "%" near the end counts as incomplete and
            // is copied as it stands: "100%" stays "100%".
            const int hi = i + 1 < text.size() ? hex(text[i + 1]) : -1;
            const int lo = i + 2 < text.size() ? hex(text[i + 2]) : -1;
            if (hi >= 0 && lo >= 0) {
                // "%41" gives 4 * 16 + 1 = 65, the letter "A". The two digits are skipped here and
                // the "%" by the loop.
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

}  // namespace foundation
