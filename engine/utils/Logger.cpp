/*
 * Implements the logger as empty operations: settings are dropped, getters return fixed values,
 * and messages and images are ignored.
 */
#include "engine/utils/Logger.h"

namespace nq::dbg {

// Each call makes a separate object, so callers share no logger state.
std::unique_ptr<Logger> Logger::Instance(const std::string&) { return std::unique_ptr<Logger>(new Logger()); }

void Logger::EnableLogger(const std::string&) {}
void Logger::SetString(const std::string&, const std::string&) {}
// Returns an empty string even for a key that was just set.
std::string Logger::GetString(const std::string&) { return {}; }
void Logger::SetInteger(const std::string&, const int&) {}
// Returns 0 for every key, so callers cannot tell it from a stored zero.
int Logger::GetInteger(const std::string&) { return 0; }

void Logger::LogMessage(const std::string&) const {}
void Logger::LogMessageToFile(const std::string&, const std::string&) const {}
void Logger::LogImage(const MinImg*, const std::string&, const std::string&) const {}
void Logger::LogImage(const MinImg&, const std::string&, const std::string&) const {}

}  // namespace nq::dbg
