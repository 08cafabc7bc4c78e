/*
 * Checks each multipart upload, records it and chooses its answer. The handler installed on the
 * service calls State::answer, which runs check and then, under the mutex, takes the next scripted
 * answer and stores the upload. Tests script the answers and read or await the records from their
 * own threads through the same State. Rejected uploads are recorded too, but use up no scripted
 * answer.
 */
#include "tools/reference-service/UploadEndpoint.h"

#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>

namespace refservice {

// Owned jointly by the endpoint object and the installed handler. The mutex guards uploads,
// answers and next.
struct UploadEndpoint::State {
    mutable std::mutex mutex;
    mutable std::condition_variable recorded;
    std::vector<Upload> uploads;
    // Never empty: it starts with one answer and scriptAnswers refuses an empty list. answer()
    // relies on this when it computes size() - 1.
    std::vector<Answer> answers{Answer::json(200, nlohmann::json::object())};
    std::size_t next = 0;

    // The check runs before the lock is taken, since it touches only the request and the local
    // upload.
    Answer answer(const RecordedRequest& request) {
        Upload upload;
        upload.request = request;
        upload.rejection = check(request, upload);
        Answer out = upload.rejection.empty() ? Answer() : Answer::json(400, {{"error", upload.rejection}});
        {
            std::lock_guard lock(mutex);
            if (upload.rejection.empty()) {
                // next keeps growing while the index stops at the last answer: with two answers,
                // three accepted uploads get 0, 1 and 1.
                out = answers[std::min(next, answers.size() - 1)];
                ++next;
            }
            uploads.push_back(std::move(upload));
        }
        // The upload is stored before the answer is returned, so a client that has its answer will
        // find its upload in uploads().
        recorded.notify_all();
        return out;
    }
};

std::vector<MultipartPart> UploadEndpoint::Upload::files() const {
    std::vector<MultipartPart> out;
    for (const auto& p : parts)
        if (p.name == "files") out.push_back(p);
    return out;
}

UploadEndpoint::UploadEndpoint(ReferenceService& service) : state_(std::make_shared<State>()) {
    // Captures the shared state rather than this, so the handler stays valid after the endpoint
    // object is destroyed.
    service.setHandler("POST", kEndpoint,
                       [state = state_](const RecordedRequest& request) { return state->answer(request); });
}

void UploadEndpoint::scriptAnswers(std::vector<Answer> answers) {
    if (answers.empty()) throw std::invalid_argument("scriptAnswers needs at least one answer");
    std::lock_guard lock(state_->mutex);
    state_->answers = std::move(answers);
    // A new script starts from its first answer, however many uploads came before.
    state_->next = 0;
}

// If several entries match, the last one wins, as each call to scriptAnswers replaces the list. An
// entry without a method counts as GET and is skipped. JSON errors are rethrown as
// std::invalid_argument, the type an empty answer list also raises.
void UploadEndpoint::loadScript(const nlohmann::json& script) {
    try {
        for (const auto& entry : script.at("endpoints")) {
            if (entry.value("method", "GET") != "POST" || entry.at("endpoint").get<std::string>() != kEndpoint)
                continue;
            std::vector<Answer> answers;
            for (const auto& a : entry.at("answers")) answers.push_back(Answer::fromJson(a));
            scriptAnswers(std::move(answers));
        }
    } catch (const nlohmann::json::exception& e) {
        throw std::invalid_argument(std::string("malformed service script: ") + e.what());
    }
}

std::vector<UploadEndpoint::Upload> UploadEndpoint::uploads() const {
    std::lock_guard lock(state_->mutex);
    return state_->uploads;
}

// Counts every upload since construction, rejected ones included, because the list is never
// cleared. The predicate is tested before waiting, so uploads that have already arrived are not
// missed.
bool UploadEndpoint::waitForUploads(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(state_->mutex);
    return state_->recorded.wait_for(lock, timeout, [&] { return state_->uploads.size() >= count; });
}

// Returns the first failure found and fills upload on the way, so a rejected upload still shows
// the parts and event that were read before the failure.
std::string UploadEndpoint::check(const RecordedRequest& request, Upload& upload) {
    const auto contentType = request.header("Content-Type");
    if (!contentType) return "no Content-Type";
    auto parsed = parseMultipart(*contentType, request.body);
    if (!parsed.ok()) return parsed.error;
    upload.parts = std::move(parsed.parts);
    if (upload.parts.empty()) return "no parts";

    const MultipartPart& last = upload.parts.back();
    if (last.name != "event") return "the last part is not \"event\"";
    // An absent optional compares unequal to any text, so a missing file name or content type is
    // refused here as well.
    if (last.fileName != "event") return "the \"event\" part's file name is not \"event\"";
    if (last.contentType != "application/json") return "the \"event\" part is not application/json";
    try {
        upload.event = nlohmann::json::parse(last.body);
    } catch (const nlohmann::json::exception&) {
        return "the \"event\" part is not JSON";
    }

    std::set<std::string> fileNames;
    // Stops before the last part, which is the event. With the event alone the loop does nothing,
    // and an empty "files" array then passes.
    for (std::size_t i = 0; i + 1 < upload.parts.size(); ++i) {
        const MultipartPart& p = upload.parts[i];
        if (p.name != "files") return "part " + std::to_string(i) + " is \"" + p.name + "\", not \"files\"";
        if (!p.fileName || p.fileName->empty()) return "a \"files\" part has no file name";
        if (!p.contentType || p.contentType->empty()) return "a \"files\" part has no Content-Type";
        fileNames.insert(*p.fileName);
    }

    const nlohmann::json& event = *upload.event;
    if (!event.is_object()) return "the event is not an object";
    // contains() must come before each lookup, because operator[] on a const JSON object requires
    // the key to exist.
    for (const char* key : {"clientId", "eventType"})
        if (!event.contains(key) || !event[key].is_string() || event[key].get<std::string>().empty())
            return std::string("the event has no \"") + key + "\"";
    if (event["eventType"] != "FILE") return "the event's type is not FILE";
    for (const char* key : {"message", "requestEventId", "requestScenarioCode"})
        if (event.contains(key) && !event[key].is_string())
            return std::string("the event's \"") + key + "\" is not text";
    if (!event.contains("files") || !event["files"].is_array()) return "the event has no \"files\" array";
    // The subtraction leaves out the event part: three parts allow at most two entries. Fewer
    // entries than files are accepted.
    if (event["files"].size() > upload.parts.size() - 1) return "the event describes more files than were sent";
    // Looks at top-level values only; the loop below does the same for each file entry. An
    // optional key must be left out rather than sent as null.
    for (const auto& [key, value] : event.items())
        if (value.is_null()) return "the event's \"" + key + "\" is null";
    for (const auto& entry : event["files"]) {
        if (!entry.is_object()) return "a file entry is not an object";
        for (const auto& [key, value] : entry.items())
            if (value.is_null()) return "a file entry's \"" + key + "\" is null";
        if (!entry.contains("clientId") || !entry["clientId"].is_string()) return "a file entry has no \"clientId\"";
        // An entry is tied to its part by name: its "clientId" must equal the file name of one of
        // the "files" parts.
        if (!fileNames.contains(entry["clientId"].get<std::string>())) return "a file entry names no \"files\" part";
        if (!entry.contains("type") || (entry["type"] != "IMAGE" && entry["type"] != "VIDEO"))
            return "a file entry's type is not IMAGE or VIDEO";
        for (const char* key : {"preview", "documentType", "documentSubtype"})
            if (entry.contains(key) && !entry[key].is_string())
                return std::string("a file entry's \"") + key + "\" is not text";
    }
    return {};
}

}  // namespace refservice
