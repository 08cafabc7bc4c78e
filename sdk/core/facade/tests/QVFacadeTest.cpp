/*
 * Configures the facade again and again and compares what it derives from the stored values:
 * socket, REST and API addresses, request headers, signals, theme and settings. Configuration is
 * process-wide and each call replaces the one before, so a test configures first and reads
 * afterwards. The base address and the QV_IGNORE_SSL_KEY variable together decide the scheme,
 * while the API address comes from the host's first label or from the settings. Tests that change
 * the environment, logging, the report handler or the main bundle put it back or clear it before
 * they end.
 */
#include "sdk/core/facade/QVFacade.h"

#include "platform/dispatch/Queue.h"
#include "platform/foundation/Bundle.h"
#include "sdk/core/extensions/QVErrorReport.h"
#include "sdk/core/extensions/QVLog.h"
#include "sdk/core/facade/QuorvaneKYCVersion.h"
#include "sdk/core/settings/KYCSettings.h"
#include "sdk/core/theme/KYCColorConfig.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>

namespace {

// Later checks count on these fixed values: the Bearer header on token-1, and the language de on
// the part of de_CH before the underscore.
void configure(const std::string& base, std::shared_ptr<KYCSettings> settings = nullptr) {
    QVFacade::configureForApplicant("applicant-1", "token-1", "de_CH", "help@example.org", base, nullptr, nullptr,
                                    std::move(settings));
}

}  // namespace

