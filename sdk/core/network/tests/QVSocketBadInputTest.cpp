// Frames the service should never send, through the real socket, handler and store on loopback.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>

#include <unistd.h>

#include "platform/dispatch/TestRunLoop.h"
#include "sdk/core/datamodel/QVDataModel.h"
#include "sdk/core/datamodel/QVEvent.h"
#include "sdk/core/extensions/QVErrorReport.h"
#include "sdk/core/network/QVSocket.h"
#include "sdk/core/network/QVSocketMessageHandler.h"
#include "sdk/core/network/testing/LoopbackWait.h"
#include "sdk/core/store/OCDManager.h"
#include "tools/reference-service/ReferenceService.h"
#include "tools/reference-service/WebSocketEndpoint.h"

using namespace std::chrono_literals;
using refservice::WebSocketScript;

namespace {

// The error and message callbacks fill reports and methods while the test body reads them, so both
// sides lock mutex. published and undefinedReports lock it themselves and must not be called with
// it held, as a std::mutex cannot be locked twice by one thread.
class QVSocketBadInputTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(service.start());
        // The process id keeps test processes that run side by side out of each other's store.
        dir = std::filesystem::path(QV_BINARY_DIR) / "tmp" / ("bad-input-" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir);
        manager = OCDManager::initWithMappingStoreForModelName(QVDataModel::kName, QVDataModel::model(), dir);
        ASSERT_FALSE(manager->loadStoredData());
        previous = qv_setErrorReportHandler([this](const std::optional<foundation::Error>&, const std::string& message,
                                                   const std::string&, int, const std::string&) {
            std::lock_guard lock(mutex);
            reports.push_back(message);
        });
        handler = QVSocketMessageHandler::initWithMos(manager->mappingStore());
        messages = handler->messages().subscribeNext([this](const QVSocketMessage& m) {
            std::lock_guard lock(mutex);
            methods.push_back(m.method);
        });
    }
    // The socket goes first so that no new frames arrive, then pending work runs. The error
    // callback is put back only after that, since it writes into this fixture, and the store is
    // released before its directory is deleted.
    void TearDown() override {
        socket->shutdown();
        messages->dispose();
        loop.runUntilIdle();
        handler.reset();
        qv_setErrorReportHandler(previous);
        manager.reset();
        std::filesystem::remove_all(dir);
    }
    // The frame callback holds its own reference to the handler, so a frame delivered late still
    // finds it after TearDown has reset the member.
    void connect() {
        socket->connectWith(
            [this] { return net::URLRequest(*foundation::Url::parse("ws://" + service.baseAddress() + "/api/ws")); },
            [h = handler](std::string_view frame) { h->handle(frame); });
    }
    std::size_t published(QVSocketMethod method) {
        std::lock_guard lock(mutex);
        return std::count(methods.begin(), methods.end(), method);
    }
    std::vector<std::string> undefinedReports() {
        std::lock_guard lock(mutex);
        std::vector<std::string> out;
        // The prefix is 27 characters long, so "Undefined socket response: [1,2]" gives "[1,2]".
        // Reports with another beginning, such as a failed mapping, are left out.
        for (const auto& r : reports)
            if (r.rfind("Undefined socket response: ", 0) == 0) out.push_back(r.substr(27));
        return out;
    }
    std::size_t storedEvents() {
        std::size_t n = 0;
        OCDRequestBuilder b(QVEvent::entityName());
        // Message events are stored under an entity of their own and count only because
        // subentities are included.
        b.setIncludesSubentities(true);
        b.synchronously(true);
        manager->selectBG(b, [&](const OCDObjects& o, const OCDError&) { n = o.size(); });
        return n;
    }
    bool drive(const std::function<bool()>& done) { return qvtest::drive(loop, done); }

    dispatch::TestRunLoop loop;
    refservice::ReferenceService service;
    std::filesystem::path dir;
    std::shared_ptr<OCDManager> manager;
    std::shared_ptr<QVSocketMessageHandler> handler;
    std::shared_ptr<QVSocket> socket = QVSocket::create();
    QVErrorReportHandler previous;
    rx::DisposablePtr messages;
    std::mutex mutex;
    std::vector<std::string> reports;
    std::vector<unsigned> methods;
};

TEST_F(QVSocketBadInputTest, UndefinedAndBinaryFramesAreIgnoredAndAnOversizedFrameDropsTheConnection) {
    // These fail at different steps: text that does not parse, an object without a method, a name
    // not in the table, a method that is not a string, an empty frame, and JSON that is not an
    // object.
    const std::vector<std::string> undefined = {"not json",
                                                R"({"result":[{"eventType":"MESSAGE","clientId":"x"}]})",
                                                R"({"method":"ping"})",
                                                R"({"method":null})",
                                                "",
                                                "[1,2]"};
    // Two connections are scripted. The second sends nothing but its marker, so a second marker
    // shows that the client has reconnected.
    WebSocketScript first;
    first.textFrames = undefined;
    // As a text frame this would store an event, so the empty store at the end shows that the
    // binary payload was not mapped.
    first.binaryFrame = R"({"method":"updateEvents","result":{"eventType":"MESSAGE","clientId":"bin"}})";
    first.textFrames.push_back(R"({"method":"connectionEstablished"})");  // marks the end of the frames above
    WebSocketScript second;
    second.textFrames = {R"({"method":"connectionEstablished"})"};
    service.webSocket().scriptConnections({first, second});
    connect();
    // Undefined frames are reported inside handle, before the marker sent after them is queued, so
    // their reports are complete once it is published.
    ASSERT_TRUE(drive([&] { return published(QVSocketMethodConnectionEstablished) == 1; }));
    // Each undefined text frame is reported once with its whole text; the binary one not at all.
    EXPECT_EQ(undefinedReports(), undefined);
    EXPECT_EQ(socket->state(), QVSocketStateConnected);

    // Bigger than the client accepts: the connection fails, is dropped and comes back.
    std::string oversized = R"({"method":"updateEvents","result":{"eventType":"MESSAGE","clientId":"big","message":")";
    // Adds 17 MiB of padding, 17,825,792 characters, to a frame that is otherwise well formed.
    oversized.append(17u << 20, 'x');
    oversized += "\"}}";
    service.webSocket().sendText(std::move(oversized));
    // drive lets timers run in virtual time, so a delay before the reconnect costs little real
    // time.
    ASSERT_TRUE(drive([&] { return published(QVSocketMethodConnectionEstablished) == 2; }));
    // Two handshakes mean one reconnect and no further attempts.
    EXPECT_EQ(service.webSocket().handshakes().size(), 2u);
    EXPECT_EQ(socket->state(), QVSocketStateConnected);

    {
        // The full list is compared, so a publication from the binary or the oversized frame would
        // show up here.
        std::lock_guard lock(mutex);
        EXPECT_EQ(methods,
                  (std::vector<unsigned>{QVSocketMethodConnectionEstablished, QVSocketMethodConnectionEstablished}));
    }
    // Three frames carried an event (one without a method, one binary, one oversized), and none
    // may leave anything in the store.
    EXPECT_EQ(storedEvents(), 0u);
}

}  // namespace
