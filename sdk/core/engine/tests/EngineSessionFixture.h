/*
 * Runs a real engine against a scripted service in the same process and collects what both sides
 * saw. A test scripts the handshake answers, calls setUp and connect, then turns the run loop with
 * drive or settle until a condition holds. Batches, expirations and the verification result gather
 * in the fixture's members, while stored and addEvents read the engine's store and the frames the
 * service received. The handlers capture the fixture, so TearDown silences subscriptions and
 * engines before the members go.
 */
#pragma once
// The engine session against the reference service on loopback: a fixture with a data folder,
// the service, a test run loop, and readers of what the store and the service hold.
#include <gtest/gtest.h>

#include <filesystem>

#include <unistd.h>
#include <map>
#include <random>
#include <set>

#include "platform/dispatch/Queue.h"
#include "platform/dispatch/TestRunLoop.h"
#include "platform/foundation/FileLocations.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Image.h"
#include "sdk/core/cache/QVFileCache.h"
#include "sdk/core/datamodel/QVAttachmentScenario.h"
#include "sdk/core/datamodel/QVEvent.h"
#include "sdk/core/datamodel/QVMessageScenario.h"
#include "sdk/core/datamodel/QVPickerScenario.h"
#include "sdk/core/engine/QVEngine.h"
#include "sdk/core/models/QVOrphanMessageEvent.h"
#include "sdk/core/network/QVSocketMessageHandler.h"
#include "sdk/core/network/testing/LoopbackWait.h"
#include "sdk/core/session/QVSessionValues.h"
#include "sdk/core/texts/QVCellModel.h"
#include "sdk/core/texts/QVSectionModel.h"
#include "sdk/core/upload/QVMediaAttachment.h"
#include "sdk/core/upload/QVMultipart.h"
#include "tools/reference-service/ReferenceService.h"
#include "tools/reference-service/UploadEndpoint.h"
#include "tools/reference-service/WebSocketEndpoint.h"

namespace engine_session_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using refservice::WebSocketScript;

inline const json kConnectionEstablished = {{"method", "connectionEstablished"}};

// The countries table here is the one the picker in history() names by its mapId, so a test that
// picks a country needs both frames.
inline json loginInfo(const std::string& applicant) {
    return {{"method", "loginInfo"},
            {"result",
             {{"applicant", {{"id", applicant}}},
              {"config",
               {{"MOBILE_INTERFACE_MESSAGES", {{"state_connecting", "Server connecting"}}},
                {"countries", {{"FR", "France"}, {"DE", "Germany"}}}}}}}};
}

// A greeting and an action that offers a text answer and a country picker.
inline json history() {
    // E-2 has the later createdAt (2000 against 1000), so once both are stored it is the newest
    // confirmed event, the one a following handshake reports.
    return {{"method", "updateEvents"},
            {"result",
             {{{"eventType", "MESSAGE"},
               {"id", "E-1"},
               {"clientId", "S-1"},
               {"createdAt", 1000},
               {"source", "SERVER"},
               {"message", "Hello"}},
              {{"eventType", "ACTION"},
               {"id", "E-2"},
               {"clientId", "S-2"},
               {"createdAt", 2000},
               {"source", "SERVER"},
               {"message", "Shall we start?"},
               {"flowStep", "START"},
               {"scenarios",
                {{{"scenarioType", "MESSAGE_SCENARIO"},
                  {"scenarioCode", "yes"},
                  {"displayText", "Yes"},
                  {"messageCommand", "Yes, let's go"}},
                 {{"scenarioType", "PICK_SCENARIO"},
                  {"scenarioCode", "country"},
                  {"displayText", "Country"},
                  {"mapId", "countries"},
                  {"messageTemplate", "I live in %s"}}}}}}}};
}

// The frames are kept in the order given, so a script can put connectionEstablished before or
// after the history.
inline WebSocketScript upgrade(std::vector<json> frames, bool echo) {
    WebSocketScript s;
    for (const auto& f : frames) s.textFrames.push_back(f.dump());
    s.echo = echo;
    return s;
}

class EngineSessionTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Plain ws/http towards the loopback service, set before any SDK thread reads it.
        ::setenv("QV_IGNORE_SSL_KEY", "1", 1);
        // The process id keeps test processes that run side by side out of each other's store.
        dir_ = fs::path(QV_BINARY_DIR) / "tmp" / ("engine-session-" + std::to_string(::getpid()));
        // Clears what an earlier run with the same process id, or an earlier suite in this
        // process, left behind.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        // Must come before the first initForApplicant, which opens the store in this folder.
        foundation::FileLocations::setDataDirectory(dir_);
    }
    static void TearDownTestSuite() { fs::remove_all(dir_); }

    void SetUp() override {
        ASSERT_TRUE(service.start());
        // The remote settings are fetched on connect; an empty object answers that request without
        // changing anything the tests rely on.
        service.scriptAnswers("GET", "config/ui", {refservice::Answer::json(200, json::object())});
        QVSessionValues::configure("applicant-1", "secret-token", "en_US", "", service.baseAddress());
    }
    // The order matters: subscriptions end first so no batch reaches the fixture any more, then
    // the engines shut down, and the last loop run delivers the callbacks they posted while the
    // counters and the mutex still exist.
    void TearDown() override {
        for (auto& d : subscriptions)
            if (d) d->dispose();
        for (auto& e : engines) e->shutdown();
        loop.runUntilIdle();
    }

    // Calling it again with another applicant shuts the previous engine's socket down and empties
    // the store; with the same applicant it finds the stored record again. A null result is
    // returned but not kept for TearDown.
    std::shared_ptr<QVEngine> setUp(const std::string& applicant, bool withUploader = false) {
        QVSessionValues::configure(applicant, "secret-token", "en_US", "", service.baseAddress());
        auto engine = QVEngine::initForApplicant(
            applicant, "secret-token", withUploader ? QVMultipart::initWithUrl(*QVSessionValues::restURL()) : nullptr);
        loop.runUntilIdle();
        if (engine) engines.push_back(engine);
        return engine;
    }
    // Both handlers are passed because the engine throws when either is missing. The thread is
    // noted along with the result so that a test can check the promise of main-thread delivery.
    void connect(QVEngine& engine) {
        engine.connectWithExpirationHandler([this] { ++expirations; },
                                            [this](bool accepted) {
                                                verification = accepted;
                                                verificationOnMain = dispatch::isMainThread();
                                            });
    }
    void recordBatches(QVEngine& engine) {
        subscriptions.push_back(engine.eventsSignal().subscribeNext([this](const std::vector<QVOrphanEventPtr>& b) {
            std::lock_guard lock(mutex);
            batches.push_back(b);
        }));
    }
    std::vector<std::vector<QVOrphanEventPtr>> recorded() {
        std::lock_guard lock(mutex);
        return batches;
    }
    // The newest view-model of a client id in the recorded batches.
    std::shared_ptr<QVOrphanMessageEvent> latestRow(const std::string& uuid) {
        std::lock_guard lock(mutex);
        // Searches from the newest batch back, so a reply shown first as sending and later as
        // confirmed yields the later row. The first match ends the search: if that row is not a
        // message event the answer is null, even when an older batch holds one.
        for (auto b = batches.rbegin(); b != batches.rend(); ++b)
            for (const auto& row : *b)
                if (row->uuid == uuid) return std::dynamic_pointer_cast<QVOrphanMessageEvent>(row);
        return nullptr;
    }

    // Only the real-time limit can be changed by the caller; the two-minute limit passed last is
    // fixed.
    bool drive(const std::function<bool()>& done, std::chrono::seconds realLimit = 30s) {
        return qvtest::drive(loop, done, realLimit, 2min);
    }
    bool settle(const std::function<bool()>& done) { return qvtest::settle(loop, done); }

    // The "params" of every "addEvents" frame the service received, from frame `from` on.
    std::vector<json> addEvents(std::size_t from = 0) {
        std::vector<json> out;
        const auto frames = service.webSocket().receivedFrames();
        // The start index counts received frames of every method, not only addEvents, so take it
        // from receivedFrames().size() before the step under test.
        for (std::size_t i = from; i < frames.size(); ++i) {
            // With exceptions switched off, a frame that is not JSON parses to a discarded value,
            // which the is_object check then skips.
            auto frame = json::parse(frames[i], nullptr, false);
            if (frame.is_object() && frame.value("method", "") == "addEvents") out.push_back(frame["params"]);
        }
        return out;
    }

    // An outgoing event with an empty serverId is a reply the service has not confirmed yet.
    struct Stored {
        std::string clientId, serverId;
        bool outgoing = false;
    };
    std::vector<Stored> stored(QVEngine& engine) {
        std::vector<Stored> out;
        auto b = OCDRequestBuilder::builderWithEntityClass<QVEvent>();
        b.setIncludesSubentities(true);
        b.setSortDescriptors({QVEvent::byCreation(true)});
        // Waiting for the query is what allows the callback to fill a local vector by reference.
        b.synchronously(true);
        engine.manager()->selectBG(b, [&](const OCDObjects& objects, const OCDError&) {
            for (const auto& o : objects)
                if (auto e = qv_cast<QVEvent>(o)) out.push_back({e->clientUUID(), e->eventId(), e->isOutgoing()});
        });
        return out;
    }
    // What a stuck exchange looks like: the socket's state, handshakes, and each unconfirmed
    // reply with whether the service has seen it.
    std::string unconfirmedReport(QVEngine& engine) {
        // A set, because an unconfirmed reply is sent again with each connection and should count
        // once.
        std::set<std::string> received;
        for (const auto& params : addEvents())
            for (const auto& e : params) received.insert(e.value("clientId", ""));
        // A state of 0 is also printed when the engine has no socket yet, that is, before the
        // first connect.
        std::string out = "socket state " + std::to_string(engine.socket() ? engine.socket()->state() : 0) + ", " +
                          std::to_string(service.webSocket().handshakes().size()) + " handshakes, " +
                          std::to_string(service.webSocket().openConnections()) + " open;";
        std::size_t outgoing = 0;
        // Holds incoming events too, so that the last check reports an id only when no stored
        // event has it. With A unconfirmed and B confirmed in the store, and A and C received, the
        // report reads "A (received)", "2 outgoing stored, 2 received" and "C (received, not
        // stored)".
        std::set<std::string> kept;
        for (const auto& s : stored(engine)) {
            kept.insert(s.clientId);
            if (!s.outgoing) continue;
            ++outgoing;
            if (s.serverId.empty())
                out += " " + s.clientId + (received.count(s.clientId) ? " (received)" : " (never received)");
        }
        out += " " + std::to_string(outgoing) + " outgoing stored, " + std::to_string(received.size()) + " received;";
        for (const auto& id : received)
            if (!kept.count(id)) out += " " + id + " (received, not stored)";
        for (const auto& r : service.requests("POST", "log/")) out += "\nreport: " + r.body.substr(0, 400);
        return out;
    }
    template <class T>
    std::shared_ptr<T> storedScenario(QVEngine& engine, const std::string& code) {
        // Stays null when no scenario has the code. The query sets no sort order, so use a code
        // that occurs once in the store.
        std::shared_ptr<T> found;
        auto b = OCDRequestBuilder::builderWithEntityClass<T>();
        b.and_(store::Predicate::equal("scenarioId", code));
        b.synchronously(true);
        engine.manager()->selectBG(b, [&](const OCDObjects& objects, const OCDError&) {
            if (!objects.empty()) found = qv_cast<T>(objects.front());
        });
        return found;
    }
    // Wraps the headers of one handshake, counted from 0, in the type used for HTTP requests. An
    // index past the last handshake throws, so wait for the handshake first.
    refservice::RecordedRequest handshake(std::size_t i) {
        refservice::RecordedRequest r;
        r.headers = service.webSocket().handshakes().at(i);
        return r;
    }

    // Shared by all tests of the suite and removed only at its end, so files stored by one test
    // are still there for the next.
    inline static fs::path dir_;
    // Declared before the service and the engines, so it is destroyed after them.
    dispatch::TestRunLoop loop;
    refservice::ReferenceService service;
    std::vector<std::shared_ptr<QVEngine>> engines;
    std::vector<rx::DisposablePtr> subscriptions;
    // Guards batches, which the subscription fills and the test body reads.
    std::mutex mutex;
    std::vector<std::vector<QVOrphanEventPtr>> batches;
    int expirations = 0;
    // Empty until a result arrives, which keeps "no answer yet" apart from a refusal.
    std::optional<bool> verification;
    bool verificationOnMain = false;
};
}  // namespace engine_session_test
