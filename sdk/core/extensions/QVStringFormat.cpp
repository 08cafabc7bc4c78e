/*
 * Fills service templates in one pass, copying argument text to the output without scanning it
 * again.
 */
#include "sdk/core/extensions/QVStringFormat.h"

std::string qv_stringWithFormat(std::string_view templateText, const std::vector<std::string>& arguments) {
    std::string out;
    out.reserve(templateText.size());
    std::size_t next = 0;
    for (std::size_t i = 0; i < templateText.size(); ++i) {
        const char c = templateText[i];
        // A "%" not followed by s or @ is copied alone, so "%%s" with "x" gives "%x": there is no
        // percent escape here.
        const bool placeholder =
            c == '%' && i + 1 < templateText.size() && (templateText[i + 1] == 's' || templateText[i + 1] == '@');
        if (!placeholder) {
            out += c;
            continue;
        }
        ++i;
        if (next < arguments.size())
            out += arguments[next++];
        else
            out += "%@";
    }
    return out;
}
