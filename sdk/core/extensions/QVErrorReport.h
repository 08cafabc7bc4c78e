#pragma once
// The library's way to report its own failures. The process-wide error reporter installs itself
// as the handler; until one does, reports go to the console (QVLog). Handlers receive the source
// file's name without folders, the line and the function.
#include "platform/foundation/Error.h"

#include <functional>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

using QVErrorReportHandler =
    std::function<void(const std::optional<foundation::Error>& error, const std::string& message,
                       const std::string& file, int line, const std::string& function)>;

// Replaces the handler (none: back to the console) and answers the previous one.
QVErrorReportHandler qv_setErrorReportHandler(QVErrorReportHandler handler);

void qv_reportError(const std::optional<foundation::Error>& error, const std::string& message,
                    std::source_location where = std::source_location::current());
// The same with an explicit place.
void qv_reportError(const std::optional<foundation::Error>& error, const std::string& message, const std::string& file,
                    int line, const std::string& function);

// Reports quote answers and frames of the service, which may be of any size: a report carries at
// most this many bytes of such a text.
inline constexpr std::size_t kQVReportExcerptBytes = 2048;
// The text when it fits in `maxBytes`, else its first bytes (cut at a character's start) and a
// note of the whole size, for example "abc… (15728640 bytes)".
std::string qv_excerpt(std::string_view text, std::size_t maxBytes = kQVReportExcerptBytes);
