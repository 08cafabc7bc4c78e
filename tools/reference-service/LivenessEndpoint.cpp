/*
 * Answers the two liveness routes of the service and keeps a record of what was posted to them.
 * The constructor registers one pattern handler per route, and both hold the same shared state, so
 * a route goes on working after the endpoint object is gone. A request goes through the state's
 * take(), which records it, picks a scripted or judged answer under the mutex, and then wakes
 * waitForPosts(). The setters take the same mutex, so scripts and the judging switch can change
 * while requests arrive.
 */
#include "tools/reference-service/LivenessEndpoint.h"

#include "platform/facescan/FaceMap.h"

#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>

namespace refservice {

namespace {

// The -1 for a character that is no hex digit lets percentDecoded() leave a malformed escape as it
// stands.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percentDecoded(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // An escape needs two characters after the '%', so a trailing "%4" is copied unchanged.
        // "%41" becomes 4 * 16 + 1 = 65, which is 'A'.
        if (text[i] == '%' && i + 2 < text.size()) {
            const int hi = hexValue(text[i + 1]), lo = hexValue(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

// The segment standing in for "{}" in the route's pattern.
std::string applicantSegment(LivenessEndpoint::Route route, const std::string& endpoint) {
    // The number of slashes to skip before the id, so it has to change together with the route
    // patterns. The pattern has matched before this runs, which means the slashes are there.
    const std::size_t index = route == LivenessEndpoint::Route::FaceMap ? 2 : 4;
    std::size_t start = 0;
    for (std::size_t i = 0; i < index; ++i) start = endpoint.find('/', start) + 1;
    return endpoint.substr(start, endpoint.find('/', start) - start);
}

}  // namespace

struct LivenessEndpoint::State {
    mutable std::mutex mutex;
    mutable std::condition_variable posted;
    // Indexed by the Route value, like next. Neither list is ever empty, since the constructor
    // fills both and scriptAnswers() refuses an empty one; take() relies on that when it computes
    // size() - 1.
    std::vector<Answer> answers[2];
    std::size_t next[2] = {0, 0};
    std::vector<Post> posts;
    bool judge = false;

    Answer take(Route route, const RecordedRequest& request) {
        const auto r = static_cast<std::size_t>(route);
        Answer answer;
        {
            std::lock_guard lock(mutex);
            posts.push_back({route, percentDecoded(applicantSegment(route, request.endpoint)), request});
            const auto& list = answers[r];
            // With two scripted answers, next runs 0, 1, 2 and picks answers 0, 1, 1. A judged
            // face map ignores the script but still advances next, so switching judging off later
            // resumes the script further along.
            answer = judge && route == Route::FaceMap ? Answer::json(200, judgement(request.body))
                                                      : list[std::min(next[r], list.size() - 1)];
            ++next[r];
        }
        // Notified after the lock is released, so a woken waiter does not block on the mutex
        // again.
        posted.notify_all();
        return answer;
    }
};

LivenessEndpoint::LivenessEndpoint(ReferenceService& service) : state_(std::make_shared<State>()) {
    state_->answers[0] = {Answer::json(200, {{"answer", "GREEN"}})};
    state_->answers[1] = {Answer::json(200, faceAuthAnswer("GREEN", "GREEN", "GREEN"))};
    for (const auto route : {Route::FaceMap, Route::FaceAuth})
        service.setPatternHandler("POST", route == Route::FaceMap ? kFaceMapPattern : kFaceAuthPattern,
                                  [state = state_, route](const RecordedRequest& r) { return state->take(route, r); });
}

void LivenessEndpoint::scriptAnswers(Route route, std::vector<Answer> answers) {
    if (answers.empty()) throw std::invalid_argument("scriptAnswers needs at least one answer");
    std::lock_guard lock(state_->mutex);
    const auto r = static_cast<std::size_t>(route);
    state_->answers[r] = std::move(answers);
    state_->next[r] = 0;
}

void LivenessEndpoint::judgeFaceMaps(bool judge) {
    std::lock_guard lock(state_->mutex);
    state_->judge = judge;
}

nlohmann::json LivenessEndpoint::judgement(const std::string& body) {
    const auto refused = [](const std::string& why) { return nlohmann::json{{"answer", "RED"}, {"reason", why}}; };
    // Parsing without exceptions gives a discarded value for bad input; that is not an object, so
    // the check below refuses it.
    const auto json = nlohmann::json::parse(body, nullptr, false);
    if (!json.is_object() || !json.contains("facemap") || !json["facemap"].is_string()) return refused("no face map");
    const auto bytes = facescan::base64Decode(json["facemap"].get<std::string>());
    const auto map = bytes ? facescan::FaceMap::decode(*bytes) : std::nullopt;
    if (!map) return refused("not a face map of a known version");
    std::size_t frames = 0;
    std::set<std::vector<std::uint8_t>> seen;
    if (json.contains("auditTrail") && json["auditTrail"].is_array())
        for (const auto& frame : json["auditTrail"]) {
            // Each audit frame is a JPEG; a camera never gives the same picture twice.
            const auto jpeg = frame.is_string() ? facescan::base64Decode(frame.get<std::string>()) : std::nullopt;
            // A frame that does not decode or does not begin like a JPEG is skipped rather than
            // refused; it just does not add to the count that judgeFaceMap() receives.
            if (!jpeg || jpeg->size() <= 3 || (*jpeg)[0] != 0xFF || (*jpeg)[1] != 0xD8) continue;
            // Only byte-identical pictures count as repeated.
            if (!seen.insert(*jpeg).second) return refused("an audit frame repeated: one picture shown again");
            ++frames;
        }
    const auto verdict = facescan::judgeFaceMap(*map, frames);
    return verdict.passed ? nlohmann::json{{"answer", "GREEN"}} : refused(verdict.reason);
}

void LivenessEndpoint::loadScript(const nlohmann::json& script) {
    try {
        // Each matching entry is applied as it is read: a later entry for the same route replaces
        // the earlier one, and entries before a malformed one stay in force.
        for (const auto& entry : script.at("endpoints")) {
            if (entry.value("method", "GET") != "POST") continue;
            const auto endpoint = entry.at("endpoint").get<std::string>();
            if (endpoint != "facemap" && endpoint != "faceAuth") continue;
            std::vector<Answer> answers;
            for (const auto& a : entry.at("answers")) answers.push_back(Answer::fromJson(a));
            scriptAnswers(endpoint == "facemap" ? Route::FaceMap : Route::FaceAuth, std::move(answers));
        }
    } catch (const nlohmann::json::exception& e) {
        throw std::invalid_argument(std::string("malformed liveness script: ") + e.what());
    }
}

std::vector<LivenessEndpoint::Post> LivenessEndpoint::posts() const {
    std::lock_guard lock(state_->mutex);
    return state_->posts;
}

bool LivenessEndpoint::waitForPosts(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(state_->mutex);
    // Posts are never cleared, so count is the total since construction, and the wait ends at once
    // when it is already reached.
    return state_->posted.wait_for(lock, timeout, [&] { return state_->posts.size() >= count; });
}

nlohmann::json LivenessEndpoint::faceAuthAnswer(const std::string& review, const std::string& liveness,
                                                const std::string& faceMatch, const std::string& retrySuggestion) {
    nlohmann::json livenessCheck = {{"checkType", "FACE_LIVELINESS"}, {"answer", liveness}};
    if (!retrySuggestion.empty())
        livenessCheck["livenessInfo"] = {{"livenessResult", {{"retryFeedbackSuggestion", retrySuggestion}}}};
    // The check list becomes a JSON array because its elements are objects, not name and value
    // pairs.
    return {{"id", "action-1"},
            {"review", {{"reviewResult", {{"reviewAnswer", review}, {"rejectLabels", nlohmann::json::array()}}}}},
            {"checks", {livenessCheck, {{"checkType", "FACE_MATCH"}, {"answer", faceMatch}}}}};
}

}  // namespace refservice
