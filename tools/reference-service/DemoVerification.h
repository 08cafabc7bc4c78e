#pragma once
// The built-in verification of the sample host: a short conversation served on a reference
// service. The service greets the applicant and asks a question with two answers; a reply brings
// a picker question (the country of the document, from the "countries" table of the login
// information); the picked country completes the verification. Each reply is echoed back with a
// server id before the next step. Every new connection receives the login information,
// "connectionEstablished" and the whole conversation so far, so a reconnecting client misses
// nothing (events are matched by client id on its side).
#include <memory>
#include <string>

namespace refservice {

class ReferenceService;

class DemoVerification {
public:
    struct Options {
        std::string applicantId = "demo-applicant";
        // "reviewResult" of the final frame: "ACCEPTED" or "DECLINED".
        std::string reviewResult = "ACCEPTED";
    };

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

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace refservice
