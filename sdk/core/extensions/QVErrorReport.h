#pragma once
// The library's way to report its own failures. The process-wide error reporter installs itself
// as the handler; until one does, reports go to the console (QVLog). Handlers receive the source
// file's name without folders, the line and the function.
#include "platform/foundation/Error.h"

#include <functional>
#include <optional>
#include <source_location>
#include <string>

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
