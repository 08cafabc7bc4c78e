#pragma once
// Adding a dictionary of header fields to a request.
#include <map>
#include <string>

namespace net {
class URLRequest;
}

using QVHeaderDictionary = std::map<std::string, std::string>;

// Adds every pair in the dictionary's order; a field already present keeps its value and gets the
// new one beside it. A pair whose name or value holds CR, LF or NUL is not added (it could start
// a header line of its own) and is reported; answers false when any pair was refused.
bool qv_addHTTPHeadersFromDictionary(net::URLRequest& request, const QVHeaderDictionary& headers);
