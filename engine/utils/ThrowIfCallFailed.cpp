/*
 * Turns negative statuses into exceptions whose text names the call, the caller and the line. The
 * source_location overload only unpacks the location; the other one builds the message.
 */
#include "engine/utils/ThrowIfCallFailed.h"

#include <stdexcept>
#include <string>

namespace nq::utils {

const char* StatusName(int status) {
    switch (status) {
        case -1:
            return "BAD_ARGS";
        case -2:
            return "NO_MEMORY";
        case -3:
            return "NOT_IMPLEMENTED";
        case -4:
            return "INTERNAL_ERROR";
        case -5:
            return "FILE_ERROR";
        case -6:
            return "NOT_SUPPORTED";
        case -7:
            return "BAD_STATE";
        case -8:
            return "NO_SENSE";
        default:
            return "UKNOWN_ERROR_CODE";
    }
}

int ThrowIfCallFailed(int status, std::string_view call, std::string_view extra, const std::source_location& where) {
    if (status >= 0) return status;
    return ThrowIfCallFailed(status, call, extra, where.function_name(), where.line());
}

int ThrowIfCallFailed(int status, std::string_view call, std::string_view extra, std::string_view function,
                      unsigned line) {
    // Zero and positive values both count as success and are returned unchanged.
    if (status >= 0) return status;
    std::string message = "Call of [";
    message.append(call).append("] from [").append(function).append(":");
    message.append(std::to_string(line)).append("] failed with error ").append(StatusName(status));
    if (!extra.empty()) message.append(". Extra info: ").append(extra);
    throw std::runtime_error(message);
}

}  // namespace nq::utils
