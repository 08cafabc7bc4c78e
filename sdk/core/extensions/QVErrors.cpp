/*
 * Builds the library's errors from its one domain and a code, and recognises them by comparing
 * both. The tests on an optional error answer false for none and otherwise hand the value to the
 * plain test of the same name, so each rule is written once.
 */
#include "sdk/core/extensions/QVErrors.h"

namespace {

foundation::Error make(int code) { return foundation::Error(kQVErrorDomain, code); }

// The code alone is not enough: an error with code -1013 from another domain is not an
// unauthorized one. An error without a domain is turned away before the comparison.
bool matches(const foundation::Error& error, int code) {
    return !error.domain().empty() && error.is(kQVErrorDomain, code);
}

// The test runs only when there is a value, so it can take a plain reference.
template <class Test>
bool optionalTest(const std::optional<foundation::Error>& error, Test test) {
    return error && test(*error);
}

}  // namespace

// Built at the first call and kept until the program ends, so callers may hold the reference. The
// other factories return a new value each time.
const foundation::Error& qv_cancelled() {
    static const foundation::Error shared = make(QVErrorCancelled);  // thread-safe static init
    return shared;
}

foundation::Error qv_parseError() { return qv_parseErrorWithMessage(std::nullopt); }

foundation::Error qv_parseErrorWithMessage(const std::optional<std::string>& message) {
    if (!message) return make(QVErrorParse);
    return foundation::Error::withDescription(kQVErrorDomain, QVErrorParse, *message);
}

foundation::Error qv_unauthorizedError() { return make(QVErrorUnauthorized); }
foundation::Error qv_permissionDeniedError() { return make(QVErrorPermissionDenied); }
foundation::Error qv_mismatchedError() { return make(QVErrorMismatched); }
foundation::Error qv_notAllowedError() { return make(QVErrorNotAllowed); }

bool qv_isCancelled(const foundation::Error& error) { return matches(error, QVErrorCancelled); }
bool qv_isUnauthorized(const foundation::Error& error) { return matches(error, QVErrorUnauthorized); }
bool qv_isPermissionDenied(const foundation::Error& error) { return matches(error, QVErrorPermissionDenied); }
bool qv_isMismatched(const foundation::Error& error) { return matches(error, QVErrorMismatched); }
bool qv_isNotAllowed(const foundation::Error& error) { return matches(error, QVErrorNotAllowed); }
// Compares the domain only, so a timeout and a lost connection both match.
bool qv_isNetworkError(const foundation::Error& error) { return error.domain() == foundation::kURLErrorDomain; }

// Inside the lambda x is a plain Error, so the overload for a plain error is chosen and this
// function does not call itself. The five below work the same way.
bool qv_isCancelled(const std::optional<foundation::Error>& e) {
    return optionalTest(e, [](const auto& x) { return qv_isCancelled(x); });
}
bool qv_isUnauthorized(const std::optional<foundation::Error>& e) {
    return optionalTest(e, [](const auto& x) { return qv_isUnauthorized(x); });
}
bool qv_isPermissionDenied(const std::optional<foundation::Error>& e) {
    return optionalTest(e, [](const auto& x) { return qv_isPermissionDenied(x); });
}
bool qv_isMismatched(const std::optional<foundation::Error>& e) {
    return optionalTest(e, [](const auto& x) { return qv_isMismatched(x); });
}
bool qv_isNotAllowed(const std::optional<foundation::Error>& e) {
    return optionalTest(e, [](const auto& x) { return qv_isNotAllowed(x); });
}
bool qv_isNetworkError(const std::optional<foundation::Error>& e) {
    return optionalTest(e, [](const auto& x) { return qv_isNetworkError(x); });
}
