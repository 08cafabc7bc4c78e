/*
 * Plays the service's side of a scripted identity conversation over a ReferenceService: it asks
 * for purpose and country, then, with capture on, for document photos, a selfie video and a
 * liveness check. Construction registers the HTTP handlers and prepares what a first connection
 * receives; start() adds a worker thread that polls for socket frames and uploads. Each of these
 * goes through handle() or takeUpload(), which update the shared conversation and step under one
 * mutex and return the frames to send. Both end by scripting the next connection anew, so a client
 * that reconnects is brought up to the current step.
 */
#include "tools/reference-service/DemoVerification.h"

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/reference-service/LivenessEndpoint.h"
#include "tools/reference-service/ReferenceService.h"
#include "tools/reference-service/UploadEndpoint.h"
#include "tools/reference-service/WebSocketEndpoint.h"

namespace refservice {

namespace {

using nlohmann::json;

// The order in which the steps are asked. Without capture the conversation jumps from Country
// straight to Complete.
enum class Step { Purpose, Country, Documents, Selfie, Liveness, Complete };

// These codes go out in the questions and come back in the uploads as requestScenarioCode, where
// takeUpload() compares them with the awaited step.
constexpr const char* kDocumentsCode = "document-photos";
constexpr const char* kSelfieCode = "selfie-video";
constexpr const char* kLivenessCode = "liveness-check";

const char* const kHelpPage =
    "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>How it works</title></head><body>"
    "<h1>How the verification works</h1><p>You answer a few questions, take photos of both sides of "
    "your identity card, record a short selfie video and take a liveness check.</p></body></html>";

// Checks the JPEG start marker and an end marker in the very last two bytes, so data cut short or
// followed by padding fails. The size test comes first because size() - 2 would wrap around on an
// empty string.
bool isJpeg(const std::string& data) {
    return data.size() > 4 && static_cast<unsigned char>(data[0]) == 0xFF &&
           static_cast<unsigned char>(data[1]) == 0xD8 && static_cast<unsigned char>(data[data.size() - 2]) == 0xFF &&
           static_cast<unsigned char>(data[data.size() - 1]) == 0xD9;
}

// An ISO media file: a "ftyp" box first, and the movie header somewhere.
bool isMp4(const std::string& data) {
    // The first four bytes hold the box size, so its type starts at offset 4. The size test also
    // keeps compare() from throwing on data shorter than that offset. The header is searched for
    // anywhere because it may follow the media data.
    return data.size() > 16 && data.compare(4, 4, "ftyp") == 0 && data.find("moov") != std::string::npos;
}

// Wall-clock time, since the value leaves the process as an event's createdAt.
std::int64_t nowMillis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Keeps the low 24 bits as one to six hex digits without leading zeros: 0x00ab12 gives "ab12".
// Event numbers start again with each Impl, and this tag is what tells the ids of two runs apart.
std::string runTag() {
    std::random_device device;
    std::ostringstream out;
    out << std::hex << (device() & 0xffffff);
    return out.str();
}

json frame(const std::string& method, json result) { return json{{"method", method}, {"result", std::move(result)}}; }

// Serves both ends of the country question: loginInfo() sends the table to the client, and
// advance() turns the chosen key back into a name. It is built once, on first use.
const json& countries() {
    static const json table = {{"CH", "Switzerland"}, {"DE", "Germany"}, {"FR", "France"}, {"IT", "Italy"}};
    return table;
}

}  // namespace

// Holds the conversation's state and outlives the worker thread that works on it. The service is
// kept by reference, so it has to live longer than this object.
struct DemoVerification::Impl {
    ReferenceService& service;
    Options options;
    const std::string tag = runTag();

    // Guards the conversation, answered, checks, step and nextId. Methods marked as locked expect
    // the caller to hold it and must not take it again: std::mutex is not recursive.
    mutable std::mutex mutex;
    std::vector<json> conversation;  // every event as the service last sent it, oldest first
    std::set<std::string> answered;  // client ids of replies already taken
    std::vector<UploadCheck> checks;
    // Null without capture. begin() sets it before the worker exists and nothing replaces it
    // later, so run() can test it without the lock.
    std::unique_ptr<UploadEndpoint> uploads;
    std::unique_ptr<LivenessEndpoint> liveness;  // face maps passed, or judged
    Step step = Step::Purpose;
    std::size_t judgedBeforeSelfie = 0;  // face maps posted when the selfie video was asked for
    // Shared by service events and echoed client events, so that no two of them get the same
    // number.
    int nextId = 0;
    std::atomic<bool> stopRequested{false};
    // Set when the completion frame is put into the outgoing list, so it can turn true slightly
    // before that frame is sent.
    std::atomic<bool> complete{false};
    std::thread worker;

