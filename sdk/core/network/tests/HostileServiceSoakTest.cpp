// A hostile service on loopback, through the real socket, handler, store and error reporter:
// frames nested far too deeply, frames of megabytes the SDK cannot read, a flood of events and
// messages whose markup would keep the main thread for minutes. Asserted in what the test
// controls: the bytes the reporter keeps, the frames queued, what is stored, never wall-clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>

#include <unistd.h>

#include "platform/dispatch/TestRunLoop.h"
#include "platform/ui/text/HtmlReader.h"
#include "sdk/core/datamodel/QVDataModel.h"
#include "sdk/core/datamodel/QVMessageEvent.h"
#include "sdk/core/extensions/QVErrorReport.h"
#include "sdk/core/network/QVSocket.h"
#include "sdk/core/network/QVSocketMessageHandler.h"
#include "sdk/core/network/testing/LoopbackWait.h"
#include "sdk/core/reporting/QVLogger.h"
#include "sdk/core/session/QVSessionValues.h"
#include "sdk/core/store/OCDManager.h"
#include "tools/reference-service/LogEndpoint.h"
#include "tools/reference-service/ReferenceService.h"
#include "tools/reference-service/WebSocketEndpoint.h"

namespace {

// times must not be negative, since the cast would turn it into a huge size to reserve.
std::string repeat(std::string_view piece, int times) {
    std::string out;
    out.reserve(piece.size() * static_cast<std::size_t>(times));
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

// Distinct values of i give distinct ids (3 gives "h-3" and "svc-3"), which the count of stored
// messages relies on. dump escapes the quotes in message, so markup with attributes still makes a
// valid frame.
std::string messageEvent(int i, const std::string& message) {
    return nlohmann::json{
        {"eventType", "MESSAGE"}, {"id", "h-" + std::to_string(i)}, {"clientId", "svc-" + std::to_string(i)},
        {"source", "SERVER"},     {"createdAt", 1700000000000 + i}, {"message", message}}
        .dump();
}

class HostileServiceSoak : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("QV_IGNORE_SSL_KEY", "1", 1);  // plain http towards the loopback service
        ASSERT_TRUE(service.start());
        QVSessionValues::configure("applicant-1", "token-1", "en_US", "", service.baseAddress());
        // The process id keeps test processes that run side by side out of each other's store.
        dir = std::filesystem::path(QV_BINARY_DIR) / "tmp" / ("soak-" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir);
        manager = OCDManager::initWithMappingStoreForModelName(QVDataModel::kName, QVDataModel::model(), dir);
        ASSERT_FALSE(manager->loadStoredData());
        logger = QVLogger::create();
        // Counts each report and then passes it to the real logger, so that the memory it holds
        // and the bodies it posts can be checked as well. The callback uses the fixture, so
        // TearDown must put the previous one back.
        previous =
            qv_setErrorReportHandler([this](const std::optional<foundation::Error>& error, const std::string& message,
                                            const std::string& file, int line, const std::string& function) {
                ++reports;
                logger->reportError(error, message, file, line, function);
            });
        handler = QVSocketMessageHandler::initWithMos(manager->mappingStore());
        messages = handler->messages().subscribeNext([this](const QVSocketMessage& m) {
            if (m.method == QVSocketMethodConnectionEstablished) ++established;
        });
    }
    // The order matters: the socket stops first so that no new frames come in, and pending work
    // runs before the handler goes. The error callback stays until then because late work may
    // still report, and the store is released before its directory is deleted.
    void TearDown() override {
        socket->shutdown();
        messages->dispose();
        loop.runUntilIdle();
        handler.reset();
        qv_setErrorReportHandler(previous);
        manager.reset();
        std::filesystem::remove_all(dir);
    }

    std::vector<std::string> storedMessages() {
        std::vector<std::string> out;
        OCDRequestBuilder b(QVMessageEvent::entityName());
        // The request has to finish inside selectBG, because out is returned right after it.
        b.synchronously(true);
        manager->selectBG(b, [&](const OCDObjects& objects, const OCDError&) {
            for (const auto& o : objects)
                if (auto m = qv_cast<QVMessageEvent>(o)) out.push_back(m->message());
        });
        return out;
    }

