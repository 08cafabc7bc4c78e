/*
 * Copies header fields into a request one pair at a time, leaving out and reporting those that
 * could break the header block.
 */
#include "sdk/core/extensions/QVHTTPHeaders.h"

#include "platform/net/URLRequest.h"
#include "sdk/core/extensions/QVErrorReport.h"

bool qv_addHTTPHeadersFromDictionary(net::URLRequest& request, const QVHeaderDictionary& headers) {
    bool all = true;
    for (const auto& [name, value] : headers) {
        // The check comes before addValue, so a refused pair never touches the request; an empty
        // name is refused as well.
        if (name.empty() || net::containsHeaderBreak(name) || net::containsHeaderBreak(value)) {
            all = false;
            // Neither the value nor a broken name is written: either may hold a secret.
            qv_reportError(std::nullopt,
                           "Refused the request header " +
                               (net::containsHeaderBreak(name) ? std::string("(unprintable name)") : name) +
                               ": its value holds a line break or NUL");
            continue;
        }
        request.addValue(value, name);
    }
    return all;
}