    Impl(ReferenceService& s, Options o) : service(s), options(std::move(o)) {}

    // Uses up one number for both ids: with tag "ab12" the first event is "ab12-1" and its
    // clientId "service-ab12-1". Since it changes nextId, it needs the lock once the worker runs.
    json serverEvent(const std::string& type, const std::string& flowStep, const std::string& message) {
        const std::string n = std::to_string(++nextId);
        return json{{"eventType", type},  {"id", tag + "-" + n},      {"clientId", "service-" + tag + "-" + n},
                    {"source", "SERVER"}, {"createdAt", nowMillis()}, {"flowStep", flowStep},
                    {"message", message}};
    }

    // The link points at the help page that begin() registers under the same kHelpEndpoint.
    json greeting() {
        return serverEvent("MESSAGE", "GREETING",
                           "Hello! This short conversation verifies your identity. <a href=\"" + service.httpBase() +
                               kHelpEndpoint + "\">How it works</a>");
    }

    static json photoStep(const std::string& text, const std::string& side) {
        return json{{"type", "IMAGE"},
                    {"text", text},
                    {"documentType", "ID_CARD"},
                    {"documentSubtype", side},
                    {"orientation", "LANDSCAPE"},
                    {"documentMask", json::array({"ID-1"})}};
    }

    // The two photo steps match the two files problemOf() expects for this code; adding or
    // removing a photo means changing both places. The instruction between them yields no file.
    json documentsQuestion() {
        json e = serverEvent("ACTION", "DOCUMENTS", "Please take photos of both sides of your identity card.");
        e["scenarios"] = json::array({{{"scenarioType", "FILE_SCENARIO"},
                                       {"scenarioCode", kDocumentsCode},
                                       {"displayText", "Take the photos"},
                                       {"steps", json::array({photoStep("Front side of your card", "FRONT_SIDE"),
                                                              {{"type", "INSTRUCTION"},
                                                               {"text", "Now turn your card over"},
                                                               {"instructionType", "TURN_DOCUMENT"},
                                                               {"orientation", "LANDSCAPE"}},
                                                              photoStep("Back side of your card", "BACK_SIDE")})}}});
        return e;
    }

    // Shared by the selfie and liveness questions, which differ in texts and code. The single step
    // matches the one file problemOf() expects for these codes.
    json videoQuestion(const std::string& flowStep, const std::string& message, const std::string& code,
                       const std::string& button, const std::string& readAloud) {
        json e = serverEvent("ACTION", flowStep, message);
        e["scenarios"] = json::array({{{"scenarioType", "FILE_SCENARIO"},
                                       {"scenarioCode", code},
                                       {"displayText", button},
                                       {"steps", json::array({{{"type", "VIDEO"},
                                                               {"text", readAloud},
                                                               {"documentType", "SELFIE"},
                                                               {"orientation", "PORTRAIT"}}})}}});
        return e;
    }

    // Both scenario codes begin with "purpose-", the prefix advance() looks for. An option without
    // it would be echoed but would not move the conversation on.
    json purposeQuestion() {
        json e = serverEvent("ACTION", "PURPOSE", "What will you use your account for?");
        e["scenarios"] = json::array({
            {{"scenarioType", "MESSAGE_SCENARIO"},
             {"scenarioCode", "purpose-personal"},
             {"displayText", "Personal use"},
             {"messageCommand", "Personal use"}},
            {{"scenarioType", "MESSAGE_SCENARIO"},
             {"scenarioCode", "purpose-business"},
             {"displayText", "Business"},
             {"messageCommand", "Business"}},
        });
        return e;
    }

