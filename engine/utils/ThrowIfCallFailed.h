#pragma once

#include <source_location>
#include <string_view>

namespace nq::utils {

// Name of an engine status: -1 "BAD_ARGS" ... -8 "NO_SENSE", any other "UKNOWN_ERROR_CODE".
const char* StatusName(int status);

// The check made after every status-returning call. A negative status throws std::runtime_error
// "Call of [<call>] from [<caller signature>:<line>] failed with error <name>", followed by
// ". Extra info: <extra>" when `extra` is not empty. Returns the status otherwise.
int ThrowIfCallFailed(int status, std::string_view call, std::string_view extra = {},
                      const std::source_location& where = std::source_location::current());
// The same with the caller named explicitly: a check inside a helper names the public operation
// it serves, in the signature form the messages use.
int ThrowIfCallFailed(int status, std::string_view call, std::string_view extra, std::string_view function,
                      unsigned line);

}  // namespace nq::utils

// Checks a status-returning call and names it by its own text.
#define NQ_THROW_IF_CALL_FAILED(call, ...) ::nq::utils::ThrowIfCallFailed((call), #call __VA_OPT__(, ) __VA_ARGS__)
// The same naming the operation `function` at the line `line`.
#define NQ_THROW_IF_CALL_FAILED_AS(function, line, call) \
    ::nq::utils::ThrowIfCallFailed((call), #call, {}, (function), (line))
