/*
 * Exercises the chat list manager from outside: a test pushes batches of rows through a reactive
 * subject and checks the delegate calls, written down as short text lines. The manager works on
 * its own serial queue, so a batch is followed by a wait that drains the run loop and that queue
 * before anything is checked. Time moves only when a test advances the run loop, which makes the
 * one-second hold exact. Rows are sent as shared objects, so a test can also read back the button
 * and avatar flags the manager set on them.
 */
#include <gtest/gtest.h>

#include <mutex>

#include "platform/dispatch/OperationQueue.h"
#include "platform/dispatch/TestRunLoop.h"
#include "platform/rx/Subject.h"
#include "sdk/core/events/QVEventManager.h"
#include "sdk/core/events/QVEventManagerDelegate.h"
#include "sdk/core/models/QVOrphanActionEvent.h"
#include "sdk/core/models/QVOrphanImageEvent.h"
#include "sdk/core/session/QVSessionValues.h"
#include "sdk/core/settings/KYCSettings.h"

namespace {

// Records each call as a short line: "insert m2@3", "show 5@4", "begin", ...
class RecordingDelegate : public QVEventManagerDelegate {
public:
    void beginTransaction() override { add("begin"); }
    void commitTransaction() override { add("commit"); }
    void show(const std::vector<QVOrphanEventPtr>& events, std::size_t index, bool animated) override {
        std::string ids;
        for (const auto& e : events) ids += (ids.empty() ? "" : ",") + name(e);
        add("show " + ids + "@" + std::to_string(index) + (animated ? " animated" : ""));
    }
    void update(const QVOrphanEventPtr& e, std::size_t i) override {
        add("update " + name(e) + "@" + std::to_string(i));
    }
    void replace(const QVOrphanEventPtr& e, std::size_t i, const QVOrphanEventPtr& old) override {
        add("replace " + name(old) + "->" + name(e) + "@" + std::to_string(i));
    }
    void insert(const QVOrphanEventPtr& e, std::size_t i) override {
        add("insert " + name(e) + "@" + std::to_string(i));
    }
    void deleteAtIndex(std::size_t i) override { add("delete@" + std::to_string(i)); }
    void hideEmptyChatStub() override { add("hideStub"); }
    void showEmptyChatStub() override { add("showStub"); }

    // Hands over the calls and leaves the record empty, so an expectation covers only what
    // happened since the previous take. A test calls it once and drops the result to skip its
    // setup calls.
    std::vector<std::string> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(calls_, {});
    }

private:
    // A typing stub is written as "typing" whatever its uuid is, so expectations need not know
    // that uuid.
    static std::string name(const QVOrphanEventPtr& e) { return e->isTypingStub() ? "typing" : e->uuid; }
    // The manager calls from its sorting queue while the test reads from its own thread, hence the
    // lock here and in take.
    void add(std::string s) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(s));
    }
    std::mutex mutex_;
    std::vector<std::string> calls_;
};

using Calls = std::vector<std::string>;

