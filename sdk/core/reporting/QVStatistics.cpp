/*
 * Builds the client information anew from the session's values at each call, so a changed host
 * bundle shows in the next request, and hands enhance() to the session as a plain function.
 */
#include "sdk/core/reporting/QVStatistics.h"

#include "platform/net/URLRequest.h"
#include "sdk/core/extensions/QVJson.h"
#include "sdk/core/session/QVSessionValues.h"

namespace {

// An empty text becomes JSON null, so the member stays present.
nlohmann::json orNull(const std::string& value) { return value.empty() ? nlohmann::json() : nlohmann::json(value); }

}  // namespace

nlohmann::json QVStatistics::clientInfo() {
    return {{"platform", "IOS"},
            {"sdkVersion", orNull(QVSessionValues::sdkVersion())},
            {"hostAppVersion", orNull(QVSessionValues::hostAppVersion())},
            {"hostAppName", orNull(QVSessionValues::hostAppName())}};
}

void QVStatistics::enhance(net::URLRequest& request) { request.setValue(qv_toJsonSting(clientInfo()), kHeader); }

void QVStatistics::install() { QVSessionValues::setRequestEnhancer(&QVStatistics::enhance); }
