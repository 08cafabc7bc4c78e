/*
 * Turns a request's method, time-outs and headers into plain values for a transfer without keeping
 * any state; a time-out of zero, below zero or NaN yields no value at all.
 */
#include "platform/net/detail/TransferOptions.h"

#include <algorithm>
#include <cmath>

namespace net::detail {

BodyKind bodyKindFor(const std::string& method, bool multipart) {
    if (method == "GET") return BodyKind::None;
    if (method == "HEAD") return BodyKind::HeadOnly;
    return multipart ? BodyKind::Multipart : BodyKind::Buffer;
}

std::optional<IdleTimeout> idleTimeoutFor(double interval) {
    // A long upload on a slow link is not cut while it makes progress.
    if (!(interval > 0)) return std::nullopt;
    // Milliseconds are cut off and seconds rounded up: 2.5 gives 2500 ms and 3 s, while 0.0004
    // gives 0 ms and 1 s, and the lower bound turns that 0 into 1.
    return IdleTimeout{std::max(1L, static_cast<long>(interval * 1000.0)),
                       std::max(1L, static_cast<long>(std::ceil(interval)))};
}

std::optional<long> totalTimeoutMs(double seconds) {
    if (!(seconds > 0)) return std::nullopt;
    constexpr double kMaxMs = 1e12;  // about 30 years; keeps the conversion defined
    return std::max(1L, static_cast<long>(std::min(seconds * 1000.0, kMaxMs)));
}

std::vector<std::string> requestHeaderLines(const URLRequest& request) {
    std::vector<std::string> lines;
    for (const auto& [name, value] : request.allHTTPHeaderFields())
        lines.push_back(value.empty() ? name + ";" : name + ": " + value);
    if (!request.valueForHTTPHeaderField("Expect")) lines.emplace_back("Expect:");
    return lines;
}

}  // namespace net::detail
