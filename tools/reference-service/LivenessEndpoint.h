#pragma once
// The liveness routes of the reference service: POST "resources/applicants/{id}/info/facemap"
// (a face map to judge) and POST "resources/applicantActions/-/forApplicant/{id}/faceAuth" (face
// authentication). Each route answers from its own per-request script (status, a body that may
// be any text, delay, a dropped connection), taken in order with the last answer repeating, and
// records every request with its applicant id (percent-decoded from its path segment).
#include "tools/reference-service/ReferenceService.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace refservice {

class LivenessEndpoint {
public:
    enum class Route { FaceMap, FaceAuth };
    static constexpr const char* kFaceMapPattern = "resources/applicants/{}/info/facemap";
    static constexpr const char* kFaceAuthPattern = "resources/applicantActions/-/forApplicant/{}/faceAuth";

    struct Post {
        Route route = Route::FaceMap;
        std::string applicantId;  // decoded
        RecordedRequest request;
    };

    // Installs both routes on the service; they stay installed (sharing this object's records)
    // when the endpoint object goes away. Defaults: {"answer":"GREEN"} for the face map, a
    // passed review for face authentication.
    explicit LivenessEndpoint(ReferenceService& service);

    void scriptAnswers(Route route, std::vector<Answer> answers);
    // Face maps are judged instead of answered from the script: a face map of the face-scan
    // engine that passes judgeFaceMap() gets {"answer":"GREEN"}, any other (no face, one picture
    // repeated, unreadable) {"answer":"RED"}, which the SDK takes as a retry.
    void judgeFaceMaps(bool judge);
    // The judgement of one face-map request body, as the route answers it.
    static nlohmann::json judgement(const std::string& body);
    // Takes the answers of {"method":"POST","endpoint":"facemap"|"faceAuth","answers":[...]}
    // entries of a ReferenceService script; other entries are left alone.
    void loadScript(const nlohmann::json& script);

    std::vector<Post> posts() const;
    bool waitForPosts(std::size_t count, std::chrono::milliseconds timeout) const;

    // The answer face authentication gives for a review answer ("GREEN", "RED").
    static nlohmann::json faceAuthAnswer(const std::string& review, const std::string& liveness,
                                         const std::string& faceMatch, const std::string& retrySuggestion = {});

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace refservice