// Each test runs in its own process (ctest), so changing the environment before any thread of
// the SDK starts is safe here.
TEST(QVFacadeAddresses, SchemesPortAndPathPrefix) {
    struct Case {
        bool ignoreSsl;
        const char* base;
        const char* socket;
        const char* rest;
    };
    // Both addresses are the scheme, the base as given and a suffix:
    // svc.example.com:8443/prefix/v1 gets wss in front and /api/ws behind, or https in front and
    // one slash behind. A plain scheme takes both the variable and a loopback host. The last row
    // starts with 127. but is a name, so comparing the beginning of the host isn't enough.
    const std::vector<Case> cases = {
        {false, "svc.example.com", "wss://svc.example.com/api/ws", "https://svc.example.com/"},
        {false, "svc.example.com:8443/prefix/v1", "wss://svc.example.com:8443/prefix/v1/api/ws",
         "https://svc.example.com:8443/prefix/v1/"},
        {true, "127.0.0.1:8080/prefix", "ws://127.0.0.1:8080/prefix/api/ws", "http://127.0.0.1:8080/prefix/"},
        {true, "localhost:9000", "ws://localhost:9000/api/ws", "http://localhost:9000/"},
        {true, "[::1]:9000", "ws://[::1]:9000/api/ws", "http://[::1]:9000/"},
        // Not loopback: the switch is ignored, the token never travels in clear.
        {true, "svc.example.com:8080", "wss://svc.example.com:8080/api/ws", "https://svc.example.com:8080/"},
        {true, "127.example.com", "wss://127.example.com/api/ws", "https://127.example.com/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.base);
        if (c.ignoreSsl)
            setenv("QV_IGNORE_SSL_KEY", "", 1);
        else
            unsetenv("QV_IGNORE_SSL_KEY");
        configure(c.base);
        EXPECT_EQ(QVFacade::socketUrlString(), c.socket);
        EXPECT_EQ(QVFacade::restUrlString(), c.rest);
        EXPECT_EQ(QVFacade::baseUrl(), c.base);
        ASSERT_TRUE(QVFacade::restURL());
        EXPECT_EQ(QVFacade::restURL()->string(), c.rest);
    }
    unsetenv("QV_IGNORE_SSL_KEY");
}

TEST(QVFacadeAddresses, IgnoredSslSwitchForARemoteHostSaysSoOnce) {
    setenv("QV_IGNORE_SSL_KEY", "", 1);
    qv_setDebugLogging(true);
    // Only the output of configure is captured. The address getter runs after the capture has
    // ended, so a message from it wouldn't be counted.
    testing::internal::CaptureStderr();
    configure("svc.example.com");
    const std::string out = testing::internal::GetCapturedStderr();
    qv_setDebugLogging(false);
    unsetenv("QV_IGNORE_SSL_KEY");
    EXPECT_EQ(QVFacade::restUrlString(), "https://svc.example.com/");
    const auto first = out.find("QV_IGNORE_SSL_KEY is ignored");
    ASSERT_NE(first, std::string::npos) << out;
    EXPECT_EQ(out.find("QV_IGNORE_SSL_KEY is ignored", first + 1), std::string::npos);
}

TEST(QVFacadeAddresses, LoopbackHosts) {
    struct Case {
        const char* base;
        bool loopback;
    };
    // Port, path, brackets and a user part before the @ don't count, nor does letter case. Names
    // such as localhost.evil.com or 127.0.0.1.nip.example only begin like a loopback host and can
    // resolve to a machine elsewhere, so they must be refused.
    const std::vector<Case> cases = {
        {"127.0.0.1", true},
        {"127.1.2.3:80/x", true},
        {"LOCALHOST", true},
        {"[::1]:1", true},
        {"::1", true},
        {"128.0.0.1", false},
        {"10.0.0.1:80", false},
        {"localhost.evil.com", false},
        {"127.0.0.1.nip.example", false},
        {"", false},
        {"user@127.0.0.1", true},
    };
    for (const auto& c : cases) EXPECT_EQ(QVFacade::isLoopbackBaseUrl(c.base), c.loopback) << c.base;
}

TEST(QVFacadeHeaders, AuthHeadersAndTheirDefaults) {
    configure("svc.example.com");
    EXPECT_EQ(QVFacade::getAuthHeaders(),
              (QVHeaderDictionary{
                  {"X-AUTH-TOKEN", "token-1"}, {"X-CLIENT-LOCALE", "de_CH"}, {"X-APPLICANT-ID", "applicant-1"}}));
    EXPECT_EQ(QVFacade::getAPIAuthHeaders(), (QVHeaderDictionary{{"Authorization", "Bearer token-1"}}));
    EXPECT_EQ(QVFacade::lang(), "de");
    EXPECT_EQ(QVFacade::locale(), "de_CH");
    EXPECT_EQ(QVFacade::applicantId(), "applicant-1");
    EXPECT_EQ(QVFacade::supportEmail(), "help@example.org");

    // With every value but the base empty, all three headers are still present; the locale header
    // falls back to en, while lang() stays empty.
    QVFacade::configureForApplicant("", "", "", "", "svc.example.com");
    EXPECT_EQ(QVFacade::getAuthHeaders(),
              (QVHeaderDictionary{{"X-AUTH-TOKEN", ""}, {"X-CLIENT-LOCALE", "en"}, {"X-APPLICANT-ID", ""}}));
    EXPECT_EQ(QVFacade::lang(), "");
}

// The stand-alone liveness entry configures the facade only: with the library's wiring its
// requests and reports still carry the client information and reach the service, as with an engine.
TEST(QVFacadeHeaders, ConfigurationAloneCarriesClientInfoAndReachesTheReporter) {
    configure("svc.example.com");
    net::URLRequest request(*foundation::Url::parse("https://svc.example.com/resources/check"));
    QVFacade::enhance(request);
    ASSERT_TRUE(request.valueForHTTPHeaderField("X-CLIENT-INFO"));
    EXPECT_TRUE(nlohmann::json::parse(*request.valueForHTTPHeaderField("X-CLIENT-INFO")).is_object());
    // The setter hands back the handler it replaces, so looking at the current one means taking it
    // out and putting it back afterwards.
    auto reporter = qv_setErrorReportHandler(nullptr);
    EXPECT_TRUE(reporter);
    qv_setErrorReportHandler(std::move(reporter));
}

TEST(QVFacadeHeaders, SocketRequestCarriesTheAuthHeadersAndRefusesLineBreaks) {
    configure("svc.example.com:8443/p");
    net::URLRequest request = QVFacade::socketRequest();
    EXPECT_EQ(request.url().string(), "wss://svc.example.com:8443/p/api/ws");
    EXPECT_EQ(request.valueForHTTPHeaderField("X-AUTH-TOKEN"), "token-1");
    EXPECT_EQ(request.valueForHTTPHeaderField("X-CLIENT-LOCALE"), "de_CH");
    EXPECT_EQ(request.valueForHTTPHeaderField("X-APPLICANT-ID"), "applicant-1");

    std::vector<std::string> reports;
    // The handler refers to the local reports vector, so the previous one is put back right after
    // the request is built, before the checks and before reports goes out of scope.
    auto previous = qv_setErrorReportHandler(
        [&](const auto&, const auto& m, const auto&, int, const auto&) { reports.push_back(m); });
    // A line break inside a value could start a header of its own. The token and the locale each
    // contain one and are left out entirely, giving two reports, while the applicant header stays.
    QVFacade::configureForApplicant("a", "tok\r\nX-Evil: 1", "en\n", "", "svc.example.com");
    request = QVFacade::socketRequest();
    qv_setErrorReportHandler(previous);
    EXPECT_FALSE(request.valueForHTTPHeaderField("X-AUTH-TOKEN"));
    EXPECT_FALSE(request.valueForHTTPHeaderField("X-CLIENT-LOCALE"));
    EXPECT_EQ(request.valueForHTTPHeaderField("X-APPLICANT-ID"), "a");
    EXPECT_EQ(reports.size(), 2u);
    for (const auto& r : reports) EXPECT_EQ(r.find("tok"), std::string::npos);
}

TEST(QVFacadeAddresses, ApiUrlRenamesDottedNamesKeepsAddressesAndSingleLabels) {
    struct Case {
        const char* base;
        const char* pellix;  // nullptr: none
        const char* expected;
    };
    // In a dotted name, whatever follows the last hyphen of the first label becomes api, or the
    // whole label if it has no hyphen: x-y-z.c.d turns into x-y-api.c.d and b.c.d into api.c.d,
    // with the port dropped. A service URL from the settings wins over this. 10-1.example.com
    // starts with digits but is no address, so it is renamed too.
    const std::vector<Case> cases = {
        {"a-b.c.d", nullptr, "https://a-api.c.d"},
        {"b.c.d", nullptr, "https://api.c.d"},
        {"x-y-z.c.d:8443/prefix", nullptr, "https://x-y-api.c.d"},
        {"b.c.d", "", "https://api.c.d"},
        {"b.c.d", "https://liveness.example/v2", "https://liveness.example/v2"},
        // the service's own machine: kept as it is, port included
        {"127.0.0.1:8080", nullptr, "https://127.0.0.1:8080"},
        {"10.1.2.3", nullptr, "https://10.1.2.3"},
        {"localhost:9000/prefix", nullptr, "https://localhost:9000"},
        {"[::1]:8443", nullptr, "https://[::1]:8443"},
        {"svc-eu", nullptr, "https://svc-eu"},
        {"10-1.example.com", nullptr, "https://10-api.example.com"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.base);
        auto settings = KYCSettings::create();
        if (c.pellix) settings->setPellixServiceUrl(c.pellix);
        configure(c.base, settings);
        const auto api = QVFacade::apiURL();
        ASSERT_TRUE(api);
        // Only the beginning is compared, so a host or port that merely continues the expected
        // text would pass; the next two checks rule that out.
        EXPECT_EQ(api->string().substr(0, std::strlen(c.expected)), c.expected);
        EXPECT_EQ(api->host(), foundation::Url::parse(c.expected)->host());
        EXPECT_EQ(api->port(), foundation::Url::parse(c.expected)->port());
    }
    configure("");  // no host
    EXPECT_FALSE(QVFacade::apiURL());
}

TEST(QVFacadeSignals, TokenUpdatesReachSubscribersOfTheCurrentConfigurationOnly) {
    configure("svc.example.com");
    std::vector<std::string> first, second;
    auto d1 = QVFacade::tokenUpdateSignal().subscribeNext([&](const std::string& t) { first.push_back(t); });
    QVFacade::setToken("token-2");
    // Read straight after setToken with no loop run in between, so the signal has to deliver
    // within the call.
    EXPECT_EQ(first, std::vector<std::string>{"token-2"});
    EXPECT_EQ(QVFacade::getAuthHeaders()["X-AUTH-TOKEN"], "token-2");

    bool firstReadyCompleted = false;
    auto r1 = QVFacade::settingsReadySignal().subscribeCompleted([&] { firstReadyCompleted = true; });
    // The earlier subscriptions stay with the old signals: they must see neither token-3 nor a
    // completion.
    configure("svc.example.com");  // new signals
    auto d2 = QVFacade::tokenUpdateSignal().subscribeNext([&](const std::string& t) { second.push_back(t); });
    QVFacade::setToken("token-3");
    EXPECT_EQ(first, std::vector<std::string>{"token-2"});
    EXPECT_EQ(second, std::vector<std::string>{"token-3"});
    EXPECT_FALSE(firstReadyCompleted);
}

TEST(QVFacadeSlots, DefaultsAndHostValues) {
    auto theme = std::make_shared<KYCColorConfig>();
    auto settings = KYCSettings::create();
    QVFacade::configureForApplicant("a", "t", "en", "", "h", theme, nullptr, settings);
    EXPECT_EQ(QVFacade::colors(), theme);
    EXPECT_EQ(QVFacade::settings(), settings);
    ASSERT_TRUE(QVFacade::imageConfig());
    EXPECT_TRUE(QVFacade::imageNamed("no_such_image").isNull());
    // Leaving the theme and settings out must give new defaults, neither the objects of the
    // previous call nor null.
    QVFacade::configureForApplicant("a", "t", "en", "", "h");
    EXPECT_NE(QVFacade::colors(), theme);
    EXPECT_NE(QVFacade::settings(), settings);
    ASSERT_TRUE(QVFacade::colors());
    ASSERT_TRUE(QVFacade::settings());
}

TEST(QVFacadeSlots, ReadersOnOtherThreadsSeeWholeConfigurations) {
    configure("one.example");
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        while (!stop) {
            // The two reads can fall on either side of a configure call, so each is checked on its
            // own and not against the other.
            const auto headers = QVFacade::getAuthHeaders();
            const std::string base = QVFacade::baseUrl();
            EXPECT_TRUE(base == "one.example" || base == "two.example");
            EXPECT_EQ(headers.size(), 3u);
        }
    });
    for (int i = 0; i < 300; ++i) configure(i % 2 ? "one.example" : "two.example");
    stop = true;
    // The thread uses locals by reference and must be joined before they go; destroying a joinable
    // std::thread would end the process.
    reader.join();
}

