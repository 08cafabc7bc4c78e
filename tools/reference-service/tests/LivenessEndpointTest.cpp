// The liveness routes: which paths they take, the applicant id they record, their scripts.
#include "tools/reference-service/LivenessEndpoint.h"
#include "tools/reference-service/tests/HttpFetch.h"

#include <gtest/gtest.h>

namespace refservice {
namespace {

using testclient::fetch;

TEST(LivenessEndpoint, Routes_OneSegmentForTheApplicant) {
    ReferenceService service;
    LivenessEndpoint liveness(service);
    ASSERT_TRUE(service.start());
    struct Case {
        const char* path;
        long status;
        const char* applicant;  // recorded id; nullptr: not a liveness route
    };
    const Case cases[] = {
        {"resources/applicants/a%201%2Fb/info/facemap", 200, "a 1/b"},
        {"resources/applicantActions/-/forApplicant/x-7/faceAuth", 200, "x-7"},
        {"resources/applicants/a/b/info/facemap", 404, nullptr},
        {"resources/applicants//info/facemap", 404, nullptr},
        {"resources/applicants/a/info/facemap/more", 404, nullptr},
    };
    std::size_t recorded = 0;
    for (const auto& c : cases) {
        const auto reply = fetch(service.httpBase() + c.path, "POST", "{}");
        EXPECT_EQ(reply.status, c.status) << c.path;
        if (!c.applicant) continue;
        const auto posts = liveness.posts();
        ASSERT_EQ(posts.size(), ++recorded) << c.path;
        EXPECT_EQ(posts.back().applicantId, c.applicant);
        EXPECT_EQ(posts.back().request.body, "{}");
    }
    EXPECT_EQ(liveness.posts()[1].route, LivenessEndpoint::Route::FaceAuth);
    // GET is not a liveness route.
    EXPECT_EQ(fetch(service.httpBase() + "resources/applicants/a/info/facemap").status, 404);
}

TEST(LivenessEndpoint, Script_TakenInOrderLastRepeats) {
    ReferenceService service;
    LivenessEndpoint liveness(service);
    ASSERT_TRUE(service.start());
    EXPECT_EQ(fetch(service.httpBase() + "resources/applicants/a/info/facemap", "POST").body, R"({"answer":"GREEN"})");
    liveness.loadScript(nlohmann::json::parse(R"({"endpoints": [
        {"method": "POST", "endpoint": "facemap", "answers": [
            {"status": 401, "body": {"error": "expired"}},
            {"status": 200, "body": "not json", "contentType": "text/plain"}]}]})"));
    const auto url = service.httpBase() + "resources/applicants/a/info/facemap";
    EXPECT_EQ(fetch(url, "POST").status, 401);
    EXPECT_EQ(fetch(url, "POST").body, "not json");
    EXPECT_EQ(fetch(url, "POST").body, "not json");
    liveness.scriptAnswers(LivenessEndpoint::Route::FaceMap, {Answer::dropped()});
    EXPECT_NE(fetch(url, "POST").code, CURLE_OK);
    EXPECT_THROW(liveness.loadScript(nlohmann::json::parse(R"({"endpoints": [{"method": "POST",
        "endpoint": "faceAuth", "answers": [{"status": 7}]}]})")),
                 std::invalid_argument);
}

}  // namespace
}  // namespace refservice
