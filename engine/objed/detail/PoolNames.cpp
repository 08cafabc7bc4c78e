/*
 * Turns the textual names of pool images into operations and channel counts. A name is cut at its
 * last bar, the right-hand piece is matched against a table of prefixes, and the left-hand piece
 * is itself a name, so a chain is taken apart from its last operation back to its base. Nothing
 * here touches pixels or keeps state between calls.
 */
#include "engine/objed/detail/PoolNames.h"

#include <cctype>
#include <climits>

namespace objed {
namespace {

int parseNumber(std::string_view text) {
    // Reading stops at the first character that is not a digit, and text without digits gives 0,
    // so "canny" and "canny0" are the same operation.
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    long long value = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        value = value * 10 + (text[i] - '0');
        // The cap is one above INT_MAX so that INT_MIN stays reachable: "-3000000000" stops at
        // 2147483648 and negates to -2147483648. Capping on each digit also keeps the long long
        // from overflowing on long input.
        if (value > static_cast<long long>(INT_MAX) + 1) value = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative) value = -value;
    if (value > INT_MAX) value = INT_MAX;
    return static_cast<int>(value);
}

}  // namespace

PoolOperationKind parsePoolOperation(std::string_view operation) {
    struct Prefix {
        std::string_view text;
        PoolOperation operation;
        bool numbered;
    };
    // The first match wins, so an entry that begins with another entry's text must stand before
    // it.
    static constexpr Prefix kPrefixes[] = {
        {"gray", PoolOperation::Gray, false},      {"saturation", PoolOperation::Saturation, false},
        {"channel", PoolOperation::Channel, true}, {"gradient", PoolOperation::Gradient, true},
        {"canny", PoolOperation::Canny, true},     {"rawCanny", PoolOperation::RawCanny, false},
        {"filter", PoolOperation::Filter, true},   {"noSalt", PoolOperation::NoSalt, false},
        {"hog", PoolOperation::Hog, true},
    };
    for (const auto& prefix : kPrefixes) {
        if (operation.substr(0, prefix.text.size()) != prefix.text) continue;
        PoolOperationKind kind;
        kind.operation = prefix.operation;
        if (prefix.numbered) kind.n = parseNumber(operation.substr(prefix.text.size()));
        return kind;
    }
    return {};
}

PoolNameParts splitPoolName(const std::string& name) {
    PoolNameParts parts;
    const size_t bar = name.rfind('|');
    if (bar == std::string::npos) {
        parts.operation = name;
    } else {
        parts.source = name.substr(0, bar);
        parts.operation = name.substr(bar + 1);
    }
    // A bar at either end does not chain: "gray|" has an empty operation, which parses as Unknown.
    parts.chained = !parts.source.empty() && !parts.operation.empty();
    return parts;
}

int poolImageChannels(const std::string& name) {
    // Iterative: a model may carry a long chain.
    int result = -1;
    std::string current = name;
    while (true) {
        PoolNameParts parts = splitPoolName(current);
        const PoolOperationKind kind = parsePoolOperation(parts.operation);
        int channels = 1;
        switch (kind.operation) {
            case PoolOperation::Unknown:
                return 0;
            case PoolOperation::Canny:
                if (kind.n < 0 || kind.n > 2) return 0;
                break;
            case PoolOperation::Gradient:
                if (kind.n < 0 || kind.n > 4) return 0;
                break;
            case PoolOperation::Hog:
                if (kind.n != 0) return 0;
                channels = 8;
                break;
            default:
                break;
        }
        // Only the first pass, the last operation of the chain, sets the result; later passes just
        // validate. "gray|hog0" gives 8, "hog0|gray" gives 1.
        if (result < 0) result = channels;
        if (!parts.chained) return result;
        current = std::move(parts.source);
    }
}

}  // namespace objed
