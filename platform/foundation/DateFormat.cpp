/*
 * Picks a time pattern that suits a locale and writes a time by such a pattern. timeLocale() reads
 * the locale from the environment, dateFormatFromTemplate() asks usesTwelveHourClock() which
 * pattern fits, and formatLocalTime() fills the pattern in without knowing any locale. Nothing is
 * cached, so each timeLocale() call sees the environment as it is then.
 */
#include "platform/foundation/DateFormat.h"

#include <algorithm>
#include <array>

#include "platform/foundation/Environment.h"

namespace foundation {
namespace {

// Takes the piece between the first separator and the next: "en_US" and "en-US" both give "US".
// "de" gives an empty string, which usesTwelveHourClock() treats as a 24-hour clock.
std::string regionOf(const std::string& identifier) {
    const auto sep = identifier.find_first_of("_-");
    if (sep == std::string::npos) return {};
    auto region = identifier.substr(sep + 1);
    // erase() throws for a position past the end, so min() turns the npos of a failed search into
    // an erase at the end, which removes nothing.
    region.erase(std::min(region.size(), region.find_first_of(".@_-")));
    return region;
}

std::string twoDigits(int v) { return {static_cast<char>('0' + v / 10 % 10), static_cast<char>('0' + v % 10)}; }

}  // namespace

Locale timeLocale() {
    for (const char* name : {"LC_ALL", "LC_TIME", "LANG"}) {
        if (auto v = env::get(name); v && !v->empty()) {
            std::string id = *v;
            id.erase(std::min(id.size(), id.find_first_of(".@")));
            // "C" in a higher-ranked variable ends the search; the later variables are not asked.
            if (id == "C" || id == "POSIX") return Locale("");
            return Locale(id);
        }
    }
    return Locale("");
}

bool usesTwelveHourClock(const Locale& locale) {
    // Regions whose everyday clock is the 12-hour one.
    static constexpr std::array<std::string_view, 26> kRegions = {"US", "AU", "NZ", "IN", "PH", "PK", "BD", "EG", "SA",
                                                                  "AE", "JO", "KW", "QA", "OM", "BH", "IQ", "SY", "LB",
                                                                  "YE", "SD", "LY", "KR", "TW", "MY", "CO", "CA"};
    const std::string region = regionOf(locale.identifier());
    if (region.empty()) return false;
    // French Canada keeps the 24-hour clock.
    if (region == "CA") return locale.languageCode() == "en";
    return std::find(kRegions.begin(), kRegions.end(), region) != kRegions.end();
}

std::string dateFormatFromTemplate(std::string_view tmpl, const Locale& locale) {
    // Needs an hour letter, an "m", and nothing besides these letters and colons. "HH:mm"
    // qualifies; "HH:mm:ss" fails on its "s".
    const bool hourMinute = tmpl.find_first_of("Hhj") != std::string_view::npos &&
                            tmpl.find('m') != std::string_view::npos &&
                            tmpl.find_first_not_of("Hhjm:") == std::string_view::npos;
    if (!hourMinute) return std::string(tmpl);
    return usesTwelveHourClock(locale) ? "h:mm a" : "HH:mm";
}

std::string formatLocalTime(std::time_t seconds, std::string_view pattern) {
    std::tm local{};
    if (!localtime_r(&seconds, &local)) return {};
    std::string out;
    for (std::size_t i = 0; i < pattern.size();) {
        const char c = pattern[i];
        // Equal letters form one field, so "HH" at 7 o'clock gives "07" once instead of "7" twice.
        std::size_t run = 1;
        while (i + run < pattern.size() && pattern[i + run] == c) ++run;
        // Hours 0 and 12 both show as 12, and 13 shows as 1.
        const int hour12 = local.tm_hour % 12 == 0 ? 12 : local.tm_hour % 12;
        switch (c) {
            case 'H':
                out += run > 1 ? twoDigits(local.tm_hour) : std::to_string(local.tm_hour);
                break;
            case 'h':
                out += run > 1 ? twoDigits(hour12) : std::to_string(hour12);
                break;
            case 'm':
                out += run > 1 ? twoDigits(local.tm_min) : std::to_string(local.tm_min);
                break;
            case 'a':
                out += local.tm_hour < 12 ? "AM" : "PM";
                break;
            case '\'': {
                const auto end = pattern.find('\'', i + 1);
                out.append(pattern.substr(i + 1, (end == std::string_view::npos ? pattern.size() : end) - i - 1));
                // Jumps past the closing quote; continue then skips the usual step by run. Without
                // a closing quote the rest of the pattern is text.
                i = end == std::string_view::npos ? pattern.size() : end + 1;
                continue;
            }
            default:
                out.append(run, c);
                break;
        }
        i += run;
    }
    return out;
}

}  // namespace foundation
