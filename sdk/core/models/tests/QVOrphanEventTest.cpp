/*
 * Checks how stored chat events become row models, using a real object store in a temporary
 * directory. Each test inserts events into the save context, converts them with
 * QVOrphanEvent::toOrphan inside performAndWait, and inspects the resulting row. The close-button
 * setting and the text lookup are static state shared by the process, so they have to be set
 * before the conversion they should affect. Button presses are observed through a recording
 * coordinator whose lifetime the tests control.
 */
#include <gtest/gtest.h>

#include <unistd.h>
#include <filesystem>

#include "platform/dispatch/TestRunLoop.h"
#include "platform/store/Context.h"
#include "sdk/core/datamodel/QVActionEvent.h"
#include "sdk/core/datamodel/QVDataModel.h"
#include "sdk/core/datamodel/QVFileEvent.h"
#include "sdk/core/datamodel/QVMediaFile.h"
#include "sdk/core/datamodel/QVMediaFileEvent.h"
#include "sdk/core/datamodel/QVMessageScenario.h"
#include "sdk/core/datamodel/QVPickerReplyEvent.h"
#include "sdk/core/models/QVOrphanActionEvent.h"
#include "sdk/core/models/QVOrphanImageEvent.h"
#include "sdk/core/session/QVSessionValues.h"
#include "sdk/core/settings/KYCSettings.h"
#include "sdk/core/store/OCDManager.h"

namespace {

// Stands in for the chat scene: keeps the ids of selected scenarios in press order and counts
// close presses, so a test can check both which button arrived and when.
class RecordingHandler : public QVScenarioButtonHandler {
public:
    void didSelectScenario(const std::shared_ptr<QVScenario>& s) override { selected.push_back(s->scenarioId()); }
    void didSelectCloseScenario() override { ++closes; }
    std::vector<std::string> selected;
    int closes = 0;
};

class OrphanEventTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes running side by side out of each other's store.
        // Within one process the path repeats for every test, hence the removal before and after
        // each.
        dir_ = std::filesystem::path(QV_BINARY_DIR) / "tmp" / ("chatmodels-" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir_);
        manager_ = OCDManager::initWithMappingStoreForModelName(QVDataModel::kName, QVDataModel::model(), dir_);
        // A true result counts as a load failure here. The fatal assertion then leaves SetUp
        // before ctx_ is assigned, and the test body is not run.
        ASSERT_FALSE(manager_->loadStoredData());
        ctx_ = manager_->saveContext();
        configure(false);
    }
    void TearDown() override {
        // The lookup is static and would otherwise leak into the next test, where the default
        // "Close" title is expected.
        QVOrphanActionEvent::setTextLookup(nullptr);
        ctx_.reset();
        manager_.reset();
        // Releases the context and manager first, then lets work still queued on the loop finish
        // before the store's directory is deleted.
        loop_.runUntilIdle();
        std::filesystem::remove_all(dir_);
    }
    // Replaces the session values as a whole with a fresh settings object, so a test can switch
    // the close setting between two conversions.
    static void configure(bool showCloseAction) {
        auto settings = std::make_shared<KYCSettings>();
        settings->chat().setShowCloseAction(showCloseAction);
        QVSessionValues::configure("applicant", "token", "en_US", "help@example.org", "127.0.0.1:1", nullptr, nullptr,
                                   settings);
    }
    template <class T>
    std::shared_ptr<T> insert() {
        return qv_cast<T>(ctx_->insert(T::entityName()));
    }
    // Inserts by entity name, so the same helper makes plain messages and the subclasses; the cast
    // to the base class works for each of them. The step also gives the client UUID: step "A"
    // becomes "u-A".
    std::shared_ptr<QVMessageEvent> message(const std::string& entity, const std::string& step, QVMessageStyle style) {
        auto e = qv_cast<QVMessageEvent>(ctx_->insert(entity));
        e->setClientUUID("u-" + step);
        e->setFlowStep(step);
        e->setStyle(style);
        e->setMessage("hello");
        return e;
    }
    QVOrphanEventPtr convert(const store::ManagedObjectPtr& e) { return QVOrphanEvent::toOrphan(e); }

    dispatch::TestRunLoop loop_;
    std::filesystem::path dir_;
    std::shared_ptr<OCDManager> manager_;
    store::ContextPtr ctx_;
};

