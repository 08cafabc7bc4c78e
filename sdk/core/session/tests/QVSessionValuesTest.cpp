/*
 * Configures the process-wide session values, checks what the getters and auth headers return,
 * then checks that reset brings back usable defaults. The values are static and outlive a test, so
 * the final reset also keeps this one's applicant, token and enhancer from reaching the next test
 * in the process.
 */
#include "sdk/core/session/QVSessionValues.h"

#include "sdk/core/settings/KYCSettings.h"
#include "sdk/core/theme/KYCColorConfig.h"
#include "sdk/core/theme/KYCImageConfig.h"

#include <gtest/gtest.h>

// The values' behaviour is covered through QVFacade's tests; here what tests of lower modules
// rely on when they set values without the facade.
TEST(QVSessionValues, ResetRestoresTheDefaultsOfAFreshProcess) {
    const auto settings = KYCSettings::create();
    QVSessionValues::configure("applicant-7", "token-7", "fr_FR", "help@example.org", "127.0.0.1:1", nullptr, nullptr,
                               settings);
    QVSessionValues::setRequestEnhancer([](net::URLRequest& r) { r.setValue("on", "X-TEST"); });
    EXPECT_EQ(QVSessionValues::settings(), settings);
    EXPECT_EQ(QVSessionValues::getAuthHeaders(),
              (QVHeaderDictionary{
                  {"X-AUTH-TOKEN", "token-7"}, {"X-CLIENT-LOCALE", "fr_FR"}, {"X-APPLICANT-ID", "applicant-7"}}));

    QVSessionValues::reset();

    EXPECT_EQ(QVSessionValues::applicantId(), "");
    EXPECT_EQ(QVSessionValues::baseUrl(), "");
    EXPECT_EQ(QVSessionValues::getAuthHeaders(),
              (QVHeaderDictionary{{"X-AUTH-TOKEN", ""}, {"X-CLIENT-LOCALE", "en"}, {"X-APPLICANT-ID", ""}}));
    ASSERT_TRUE(QVSessionValues::settings());
    // Compares pointers: reset must supply another settings object, not hand back the configured
    // one.
    EXPECT_NE(QVSessionValues::settings(), settings);
    EXPECT_TRUE(QVSessionValues::colors());
    EXPECT_TRUE(QVSessionValues::imageConfig());
    net::URLRequest request(foundation::Url::parse("https://svc.example.com/").value());
    // With no enhancer installed this must leave the request as it was, so the header stays
    // absent.
    QVSessionValues::enhance(request);
    EXPECT_FALSE(request.valueForHTTPHeaderField("X-TEST"));
}