TEST(QVFacadeVersion, ExportedNumberAndString) {
    EXPECT_EQ(QuorvaneKYCVersionNumber, 1.0);
    EXPECT_STREQ(reinterpret_cast<const char*>(QuorvaneKYCVersionString),
                 "@(#)PROGRAM:QuorvaneKYC  PROJECT:QvxSDK-1\n");
}

TEST(QVFacadeAsync, RunsOnTheGlobalQueue) {
    std::promise<bool> onGlobal;
    qv__async([&] { onGlobal.set_value(dispatch::globalQueue()->isCurrent() && !dispatch::isMainThread()); });
    auto f = onGlobal.get_future();
    ASSERT_EQ(f.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_TRUE(f.get());
}

TEST(QVFacadeVersion, HostAndSdkIdentification) {
    EXPECT_EQ(QVFacade::sdkVersion(), "1.0.0/1");
    const auto folder = std::filesystem::temp_directory_path() / ("qv-host-bundle-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    // The temporary stream closes at the end of this statement, so Info.json is complete before
    // the bundle is opened. Version and build are joined by a slash: 2.3 and 45 give 2.3/45.
    std::ofstream(folder / "Info.json")
        << R"({"CFBundleName":"Host App","CFBundleIdentifier":"org.example.host","CFBundleShortVersionString":"2.3","CFBundleVersion":"45"})";
    foundation::Bundle::setMain(foundation::Bundle::atPath(folder));
    EXPECT_EQ(QVFacade::hostAppVersion(), "2.3/45");
    EXPECT_EQ(QVFacade::hostAppName(), "Host App");
    EXPECT_EQ(QVFacade::hostAppBundleId(), "org.example.host");
    const auto sdk = foundation::Bundle::atPath(std::filesystem::path(QV_BINARY_DIR) / "share" / "quorvane" / "sdk");
    ASSERT_TRUE(sdk);
    EXPECT_EQ(QVFacade::appVersionFromBundle(&*sdk), "1.0.0/1");
    foundation::Bundle::setMain(std::nullopt);
    std::filesystem::remove_all(folder);
}