// A test sends rows only after start, because that creates the manager. Tests that need other
// settings call configure again before start; SetUp gives the rest quick start off and bottom
// space mode 0.
class EventManagerTest : public ::testing::Test {
protected:
    void SetUp() override { configure(false, 0); }
    // The manager goes first, then the loop runs what is still waiting while the subjects,
    // delegate and notice list that callbacks may use still exist.
    void TearDown() override {
        manager_.reset();
        loop_.runUntilIdle();
    }
    // The session values are set through a static call and not held by the fixture, so SetUp sets
    // them afresh and one test's settings do not carry over into the next.
    static void configure(bool quickStart, long bottomSpaceMode) {
        auto settings = std::make_shared<KYCSettings>();
        settings->chat().setQuickStart(quickStart);
        settings->chat().setBottomSpaceMode(bottomSpaceMode);
        QVSessionValues::configure("applicant", "token", "en_US", "help@example.org", "127.0.0.1:1", nullptr, nullptr,
                                   settings);
    }
    void start() {
        QVEventSource source;
        source.eventsSignal = events_;
        source.didReplyToPickerScenarioSignal = picker_;
        // The outer function is asked for the handler at each notice and the inner one records the
        // flow step. Both capture the fixture, so it has to outlive the manager's work.
        source.onActionEvent = [this]() -> QVEventSource::ActionEventHandler {
            return [this](const QVActionEventInfo& info) {
                std::lock_guard lock(noticesMutex_);
                notices_.push_back(info.flowStep);
            };
        };
        manager_ = QVEventManager::initWithCoordinator({}, source);
        // This call subscribes the manager to both subjects, so it must come before the first
        // send.
        manager_->setDelegate(delegate_);
    }
    void send(std::vector<QVOrphanEventPtr> batch) {
        events_.sendNext(batch);
        settle();
    }
    // The order matters: the first run delivers what waits on the loop, the wait lets the sorting
    // queue finish, and the second run handles what that work posted back to the loop. The clock
    // is not moved, so a held row stays held.
    void settle() {
        loop_.runUntilIdle();
        manager_->sortingQueue()->waitUntilAllOperationsAreFinished();
        loop_.runUntilIdle();
    }
    std::vector<std::string> notices() {
        std::lock_guard lock(noticesMutex_);
        return std::exchange(notices_, {});
    }

    // The defaults give a confirmed incoming row; unsent makes it one of the applicant's
    // unconfirmed rows. The avatar flag starts true, so a later false can only come from the
    // manager.
    static QVOrphanEventPtr message(std::string uuid, bool outgoing = false, bool unsent = false) {
        auto e = std::make_shared<QVOrphanMessageEvent>();
        e->uuid = std::move(uuid);
        e->isOutgoing = outgoing;
        e->setDeliveryStatus(unsent ? QVDeliveryStatusSending : QVDeliveryStatusRead);
        e->setDisplayAvatarIfAvailable(true);
        return e;
    }
    // Buttons and avatar both start on, as in a fresh copy. The concrete type is returned so that
    // tests can read displaysButtons and set isOutgoing.
    static std::shared_ptr<QVOrphanActionEvent> action(std::string uuid, std::string step = "STEP") {
        auto e = std::make_shared<QVOrphanActionEvent>();
        e->uuid = std::move(uuid);
        e->flowStep = std::move(step);
        e->setDeliveryStatus(QVDeliveryStatusRead);
        e->setDisplayAvatarIfAvailable(true);
        e->setDisplaysButtons(true);
        return e;
    }
    static QVOrphanEventPtr media(std::string uuid, bool outgoing) {
        auto e = std::make_shared<QVOrphanImageEvent>();
        e->uuid = std::move(uuid);
        e->isOutgoing = outgoing;
        e->isMediaEvent = true;
        e->setDeliveryStatus(QVDeliveryStatusRead);
        return e;
    }

    dispatch::TestRunLoop loop_;
    rx::Subject<std::vector<QVOrphanEventPtr>> events_;
    rx::Subject<std::shared_ptr<QVPickerScenario>> picker_;
    std::shared_ptr<RecordingDelegate> delegate_ = std::make_shared<RecordingDelegate>();
    std::shared_ptr<QVEventManager> manager_;
    std::mutex noticesMutex_;
    std::vector<std::string> notices_;
};

TEST_F(EventManagerTest, HistoryIsShownInOneCallWithoutNotices) {
    start();
    // Five rows reach an empty list, so they are shown as a whole and scrolled to the last index,
    // 4. The action a1 gives no notice because it is part of the history.
    send({message("m0"), action("a1"), message("m2", true), message("m3", true), message("u4", true, true)});
    EXPECT_EQ(delegate_->take(), (Calls{"hideStub", "show m0,a1,m2,m3,u4@4"}));
    EXPECT_TRUE(notices().empty());
    EXPECT_TRUE(manager_->hasAnyEvent());
}

