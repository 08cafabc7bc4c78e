/*
 * Checks how URLRequest stores and looks up headers, what its description hides, and which
 * characters count as a header break.
 */
#include "platform/net/URLRequest.h"

#include <gtest/gtest.h>

using net::URLRequest;

TEST(URLRequest, AddValueJoinsSetValueReplacesNamesIgnoreCase) {
    URLRequest r(*foundation::Url::parse("https://h.example/"));
    r.addValue("a", "X-One");
    r.addValue("b", "x-one");
    r.setValue("c", "X-Two");
    r.setValue("d", "x-two");
    EXPECT_EQ(r.valueForHTTPHeaderField("X-ONE"), "a, b");
    EXPECT_EQ(r.valueForHTTPHeaderField("X-Two"), "d");
    ASSERT_EQ(r.allHTTPHeaderFields().size(), 2u);
    // The spelling used first is kept, although the second value came in under x-one.
    EXPECT_EQ(r.allHTTPHeaderFields()[0].first, "X-One");
    r.removeHTTPHeaderField("x-ONE");
    EXPECT_FALSE(r.valueForHTTPHeaderField("X-One"));
    EXPECT_EQ(r.httpMethod(), "GET");
    EXPECT_EQ(r.timeoutInterval(), 60.0);
}

TEST(URLRequest, DescriptionCensorsTokenAndAuthorization) {
    URLRequest r(*foundation::Url::parse("https://h.example/config/ui"));
    r.setValue("secret-token", "X-AUTH-TOKEN");
    r.setValue("Bearer secret-bearer", "authorization");
    r.setValue("en", "X-CLIENT-LOCALE");
    const std::string text = r.description();
    // Both hidden values contain "secret", so one search covers the token and the authorization
    // header.
    EXPECT_EQ(text.find("secret"), std::string::npos) << text;
    EXPECT_NE(text.find("X-AUTH-TOKEN: censored"), std::string::npos) << text;
    EXPECT_NE(text.find("authorization: censored"), std::string::npos) << text;
    EXPECT_NE(text.find("X-CLIENT-LOCALE: en"), std::string::npos) << text;
    EXPECT_EQ(net::censoredHeaderDump({}), "{}");
}

TEST(URLRequest, HeaderBreaksAreDetected) {
    EXPECT_FALSE(net::containsHeaderBreak("plain value"));
    EXPECT_TRUE(net::containsHeaderBreak("a\rb"));
    EXPECT_TRUE(net::containsHeaderBreak("a\nb"));
    // The explicit length is needed because a view built from the bare literal would end at the
    // NUL and hold only "a".
    EXPECT_TRUE(net::containsHeaderBreak(std::string_view("a\0b", 3)));
}
