// The whole session against the reference service on loopback: set-up, remote settings,
// handshake, server frames, replies, drops, token expiry and the verification result.
#include "sdk/core/engine/tests/EngineSessionFixture.h"

#include "sdk/core/engine/testing/RoadEvents.h"

#include "platform/foundation/testing/FileSizeLimit.h"
#include "platform/store/testing/DamagePages.h"
#include "sdk/core/datamodel/QVApplicant.h"
#include "sdk/core/extensions/QVErrorReport.h"

#include <mutex>
#include <vector>

using namespace engine_session_test;

namespace {

// Echo is switched off in the single scripted connection, so a reply stays unsent until the test
// answers it by hand. That leaves room to examine the reply while it is shown as sending, before
// its confirmation arrives.
TEST_F(EngineSessionTest, WholeRoad_SettingsHandshakeHistoryRepliesAndDeclinedResult) {
    service.webSocket().scriptConnections(
        {upgrade({loginInfo("applicant-road"), kConnectionEstablished, history()}, /*echo*/ false)});
    auto engine = setUp("applicant-road");
    ASSERT_TRUE(engine);
    recordBatches(*engine);
    bool established = false;
    // The flag starts false and takes the result of the thread check, so one expectation covers
    // both that the callback ran and that it ran on the main thread.
    engine->setOnConnectionEstablished([&] { established = dispatch::isMainThread(); });
    connect(*engine);
    // This call comes after a successful connect and has to throw for its null expiration handler.
    // The steps below then show that the running session was not disturbed by the refused call.
    EXPECT_THROW(engine->connectWithExpirationHandler(nullptr, [](bool) {}), std::invalid_argument);

    // History in one batch: the greeting, then the action.
    ASSERT_TRUE(drive([&] {
        // A batch has to hold exactly the two rows in this order. If S-1 and S-2 were published in
        // separate batches, no batch would have size 2 and the wait would fail.
        for (const auto& b : recorded())
            if (b.size() == 2 && b[0]->uuid == "S-1" && b[1]->uuid == "S-2" && b[1]->isAction()) return true;
        return false;
    }));
    EXPECT_TRUE(established);
    // The size is asserted before the element is read, so a missing settings request ends the test
    // here instead of indexing into an empty list.
    ASSERT_EQ(service.requests("GET", "config/ui").size(), 1u);
    EXPECT_EQ(service.requests("GET", "config/ui")[0].header("X-AUTH-TOKEN"), "secret-token");
    const auto hs = handshake(0);
    EXPECT_EQ(hs.header("X-AUTH-TOKEN"), "secret-token");
    EXPECT_EQ(hs.header("X-CLIENT-LOCALE"), "en_US");
    EXPECT_EQ(hs.header("X-APPLICANT-ID"), "applicant-road");
    EXPECT_EQ(hs.header("X-CLIENT-LSD"), "0");
    // The store is empty at this first handshake, so there is no last event to name: the id header
    // is left out altogether, while the LSD header is still sent as "0". The restart test shows
    // the same two headers with a filled store.
    EXPECT_FALSE(hs.header("X-CLIENT-LASTEVENTID"));
    EXPECT_TRUE(hs.header("X-DEVICE-UUID"));
    EXPECT_EQ(engine->stringForKey("state_connecting"), "Server connecting");

    // Text reply: shown as sending, sent in exactly one frame, confirmed in place by the echo.
    auto yes = storedScenario<QVMessageScenario>(*engine, "yes");
    ASSERT_TRUE(yes);
    engine->replyToScenarioMessageScenario(yes);
    ASSERT_TRUE(settle([&] { return addEvents().size() == 1; }));
    // Time passes the hold for unsent batches while no echo has been given. The row must still be
    // unsent afterwards, and a second frame produced by the hold would show in the later count of
    // frames.
    loop.advance(QVEngine::kUnsentBatchHold);
    const auto sent = addEvents().at(0);
    ASSERT_EQ(sent.size(), 1u);
    // The engine makes up the client id, so the test takes it from the frame and puts it into the
    // expected object. Comparing whole objects also catches a field that should not be there. The
    // id is then the key for finding the row and the stored record.
    const std::string uuid = sent[0].value("clientId", "");
    EXPECT_EQ(sent[0], (json{{"eventType", "MESSAGE"},
                             {"clientId", uuid},
                             {"message", "Yes, let's go"},
                             {"requestEventId", "E-2"},
                             {"requestScenarioCode", "yes"}}));
    auto row = latestRow(uuid);
    ASSERT_TRUE(row);
    EXPECT_TRUE(row->isUnsent());
    EXPECT_TRUE(row->isOutgoing);
    EXPECT_EQ(row->message, "Yes, let's go");

    // The echo carries the client id of the reply and gives it the server id E-3. That server id
    // is what turns the row from sending to confirmed.
    qvtest::echoReply(service, sent[0], "E-3");
    ASSERT_TRUE(settle([&] {
        auto r = latestRow(uuid);
        return r && !r->isUnsent();
    }));
    EXPECT_EQ(latestRow(uuid)->serverId, "E-3");
    // Another second gives a late resend the chance to appear. The reply has its confirmation by
    // now, so the number of frames must still be one.
    loop.advance(1s);
    EXPECT_EQ(addEvents().size(), 1u);
    // Each comparison adds 0 or 1. A total of 2 would mean that the echo was stored as an event of
    // its own beside the reply instead of updating it.
    std::size_t copies = 0;
    for (const auto& s : stored(*engine)) copies += s.clientId == uuid;
    EXPECT_EQ(copies, 1u);

    // Picker reply: the picked key in "selectedItems", the template filled with its name.
    auto picker = storedScenario<QVPickerScenario>(*engine, "country");
    ASSERT_TRUE(picker);
    std::vector<QVSectionModel> sections;
    bool modelled = false;
    // The model may be delivered on another thread, hence the mutex. A separate flag marks the
    // delivery, so an empty model ends the wait and fails at the emptiness check rather than
    // running into the timeout.
    auto md = engine->getModelForPicking(picker).subscribeNext([&](const std::vector<QVSectionModel>& s) {
        std::lock_guard lock(mutex);
        sections = s;
        modelled = true;
    });
    ASSERT_TRUE(settle([&] {
        std::lock_guard lock(mutex);
        return modelled;
    }));
    ASSERT_FALSE(sections.empty());
    const QVCellModel item = sections.front().cellModels().at(0);
    EXPECT_EQ(item.name(), "France");
    engine->replyToPickerScenario(picker, item);
    ASSERT_TRUE(settle([&] { return addEvents().size() == 2; }));
    const auto picked = addEvents().at(1);
    ASSERT_EQ(picked.size(), 1u);
    EXPECT_EQ(picked[0].value("eventType", ""), "REPLY_PICKER");
    EXPECT_EQ(picked[0]["selectedItems"], json::array({"FR"}));
    EXPECT_EQ(picked[0].value("message", ""), "I live in France");
    EXPECT_EQ(picked[0].value("requestScenarioCode", ""), "country");

    // DECLINED reaches the result handler as false. The optional keeps "not called yet" apart from
    // "called with false", which a plain bool could not do.
    service.webSocket().sendText(R"({"method":"verificationComplete","result":{"reviewResult":"DECLINED"}})");
    ASSERT_TRUE(settle([&] { return verification.has_value(); }));
    EXPECT_FALSE(*verification);
    EXPECT_TRUE(verificationOnMain);
    EXPECT_EQ(expirations, 0);
}

// The first connection brings the history and the second does not, so the question answered
// offline has to come from the local store. Both connections echo, which lets the replies be
// confirmed without help from the test.
TEST_F(EngineSessionTest, OfflineRepliesGoOutOldestFirstInOneFrameAfterTheNextConnectionEstablished) {
    service.webSocket().scriptConnections(
        {upgrade({kConnectionEstablished, history()}, true), upgrade({kConnectionEstablished}, true)});
    auto engine = setUp("applicant-offline");
    ASSERT_TRUE(engine);
    recordBatches(*engine);
    // The host keeps the session down after the drop: only activation brings it back.
    engine->setOnConnectionDropped([](std::int64_t, const std::string&, auto reply) { reply(false); });
    // A failed attempt has a handler of its own, separate from the one for drops. It has to
    // decline as well, or a retry could end the offline period before the replies are made.
    engine->setOnConnectionFailed(
        [](const foundation::Error&, std::int64_t, bool, std::int64_t, auto reply) { reply(false, 0); });
    connect(*engine);
    // Two conditions are needed: the stored history provides the question to answer, and a
    // non-null subject shows that the connection is established. The subject is gone again after
    // the drop, as checked below.
    ASSERT_TRUE(drive([&] { return stored(*engine).size() == 2 && engine->pendingEventsSubject(); }));

    service.webSocket().drop();
    ASSERT_TRUE(settle([&] { return engine->socket()->state() == QVSocketStateDropped; }));
    EXPECT_FALSE(engine->pendingEventsSubject());
    auto yes = storedScenario<QVMessageScenario>(*engine, "yes");
    ASSERT_TRUE(yes);
    // The frame count at this point is the baseline. It is used to show that nothing is sent while
    // offline, and later to look just at frames that arrived after it.
    const std::size_t framesBefore = service.webSocket().receivedFrames().size();
    engine->replyToScenarioMessageScenario(yes);
    loop.advance(1s);  // later creation time for the second reply
    engine->replyToScenarioMessageScenario(yes);
    loop.advance(1s);

    // An outgoing event without a server id is an unconfirmed reply. The second between the two
    // replies gives them different creation times, so the first id found here belongs to the older
    // one and must lead the frame later.
    std::vector<std::string> unsent;
    for (const auto& s : stored(*engine))
        if (s.outgoing && s.serverId.empty()) unsent.push_back(s.clientId);
    ASSERT_EQ(unsent.size(), 2u);
    for (const auto& id : unsent) {
        // Shown without a connection, as sending (the rows come on the main queue).
        ASSERT_TRUE(settle([&] { return latestRow(id) != nullptr; })) << "not shown while offline";
        auto row = latestRow(id);
        ASSERT_TRUE(row);
        EXPECT_TRUE(row->isUnsent());
    }
    EXPECT_EQ(service.webSocket().receivedFrames().size(), framesBefore);
    EXPECT_EQ(engine->socket()->state(), QVSocketStateDropped);

    // A Dropped session reconnects at once. On a loaded machine the connection may already be up
    // when the call returns: the order of the states is what tells.
    std::mutex statesMutex;
    std::vector<unsigned> states;
    auto watch = engine->socket()->socketStateSignal().subscribeNext([&](unsigned s) {
        std::lock_guard lock(statesMutex);
        states.push_back(s);
    });
    QVEngine::applicationDidBecomeActive();
    // The list is copied under the lock because states may arrive from another thread. Nothing
    // waits between the activation and this copy, so Connecting must already have been reported
    // when the call returns; a reconnect put off by a delay would fail here.
    std::vector<unsigned> seen;
    {
        std::lock_guard lock(statesMutex);
        seen = states;
    }
    watch->dispose();
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[0], QVSocketStateDropped);  // the state when watching began
    EXPECT_EQ(seen[1], QVSocketStateConnecting);
    // The history events have server ids from the start, so this turns true once the echoes have
    // given ids to both offline replies.
    ASSERT_TRUE(drive([&] {
        for (const auto& s : stored(*engine))
            if (s.serverId.empty()) return false;
        return true;
    }));
    const auto frames = addEvents(framesBefore);
    // Two replies must make one frame with two events. Two frames with one event each would
    // confirm them just as well, but fail here.
    ASSERT_EQ(frames.size(), 1u);
    ASSERT_EQ(frames[0].size(), 2u);
    EXPECT_EQ(frames[0][0].value("clientId", ""), unsent[0]);
    EXPECT_EQ(frames[0][1].value("clientId", ""), unsent[1]);
    EXPECT_EQ(service.webSocket().handshakes().size(), 2u);
}

