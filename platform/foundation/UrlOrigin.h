#pragma once
// Whether two URLs name one origin: where credentials meant for one service may go.
#include "platform/foundation/Url.h"

namespace foundation {

// Same scheme, host (in lower case) and effective port; URLs without a host or a known port
// match nothing.
inline bool sameOrigin(const Url& a, const Url& b) {
    if (a.host().empty() || !a.effectivePort()) return false;
    const auto lower = [](std::string s) {
        for (auto& c : s)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return s;
    };
    return a.scheme() == b.scheme() && lower(a.host()) == lower(b.host()) && a.effectivePort() == b.effectivePort();
}

}  // namespace foundation
