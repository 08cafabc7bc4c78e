#pragma once
// A request of the URL session: address, method, ordered header fields, body, time-out and
// cache policy. Header names compare case-insensitively; adding a value to a present field
// joins it with ", " as HTTP allows for repeated fields.
#include "platform/foundation/Url.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace net {

using HeaderFields = std::vector<std::pair<std::string, std::string>>;

enum class CachePolicy {
    UseProtocolCachePolicy,
    // There is no local cache in this session; the policy is kept so callers state their intent.
    ReloadIgnoringLocalCacheData,
};

class URLRequest {
public:
    URLRequest() = default;
    explicit URLRequest(foundation::Url url, double timeoutInterval = 60.0);

    const foundation::Url& url() const { return url_; }
    void setURL(foundation::Url url) { url_ = std::move(url); }
    const std::string& httpMethod() const { return method_; }
    void setHTTPMethod(std::string method) { method_ = std::move(method); }
    const std::string& httpBody() const { return body_; }
    void setHTTPBody(std::string body) { body_ = std::move(body); }
    // Seconds a transfer may stay idle (connecting, or no byte moving) before it fails as timed out.
    double timeoutInterval() const { return timeout_; }
    void setTimeoutInterval(double seconds) { timeout_ = seconds; }
    CachePolicy cachePolicy() const { return cachePolicy_; }
    void setCachePolicy(CachePolicy policy) { cachePolicy_ = policy; }

    const HeaderFields& allHTTPHeaderFields() const { return headers_; }
    std::optional<std::string> valueForHTTPHeaderField(std::string_view name) const;
    // Replaces the field (adds it when absent).
    void setValue(std::string value, std::string_view name);
    // Appends to the field: "old, new" when present, else adds it.
    void addValue(std::string value, std::string_view name);
    void removeHTTPHeaderField(std::string_view name);

    // "METHOD url { Name: value, ... }" with secrets censored: safe for console lines.
    std::string description() const;

private:
    foundation::Url url_;
    std::string method_ = "GET";
    std::string body_;
    double timeout_ = 60.0;
    CachePolicy cachePolicy_ = CachePolicy::UseProtocolCachePolicy;
    HeaderFields headers_;
};

// Whether a header's value is a secret that never reaches a console line ("Authorization", "X-AUTH-TOKEN").
bool isSecretHeader(std::string_view name);
// "{ Name: value, ... }" in order, the values of secret headers written as "censored".
std::string censoredHeaderDump(const HeaderFields& headers);
// True when the text holds CR, LF or NUL, which would let a value start a new header line.
bool containsHeaderBreak(std::string_view text);
bool equalsIgnoringCase(std::string_view a, std::string_view b);

}  // namespace net
