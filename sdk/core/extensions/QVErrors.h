#pragma once
// The library's own error values (domain "QvxSDK") and the tests that recognise them.
#include "platform/foundation/Error.h"

#include <optional>
#include <string>

inline constexpr const char* kQVErrorDomain = "QvxSDK";

enum QVErrorCode : int {
    QVErrorCancelled = 3072,
    QVErrorParse = -1017,
    QVErrorUnauthorized = -1013,
    QVErrorPermissionDenied = -1102,
    QVErrorMismatched = 3586,
    QVErrorNotAllowed = -1020,
};

// The one shared cancellation error: every call answers the same object.
const foundation::Error& qv_cancelled();
foundation::Error qv_parseError();
// Code -1017 with the message as localised description (none: the default description).
foundation::Error qv_parseErrorWithMessage(const std::optional<std::string>& message);
foundation::Error qv_unauthorizedError();
foundation::Error qv_permissionDeniedError();
foundation::Error qv_mismatchedError();
foundation::Error qv_notAllowedError();

// Each answers true only for domain "QvxSDK" and the listed code.
bool qv_isCancelled(const foundation::Error& error);
bool qv_isUnauthorized(const foundation::Error& error);
bool qv_isPermissionDenied(const foundation::Error& error);
bool qv_isMismatched(const foundation::Error& error);
bool qv_isNotAllowed(const foundation::Error& error);
// Any error of the URL-loading domain, whatever its code.
bool qv_isNetworkError(const foundation::Error& error);

// The same tests on an optional error: none never matches.
bool qv_isCancelled(const std::optional<foundation::Error>& error);
bool qv_isUnauthorized(const std::optional<foundation::Error>& error);
bool qv_isPermissionDenied(const std::optional<foundation::Error>& error);
bool qv_isMismatched(const std::optional<foundation::Error>& error);
bool qv_isNotAllowed(const std::optional<foundation::Error>& error);
bool qv_isNetworkError(const std::optional<foundation::Error>& error);
