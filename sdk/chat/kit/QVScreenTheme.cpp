/*
 * Looks up colours and texts in the current session and engine on each call, with defaults when
 * there is nothing to read.
 */
#include "sdk/chat/kit/QVScreenTheme.h"

#include "sdk/core/engine/QVEngine.h"
#include "sdk/core/session/QVSessionValues.h"
#include "sdk/core/theme/KYCColorConfig.h"

std::shared_ptr<KYCColorConfig> qv_screenColors() {
    if (auto colors = QVSessionValues::colors()) return colors;
    // Made on first need and then shared by later callers.
    static const auto fallback = std::make_shared<KYCColorConfig>();
    return fallback;
}

std::string qv_screenText(const std::string& key, const std::string& fallback) {
    if (auto engine = QVEngine::instance())
        if (auto text = engine->stringForKey(key)) return *text;
    return fallback.empty() ? key : fallback;
}
