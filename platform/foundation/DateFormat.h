#pragma once
// Locale-aware time patterns and a small formatter for them.

#include <ctime>
#include <string>
#include <string_view>

#include "platform/foundation/Locale.h"

namespace foundation {

// The locale that decides how times are written: LC_ALL, LC_TIME, then LANG; an empty
// identifier when unset or "C"/"POSIX", whose clock runs 24 hours.
Locale timeLocale();

// Whether the locale's clock shows 12 hours with a day-period mark ("en_US", "ko_KR", "ar_EG").
bool usesTwelveHourClock(const Locale& locale);

// The locale's pattern for a template of fields: an hour-and-minute template ("HH:mm", "hh:mm",
// "jj:mm") gives "HH:mm" on a 24-hour clock and "h:mm a" on a 12-hour one. Other templates come
// back unchanged.
std::string dateFormatFromTemplate(std::string_view tmpl, const Locale& locale);

// Local time of `seconds` written by `pattern`: H and HH (0-23), h and hh (1-12), m and mm, a ("AM"
// or "PM"); text in single quotes and any other character is copied. Empty when the time cannot
// be converted.
std::string formatLocalTime(std::time_t seconds, std::string_view pattern);

}  // namespace foundation