    // The mapId is the key under which loginInfo() sends the country table, so the two names have
    // to stay equal.
    json countryQuestion() {
        json e = serverEvent("ACTION", "COUNTRY", "Which country issued your identity document?");
        e["scenarios"] = json::array({{{"scenarioType", "PICK_SCENARIO"},
                                       {"scenarioCode", "document-country"},
                                       {"displayText", "Choose a country"},
                                       {"mapId", "countries"},
                                       {"messageTemplate", "My document was issued in %s"}}});
        return e;
    }

    // Built from constants and the options alone, so it reads no state that changes during the
    // conversation.
    json loginInfo() const {
        json texts = {{"connection_state_connecting", "Connecting..."},
                      {"connection_state_connected", "Connected"},
                      {"state_connecting", "Connecting..."},
                      {"state_waiting_for_network", "Waiting for network..."},
                      {"alert_cancel", "Cancel"},
                      {"alert_continue", "Continue"},
                      {"alert_ok", "OK"},
                      {"alert_retry", "Retry"},
                      {"alert_open_settings", "Open settings"},
                      {"alert_permissions_error_video", "Please allow access to the camera and the microphone."},
                      {"alert_upload_failed_message", "The upload failed. Please try again."},
                      {"alert_mail_copy_to_pasteboard", "Copy the address"},
                      {"camera_rotate_hint", "Turn your device"},
                      {"close_button_text", "Close"},
                      {"instruction_next_button", "Next"},
                      {"picker_search", "Search"},
                      {"preview_photo_title", "Is the photo sharp?"},
                      {"preview_video_title", "Is the video good?"},
                      {"preview_accept_button", "Use it"},
                      {"preview_retake_button", "Retake"},
                      {"preview_uploading_title", "Uploading..."},
                      {"step_1", "Step 1 of 3: your face"},
                      {"step_2", "Step 2 of 3: turn and nod"},
                      {"step_3", "Step 3 of 3: read aloud"},
                      {"video_face_hint", "Keep your face in the frame"},
                      {"video_record_hint", "Look straight at the camera"},
                      {"turn_face_horizontal", "Turn your head to the left and right"},
                      {"turn_face_vertical", "Nod your head"},
                      {"video_read_hint", "Read the text aloud"},
                      {"support_title", "Support"},
                      {"support_subtitle", "Questions about the verification? Write to us."},
                      {"support_mail_title", "E-mail"},
                      {"support_email_title", "Write to support"},
                      {"support_email_subtitle", "We answer within a day"},
                      {"support_email_error", "No mail account is set up on this device."},
                      {"webview_gotit", "Got it"},
                      {"liveness_title", "Liveness check"}};
        return frame("loginInfo", {{"config", {{"MOBILE_INTERFACE_MESSAGES", texts}, {"countries", countries()}}},
                                   {"applicant", {{"id", options.applicantId}}}});
    }

    // The result is the one given in the options: uploads influence when this frame is sent, not
    // what it says.
    json verificationComplete() const {
        return frame("verificationComplete", {{"reviewResult", options.reviewResult}});
    }

    // What the next connection receives at once; kept up to date with each step (locked).
    void scriptNextConnectionsLocked() {
        // The frames are serialized here and now, so later changes to the conversation don't reach
        // them. That is why this runs again after each handled frame or upload.
        WebSocketScript script;
        script.textFrames.push_back(loginInfo().dump());
        script.textFrames.push_back(json{{"method", "connectionEstablished"}}.dump());
        // The whole history goes out as one update, replies included, so a reconnected client sees
        // its earlier answers as well as the open question.
        script.textFrames.push_back(frame("updateEvents", json(conversation)).dump());
        // The live completion frame is sent once; a client that connects after that gets it from
        // here.
        if (step == Step::Complete) script.textFrames.push_back(verificationComplete().dump());
        service.webSocket().scriptConnections({script});
    }

    void begin() {
        service.setHandler("GET", "config/ui", [](const RecordedRequest&) {
            return Answer::json(200, {{"conf", json::object()}});
        });
        service.setHandler("GET", kHelpEndpoint, [](const RecordedRequest&) {
            return Answer::text(200, kHelpPage, "text/html; charset=utf-8");
        });
        // Without capture both endpoints stay null, and the code that uses them tests for that.
        if (options.withCapture) {
            uploads = std::make_unique<UploadEndpoint>(service);
            liveness = std::make_unique<LivenessEndpoint>(service);
            liveness->judgeFaceMaps(options.judgeFaceMaps);
        }
        std::lock_guard lock(mutex);
        // A braced list is evaluated left to right, so the greeting takes number 1 and the purpose
        // question number 2.
        conversation = {greeting(), purposeQuestion()};
        scriptNextConnectionsLocked();
    }