// Three engines follow one another: the first fills the store, the second has the same applicant
// and must find it filled, and the third has another applicant and must find it empty.
TEST_F(EngineSessionTest, RestartKeepsTheStoreAndSendsLastEventHeaders_AnotherApplicantEmptiesStoreAndCache) {
    service.webSocket().scriptConnections({upgrade({kConnectionEstablished, history()}, false)});
    auto first = setUp("applicant-restart");
    ASSERT_TRUE(first);
    connect(*first);
    ASSERT_TRUE(drive([&] { return stored(*first).size() == 2; }));
    first->shutdown();
    // The test still holds the first engine, so an empty instance() shows that shutdown itself
    // withdrew it, not that the object was destroyed.
    EXPECT_FALSE(QVEngine::instance());

    auto again = setUp("applicant-restart");
    ASSERT_TRUE(again);
    EXPECT_EQ(stored(*again).size(), 2u);
    connect(*again);
    ASSERT_TRUE(drive([&] { return again->socket()->state() == QVSocketStateConnected; }));
    const auto hs = handshake(1);
    // The new engine has received no events before this handshake, so E-2 and 2000 can come just
    // from the stored history. They let the service continue after the last event instead of
    // sending everything again.
    EXPECT_EQ(hs.header("X-CLIENT-LASTEVENTID"), "E-2");
    EXPECT_EQ(hs.header("X-CLIENT-LSD"), "2000");

    // Another applicant while the engine is live: its socket is shut down before the store is
    // cleared, and nothing it does afterwards reconnects it.
    QVFileCache::instance()->saveImage({"photo.jpeg", {1, 2, 3}});
    auto other = setUp("applicant-other");
    ASSERT_TRUE(other);
    EXPECT_EQ(again->socket()->state(), QVSocketStateShutDown);
    EXPECT_TRUE(stored(*other).empty());
    EXPECT_FALSE(QVFileCache::instance()->containsImageWithFileId("photo.jpeg"));
    // In the other tests each of these three calls brings a new connection. Here they go to the
    // engine that has been replaced, and two minutes pass so that a delayed retry would show. The
    // count stays at 2 because the new engine has not been told to connect.
    again->forceReconnect();
    again->uploadFailedWithError(foundation::Error("QvxSDK", 500));
    again->setRefreshToken("late-token");
    loop.advance(2min);
    EXPECT_EQ(service.webSocket().handshakes().size(), 2u);
    EXPECT_EQ(again->socket()->state(), QVSocketStateShutDown);
}

