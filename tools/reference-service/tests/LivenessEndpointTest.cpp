// The liveness routes: which paths they take, the applicant id they record, their scripts.
#include "tools/reference-service/LivenessEndpoint.h"

#include "platform/facescan/FaceMap.h"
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
    // "a%201%2Fb" is one segment and is decoded to "a 1/b" only after the path is split, while a
    // plain "a/b" makes two segments and gets 404. An empty segment and a trailing "/more" are
    // refused as well.
    const Case cases[] = {
        {"resources/applicants/a%201%2Fb/info/facemap", 200, "a 1/b"},
        {"resources/applicantActions/-/forApplicant/x-7/faceAuth", 200, "x-7"},
        {"resources/applicants/a/b/info/facemap", 404, nullptr},
        {"resources/applicants//info/facemap", 404, nullptr},
        {"resources/applicants/a/info/facemap/more", 404, nullptr},
    };
    // Goes up only for rows with an applicant, so it ends at 2; the 404 rows are checked by status
    // alone.
    std::size_t recorded = 0;
    for (const auto& c : cases) {
        const auto reply = fetch(service.httpBase() + c.path, "POST", "{}");
        EXPECT_EQ(reply.status, c.status) << c.path;
        if (!c.applicant) continue;
        const auto posts = liveness.posts();
        // An assertion that stops the test, because back() on an empty vector would be undefined.
        ASSERT_EQ(posts.size(), ++recorded) << c.path;
        EXPECT_EQ(posts.back().applicantId, c.applicant);
        EXPECT_EQ(posts.back().request.body, "{}");
    }
    // Index 1 is the second row, the faceAuth path.
    EXPECT_EQ(liveness.posts()[1].route, LivenessEndpoint::Route::FaceAuth);
    // GET is not a liveness route.
    EXPECT_EQ(fetch(service.httpBase() + "resources/applicants/a/info/facemap").status, 404);
}

TEST(LivenessEndpoint, Script_TakenInOrderLastRepeats) {
    ReferenceService service;
    LivenessEndpoint liveness(service);
    ASSERT_TRUE(service.start());
    // With no script loaded, the route answers GREEN.
    EXPECT_EQ(fetch(service.httpBase() + "resources/applicants/a/info/facemap", "POST").body, R"({"answer":"GREEN"})");
    // Loaded while the service is running. The three posts below get 401, then the plain text,
    // then the plain text again because the last answer repeats.
    liveness.loadScript(nlohmann::json::parse(R"({"endpoints": [
        {"method": "POST", "endpoint": "facemap", "answers": [
            {"status": 401, "body": {"error": "expired"}},
            {"status": 200, "body": "not json", "contentType": "text/plain"}]}]})"));
    const auto url = service.httpBase() + "resources/applicants/a/info/facemap";
    EXPECT_EQ(fetch(url, "POST").status, 401);
    EXPECT_EQ(fetch(url, "POST").body, "not json");
    EXPECT_EQ(fetch(url, "POST").body, "not json");
    // Replaces the loaded answers. A dropped connection shows up as a curl error, not as an HTTP
    // status.
    liveness.scriptAnswers(LivenessEndpoint::Route::FaceMap, {Answer::dropped()});
    EXPECT_NE(fetch(url, "POST").code, CURLE_OK);
    EXPECT_THROW(liveness.loadScript(nlohmann::json::parse(R"({"endpoints": [{"method": "POST",
        "endpoint": "faceAuth", "answers": [{"status": 7}]}]})")),
                 std::invalid_argument);
}

}  // namespace
}  // namespace refservice

// Calls judgement() directly with request bodies, so no service is started.
TEST(LivenessJudgement, PassesALivelyFaceMapAndRefusesNoFaceOrOnePictureRepeated) {
    // A face seen from afar, then close by, moving a little; crops that differ.
    facescan::FaceMap lively;
    lively.frameWidth = 480;
    lively.frameHeight = 640;
    for (int i = 0; i < 30; ++i) {
        facescan::FaceMapSample s;
        // Samples 0 to 14 have a 160 wide box and 15 to 29 a 260 wide one: the approach to the
        // camera. The x position cycles through 100, 101 and 102.
        s.width = s.height = i < 15 ? 160 : 260;
        s.x = 100 + (i % 3);
        s.y = 150;
        s.score = 0.9;
        // Lays the 68 points on a grid of nine columns and eight rows. The i % 2 term shifts them
        // by one against the box in odd samples, so the face moves within its box.
        for (std::size_t k = 0; k < 68; ++k)
            s.points[k] = {s.x + s.width * double(k % 9) / 9 + (i % 2), s.y + s.height * double(k / 9) / 8};
        lively.samples.push_back(s);
    }
    // Three crops of one even value each: 90, 120 and 150.
    for (std::uint16_t c = 0; c < 3; ++c)
        lively.crops.push_back({static_cast<std::uint16_t>(c * 10),
                                std::vector<std::uint8_t>(48 * 48, static_cast<std::uint8_t>(90 + 30 * c))});
    // The two strings differ in the last byte only, which is enough to make two different
    // pictures.
    const std::string jpeg = facescan::base64Encode({0xFF, 0xD8, 0xFF, 0xE0, 0, 0});
    const std::string jpeg2 = facescan::base64Encode({0xFF, 0xD8, 0xFF, 0xE0, 0, 1});
    // Without a second argument the trail holds both pictures; body(lively, jpeg) puts the same
    // one in twice.
    const auto body = [&](const facescan::FaceMap& map, const std::string& second = {}) {
        return nlohmann::json{{"facemap", facescan::base64Encode(map.encode())},
                              {"auditTrail", {jpeg, second.empty() ? jpeg2 : second}},
                              {"sessionId", "s"}}
            .dump();
    };
    EXPECT_EQ(refservice::LivenessEndpoint::judgement(body(lively))["answer"], "GREEN");

    // Gives each sample the points of sample 0 or 15, depending on its box size, moved along with
    // the box. The box still moves, but the points inside it no longer do.
    auto still = lively;
    for (auto& s : still.samples) {
        const auto& model = still.samples[s.width < 200 ? 0 : 15];
        // For a model sample itself the offsets cancel out, so its points keep their places while
        // later samples copy them.
        const double x = s.x, y = s.y;
        for (std::size_t k = 0; k < 68; ++k)
            s.points[k] = {x + model.points[k][0] - model.x, y + model.points[k][1] - model.y};
    }
    auto noFace = lively;
    noFace.samples.clear();
    noFace.crops.clear();
    // Five refusals: a rigid face, no samples, a repeated picture, text that is not JSON, and an
    // object with an unusable face map and no audit trail. Each must also give a reason.
    for (const auto& refused : {body(still), body(noFace), body(lively, jpeg), std::string("not json"),
                                nlohmann::json{{"facemap", "QUJD"}}.dump()}) {
        const auto answer = refservice::LivenessEndpoint::judgement(refused);
        EXPECT_EQ(answer["answer"], "RED") << refused.substr(0, 40);
        EXPECT_FALSE(answer.value("reason", "").empty());
    }
}
