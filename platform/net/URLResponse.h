#pragma once
// The HTTP answer of a data task: final status, header fields as received and the address asked.
#include "platform/foundation/Error.h"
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

// Code of kURLErrorDomain for an answer the client does not accept.
inline constexpr int kURLErrorBadServerResponse = -1011;

// Whether the status is of the successful class (200 to 299).
inline bool isSuccessStatus(int status) { return status >= 200 && status <= 299; }
// The client's error for an answer outside the successful class: code -1011 of kURLErrorDomain,
// described "Request failed: <reason> (<status>)", with the status under "HTTPStatus" and the
// address under "NSErrorFailingURLStringKey".
foundation::Error httpStatusError(const HTTPURLResponse& response);

}  // namespace net