    // One received frame: each reply is echoed with a server id; the awaited one moves the
    // conversation on. Answers the frames to send, in order.
    std::vector<std::string> handle(const std::string& text) {
        // With exceptions switched off, text that isn't JSON parses to a discarded value, which
        // fails the is_object() test below and gets no answer.
        const json received = json::parse(text, nullptr, false);
        // The object test has to come first, because value() throws on anything else.
        if (!received.is_object() || received.value("method", "") != "addEvents" || !received.contains("params") ||
            !received["params"].is_array())
            return {};
        std::lock_guard lock(mutex);
        // Echoes and new questions are collected apart, so that the client has its replies
        // confirmed before it is asked something new.
        json echoes = json::array();
        json next = json::array();
        for (const auto& event : received["params"]) {
            // An event without a string clientId can't be recognized when it is sent again, so it
            // is skipped without an echo.
            if (!event.is_object() || !event.contains("clientId") || !event["clientId"].is_string()) continue;
            const std::string clientId = event["clientId"];
            json echo = event;
            echo["source"] = "CLIENT";
            echo["createdAt"] = nowMillis();
            // insert() reports true the first time an id is seen, so a repeated reply can't
            // advance the step twice. The echo is stored before advance() runs, which keeps the
            // history in order: after events 1 and 2, the purpose reply becomes 3 and the country
            // question 4.
            if (answered.insert(clientId).second) {
                echo["id"] = tag + "-" + std::to_string(++nextId);
                conversation.push_back(echo);
                advance(event, next);
            } else {
                // Sent again after a reconnect: confirm it again with the id it already has.
                for (const auto& known : conversation)
                    if (known.value("clientId", "") == clientId) echo = known;
            }
            echoes.push_back(std::move(echo));
        }
        std::vector<std::string> out;
        if (!echoes.empty()) out.push_back(frame("updateEvents", echoes).dump());
        if (!next.empty()) out.push_back(frame("updateEvents", next).dump());
        // The step is tested first so that the flag is left alone until the end is reached.
        // exchange() then returns the old value, which lets this frame through once, whether the
        // end came from here or from takeUpload().
        if (step == Step::Complete && !complete.exchange(true)) out.push_back(verificationComplete().dump());
        scriptNextConnectionsLocked();
        return out;
    }

    // Locked.
    void advance(const json& reply, json& next) {
        // A reply without a code, or with one that doesn't fit the current step, matches no
        // branch: it is still echoed, but the step stays.
        const std::string code = reply.value("requestScenarioCode", "");
        // rfind() with position 0 is a prefix test: "purpose-business" passes, "my-purpose-x" does
        // not.
        if (step == Step::Purpose && code.rfind("purpose-", 0) == 0) {
            step = Step::Country;
            say(countryQuestion(), next);
        } else if (step == Step::Country && code == "document-country") {
            // Used when the reply carries no usable selection, so the thank-you sentence still
            // reads well.
            std::string name = "the chosen country";
            if (const auto items = reply.find("selectedItems");
                items != reply.end() && items->is_array() && !items->empty() && (*items)[0].is_string()) {
                const std::string key = (*items)[0];
                // The key itself is the fallback: "CH" becomes "Switzerland", while a key outside
                // the table such as "AT" is shown as "AT".
                name = countries().value(key, key);
            }
            // With capture the later steps are moved on by takeUpload(), which is why this method
            // has no branch for them.
            if (options.withCapture) {
                step = Step::Documents;
                say(serverEvent("MESSAGE", "COUNTRY_NOTED", "Thank you! " + name + " is noted."), next);
                say(documentsQuestion(), next);
                return;
            }
            finish("Thank you! " + name + " is noted. Your verification is complete.", next);
        }
    }

    // Locked.
    void finish(const std::string& message, json& next) {
        // The completion frame isn't added here: the caller sees the new step and appends it after
        // the events, so the closing message arrives first.
        step = Step::Complete;
        say(serverEvent("MESSAGE", "DONE", message), next);
    }