TEST_F(EventManagerTest, EmptyHistoryShowsTheEmptyChatStub) {
    start();
    send({});
    EXPECT_EQ(delegate_->take(), (Calls{"showStub"}));
    EXPECT_FALSE(manager_->hasAnyEvent());
}

TEST_F(EventManagerTest, QuickStartHoldsASingleRowForOneSecond) {
    configure(true, 0);
    start();
    // The empty history comes first, so that the row sent next counts as a new one; its showStub
    // call is dropped by the take that follows.
    send({});
    delegate_->take();
    send({message("m1")});
    EXPECT_TRUE(delegate_->take().empty());
    // The hold is checked on both sides of its limit: nothing at 999 ms, the row at 1000 ms.
    loop_.advance(std::chrono::milliseconds(999));
    settle();
    EXPECT_TRUE(delegate_->take().empty());
    loop_.advance(std::chrono::milliseconds(1));
    settle();
    EXPECT_EQ(delegate_->take(), (Calls{"hideStub", "show m1@0"}));
    // Holding is off for good: the next single row is added at once.
    send({message("m2", true)});
    // This row is outgoing, so no typing stub calls mix with the insert.
    EXPECT_EQ(delegate_->take(), (Calls{"hideStub", "begin", "insert m2@1", "commit"}));
}

TEST_F(EventManagerTest, QuickStartShowsHeldRowsWhenAnActionArrives) {
    configure(true, 0);
    start();
    send({});
    delegate_->take();
    send({message("m1")});
    send({action("a2", "DOCS")});
    // The held m1 and the action appear in one show, scrolled to index 1, without the clock
    // moving. Unlike an action in the history, this one does give its notice.
    EXPECT_EQ(delegate_->take(), (Calls{"hideStub", "show m1,a2@1"}));
    EXPECT_EQ(notices(), (std::vector<std::string>{"DOCS"}));
    // Going past the one-second limit must bring no second show of the rows already released.
    loop_.advance(std::chrono::seconds(2));
    settle();
    EXPECT_TRUE(delegate_->take().empty());
}

TEST_F(EventManagerTest, QuickStartShowsTwoRowBatchAtOnce) {
    configure(true, 0);
    start();
    send({});
    delegate_->take();
    // Two rows reaching an empty list are not held: they show with no advance of the clock.
    send({message("m1"), message("m2")});
    EXPECT_EQ(delegate_->take(), (Calls{"hideStub", "show m1,m2@1"}));
}

TEST_F(EventManagerTest, ConfirmedEchoesKeepOrUpdateTheirPlace) {
    start();
    send({message("m0")});
    delegate_->take();
    send({message("r1", true, true)});
    send({message("r2", true, true)});
    send({message("r1", true, true)});  // already shown unsent: nothing
    EXPECT_EQ(delegate_->take(), (Calls{"hideStub", "begin", "insert r1@1", "commit", "hideStub", "begin",
                                        "insert r2@2", "commit", "hideStub", "begin", "commit"}));
    // Second unconfirmed row confirmed first: inserted after the confirmed rows, old row deleted.
    send({message("r2", true)});
    // Before this batch the list is m0 | r1, r2, with the bar before the unconfirmed rows. The
    // confirmed r2 goes in at 1, the end of the confirmed rows, giving m0, r2 | r1, r2; its old
    // copy is now at 3 and is deleted there.
    EXPECT_EQ(delegate_->take(), (Calls{"hideStub", "begin", "insert r2@1", "delete@3", "commit"}));
    // The first unconfirmed row keeps its place.
    send({message("r1", true)});
    // The list is m0, r2 | r1. Confirming r1 only moves the bar past it, so its index stays 2 and
    // an update is enough.
    EXPECT_EQ(delegate_->take(), (Calls{"hideStub", "begin", "update r1@2", "commit"}));
    // A confirmed row seen again is updated in place.
    send({message("r2", true)});
    EXPECT_EQ(delegate_->take(), (Calls{"hideStub", "begin", "update r2@1", "commit"}));
}

