#include "platform/net/URLResponse.h"

namespace net {

std::optional<std::string> HTTPURLResponse::valueForHTTPHeaderField(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (equalsIgnoringCase(key, name)) return value;
    return std::nullopt;
}

std::string HTTPURLResponse::description() const {
    return "<HTTPURLResponse " + url.string() + " status " + std::to_string(statusCode) + " " + censoredHeaderDump(headers) + ">";
}

}  // namespace net