// There are two levels of shutdown. Shutting down the socket leaves the engine able to open a new
// connection, while shutting down the engine makes all later triggers have no effect.
TEST_F(EngineSessionTest, ShutdownIsFinalButTheSocketLevelDebugPathStillReconnects) {
    service.webSocket().scriptConnections({upgrade({kConnectionEstablished}, false)});
    auto engine = setUp("applicant-shutdown");
    ASSERT_TRUE(engine);
    bool shutdownCalled = false;
    engine->setOnConnectionShutdown([&] { shutdownCalled = true; });
    connect(*engine);
    ASSERT_TRUE(drive([&] { return engine->pendingEventsSubject() != nullptr; }));

    // The debug upload path shuts the socket itself down and forces a reconnect afterwards.
    engine->socket()->shutdown();
    engine->forceReconnect();
    ASSERT_TRUE(drive([&] {
        // The second handshake can be recorded by the service before the engine has reached
        // Connected, so both are awaited.
        return service.webSocket().handshakes().size() == 2 && engine->socket()->state() == QVSocketStateConnected;
    }));

    engine->shutdown();
    EXPECT_TRUE(engine->isShutDown());
    EXPECT_FALSE(engine->pendingEventsSubject());
    // The handler is looked at after the loop has run, so shutdown does not have to call it before
    // returning.
    loop.runUntilIdle();
    EXPECT_TRUE(shutdownCalled);
    // These are four different ways to a reconnect: a failed upload, a forced one, a new token and
    // activation of the application. None may add a third handshake to the two already counted,
    // even after five minutes.
    engine->uploadFailedWithError(foundation::Error("QvxSDK", 500));
    engine->forceReconnect();
    engine->setRefreshToken("new-token");
    QVEngine::applicationDidBecomeActive();
    loop.advance(5min);
    EXPECT_EQ(service.webSocket().handshakes().size(), 2u);
    EXPECT_EQ(engine->socket()->state(), QVSocketStateShutDown);
}