TEST_F(EventManagerTest, TypingStubAnnouncesASingleIncomingRowUnlessAfterAnAction) {
    start();
    send({message("m0", true)});
    delegate_->take();
    auto incoming = message("m1");
    send({incoming});
    // Two transactions: the first puts the stub at index 1, the second turns that same row into
    // m1, so the list grows by one row and not two.
    EXPECT_EQ(delegate_->take(),
              (Calls{"begin", "insert typing@1", "commit", "hideStub", "begin", "replace typing->m1@1", "commit"}));
    // The stub took the previous row's direction as avatar flag (outgoing: shown).
    EXPECT_TRUE(incoming->displayAvatarIfAvailable());
    send({action("a2")});
    delegate_->take();
    send({message("m3")});
    // With the action a2 as the last row no stub comes before m3. The action loses its buttons at
    // index 2 before m3 goes in at 3.
    EXPECT_EQ(delegate_->take(), (Calls{"hideStub", "begin", "update a2@2", "insert m3@3", "commit"}));
}

TEST_F(EventManagerTest, ActionLosesButtonsWhenARowFollowsAndAvatarsFoldBySameDirection) {
    start();
    send({message("m0", true)});
    auto a = action("a1");
    send({a});
    // As the newest row the action keeps its buttons, and it keeps its avatar because the row
    // before it goes the other way.
    EXPECT_TRUE(a->displaysButtons());
    EXPECT_TRUE(a->displayAvatarIfAvailable());
    auto same = message("m2", false);
    delegate_->take();
    send({message("r3", true, true)});
    EXPECT_FALSE(a->displaysButtons());
    EXPECT_EQ(delegate_->take(), (Calls{"hideStub", "begin", "update a1@1", "insert r3@2", "commit"}));
    // The list is m0, a1 | r3 and this row is confirmed, so it lands at index 2, between a1 and
    // r3. Its neighbour for the avatar rule is therefore a1, not the outgoing r3 that was sent
    // earlier.
    send({same});
    EXPECT_FALSE(same->displayAvatarIfAvailable());  // same direction as the action before it
}

// A new connection brings the whole conversation again, each row a fresh copy made from the
// store: every copy shows as the row it replaces, so an answered question gets no buttons back
// and a folded avatar stays folded; the newest question keeps its buttons.
TEST_F(EventManagerTest, RowsSentAgainKeepTheirButtonsAndAvatarsAsShown) {
    start();
    send({message("m0"), action("a1"), message("r2", true), message("m3"), action("a4")});
    delegate_->take();
    // These copies start with buttons and avatar on, so each false below was set by the manager.
    // Both actions follow an incoming row (m0 and m3), which folds their avatars, but only a1 has
    // rows after it and loses its buttons.
    auto a1 = action("a1"), a4 = action("a4");
    send({message("m0"), a1, message("r2", true), message("m3"), a4});
    EXPECT_EQ(delegate_->take(), (Calls{"hideStub", "begin", "update m0@0", "update a1@1", "update r2@2", "update m3@3",
                                        "update a4@4", "commit"}));
    EXPECT_FALSE(a1->displaysButtons());
    EXPECT_TRUE(a4->displaysButtons());
    EXPECT_FALSE(a1->displayAvatarIfAvailable());
    EXPECT_FALSE(a4->displayAvatarIfAvailable());
}