TEST_F(OrphanEventTest, KindFollowsExactStoredClassAndCloseSetting) {
    struct Case {
        std::string entity, step;
        QVMessageStyle style;
        bool showClose;
        bool isNull;
        QVOrphanKind kind;
        bool local;
    };
    // With the close setting on, a plain message at FINISH, or at CHECK_VERIFICATION with Normal
    // style, becomes a local Action. Accepted style, an empty step or the setting turned off
    // leaves it a Message. The picker reply at FINISH stays a Message even with the setting on,
    // which shows that the exact stored class counts and not just the base class.
    const std::vector<Case> cases = {
        {QVMessageEvent::entityName(), "FINISH", QVMessageStyleDeclined, true, false, QVOrphanKind::Action, true},
        {QVMessageEvent::entityName(), "CHECK_VERIFICATION", QVMessageStyleNormal, true, false, QVOrphanKind::Action,
         true},
        {QVMessageEvent::entityName(), "CHECK_VERIFICATION", QVMessageStyleAccepted, true, false, QVOrphanKind::Message,
         false},
        {QVMessageEvent::entityName(), "FINISH", QVMessageStyleNormal, false, false, QVOrphanKind::Message, false},
        {QVMessageEvent::entityName(), "", QVMessageStyleNormal, true, false, QVOrphanKind::Message, false},
        {QVActionEvent::entityName(), "FINISH", QVMessageStyleNormal, true, false, QVOrphanKind::Action, false},
        {QVPickerReplyEvent::entityName(), "FINISH", QVMessageStyleNormal, true, false, QVOrphanKind::Message, false},
        {QVMediaFileEvent::entityName(), "", QVMessageStyleNormal, true, false, QVOrphanKind::Image, false},
    };
    ctx_->performAndWait([&] {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.entity + " " + c.step + " close=" + std::to_string(c.showClose));
            // Must come before the conversion, since the setting decides the kind of row made.
            configure(c.showClose);
            auto orphan = convert(message(c.entity, c.step, c.style));
            ASSERT_TRUE(orphan);
            EXPECT_EQ(orphan->kind(), c.kind);
            EXPECT_EQ(orphan->isLocalAction(), c.local);
            EXPECT_EQ(orphan->isPickerReply, c.entity == QVPickerReplyEvent::entityName());
            EXPECT_EQ(orphan->isMediaEvent, c.entity == QVMediaFileEvent::entityName());
            EXPECT_EQ(orphan->couldReplaceTypingStub(), c.kind != QVOrphanKind::Image);
            EXPECT_TRUE(orphan->displayAvatarIfAvailable());
            EXPECT_EQ(orphan->flowStep, c.step);
        }
    });
}

TEST_F(OrphanEventTest, BaseFieldsAndTruncatedCreationTime) {
    ctx_->performAndWait([&] {
        auto sent = message(QVMessageEvent::entityName(), "A", QVMessageStyleAccepted);
        sent->setIsOutgoing(true);
        // 1999 ms and the 1000 ms below both truncate to second 1, so the two events must show the
        // same creation time.
        sent->setCreatedAt(1999);
        sent->setTitle("t");
        // Only this event gets a server id; the other one is expected to report itself unsent,
        // with an empty serverId.
        sent->setEventId(std::string("srv-1"));
        auto unsent = message(QVMessageEvent::entityName(), "B", QVMessageStyleNormal);
        unsent->setCreatedAt(1000);

        auto a = std::dynamic_pointer_cast<QVOrphanMessageEvent>(convert(sent));
        auto b = std::dynamic_pointer_cast<QVOrphanMessageEvent>(convert(unsent));
        ASSERT_TRUE(a && b);
        EXPECT_TRUE(a->isOutgoing);
        EXPECT_EQ(a->uuid, "u-A");
        EXPECT_EQ(a->serverId, "srv-1");
        EXPECT_EQ(a->deliveryStatus(), QVDeliveryStatusRead);
        EXPECT_FALSE(a->isUnsent());
        EXPECT_TRUE(b->isUnsent());
        EXPECT_EQ(b->serverId, "");
        EXPECT_EQ(a->message, "hello");
        EXPECT_EQ(a->title, "t");
        EXPECT_EQ(a->style, QVMessageStyleAccepted);
        EXPECT_EQ(a->creationTime, b->creationTime);
        // Five characters fit a 24-hour "HH:mm" text; a 12-hour text such as "2:05 PM" has seven,
        // so this expectation depends on the host's locale.
        EXPECT_EQ(a->creationTime.size(), 5u);
        EXPECT_FALSE(a->isTypingStub());
        EXPECT_FALSE(a->predictedLayout());
    });
}

TEST_F(OrphanEventTest, EventsWithoutRowGiveNothing) {
    ctx_->performAndWait([&] {
        // A scenario is a stored object but not an event, so it has no row of its own; null input
        // likewise gives a null row.
        EXPECT_FALSE(convert(ctx_->insert(QVMessageScenario::entityName())));
        EXPECT_FALSE(convert(nullptr));
    });
}

