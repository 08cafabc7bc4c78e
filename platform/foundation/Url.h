#pragma once
// An absolute URL split into its parts: scheme://[user[:password]@]host[:port]path[?query][#fragment].
// Parts are kept as written (percent-encoded); helpers encode and decode.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace foundation {

class Url {
public:
    using QueryItem = std::pair<std::string, std::string>;  // decoded name and value

    Url() = default;

    // Parses an absolute URL. Answers none for text without a scheme, with characters outside
    // the URL alphabet (spaces, control characters), an empty host after "//", or a bad port.
    static std::optional<Url> parse(std::string_view text);
    // Builds from parts; `path` and `query` must already be encoded (see percentEncode).
    static Url make(std::string scheme, std::string host, std::optional<int> port = std::nullopt,
                    std::string path = "/", std::string query = {});
    // A file URL for an absolute file-system path.
    static Url fileUrl(std::string_view path);

    // `reference` resolved against this URL as its base (RFC 3986 section 5): "config/ui"
    // against "https://h/api/" gives "https://h/api/config/ui". None when the result fails to parse.
    std::optional<Url> resolving(std::string_view reference) const;
    // Appends one path segment (encoded here), adding a "/" between when needed.
    Url appendingPathComponent(std::string_view segment) const;
    Url withQuery(std::string query) const;
    Url withQueryItems(const std::vector<QueryItem>& items) const;

    const std::string& scheme() const { return scheme_; }  // lower case
    const std::string& user() const { return user_; }
    const std::string& password() const { return password_; }
    const std::string& host() const { return host_; }  // lower case; IPv6 without brackets
    std::optional<int> port() const { return port_; }
    // The port, or the scheme's default (80 http/ws, 443 https/wss), or none.
    std::optional<int> effectivePort() const;
    const std::string& path() const { return path_; }    // encoded; "" when absent
    const std::string& query() const { return query_; }  // encoded, without '?'
    const std::string& fragment() const { return fragment_; }
    bool hasQuery() const { return hasQuery_; }
    std::vector<QueryItem> queryItems() const;
    // "host" or "host:port" (IPv6 in brackets), as sent in a Host header.
    std::string hostAndPort() const;
    // The path and query as sent in a request line ("/" when the path is empty).
    std::string requestTarget() const;
    // For file URLs: the decoded path.
    std::string filePath() const { return percentDecode(path_); }
    bool isFileUrl() const { return scheme_ == "file"; }

    std::string string() const;
    bool empty() const { return scheme_.empty(); }

    // Percent-encodes every byte outside the unreserved set and `keep`.
    static std::string percentEncode(std::string_view text, std::string_view keep = {});
    static std::string percentDecode(std::string_view text);

    friend bool operator==(const Url& a, const Url& b) { return a.string() == b.string(); }

private:
    std::string scheme_, user_, password_, host_;
    std::optional<int> port_;
    std::string path_, query_, fragment_;
    bool hasAuthority_ = false;
    bool hasQuery_ = false;
    bool hasFragment_ = false;
};

}  // namespace foundation
