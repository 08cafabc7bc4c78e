/*
 * Checks the SDK's error constructors against the functions that recognise them. A table pairs
 * each constructor with its code and recogniser, and every recogniser is tried on its own error,
 * on foreign domains and on the other rows. Further tests cover the shared cancelled error, parse
 * messages and network errors.
 */
#include "sdk/core/extensions/QVErrors.h"

#include <gtest/gtest.h>

#include <functional>

using foundation::Error;

TEST(QVErrors, EveryConstructorHasItsCodeAndItsTestRecognisesOnlyIt) {
    struct Case {
        const char* name;
        Error error;
        int code;
        // Empty for the parse error, which has no recogniser in this table; its row still checks
        // domain and code.
        std::function<bool(const Error&)> test;
    };
    const std::vector<Case> cases = {
        {"cancelled", qv_cancelled(), 3072, [](const Error& e) { return qv_isCancelled(e); }},
        {"unauthorized", qv_unauthorizedError(), -1013, [](const Error& e) { return qv_isUnauthorized(e); }},
        {"permission", qv_permissionDeniedError(), -1102, [](const Error& e) { return qv_isPermissionDenied(e); }},
        {"mismatched", qv_mismatchedError(), 3586, [](const Error& e) { return qv_isMismatched(e); }},
        {"not allowed", qv_notAllowedError(), -1020, [](const Error& e) { return qv_isNotAllowed(e); }},
        {"parse", qv_parseError(), -1017, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.error.domain(), "QvxSDK");
        EXPECT_EQ(c.error.code(), c.code);
        // Calling an empty std::function would throw, so the row ends here and also skips the
        // network check below.
        if (!c.test) continue;
        EXPECT_TRUE(c.test(c.error));
        EXPECT_FALSE(c.test(Error("OtherDomain", c.code)));  // same code, other domain
        EXPECT_FALSE(c.test(Error("", c.code)));             // no domain never matches
        // Rows are told apart by address, so a recogniser must refuse every error but its own.
        for (const auto& other : cases)
            if (&other != &c) {
                EXPECT_FALSE(c.test(other.error)) << other.name;
            }
        EXPECT_FALSE(qv_isNetworkError(c.error));
    }
}

TEST(QVErrors, CancelledIsOneSharedInstance) {
    // Comparing addresses shows that the same object is returned by reference, not an equal copy.
    EXPECT_EQ(&qv_cancelled(), &qv_cancelled());
    EXPECT_TRUE(qv_isCancelled(std::optional<Error>(qv_cancelled())));
    EXPECT_FALSE(qv_isCancelled(std::optional<Error>()));
}

TEST(QVErrors, ParseErrorCarriesItsMessageAsDescription) {
    const Error withMessage = qv_parseErrorWithMessage("bad answer");
    EXPECT_EQ(withMessage.code(), -1017);
    EXPECT_EQ(withMessage.localizedDescription(), "bad answer");
    const Error plain = qv_parseError();
    EXPECT_EQ(plain.code(), -1017);
    // The plain error stores no description, yet localizedDescription() must still give some text.
    EXPECT_FALSE(plain.userInfo().contains(foundation::kLocalizedDescriptionKey));
    EXPECT_FALSE(plain.localizedDescription().empty());
}

TEST(QVErrors, NetworkErrorIsAnyURLLoadingError) {
    EXPECT_TRUE(qv_isNetworkError(Error(foundation::kURLErrorDomain, foundation::kURLErrorTimedOut)));
    // An arbitrary code still counts, because the domain decides; the next check has a real URL
    // code under the SDK domain and must fail.
    EXPECT_TRUE(qv_isNetworkError(Error(foundation::kURLErrorDomain, 12345)));
    EXPECT_FALSE(qv_isNetworkError(Error("QvxSDK", foundation::kURLErrorTimedOut)));
    EXPECT_FALSE(qv_isNetworkError(std::optional<Error>()));
}
