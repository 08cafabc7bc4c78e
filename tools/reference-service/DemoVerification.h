#pragma once
// The built-in verification of the sample host: a short conversation served on a reference
// service. The service greets the applicant (with a link to a help page it serves) and asks a
// question with two answers; a reply brings a picker question (the country of the document, from
// the "countries" table of the login information). With capture on, the picked country brings
// the document photos (front, turn the card, back), then a selfie video, then a liveness check;
// each upload is checked (JPEG or MP4 data of the expected count; a selfie video step answered by
// the liveness check takes its sample photo once a face map was judged) before the next step. The
// last step completes the verification. Each reply is echoed back with a
// server id before the next step. Every new connection receives the login information,
// "connectionEstablished" and the whole conversation so far, so a reconnecting client misses
// nothing (events are matched by client id on its side).
#include <memory>
#include <string>
#include <vector>

namespace refservice {

class ReferenceService;

class DemoVerification {
public:
    struct Options {
        std::string applicantId = "demo-applicant";
        // "reviewResult" of the final frame: "ACCEPTED" or "DECLINED".
        std::string reviewResult = "ACCEPTED";
        // Whether the photo, selfie video and liveness steps follow the picker.
        bool withCapture = false;
        // Whether face maps are judged (LivenessEndpoint::judgeFaceMaps) rather than always passed.
        bool judgeFaceMaps = false;
    };

    // One upload as the service checked it.
    struct UploadCheck {
        std::string scenarioCode;        // the scenario it replies to
        std::vector<std::string> files;  // "<content type> <size> bytes", in order
        std::string problem;             // why it was refused; empty when it passed
    };

    // What the selfie video step asks the applicant to read aloud.
    static constexpr const char* kSelfieWords = "I confirm my identity";

    // The help page linked from the greeting.
    static constexpr const char* kHelpEndpoint = "help";

    // Scripts `service` (its "config/ui" answer and its WebSocket endpoint); the service must
    // outlive this object.
    DemoVerification(ReferenceService& service, Options options);
    ~DemoVerification();  // stops
    DemoVerification(const DemoVerification&) = delete;
    DemoVerification& operator=(const DemoVerification&) = delete;

    // Starts answering the client's frames on a thread of its own.
    void start();
    void stop();
    // Whether the final frame was sent.
    bool isComplete() const;
    // Every upload taken so far, in arrival order.
    std::vector<UploadCheck> uploadChecks() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace refservice