TEST_F(EngineSessionTest, RefusedHandshake401_CallsExpirationOnMainAndNewTokenReconnects) {
    WebSocketScript closing = upgrade({kConnectionEstablished}, false);
    // The first connection is established and then closed with code 4000. The engine makes the
    // second handshake without a call from the test, and that one is refused with 401. The third
    // script is kept for the connection with the new token.
    closing.closeWith.emplace(4000, "session expired");
    WebSocketScript refused;
    refused.accept = WebSocketScript::Accept::Refuse;
    refused.refuseStatus = 401;
    service.webSocket().scriptConnections({closing, refused, upgrade({kConnectionEstablished}, false)});
    auto engine = setUp("applicant-expiry");
    ASSERT_TRUE(engine);
    bool expiredOnMain = false;
    // The engine is connected directly here because the handler has to record the thread it runs
    // on as well as the count.
    engine->connectWithExpirationHandler(
        [&] {
            expiredOnMain = dispatch::isMainThread();
            ++expirations;
        },
        [](bool) {});
    ASSERT_TRUE(drive([&] { return expirations == 1; }));
    EXPECT_TRUE(expiredOnMain);
    EXPECT_EQ(engine->socket()->state(), QVSocketStateDiscarded);
    loop.advance(10min);  // no retry by itself
    EXPECT_EQ(service.webSocket().handshakes().size(), 2u);

    engine->setRefreshToken("new-token");
    // A new token must renew both parts of the session: the socket connects again and the settings
    // are requested a second time. Waiting for just one of them could read the other too early.
    ASSERT_TRUE(drive([&] {
        return engine->socket()->state() == QVSocketStateConnected && service.requests("GET", "config/ui").size() == 2;
    }));
    EXPECT_EQ(handshake(2).header("X-AUTH-TOKEN"), "new-token");
    EXPECT_EQ(service.requests("GET", "config/ui")[1].header("X-AUTH-TOKEN"), "new-token");
    EXPECT_EQ(expirations, 1);
}

// Four attempts run in turn, and the handshake count tells them apart: it stays at 1 after the
// good upload, goes to 2 after the service answers 500, to 3 after the unreadable movie, and
// remains 3 after shutdown.
TEST_F(EngineSessionTest, PhotoReplyIsCachedAndUploaded_AFailedUploadReconnectsUntilShutdown) {
    // One event, not an array: the service may send either.
    const json photoAction = qvtest::updateEvents(qvtest::serverAction(
        "E-7", "S-7", 7000, "Your passport, please",
        json::array({qvtest::fileScenario("passport", "Take a photo", "IMAGE", "Main page", "PASSPORT")})));
    service.webSocket().scriptConnections({upgrade({kConnectionEstablished, photoAction}, false)});
    refservice::UploadEndpoint uploads(service);
    uploads.scriptAnswers(
        {refservice::Answer::json(200, json::object()), refservice::Answer::text(500, "storage down")});
    auto engine = setUp("applicant-capture", /*withUploader*/ true);
    ASSERT_TRUE(engine);
    connect(*engine);
    ASSERT_TRUE(drive(
        [&] { return engine->pendingEventsSubject() && storedScenario<QVAttachmentScenario>(*engine, "passport"); }));
    auto scenario = storedScenario<QVAttachmentScenario>(*engine, "passport");

    // The three callbacks stay in the subscriptions after the helper has returned, so they share
    // ownership of the result instead of referring to a local. The fixture's mutex guards it,
    // since they may run on other threads.
    struct Outcome {
        std::vector<double> values;
        std::optional<foundation::Error> error;
        bool completed = false;
    };
    auto upload = [&](const std::shared_ptr<Outcome>& out) {
        auto photo = QVMediaAttachment::attachWithDataImage(
            ui::Image::solid(ui::Color::rgba(0.2, 0.5, 0.8), {64, 48}).jpegData(90));
        auto progress = engine->replyToPhotoScenario(scenario, {photo});
        subscriptions.push_back(progress.subscribe(
            [this, out](const double& v) {
                std::lock_guard lock(mutex);
                out->values.push_back(v);
            },
            [this, out](const foundation::Error& e) {
                std::lock_guard lock(mutex);
                out->error = e;
            },
            [this, out] {
                std::lock_guard lock(mutex);
                out->completed = true;
            }));
    };
    // An upload may end by completing or by failing, and the wait accepts either. The expectations
    // after it decide which was right, so a wrong ending fails at once instead of waiting for the
    // timeout.
    auto ended = [&](const std::shared_ptr<Outcome>& out) {
        std::lock_guard lock(mutex);
        return out->completed || out->error.has_value();
    };

    auto ok = std::make_shared<Outcome>();
    upload(ok);
    ASSERT_TRUE(settle([&] { return ended(ok); }));
    EXPECT_TRUE(ok->completed);
    ASSERT_FALSE(ok->values.empty());
    EXPECT_DOUBLE_EQ(ok->values.back(), 1.0);
    ASSERT_EQ(uploads.uploads().size(), 1u);
    const auto files = uploads.uploads()[0].files();
    ASSERT_EQ(files.size(), 1u);
    ASSERT_TRUE(files[0].fileName);
    // The file name sent to the service is also the key of the picture in the cache, so a reply
    // that comes back naming this file can be shown without loading it.
    EXPECT_TRUE(files[0].fileName->ends_with(".jpeg"));
    EXPECT_TRUE(QVFileCache::instance()->containsImageWithFileId(*files[0].fileName));
    EXPECT_EQ(stored(*engine).size(), 1u);  // no local event: the service sends the reply back

    // A failed upload reconnects the socket at once ...
    auto failed = std::make_shared<Outcome>();
    upload(failed);
    // The error reaches the caller and the new handshake reaches the service independently, in no
    // fixed order, so the wait covers both.
    ASSERT_TRUE(settle([&] { return ended(failed) && service.webSocket().handshakes().size() == 2; }));
    EXPECT_TRUE(failed->error);
    // An unreadable movie fails at once, before its caller subscribes: the end is replayed to the
    // caller (on its queue, so the test waits for it), and the frame it has not is not cached as
    // an empty picture.
    auto movie = QVMediaAttachment::attachWithVideoUrl(std::filesystem::path(QV_BINARY_DIR) / "tmp" / "no-such.mp4");
    ASSERT_TRUE(movie->dataImage().empty());
    auto unread = engine->replyToPhotoScenario(scenario, {movie});
    ASSERT_TRUE(settle([&] { return service.webSocket().handshakes().size() == 3; }));
    auto early = std::make_shared<Outcome>();
    subscriptions.push_back(unread.subscribeError([this, early](const foundation::Error& e) {
        std::lock_guard lock(mutex);
        early->error = e;
    }));
    EXPECT_TRUE(settle([&] { return ended(early); }));
    EXPECT_FALSE(QVFileCache::instance()->containsImageWithFileId("no-such.mp4"));
    // ... but not once the session is shut down.
    engine->shutdown();
    // The caller must still get an error after shutdown rather than be left waiting. What has to
    // stop is the reconnect that followed the two earlier failures.
    auto late = std::make_shared<Outcome>();
    upload(late);
    ASSERT_TRUE(settle([&] { return ended(late); }));
    EXPECT_TRUE(late->error);
    loop.advance(2min);
    EXPECT_EQ(service.webSocket().handshakes().size(), 3u);
}

