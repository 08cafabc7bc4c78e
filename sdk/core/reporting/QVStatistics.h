#pragma once
// The client information that every request of the SDK to the service carries, as the header
// "X-CLIENT-INFO": compact JSON {"platform":"IOS","sdkVersion","hostAppVersion","hostAppName"},
// a missing value written as null.
#include <nlohmann/json.hpp>

#include <string>

namespace net {
class URLRequest;
}

class QVStatistics {
public:
    QVStatistics() = delete;

    static constexpr const char* kHeader = "X-CLIENT-INFO";

    // Sets the header, replacing any earlier value.
    static void enhance(net::URLRequest& request);
    static nlohmann::json clientInfo();
    // Makes enhance() the session's request enhancer (QVSessionValues::enhance), so the requests built
    // below this unit (remote settings, media downloads) carry the header too. Idempotent.
    static void install();
};
