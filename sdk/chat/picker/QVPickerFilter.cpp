/*
 * Keeps the rows whose names begin with the query, and drops sections left without rows. Names and
 * query are decoded from UTF-8 and compared one code point at a time in lower case, so a letter of
 * several bytes counts as one.
 */
#include "sdk/chat/picker/QVPickerFilter.h"

#include <cwctype>
#include <locale>

namespace {

// Decodes UTF-8; a malformed byte stands for itself so nothing is skipped.
std::u32string decode(std::string_view s) {
    std::u32string out;
    for (size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        // The lead byte tells the length: 0xC3 >> 5 is 6, so two bytes. A length of 0 marks a byte
        // that cannot start a character.
        const int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        bool ok = len > 0 && i + static_cast<size_t>(len) <= s.size();
        // Keeps the lead byte's own bits; the loop adds six from each further byte. For 0xC3 0x96
        // that is 3, then 3 << 6 | 0x16, which is 0xD6, "Ö".
        char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
        for (int k = 1; ok && k < len; ++k) {
            const auto c = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
            ok = (c >> 6) == 2;
            cp = (cp << 6) | (c & 0x3F);
        }
        if (!ok) {
            out.push_back(b);
            ++i;
            continue;
        }
        out.push_back(cp);
        i += static_cast<size_t>(len);
    }
    return out;
}

const std::locale& caseLocale() {
    static const std::locale loc = [] {
        try {
            // The constructor throws when the system has no locale of this name, and the classic
            // one is used then.
            return std::locale("C.UTF-8");
        } catch (const std::exception&) {
            return std::locale::classic();
        }
    }();
    return loc;
}

char32_t lower(char32_t c) {
    if (c < 0x80) return c >= 'A' && c <= 'Z' ? c + 32 : c;
    return static_cast<char32_t>(std::tolower(static_cast<wchar_t>(c), caseLocale()));
}

}  // namespace

bool qv_hasPrefixIgnoringCase(std::string_view name, std::string_view prefix) {
    const auto n = decode(name);
    const auto p = decode(prefix);
    // Also keeps n[i] in range in the loop below.
    if (n.size() < p.size()) return false;
    for (size_t i = 0; i < p.size(); ++i)
        if (lower(n[i]) != lower(p[i])) return false;
    return true;
}

std::vector<QVSectionModel> qv_filterSections(const std::vector<QVSectionModel>& sections, std::string_view query) {
    if (query.empty()) return sections;
    std::vector<QVSectionModel> out;
    for (const auto& section : sections) {
        std::vector<QVCellModel> matches;
        for (const auto& cell : section.cellModels())
            if (qv_hasPrefixIgnoringCase(cell.name(), query)) matches.push_back(cell);
        if (!matches.empty()) out.emplace_back(section.name(), std::move(matches));
    }
    return out;
}