TEST_F(EngineSessionTest, TwoHundredRepliesThroughRandomDrops_EachConfirmedExactlyOnce) {
    service.webSocket().scriptConnections(
        {upgrade({kConnectionEstablished, history()}, true), upgrade({kConnectionEstablished}, true)});
    auto engine = setUp("applicant-drops");
    ASSERT_TRUE(engine);
    connect(*engine);
    ASSERT_TRUE(drive([&] { return stored(*engine).size() == 2 && engine->pendingEventsSubject(); }));
    auto yes = storedScenario<QVMessageScenario>(*engine, "yes");
    ASSERT_TRUE(yes);

    // A fixed seed gives the same sequence of cases in each run. The threads still interleave
    // differently, so the exact moment of a drop is not reproduced.
    std::mt19937 random(20261215);
    constexpr int kReplies = 200;
    // The condition is never true, so the wait lasts until the real timeout d runs out. That gives
    // frames and echoes real time to cross the socket. The timeout is then set to 10 s, since
    // later waits would otherwise give up after a few milliseconds.
    auto crossFrames = [&](std::chrono::milliseconds d) {
        loop.setRealTimeout(d);
        loop.waitUntil([] { return false; });
        loop.setRealTimeout(10s);
    };
    for (int i = 0; i < kReplies; ++i) {
        engine->replyToScenarioMessageScenario(yes);
        // Of the eight values, 0 and 1 drop the connection, 2 and 3 let time pass, and 4 to 7 do
        // nothing. About half of the replies are therefore followed directly by the next one, and
        // about a quarter by a drop.
        switch (random() % 8) {
            case 0:
                service.webSocket().drop();
                break;  // before the reply is saved
            case 1:     // mid-stream: frames sent, echoes under way
                crossFrames(std::chrono::milliseconds(1 + random() % 4));
                service.webSocket().drop();
                break;
            case 2:
                loop.advance(1s);
                break;  // let a pending reconnect happen
            case 3:
                crossFrames(3ms);
                break;
            default:
                break;
        }
        loop.runUntilIdle();
        // This happens for i = 0, 20, 40 and so on up to 180, ten times in all. Replies made in
        // between can share a creation time, so the engine may not rely on the time alone to tell
        // them apart.
        if (i % 20 == 0) loop.advance(1ms);  // distinct creation times now and then
    }
    auto confirmed = [&] {
        std::size_t n = 0;
        for (const auto& s : stored(*engine)) n += s.outgoing && !s.serverId.empty();
        return n;
    };
    ASSERT_TRUE(drive([&] { return confirmed() == kReplies; }, 120s))
        << confirmed() << " confirmed; " << unconfirmedReport(*engine);

    // The two counts catch different errors. An echo stored beside its reply would give 201
    // records with 200 ids, while a lost reply would lower both.
    std::set<std::string> ids;
    std::size_t outgoing = 0;
    for (const auto& s : stored(*engine)) {
        if (!s.outgoing) continue;
        ++outgoing;
        ids.insert(s.clientId);
    }
    EXPECT_EQ(outgoing, static_cast<std::size_t>(kReplies));
    EXPECT_EQ(ids.size(), static_cast<std::size_t>(kReplies));
    // A set ignores repeats on purpose: when a drop swallows the echo, the same reply may be sent
    // again under its old id. Equality then says that each stored reply reached the service and
    // that no id arrived which the store does not know.
    std::set<std::string> received;
    for (const auto& params : addEvents())
        for (const auto& e : params) received.insert(e.value("clientId", ""));
    EXPECT_EQ(received, ids);
    // More than two handshakes show that the random drops really caused repeated reconnects.
    // Without this the test could pass on a quiet connection.
    EXPECT_GT(service.webSocket().handshakes().size(), 2u);
}

}  // namespace