    // Why an upload for `code` is refused: what the applicant is told (no file names or types)
    // and the detail for the host's log; both empty when it passes. The selfie video step may be
    // answered by the liveness check instead: then its reply is the check's sample photo, taken
    // when a face map was judged since the step was asked.
    struct Problem {
        std::string applicant;
        std::string detail;
    };
    Problem problemOf(const std::string& code, const std::vector<MultipartPart>& files) const {
        // Any code other than the documents one, an unknown one included, expects a single file.
        // One photo for the documents gives "expected 2 file(s), got 1".
        const std::size_t expected = code == kDocumentsCode ? 2 : 1;
        if (files.size() != expected) {
            const std::string text =
                "expected " + std::to_string(expected) + " file(s), got " + std::to_string(files.size());
            return {text, text};
        }
        // Compares counts, not contents: with one face map posted before the selfie was asked for,
        // it takes a second one to make this true.
        const bool checkedFace = liveness && liveness->posts().size() > judgedBeforeSelfie;
        for (const auto& f : files) {
            const std::string type = f.contentType.value_or("");
            // The declared type and the bytes must agree. The type is compared exactly, so one
            // with parameters after it doesn't match.
            const bool movie = type == "video/mp4" && isMp4(f.body);
            const bool photo = type == "image/jpeg" && isJpeg(f.body);
            const bool video = code == kSelfieCode;
            // Reads as: for the selfie, a movie, or a photo backed by a newer face map; for every
            // other code, a photo. The first file that fails decides the message.
            if (video ? movie || (photo && checkedFace) : photo) continue;
            return {video ? "a video was expected" : "a photo was expected",
                    "\"" + f.fileName.value_or("") + "\" is not " + (video ? "an MP4 movie" : "a JPEG photo") + " (" +
                        type + ", " + std::to_string(f.body.size()) + " bytes)"};
        }
        return {};
    }

    // An accepted upload: checked, echoed as the applicant's file event, and the next step asked.
    std::vector<std::string> takeUpload(const UploadEndpoint::Upload& upload) {
        std::lock_guard lock(mutex);
        // An upload without an event object can't be tied to a question, so it gets no answer and
        // leaves no entry in the checks.
        if (!upload.event || !upload.event->is_object()) return {};
        const json& event = *upload.event;
        UploadCheck check;
        check.scenarioCode = event.value("requestScenarioCode", "");
        const auto files = upload.files();
        for (const auto& f : files)
            check.files.push_back(f.contentType.value_or("?") + " " + std::to_string(f.body.size()) + " bytes");
        auto problem = problemOf(check.scenarioCode, files);
        // Runs when the file itself passed, so an earlier problem is kept. Here a face map from
        // any time counts, including the one that let a photo stand in for the selfie video.
        if (problem.detail.empty() && check.scenarioCode == kLivenessCode && liveness && liveness->posts().empty())
            problem = {"the liveness check was not taken", "no face map was judged before the liveness photo"};
        check.problem = problem.detail;
        // Recorded for each upload that gets this far, whether refused, repeated or sent out of
        // turn.
        checks.push_back(check);

        json next = json::array();
        const std::string clientId = event.value("clientId", "");
        // Shares its set of ids with handle(), so an event that came over the socket too is echoed
        // once. Just the echo depends on this; the step below can advance either way.
        if (!clientId.empty() && answered.insert(clientId).second) {
            json echo = event;
            echo["id"] = tag + "-" + std::to_string(++nextId);
            echo["source"] = "CLIENT";
            echo["createdAt"] = nowMillis();
            say(std::move(echo), next);
        }
        // Steps answered by an upload. During the others find() gives end(), and a good upload is
        // recorded and echoed without moving the conversation.
        const std::map<Step, std::string> codes = {
            {Step::Documents, kDocumentsCode}, {Step::Selfie, kSelfieCode}, {Step::Liveness, kLivenessCode}};
        const auto awaited = codes.find(step);
        // A refusal leaves the step as it is, so the same question stays open for another try.
        if (!check.problem.empty()) {
            say(serverEvent("MESSAGE", "UPLOAD_REFUSED",
                            "The upload could not be checked: " + problem.applicant + ". Please try again."),
                next);
        } else if (awaited != codes.end() && awaited->second == check.scenarioCode) {
            if (step == Step::Documents) {
                step = Step::Selfie;
                // Taken at the moment the video is asked for, so that face maps posted earlier
                // don't count as an answer to it.
                judgedBeforeSelfie = liveness ? liveness->posts().size() : 0;
                say(videoQuestion("SELFIE", "Thank you. Now a short selfie video, please.", kSelfieCode,
                                  "Record the video", DemoVerification::kSelfieWords),
                    next);
            } else if (step == Step::Selfie) {
                step = Step::Liveness;
                say(videoQuestion("LIVENESS", "Last step: a quick liveness check of your face.", kLivenessCode,
                                  "Start the check", "Look into the camera"),
                    next);
            } else {
                finish("Thank you! Your photos, video and liveness check are received. Your verification is complete.",
                       next);
            }
        }
        std::vector<std::string> out;
        // The echo and the next question share one frame here, with the echo first because it was
        // added first.
        if (!next.empty()) out.push_back(frame("updateEvents", next).dump());
        if (step == Step::Complete && !complete.exchange(true)) out.push_back(verificationComplete().dump());
        scriptNextConnectionsLocked();
        return out;
    }

