#pragma once
// The plain-value parts of setting up one transfer, kept apart from libcurl so tests reach them.
#include <optional>
#include <string>
#include <vector>

#include "platform/net/URLRequest.h"

namespace net::detail {

// How the request body is sent.
enum class BodyKind { None, HeadOnly, Multipart, Buffer };
BodyKind bodyKindFor(const std::string& method, bool multipart);

// An idle time-out, as a request's interval means: connecting must finish within it and the
// transfer fails once no byte moved for that long (whole seconds, at least one).
struct IdleTimeout {
    long connectMs = 0;
    long lowSpeedSeconds = 0;
    bool operator==(const IdleTimeout&) const = default;
};
std::optional<IdleTimeout> idleTimeoutFor(double interval);  // none when the interval is not above 0
// A transfer's whole-life bound in milliseconds (at least one); none when not above 0.
std::optional<long> totalTimeoutMs(double seconds);

// The header lines handed to the transfer: "Name;" for an empty value ("Name:" would remove
// the field), and "Expect:" unless the request sets Expect itself.
std::vector<std::string> requestHeaderLines(const URLRequest& request);

}  // namespace net::detail