// On a full disk the service's echo of a photo reply and its next question are not stored; the
// service offers the step again on the next connection and the applicant takes another photo.
// Every upload of that step is one reply to the service: the same client id.
TEST_F(EngineSessionTest, AFailedCommitNeverSendsAPhotoStepUnderANewClientId) {
    const json photoAction = qvtest::updateEvents(qvtest::serverAction(
        "E-7", "S-7", 7000, "Your passport, please",
        json::array({qvtest::fileScenario("passport", "Take a photo", "IMAGE", "Main page", "PASSPORT")})));
    service.webSocket().scriptConnections(
        {upgrade({kConnectionEstablished, photoAction}, false), upgrade({kConnectionEstablished, photoAction}, false)});
    refservice::UploadEndpoint uploads(service);
    auto engine = setUp("applicant-full-disk", /*withUploader*/ true);
    ASSERT_TRUE(engine);
    recordBatches(*engine);
    connect(*engine);
    ASSERT_TRUE(drive(
        [&] { return engine->pendingEventsSubject() && storedScenario<QVAttachmentScenario>(*engine, "passport"); }));
    // The blue value differs between the two calls, 0.8 and 0.1, so the second photo is a
    // different picture. The client id must stay the same all the same, while the file name must
    // change.
    const auto photo = [](double blue) {
        return QVMediaAttachment::attachWithDataImage(
            ui::Image::solid(ui::Color::rgba(0.2, 0.5, blue), {64, 48}).jpegData(90));
    };
    const auto clientIdOf = [&](std::size_t i) { return uploads.uploads().at(i).event->value("clientId", ""); };
    const auto shown = [&](const std::string& uuid) {
        for (const auto& b : recorded())
            for (const auto& row : b)
                if (row->uuid == uuid) return true;
        return false;
    };

    // No file may grow past 32 KB: the 40 KB question cannot be stored.
    const foundation::testing::FileSizeLimit full(32 << 10);
    auto first = engine->replyToPhotoScenario(storedScenario<QVAttachmentScenario>(*engine, "passport"), {photo(0.8)});
    ASSERT_TRUE(uploads.waitForUploads(1, 10s));
    const auto clientId = clientIdOf(0);
    // A missing field is read as an empty string, and two missing ids would compare equal further
    // down. This check keeps that comparison meaningful.
    ASSERT_FALSE(clientId.empty());
    // The echo and the next question travel in one frame. The question has 40000 characters
    // against a limit of 32768 bytes, so the frame as a whole is too large to be stored.
    service.webSocket().sendText(qvtest::updateEvents(json::array({{{"eventType", "FILE"},
                                                                    {"id", "E-8"},
                                                                    {"clientId", clientId},
                                                                    {"createdAt", 8000},
                                                                    {"source", "CLIENT"}},
                                                                   {{"eventType", "MESSAGE"},
                                                                    {"id", "E-9"},
                                                                    {"clientId", "S-9"},
                                                                    {"createdAt", 9000},
                                                                    {"source", "SERVER"},
                                                                    {"message", std::string(40000, 'q')}}}))
                                     .dump());
    // The question is shown although it could not be stored. Waiting for it also makes sure that
    // the frame has been handled before the connection is dropped.
    ASSERT_TRUE(settle([&] { return shown("S-9"); })) << "the next question is published";
    service.webSocket().drop();
    ASSERT_TRUE(drive([&] { return service.webSocket().handshakes().size() == 2 && engine->pendingEventsSubject(); }));
    auto again = engine->replyToPhotoScenario(storedScenario<QVAttachmentScenario>(*engine, "passport"), {photo(0.1)});
    ASSERT_TRUE(uploads.waitForUploads(2, 10s));
    EXPECT_EQ(clientIdOf(1), clientId);
    // A new picture keeps a file of its own.
    ASSERT_EQ(uploads.uploads()[1].files().size(), 1u);
    EXPECT_NE(uploads.uploads()[1].files()[0].fileName, uploads.uploads()[0].files()[0].fileName);
}

// On a full disk a reply is held unsaved, where the mapping of the service's echo does not find
// it: the echo became a second event and the reply stayed beside it unsent, shown as sending
// after a restart and sent again with every connection. One event remains, confirmed, and the
// service gets the reply once.
TEST_F(EngineSessionTest, AReplyWhoseSaveFailedIsConfirmedOnceByItsEcho) {
    // The text of the first answer in the action is replaced by 64000 characters, nearly twice the
    // 32768 bytes allowed later. The limit is set after the history has been stored, so the
    // question itself is saved and just the reply is too large.
    json frames = history();
    frames["result"][1]["scenarios"][0]["messageCommand"] = std::string(64000, 'y');
    service.webSocket().scriptConnections(
        {upgrade({kConnectionEstablished, frames}, true), upgrade({kConnectionEstablished}, true)});
    auto engine = setUp("applicant-unsaved");
    ASSERT_TRUE(engine);
    recordBatches(*engine);
    connect(*engine);
    ASSERT_TRUE(drive([&] { return stored(*engine).size() == 2 && engine->pendingEventsSubject(); }));
    auto yes = storedScenario<QVMessageScenario>(*engine, "yes");
    ASSERT_TRUE(yes);
    // Gives the id of the n-th outgoing reply, counted from 1 in the order of first appearance, or
    // an empty string while there are fewer. A row is published again when it is confirmed, so ids
    // already seen are skipped; otherwise outgoing(2) could return the first reply.
    const auto outgoing = [&](std::size_t n) {
        std::vector<std::string> ids;
        for (const auto& b : recorded())
            for (const auto& row : b)
                if (row->isOutgoing && std::find(ids.begin(), ids.end(), row->uuid) == ids.end())
                    ids.push_back(row->uuid);
        return ids.size() >= n ? ids[n - 1] : std::string();
    };
    // This looks at the rows shown to the user, while copies looks at the store. Both are needed,
    // because a reply can look confirmed on screen and still be stored twice.
    const auto confirmed = [&](const std::string& uuid) {
        auto row = latestRow(uuid);
        return row && !row->isUnsent();
    };
    const auto copies = [&](const std::string& uuid) {
        std::size_t n = 0;
        for (const auto& s : stored(*engine)) n += s.clientId == uuid;
        return n;
    };

    // The reply's 64 KB cannot be written anywhere (a freshly restarted journal included).
    const foundation::testing::FileSizeLimit full(32 << 10);
    engine->replyToScenarioMessageScenario(yes);
    ASSERT_TRUE(drive([&] { return !outgoing(1).empty() && confirmed(outgoing(1)); })) << unconfirmedReport(*engine);
    const auto uuid = outgoing(1);
    ASSERT_TRUE(settle([&] { return copies(uuid) == 1; })) << copies(uuid) << " events of the reply";

    service.webSocket().drop();
    ASSERT_TRUE(drive([&] { return service.webSocket().handshakes().size() == 2 && engine->pendingEventsSubject(); }));
    // A reply made now goes out after what the connection found unsent.
    engine->replyToScenarioMessageScenario(yes);
    // The second reply serves as a barrier. It goes out after whatever the new connection found
    // unsent, so once it is confirmed, a repeat of the first reply would already be among the
    // frames counted below.
    ASSERT_TRUE(drive([&] { return !outgoing(2).empty() && confirmed(outgoing(2)); })) << unconfirmedReport(*engine);
    std::size_t sent = 0;
    for (const auto& params : addEvents())
        for (const auto& e : params) sent += e.value("clientId", "") == uuid;
    EXPECT_EQ(sent, 1u);
    EXPECT_EQ(copies(uuid), 1u);
    EXPECT_TRUE(confirmed(uuid));
}