TEST_F(OrphanEventTest, ActionButtonsInServerOrderReachTheCoordinatorWhileItLives) {
    auto handler = std::make_shared<RecordingHandler>();
    std::shared_ptr<QVOrphanActionEvent> action;
    ctx_->performAndWait([&] {
        auto event = qv_cast<QVActionEvent>(message(QVActionEvent::entityName(), "S", QVMessageStyleNormal));
        // Inserted in reverse, so the expected order "option 0", "option 1" can only come from the
        // sort index and not from insertion order.
        for (int i : {1, 0}) {
            auto s = insert<QVMessageScenario>();
            s->setScenarioId("s" + std::to_string(i));
            s->setDisplayText("option " + std::to_string(i));
            s->setSortIndex(i);
            // Links the scenario to its event; this has to happen before the conversion, which
            // collects the buttons.
            s->setToOne("action", event);
        }
        action = std::dynamic_pointer_cast<QVOrphanActionEvent>(convert(event));
        ASSERT_TRUE(action);
        ASSERT_EQ(action->buttons.size(), 2u);
        EXPECT_EQ(action->buttons[0]->message, "option 0");
        EXPECT_EQ(action->buttons[1]->message, "option 1");
        EXPECT_TRUE(action->buttons[0]->image.isNull());
        EXPECT_TRUE(action->displaysButtons());
        EXPECT_FALSE(action->hidesButtons());
        // Without a coordinator a press does nothing, and says so.
        EXPECT_FALSE(action->buttons[0]->press());
        // Set after the buttons were made, so a press must look up the coordinator at that moment
        // rather than capture it during conversion.
        action->setCoordinator(handler);
        EXPECT_TRUE(action->buttons[1]->press());
        EXPECT_TRUE(action->buttons[0]->press());
    });
    // Button 1 was pressed before button 0, and the earlier press without a coordinator left no
    // entry.
    EXPECT_EQ(handler->selected, (std::vector<std::string>{"s1", "s0"}));
}

TEST_F(OrphanEventTest, CloseButtonTitleFromTextsElseCloseAndPressAfterCoordinatorGoneDoesNothing) {
    configure(true);
    ctx_->performAndWait([&] {
        auto stored = message(QVMessageEvent::entityName(), "FINISH", QVMessageStyleNormal);
        auto plain = std::dynamic_pointer_cast<QVOrphanActionEvent>(convert(stored));
        ASSERT_TRUE(plain);
        ASSERT_EQ(plain->buttons.size(), 1u);
        EXPECT_EQ(plain->buttons[0]->message, "Close");

        QVOrphanActionEvent::setTextLookup([](const std::string& key) -> std::optional<std::string> {
            if (key == "close_button_text") return "Schließen";
            return std::nullopt;
        });
        // The same stored event is converted a second time, because the lookup was installed after
        // the first row had its title.
        auto localized = std::dynamic_pointer_cast<QVOrphanActionEvent>(convert(stored));
        EXPECT_EQ(localized->buttons[0]->message, "Schließen");

        auto handler = std::make_shared<RecordingHandler>();
        localized->setCoordinator(handler);
        EXPECT_TRUE(localized->buttons[0]->press());
        EXPECT_EQ(handler->closes, 1);
        std::weak_ptr<RecordingHandler> weak = handler;
        // Drops the last strong reference. The expired weak pointer proves that the row does not
        // keep its coordinator alive.
        handler.reset();
        EXPECT_TRUE(weak.expired());
        EXPECT_FALSE(localized->buttons[0]->press());  // nothing to call, no crash
    });
}

TEST_F(OrphanEventTest, ImageRowKeepsFilesInServerOrderWithPreviews) {
    ctx_->performAndWait([&] {
        auto event = qv_cast<QVMediaFileEvent>(message(QVMediaFileEvent::entityName(), "", QVMessageStyleNormal));
        // A mixed insertion order, so that neither insertion order nor its reverse could pass for
        // the sort index order 0, 1, 2.
        for (int i : {2, 0, 1}) {
            auto f = insert<QVMediaFile>();
            f->setFileId("f" + std::to_string(i));
            f->setSortIndex(i);
            f->setToOne("event", event);
        }
        auto row = std::dynamic_pointer_cast<QVOrphanImageEvent>(convert(event));
        ASSERT_TRUE(row);
        ASSERT_EQ(row->images.size(), 3u);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(row->images[i]->fileId, "f" + std::to_string(i));
            EXPECT_TRUE(row->images[i]->file);
            EXPECT_TRUE(row->images[i]->preview.isNull());  // no preview string
        }
    });
}

}  // namespace
