/*
 * Posts reports to a running service through libcurl and checks both sides: the statuses the
 * script hands out and the reports the log endpoint has recorded.
 */
#include "tools/reference-service/LogEndpoint.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

using refservice::Answer;
using refservice::ReferenceService;

namespace {

// Posts a body with headers and answers the HTTP status (0 when the transfer failed).
long post(const std::string& url, const std::string& body, const std::vector<std::string>& headers) {
    CURL* curl = curl_easy_init();
    curl_slist* list = nullptr;
    for (const auto& h : headers) list = curl_slist_append(list, h.c_str());
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // Setting the fields makes the request a POST. No size is given, so libcurl measures the text
    // up to its first zero byte.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 5000L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // Discards the response body, which libcurl would otherwise print to standard output.
    curl_easy_setopt(
        curl, CURLOPT_WRITEFUNCTION, +[](char*, size_t s, size_t n, void*) { return s * n; });
    long status = 0;
    if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(list);
    curl_easy_cleanup(curl);
    return status;
}

}  // namespace

TEST(LogEndpoint, RecordsEachReportWithItsHeadersAndAnswersFromTheScript) {
    ReferenceService service;
    // Two answers for three posts: 500, 204, and 204 again.
    service.loadScript(
        {{"endpoints",
          {{{"method", "POST"}, {"endpoint", "log/"}, {"answers", {{{"status", 500}}, {{"status", 204}}}}}}}});
    ASSERT_TRUE(service.start());
    const std::string url = service.httpBase() + "log/";
    EXPECT_EQ(post(url, R"({"event":{"type":"error"}})", {"X-CLIENT-INFO: {}", "Content-Type: application/json"}), 500);
    EXPECT_EQ(post(url, "not json", {}), 204);
    EXPECT_EQ(post(url, "{}", {}), 204);  // the last answer keeps answering

    ASSERT_TRUE(service.logEndpoint().waitForReports(3, std::chrono::seconds(5)));
    const auto reports = service.logEndpoint().reports();
    EXPECT_EQ(reports[0].document, (nlohmann::json{{"event", {{"type", "error"}}}}));
    // Sent in upper case and looked up in lower case, so the lookup must ignore case.
    EXPECT_EQ(reports[0].header("x-client-info"), "{}");
    EXPECT_EQ(reports[1].body, "not json");
    // A body that is not JSON is still recorded as text, with a null document.
    EXPECT_TRUE(reports[1].document.is_null());

    // Empties the endpoint's reports but not the service's request log, hence 1 report and 4
    // requests at the end.
    service.logEndpoint().clear();
    service.logEndpoint().scriptAnswers({Answer::dropped()});
    EXPECT_EQ(post(url, "{}", {}), 0);
    EXPECT_EQ(service.logEndpoint().reports().size(), 1u);  // recorded, then dropped
    EXPECT_EQ(service.requests("POST", "log").size(), 4u);  // also in the service's own log
}