    // Declared first, so it is destroyed after the members below it.
    dispatch::TestRunLoop loop;
    refservice::ReferenceService service{
        refservice::ReferenceService::Options{.pathPrefix = "", .lifetime = std::chrono::seconds(120)}};
    std::filesystem::path dir;
    std::shared_ptr<OCDManager> manager;
    std::shared_ptr<QVLogger> logger;
    std::shared_ptr<QVSocketMessageHandler> handler;
    std::shared_ptr<QVSocket> socket = QVSocket::create();
    QVErrorReportHandler previous;
    rx::DisposablePtr messages;
    // Atomic because the callbacks that write these counters can run on other threads than the
    // test that reads them.
    std::atomic<int> established{0};
    std::atomic<int> reports{0};
    std::atomic<std::size_t> mostQueued{0};
};

TEST_F(HostileServiceSoak, EveryHostileFrameStaysWithinItsBounds) {
    constexpr int kDeep = 4, kHuge = 12, kFlood = 1000;
    refservice::WebSocketScript script;
    // The braces balance (100,000 nested objects, as many closing braces and one for the frame),
    // so nothing but the depth is wrong with this text.
    const std::string deep =
        R"({"method":"updateEvents","result":)" + repeat(R"({"a":)", 100'000) + "1" + std::string(100'000, '}') + "}";
    for (int i = 0; i < kDeep; ++i) script.textFrames.push_back(deep);
    // Each of these is valid JSON with 2,097,152 characters of padding and is turned away only
    // because its method is not in the table. The twelve together exceed 24 MiB.
    for (int i = 0; i < kHuge; ++i)
        script.textFrames.push_back(R"({"method":"unknown)" + std::to_string(i) + R"(","result":")" +
                                    std::string(2u << 20, 'x') + R"("})");
    // 1,000 frames are nearly four times the 256 that may be queued.
    for (int i = 0; i < kFlood; ++i)
        script.textFrames.push_back(R"({"method":"updateEvents","result":[)" +
                                    messageEvent(i, "flood " + std::to_string(i)) + "]}");
    // Three shapes of markup: deep nesting of blocks, a long flat row of closed links, and deep
    // nesting of inline tags that are never closed.
    const std::string bombs[] = {repeat("<div>", 20'000) + "deep", repeat(R"(<a href="https://a.test">l</a>)", 15'000),
                                 repeat("<b>", 10'000) + "bold"};
    // Numbering goes on at 1000, so these three events do not clash with the flood's 0 to 999.
    for (int i = 0; i < 3; ++i)
        script.textFrames.push_back(R"({"method":"updateEvents","result":[)" + messageEvent(kFlood + i, bombs[i]) +
                                    "]}");
    script.textFrames.push_back(R"({"method":"connectionEstablished"})");  // marks the end
    service.webSocket().scriptConnections({script});

    socket->connectWith(
        [this] { return net::URLRequest(*foundation::Url::parse("ws://" + service.baseAddress() + "/api/ws")); },
        [this](std::string_view frame) {
            handler->handle(frame);
            // Load and store are separate steps, which is enough because no other code writes
            // mostQueued. The sample is taken after handle returns, when the queue may already
            // have taken frames off.
            mostQueued = std::max(mostQueued.load(), handler->queuedFrames());
        });
    // The marker passes through the same serial queue as the events, so once it is published each
    // event before it has been mapped and saved.
    ASSERT_TRUE(qvtest::drive(
        loop, [&] { return established.load() == 1; }, std::chrono::seconds(60)));
    // Posts still under way would be missing from the reports read from the service below.
    ASSERT_TRUE(qvtest::settle(loop, [&] { return logger->postsInFlight() == 0; }));

    EXPECT_LE(mostQueued.load(), QVSocketMessageHandler::kMaxQueuedFrames);
    const auto stored = storedMessages();
    // 1,000 flood events and 3 with markup make 1,003; the deep frames must add nothing.
    EXPECT_EQ(stored.size(), static_cast<std::size_t>(kFlood + 3));
    // The frames that could not be read were each reported, as an excerpt, and little is kept.
    EXPECT_EQ(reports.load(), kDeep + kHuge);
    // 16 reports of 4,096 bytes allow 65,536 bytes in all, against the more than 24 MiB received.
    EXPECT_LT(logger->heldBytes(), std::size_t{(kDeep + kHuge) * 4096});
    for (const auto& r : service.logEndpoint().reports()) EXPECT_LT(r.body.size(), 8u * 1024u);
    // The markup bombs are read as their plain text, not given to the HTML reader.
    for (const auto& bomb : bombs) {
        // The whole string is compared, so the markup must have been stored unchanged.
        ASSERT_NE(std::find(stored.begin(), stored.end(), bomb), stored.end());
        const auto read = ui::readHtml(bomb);
        ASSERT_TRUE(read);
        EXPECT_TRUE(read->asPlainText);
    }
}

}  // namespace
