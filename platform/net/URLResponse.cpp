/*
 * Looks up header fields and renders an answer as console text, and turns an answer the client
 * rejects into an error that names the reason and the status.
 */
#include "platform/net/URLResponse.h"

namespace net {

// The first match wins; when a field was received twice, the later value is reachable only through
// `headers`.
std::optional<std::string> HTTPURLResponse::valueForHTTPHeaderField(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (equalsIgnoringCase(key, name)) return value;
    return std::nullopt;
}

std::string HTTPURLResponse::description() const {
    return "<HTTPURLResponse " + url.string() + " status " + std::to_string(statusCode) + " " +
           censoredHeaderDump(headers) + ">";
}

namespace {

std::string reasonPhrase(int status) {
    switch (status) {
        case 400:
            return "bad request";
        case 401:
            return "unauthorized";
        case 403:
            return "forbidden";
        case 404:
            return "not found";
        case 408:
            return "request timed out";
        case 409:
            return "conflict";
        case 413:
            return "request too large";
        case 415:
            return "unsupported media type";
        case 422:
            return "unprocessable entity";
        case 429:
            return "too many requests";
        case 500:
            return "internal server error";
        case 502:
            return "bad gateway";
        case 503:
            return "service unavailable";
        case 504:
            return "gateway timed out";
        // A status without its own text falls back to its class: 505 gives "server error", 418
        // "client error", and 302, being below 400, "unexpected status".
        default:
            return status >= 500 ? "server error" : status >= 400 ? "client error" : "unexpected status";
    }
}

}  // namespace

// The status is not tested here, so the caller has to decide that first: a 200 would read "Request
// failed: unexpected status (200)".
foundation::Error httpStatusError(const HTTPURLResponse& response) {
    nlohmann::json info = {
        {foundation::kLocalizedDescriptionKey,
         "Request failed: " + reasonPhrase(response.statusCode) + " (" + std::to_string(response.statusCode) + ")"},
        {"HTTPStatus", response.statusCode}};
    // With an empty address the key is absent, so readers cannot count on it.
    if (!response.url.empty()) info["NSErrorFailingURLStringKey"] = response.url.string();
    return foundation::Error(foundation::kURLErrorDomain, kURLErrorBadServerResponse, std::move(info));
}

}  // namespace net
