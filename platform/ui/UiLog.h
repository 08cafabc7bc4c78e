#pragma once
// Where the UI layer reports what it skipped (bad indexes, missing registrations). The host
// library routes it into its own console log; by default lines go to stderr.
#include <functional>
#include <string>

namespace ui {
using LogHandler = std::function<void(const std::string& line)>;
void setLogHandler(LogHandler handler);  // empty: stderr
void log(const std::string& line);
}  // namespace ui