// The history with a reply made offline on a device whose clock is behind the service's: the
// store puts the reply before the question it answers, the list shows it after the confirmed
// rows, and the rules of neighbours follow what is shown.
TEST_F(EventManagerTest, HistoryAppliesTheNeighbourRulesInTheOrderShown) {
    start();
    auto question = action("a1");
    auto reply = message("r0", true, true);
    send({reply, message("m0"), question});
    // Shown order is m0, a1, r0: the reply follows the question and takes its buttons, the
    // question folds its avatar after m0, and the reply keeps its own after the change of
    // direction. In the order sent, the question would be last and keep its buttons.
    EXPECT_EQ(delegate_->take(), (Calls{"hideStub", "show m0,a1,r0@2"}));
    EXPECT_FALSE(question->displaysButtons());
    EXPECT_FALSE(question->displayAvatarIfAvailable());
    EXPECT_TRUE(reply->displayAvatarIfAvailable());
}

TEST_F(EventManagerTest, BottomSpaceModeHidesButtonsOnPickerReplyAndOnSingleIncomingOrOutgoingMedia) {
    struct Case {
        long mode;
        std::string trigger;
        bool hides;
    };
    // The same trigger is tried in modes 0 and 2 to show that the mode decides; outgoing text in
    // mode 2 shows that the kind of row matters too.
    const std::vector<Case> cases = {
        {0, "picker", false},       {2, "picker", true},         {2, "outgoingMedia", true},
        {2, "outgoingText", false}, {0, "outgoingMedia", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.trigger + " mode " + std::to_string(c.mode));
        configure(false, c.mode);
        start();
        auto a = action("a0");
        send({message("m"), a});  // history: the action is last and keeps its buttons
        delegate_->take();
        ASSERT_TRUE(a->displaysButtons());
        if (c.trigger == "picker") {
            // The signal carries no scenario here, and in mode 2 the buttons still go: the arrival
            // of a reply is enough.
            picker_.sendNext(nullptr);
            settle();
            EXPECT_EQ(delegate_->take(), c.hides ? Calls{"update a0@1"} : Calls{});
        } else {
            send({c.trigger == "outgoingMedia" ? media("x", true) : message("x", true, true)});
            auto calls = delegate_->take();
            // Any appended row takes the buttons off; the rule only adds the early update.
            ASSERT_FALSE(calls.empty());
            EXPECT_EQ(calls.front() == "update a0@1", c.hides);
        }
        // Each case gets its own manager with an empty list; the old one is let go before the next
        // case changes the settings.
        manager_.reset();
    }
}

TEST_F(EventManagerTest, NoticesForIncomingServerActionsAddedRowByRowOnly) {
    start();
    send({message("m0")});
    // An action going out from the applicant is added like the others but must give no notice, so
    // "OUT" is missing from the expected list.
    auto outgoing = action("a2", "OUT");
    outgoing->isOutgoing = true;
    send({action("a1", "ONE")});
    send({outgoing});
    send({action("a1", "ONE")});  // an update of a shown row notifies again
    EXPECT_EQ(notices(), (std::vector<std::string>{"ONE", "ONE"}));
}

TEST_F(EventManagerTest, SecondDelegateWhileFirstLivesChangesNothing) {
    start();
    auto other = std::make_shared<RecordingDelegate>();
    manager_->setDelegate(other);
    send({message("m0")});
    // Two calls are one hideStub and one show. Had the second setDelegate subscribed again, the
    // batch would arrive twice and add more calls.
    EXPECT_EQ(delegate_->take().size(), 2u);
    EXPECT_TRUE(other->take().empty());
}

TEST_F(EventManagerTest, GoneDelegateStillKeepsTheList) {
    start();
    // The fixture holds the only strong reference, so this destroys the delegate. Both later
    // batches must then pass without one and still be kept.
    delegate_.reset();
    send({message("m0")});
    send({message("m1", true)});
    EXPECT_TRUE(manager_->hasAnyEvent());
}

}  // namespace

TEST(QVActionEventInfoTest, DescriptionNamesTheFlowStep) {
    EXPECT_EQ(QVActionEventInfo::infoWithFlowStep("selfie").description(), "<QVActionEventInfo flowStep=selfie>");
}