    // Locked.
    void say(json event, json& next) {
        // Stored for later connections and queued for the current one, so both see the same event.
        // The copy has to come before the move.
        conversation.push_back(event);
        next.push_back(std::move(event));
    }

    // Both counters tell how many items are already handled, and the loops go on from there, so
    // several arriving during one wait are taken in order. handle() and takeUpload() return their
    // frames instead of sending them, which means the mutex is released before sendText() is
    // called.
    void run() {
        auto& ws = service.webSocket();
        std::size_t seen = 0;
        std::size_t seenUploads = 0;
        while (!stopRequested) {
            // Bounded, so that stop() is answered within one wait.
            if (ws.waitForFrames(seen + 1, std::chrono::milliseconds(uploads ? 20 : 50))) {
                const auto frames = ws.receivedFrames();
                for (; seen < frames.size(); ++seen)
                    for (auto& out : handle(frames[seen])) ws.sendText(std::move(out));
            }
            if (!uploads) continue;
            // Looked at after each wait, whether or not a frame came. With capture the wait is 20
            // ms instead of 50 ms, which shortens the delay before an upload is answered.
            const auto taken = uploads->uploads();
            for (; seenUploads < taken.size(); ++seenUploads) {
                if (!taken[seenUploads].rejection.empty()) continue;  // answered 400 by the endpoint
                for (auto& out : takeUpload(taken[seenUploads])) ws.sendText(std::move(out));
            }
        }
    }
};

DemoVerification::DemoVerification(ReferenceService& service, Options options)
    : impl_(std::make_unique<Impl>(service, std::move(options))) {
    // Runs before the constructor returns, so a client may connect before start(): the opening
    // events are ready, but replies are handled once the worker runs.
    impl_->begin();
}

// The worker uses a plain pointer to the Impl, so it has to be joined before that is destroyed.
// Destroying a joinable std::thread would also end the process.
DemoVerification::~DemoVerification() { stop(); }

void DemoVerification::start() {
    // A second call while the worker exists does nothing; assigning over a joinable thread would
    // terminate the program.
    if (impl_->worker.joinable()) return;
    // Cleared before the thread is created: left over from an earlier stop(), the flag would make
    // run() return at once.
    impl_->stopRequested = false;
    impl_->worker = std::thread([impl = impl_.get()] { impl->run(); });
}

void DemoVerification::stop() {
    // Set before joining, since the worker leaves its loop on this flag alone. Calling stop()
    // again, or without start(), is harmless because there is then nothing to join.
    impl_->stopRequested = true;
    if (impl_->worker.joinable()) impl_->worker.join();
}

// An atomic read without the mutex, so polling this doesn't hold up the worker.
bool DemoVerification::isComplete() const { return impl_->complete; }

std::vector<DemoVerification::UploadCheck> DemoVerification::uploadChecks() const {
    // The copy is made under the lock, so the caller can read it while the worker adds further
    // checks.
    std::lock_guard lock(impl_->mutex);
    return impl_->checks;
}

}  // namespace refservice
