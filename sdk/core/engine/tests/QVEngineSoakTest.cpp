// A thousand replies through the engine and the service while the TCP connection is cut at
// seeded random points and the session is restarted twice over the same store.
#include "sdk/core/engine/tests/EngineSessionFixture.h"

using namespace engine_session_test;

namespace {

TEST_F(EngineSessionTest, Soak_ThousandRepliesThroughCutsAndTwoRestarts_EachConfirmedExactlyOnce) {
    service.webSocket().scriptConnections(
        {upgrade({kConnectionEstablished, history()}, true), upgrade({kConnectionEstablished}, true)});
    std::mt19937 random(20261216);
    constexpr int kLives = 3;
    constexpr int kReplies = 1000;
    auto crossFrames = [&](std::chrono::milliseconds d) {
        loop.setRealTimeout(d);
        loop.waitUntil([] { return false; });
        loop.setRealTimeout(10s);
    };
    std::shared_ptr<QVEngine> engine;
    for (int life = 0, sent = 0; life < kLives; ++life) {
        SCOPED_TRACE("life " + std::to_string(life));
        // A restart: the session ends as the process would, with replies still unsent or unconfirmed.
        if (engine) engine->shutdown();
        engine = setUp("applicant-soak");
        ASSERT_TRUE(engine);
        connect(*engine);
        std::shared_ptr<QVMessageScenario> yes;
        ASSERT_TRUE(drive([&] {
            yes = storedScenario<QVMessageScenario>(*engine, "yes");
            return yes && engine->pendingEventsSubject();
        }));
        const int until = life == kLives - 1 ? kReplies : (life + 1) * kReplies / kLives;
        for (; sent < until; ++sent) {
            engine->replyToScenarioMessageScenario(yes);
            switch (random() % 10) {
                case 0:  // before the reply is saved
                    service.webSocket().drop();
                    break;
                case 1:  // frames and echoes under way
                    crossFrames(std::chrono::milliseconds(1 + random() % 4));
                    service.webSocket().drop();
                    break;
                case 2:  // a pending reconnect happens
                    loop.advance(1s);
                    break;
                case 3:
                    crossFrames(2ms);
                    break;
                default:
                    break;
            }
            loop.runUntilIdle();
            if (sent % 25 == 0) loop.advance(1ms);
        }
    }

    auto outgoing = [&] {
        std::map<std::string, int> confirmed;  // client id -> confirmed records
        std::size_t records = 0;
        for (const auto& s : stored(*engine)) {
            if (!s.outgoing) continue;
            ++records;
            confirmed[s.clientId] += !s.serverId.empty();
        }
        return std::pair{records, confirmed};
    };
    auto allConfirmed = [&] {
        const auto [records, confirmed] = outgoing();
        if (records != static_cast<std::size_t>(kReplies)) return false;
        for (const auto& [id, n] : confirmed)
            if (n != 1) return false;
        return true;
    };
    ASSERT_TRUE(drive(allConfirmed, 180s)) << outgoing().first << " replies stored; " << unconfirmedReport(*engine);

    const auto [records, confirmed] = outgoing();
    EXPECT_EQ(records, static_cast<std::size_t>(kReplies));
    EXPECT_EQ(confirmed.size(), static_cast<std::size_t>(kReplies));  // no client id twice
    std::set<std::string> received;
    for (const auto& params : addEvents())
        for (const auto& e : params) received.insert(e.value("clientId", ""));
    std::set<std::string> ids;
    for (const auto& [id, n] : confirmed) ids.insert(id);
    EXPECT_EQ(received, ids);
    EXPECT_GT(service.webSocket().handshakes().size(), 3u);
}

}  // namespace
