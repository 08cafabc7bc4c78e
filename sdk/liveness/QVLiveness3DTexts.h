#pragma once
// The liveness screen's language folders: "<lang>.lproj" in the host's main bundle, each with
// string tables as JSON objects ("Zoom.json": key -> text). A value equal to the sentinel
// "~NO~VALUE~" counts as missing, as a missing key does.
#include "platform/foundation/Bundle.h"

#include <optional>
#include <string>

inline constexpr const char* kQVZoomStringsTable = "Zoom";
inline constexpr const char* kQVNoValueSentinel = "~NO~VALUE~";

std::string qv_languageCode(const std::string& locale);
// The host bundle's folder "<lang>.lproj", or none.
std::optional<foundation::Bundle> qv_languageBundle(const foundation::Bundle& host, const std::string& lang);
// The table's text for the key; none when the table, the key or a text value is missing, or the
// value is the sentinel. An empty text is a text.
std::optional<std::string> qv_localizedString(const foundation::Bundle& bundle, const std::string& key,
                                              const std::string& table);
