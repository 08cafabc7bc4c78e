#pragma once
// The HTTP answer of a data task: final status, header fields as received and the address asked.
#include "platform/foundation/Url.h"
#include "platform/net/URLRequest.h"

#include <optional>
#include <string>

namespace net {

struct HTTPURLResponse {
    foundation::Url url;
    int statusCode = 0;
    HeaderFields headers;

    std::optional<std::string> valueForHTTPHeaderField(std::string_view name) const;
    // "<HTTPURLResponse url status { headers }>" with secrets censored.
    std::string description() const;
};

}  // namespace net
