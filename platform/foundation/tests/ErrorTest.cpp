/*
 * Checks how an error describes itself, how its user info is normalized, and what counts as equal,
 * including an underlying error attached to another one.
 */
#include "platform/foundation/Error.h"

#include <gtest/gtest.h>

using foundation::Error;

TEST(Error, DescriptionComesFromUserInfoOrAGenericText) {
    EXPECT_EQ(Error::withDescription("QvxSDK", -1017, "bad answer").localizedDescription(), "bad answer");
    EXPECT_EQ(Error("QvxSDK", 7).localizedDescription(), "The operation couldn't be completed. (QvxSDK error 7.)");
    // A description of the wrong type is not used.
    EXPECT_EQ(Error("D", 1, {{foundation::kLocalizedDescriptionKey, 5}}).localizedDescription(),
              "The operation couldn't be completed. (D error 1.)");
}

TEST(Error, UserInfoIsAlwaysAnObjectAndTakesPartInEquality) {
    // An array passed as user info still comes back as an object, so callers can look up keys
    // without testing its type first.
    EXPECT_TRUE(Error("D", 1, nlohmann::json::array()).userInfo().is_object());
    EXPECT_TRUE(Error().userInfo().is_object());
    EXPECT_EQ(Error("D", 1, {{"a", 1}}), Error("D", 1, {{"a", 1}}));
    EXPECT_NE(Error("D", 1, {{"a", 1}}), Error("D", 1, {{"a", 2}}));
    EXPECT_NE(Error("D", 1), Error("D", 2));
    EXPECT_TRUE(Error("D", 1).is("D", 1));
    EXPECT_FALSE(Error("D", 1).is("E", 1));
}

TEST(Error, UnderlyingErrorIsKeptAndDescribed) {
    auto inner = std::make_shared<const Error>(foundation::kURLErrorDomain, foundation::kURLErrorTimedOut);
    const Error outer("QvxSDK", -1009, nlohmann::json::object(), inner);
    ASSERT_TRUE(outer.underlying());
    EXPECT_EQ(outer.underlying()->code(), -1001);
    // Only the start of the nested text is compared, so what follows the code may change without
    // breaking this test.
    EXPECT_NE(outer.description().find("Underlying=(Error Domain=NSURLErrorDomain Code=-1001"), std::string::npos);
    // Domain and code are the same on both sides; the underlying error alone must make them
    // unequal.
    EXPECT_NE(outer, Error("QvxSDK", -1009));
}
