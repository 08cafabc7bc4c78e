#include "tools/reference-service/DemoVerification.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/reference-service/ReferenceService.h"
#include "tools/reference-service/WebSocketEndpoint.h"

namespace refservice {

namespace {

using nlohmann::json;

enum class Step { Purpose, Country, Complete };

std::int64_t nowMillis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string runTag() {
    std::random_device device;
    std::ostringstream out;
    out << std::hex << (device() & 0xffffff);
    return out.str();
}

json frame(const std::string& method, json result) { return json{{"method", method}, {"result", std::move(result)}}; }

const json& countries() {
    static const json table = {{"CH", "Switzerland"}, {"DE", "Germany"}, {"FR", "France"}, {"IT", "Italy"}};
    return table;
}

}  // namespace

struct DemoVerification::Impl {
    ReferenceService& service;
    Options options;
    const std::string tag = runTag();

    mutable std::mutex mutex;
    std::vector<json> conversation;  // every event as the service last sent it, oldest first
    std::set<std::string> answered;  // client ids of replies already taken
    Step step = Step::Purpose;
    int nextId = 0;
    std::atomic<bool> stopRequested{false};
    std::atomic<bool> complete{false};
    std::thread worker;

    Impl(ReferenceService& s, Options o) : service(s), options(std::move(o)) {}

    json serverEvent(const std::string& type, const std::string& flowStep, const std::string& message) {
        const std::string n = std::to_string(++nextId);
        return json{{"eventType", type},  {"id", tag + "-" + n},      {"clientId", "service-" + tag + "-" + n},
                    {"source", "SERVER"}, {"createdAt", nowMillis()}, {"flowStep", flowStep},
                    {"message", message}};
    }

    json greeting() {
        return serverEvent("MESSAGE", "GREETING", "Hello! This short conversation verifies your identity.");
    }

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

    json countryQuestion() {
        json e = serverEvent("ACTION", "COUNTRY", "Which country issued your identity document?");
        e["scenarios"] = json::array({{{"scenarioType", "PICK_SCENARIO"},
                                       {"scenarioCode", "document-country"},
                                       {"displayText", "Choose a country"},
                                       {"mapId", "countries"},
                                       {"messageTemplate", "My document was issued in %s"}}});
        return e;
    }

    json loginInfo() const {
        json texts = {{"connection_state_connecting", "Connecting..."}, {"connection_state_connected", "Connected"}};
        return frame("loginInfo", {{"config", {{"MOBILE_INTERFACE_MESSAGES", texts}, {"countries", countries()}}},
                                   {"applicant", {{"id", options.applicantId}}}});
    }

    json verificationComplete() const {
        return frame("verificationComplete", {{"reviewResult", options.reviewResult}});
    }

    // What the next connection receives at once; kept up to date with each step (locked).
    void scriptNextConnectionsLocked() {
        WebSocketScript script;
        script.textFrames.push_back(loginInfo().dump());
        script.textFrames.push_back(json{{"method", "connectionEstablished"}}.dump());
        script.textFrames.push_back(frame("updateEvents", json(conversation)).dump());
        if (step == Step::Complete) script.textFrames.push_back(verificationComplete().dump());
        service.webSocket().scriptConnections({script});
    }

    void begin() {
        service.setHandler("GET", "config/ui", [](const RecordedRequest&) {
            return Answer::json(200, {{"conf", json::object()}});
        });
        std::lock_guard lock(mutex);
        conversation = {greeting(), purposeQuestion()};
        scriptNextConnectionsLocked();
    }

    // One received frame: each reply is echoed with a server id; the awaited one moves the
    // conversation on. Answers the frames to send, in order.
    std::vector<std::string> handle(const std::string& text) {
        const json received = json::parse(text, nullptr, false);
        if (!received.is_object() || received.value("method", "") != "addEvents" || !received.contains("params") ||
            !received["params"].is_array())
            return {};
        std::lock_guard lock(mutex);
        json echoes = json::array();
        json next = json::array();
        for (const auto& event : received["params"]) {
            if (!event.is_object() || !event.contains("clientId") || !event["clientId"].is_string()) continue;
            const std::string clientId = event["clientId"];
            json echo = event;
            echo["source"] = "CLIENT";
            echo["createdAt"] = nowMillis();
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
        if (step == Step::Complete && !complete.exchange(true)) out.push_back(verificationComplete().dump());
        scriptNextConnectionsLocked();
        return out;
    }

    // Locked.
    void advance(const json& reply, json& next) {
        const std::string code = reply.value("requestScenarioCode", "");
        if (step == Step::Purpose && code.rfind("purpose-", 0) == 0) {
            step = Step::Country;
            say(countryQuestion(), next);
        } else if (step == Step::Country && code == "document-country") {
            std::string name = "the chosen country";
            if (const auto items = reply.find("selectedItems");
                items != reply.end() && items->is_array() && !items->empty() && (*items)[0].is_string()) {
                const std::string key = (*items)[0];
                name = countries().value(key, key);
            }
            step = Step::Complete;
            say(serverEvent("MESSAGE", "DONE", "Thank you! " + name + " is noted. Your verification is complete."),
                next);
        }
    }

    // Locked.
    void say(json event, json& next) {
        conversation.push_back(event);
        next.push_back(std::move(event));
    }

    void run() {
        auto& ws = service.webSocket();
        std::size_t seen = 0;
        while (!stopRequested) {
            // Bounded, so that stop() is answered within one wait.
            if (!ws.waitForFrames(seen + 1, std::chrono::milliseconds(50))) continue;
            const auto frames = ws.receivedFrames();
            for (; seen < frames.size(); ++seen)
                for (auto& out : handle(frames[seen])) ws.sendText(std::move(out));
        }
    }
};

DemoVerification::DemoVerification(ReferenceService& service, Options options)
    : impl_(std::make_unique<Impl>(service, std::move(options))) {
    impl_->begin();
}

DemoVerification::~DemoVerification() { stop(); }

void DemoVerification::start() {
    if (impl_->worker.joinable()) return;
    impl_->stopRequested = false;
    impl_->worker = std::thread([impl = impl_.get()] { impl->run(); });
}

void DemoVerification::stop() {
    impl_->stopRequested = true;
    if (impl_->worker.joinable()) impl_->worker.join();
}

bool DemoVerification::isComplete() const { return impl_->complete; }

}  // namespace refservice