// A store damaged while the session runs failed every later write until the next start: new
// messages never appeared and replies stayed unsent. It is now set aside and rebuilt in the
// session, a reply made meanwhile is carried over, and the whole history is asked for again.
TEST_F(EngineSessionTest, AStoreDamagedMidSessionIsSetAsideAndRebuiltInTheSession) {
    // The same frame is used in two ways: sent by hand it is the write that meets the damaged
    // store, and at the end of the second script it follows the history after the rebuild.
    const json later = {{"method", "updateEvents"},
                        {"result",
                         {{{"eventType", "MESSAGE"},
                           {"id", "E-3"},
                           {"clientId", "S-3"},
                           {"createdAt", 3000},
                           {"source", "SERVER"},
                           {"message", "Still there?"}}}}};
    std::mutex reportsMutex;
    std::vector<std::string> reports;
    std::function<void()> whileSetAside;  // runs as the damaged store is reported set aside
    const auto previous =
        qv_setErrorReportHandler([&](const std::optional<foundation::Error>&, const std::string& message,
                                     const std::string&, int, const std::string&) {
            // The callback is taken out under the lock, which makes it run at most once, and is
            // called after the lock is released. Calling it inside would deadlock if it led to
            // another report on the same thread, since the mutex is not recursive.
            std::function<void()> now;
            {
                std::lock_guard lock(reportsMutex);
                reports.push_back(message);
                if (message.find("The local store is damaged") != std::string::npos)
                    now = std::exchange(whileSetAside, {});
            }
            if (now) now();
        });
    // The pointer value 1 is never dereferenced. It just has to be non-null, because unique_ptr
    // skips the deleter for a null pointer. The handler refers to locals of this test, so the
    // previous one must be put back on every way out, including a failed assertion.
    const std::unique_ptr<void, std::function<void(void*)>> restore(reinterpret_cast<void*>(1),
                                                                    [&](void*) { qv_setErrorReportHandler(previous); });
    const auto damageReports = [&] {
        std::lock_guard lock(reportsMutex);
        return std::count_if(reports.begin(), reports.end(), [](const std::string& m) {
            return m.find("The local store is damaged") != std::string::npos;
        });
    };
    // Names the operation that meets the damage first: writing a reply, writing a message from the
    // service, or that same write with a picker's table requested at the moment the damage is
    // reported.
    enum class Finder { Reply, ServiceMessage, ServiceMessageWhilePickerReads };
    struct Case {
        const char* what;
        Finder finder;
    };
    for (const auto& c : {Case{"reply", Finder::Reply}, Case{"service-message", Finder::ServiceMessage},
                          Case{"picker-reads", Finder::ServiceMessageWhilePickerReads}}) {
        SCOPED_TRACE(c.what);
        const std::string applicant = std::string("applicant-damaged-") + c.what;
        const bool byReply = c.finder == Finder::Reply;
        service.webSocket().scriptConnections(
            {upgrade({loginInfo(applicant), kConnectionEstablished, history()}, false),
             upgrade({loginInfo(applicant), kConnectionEstablished, history(), later}, true)});
        // The service keeps counting handshakes through all three cases, so expectations are
        // relative to this value. In the first case it is 0, and the connection after the rebuild
        // is handshake 1.
        const auto handshakes = service.webSocket().handshakes().size();
        {
            std::lock_guard lock(reportsMutex);
            reports.clear();
        }
        auto engine = setUp(applicant);
        ASSERT_TRUE(engine);
        recordBatches(*engine);
        connect(*engine);
        ASSERT_TRUE(drive([&] { return stored(*engine).size() == 2 && engine->pendingEventsSubject(); }));
        auto yes = storedScenario<QVMessageScenario>(*engine, "yes");
        ASSERT_TRUE(yes);
        auto picker = storedScenario<QVPickerScenario>(*engine, "country");
        ASSERT_TRUE(picker);
        const auto file = engine->manager()->databaseURL();
        // A file left from an earlier run would satisfy the later check that the damaged store was
        // set aside, so it is removed first.
        fs::remove(file.string() + ".damaged");

        // The damage is done after the history has been stored and the questions have been read,
        // while the session has the store open. It therefore has to be discovered by the next
        // operation, not at start-up.
        ASSERT_TRUE(store::testing::damagePagesInUse(file));
        // A picker's table read as the damage is found is read again from the rebuilt store.
        std::mutex tableMutex;
        std::vector<std::string> table;
        bool tableRead = false;
        switch (c.finder) {
            case Finder::Reply:
                engine->replyToScenarioMessageScenario(yes);
                break;
            case Finder::ServiceMessage:
                service.webSocket().sendText(later.dump());
                break;
            case Finder::ServiceMessageWhilePickerReads: {
                std::lock_guard lock(reportsMutex);
                // The callback is installed before the message is sent, so it is in place when the
                // damage is reported. The lock is needed because the report handler may take it
                // from another thread. Engine and picker are captured by value to keep them alive
                // until then.
                whileSetAside = [&, engine, picker] {
                    subscriptions.push_back(engine->getModelForPicking(picker).subscribeNext(
                        [&](const std::vector<QVSectionModel>& sections) {
                            std::lock_guard lock(tableMutex);
                            tableRead = true;
                            for (const auto& section : sections)
                                for (const auto& item : section.cellModels()) table.push_back(item.name());
                        }));
                };
                service.webSocket().sendText(later.dump());
                break;
            }
        }
        std::string uuid;
        const auto serverIds = [&] {
            std::set<std::string> ids;
            for (const auto& e : stored(*engine))
                if (!e.serverId.empty()) ids.insert(e.serverId);
            return ids;
        };
        // The history and the later message give the server ids E-1, E-2 and E-3. When a reply
        // found the damage, its echo adds a fourth. The loop also remembers the client id of an
        // outgoing event for the checks below.
        ASSERT_TRUE(drive([&] {
            for (const auto& e : stored(*engine))
                if (e.outgoing) uuid = e.clientId;
            return service.webSocket().handshakes().size() == handshakes + 2 &&
                   serverIds().size() == (byReply ? 4u : 3u);
        })) << unconfirmedReport(*engine);

        EXPECT_EQ(damageReports(), 1);
        EXPECT_TRUE(fs::exists(file.string() + ".damaged"));
        // The new connection asks for the whole history, which is stored and shown again.
        const auto hs = handshake(handshakes + 1);
        // A rebuilt store knows no last event, so these headers look like those of a first
        // connection. Sending the old position instead would leave the new store without the
        // earlier history.
        EXPECT_FALSE(hs.header("X-CLIENT-LASTEVENTID"));
        EXPECT_EQ(hs.header("X-CLIENT-LSD"), "0");
        for (const char* id : {"E-1", "E-2", "E-3"}) EXPECT_TRUE(serverIds().count(id)) << id;
        // Shown on the main queue after it is stored.
        const auto greetings = [&] {
            std::size_t n = 0;
            for (const auto& b : recorded())
                n += std::any_of(b.begin(), b.end(), [](const auto& row) { return row->uuid == "S-1"; });
            return n;
        };
        // The wait accepts two or more greetings and the next line demands exactly two: one batch
        // from before the damage and one from after it. A third would mean that the history was
        // published once too often.
        EXPECT_TRUE(drive([&] { return latestRow("S-3") && greetings() >= 2; }));
        EXPECT_EQ(greetings(), 2u) << "the history shown again";
        ASSERT_TRUE(engine->applicant());
        EXPECT_EQ(engine->applicant()->applicantID(), applicant);
        if (c.finder == Finder::ServiceMessageWhilePickerReads) {
            ASSERT_TRUE(drive([&] {
                std::lock_guard lock(tableMutex);
                return tableRead;
            }));
            std::lock_guard lock(tableMutex);
            // Names are appended with each delivery, so a size of 2 also shows that the table has
            // not been delivered twice by now.
            EXPECT_EQ(table.size(), 2u) << "France and Germany";
        }
        if (byReply) {
            // Carried over, sent and confirmed: no row left sending, one record.
            ASSERT_FALSE(uuid.empty());
            ASSERT_TRUE(drive([&] { return latestRow(uuid) && !latestRow(uuid)->isUnsent(); }));
            std::size_t copies = 0;
            for (const auto& e : stored(*engine)) copies += e.clientId == uuid;
            EXPECT_EQ(copies, 1u);
        } else {
            // A question offered before the rebuild is still answered, on the new store.
            engine->replyToScenarioMessageScenario(yes);
            // No outgoing event existed before this reply in these two cases, so the one found
            // here is the reply just made. It needs a confirmed row as well, which comes from the
            // echo of the second connection.
            ASSERT_TRUE(drive([&] {
                for (const auto& e : stored(*engine))
                    if (e.outgoing) uuid = e.clientId;
                return !uuid.empty() && latestRow(uuid) && !latestRow(uuid)->isUnsent();
            })) << unconfirmedReport(*engine);
        }
        // The record is in the new store: the next start finds it and keeps the history.
        const auto kept = stored(*engine).size();
        engine->shutdown();
        auto again = setUp(applicant);
        ASSERT_TRUE(again);
        EXPECT_EQ(stored(*again).size(), kept);
        // Reports are cleared at the start of a case and not here, so a count that is still 1
        // shows that the new start found no damage in the rebuilt store.
        EXPECT_EQ(damageReports(), 1);
        again->shutdown();
        {
            // Recorded batches pile up through the cases. Without this the S-1 and S-3 rows of one
            // case would be counted in the next, and the number of greetings would be wrong.
            std::lock_guard lock(mutex);
            batches.clear();
        }
    }
}
