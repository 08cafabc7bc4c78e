#pragma once
// The colours and texts of the current session as the screens read them.
#include <memory>
#include <optional>
#include <string>

#include "platform/ui/Color.h"

class KYCColorConfig;

// The session's theme; the default theme before any set-up.
std::shared_ptr<KYCColorConfig> qv_screenColors();
// The interface text for `key` from the current engine, or `fallback` (the key itself when empty).
std::string qv_screenText(const std::string& key, const std::string& fallback = {});
// `color` when set, else `otherwise`.
inline ui::Color qv_or(const std::optional<ui::Color>& color, const ui::Color& otherwise) {
    return color ? *color : otherwise;
}
