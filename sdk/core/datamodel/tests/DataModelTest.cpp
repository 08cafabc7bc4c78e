/*
 * Runs the data model against a store in a temporary directory. Most tests map JSON in a child
 * context, save it, and read the objects back through their typed accessors on the root context.
 * Others insert objects by hand on the root context and reset it afterwards. The review result and
 * image decoder tests use the same fixture but do not touch the store.
 */
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "platform/dispatch/TestRunLoop.h"
#include "platform/store/Context.h"
#include "platform/store/Model.h"
#include "sdk/core/datamodel/QVActionEvent.h"
#include "sdk/core/datamodel/QVAttachmentScenario.h"
#include "sdk/core/datamodel/QVDataModel.h"
#include "sdk/core/datamodel/QVDynamicConfig.h"
#include "sdk/core/datamodel/QVMappingHelper.h"
#include "sdk/core/datamodel/QVMediaFile.h"
#include "sdk/core/datamodel/QVMediaFileEvent.h"
#include "sdk/core/datamodel/QVPickerReplyEvent.h"
#include "sdk/core/datamodel/QVPickerScenario.h"
#include "sdk/core/datamodel/QVTakePhotoStep.h"
#include "sdk/core/datamodel/QVTakeVideoStep.h"
#include "sdk/core/datamodel/QVTurnDocumentStep.h"
#include "sdk/core/datamodel/QVVerificationResult.h"
#include "sdk/core/store/OCDManager.h"

namespace {

// A missing or malformed file makes the parser throw, which ends the test at once.
nlohmann::json fixture(const std::string& name) {
    std::ifstream in(std::string(QV_TEST_DATA_DIR) + "/" + name);
    return nlohmann::json::parse(in);
}

// Gives each test an empty store and the two steps they share: mapping a result into it, and
// reading objects back in server order.
class DataModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes that run in parallel out of each other's directory.
        dir_ = std::filesystem::path(QV_BINARY_DIR) / "tmp" / ("datamodel-" + std::to_string(::getpid()));
        // Clears what an aborted run with the same process id may have left, so that the row
        // counts start from zero.
        std::filesystem::remove_all(dir_);
        manager_ = OCDManager::initWithMappingStoreForModelName(QVDataModel::kName, QVDataModel::model(), dir_);
        ASSERT_FALSE(manager_->loadStoredData());
    }
    void TearDown() override {
        // The order matters: release the manager, let the work queued on the loop finish, and only
        // then delete the directory.
        manager_.reset();
        loop_.runUntilIdle();
        std::filesystem::remove_all(dir_);
    }

    // Maps a frame's "result" as the message handler does: in a background child, then saved.
    template <class T>
    void map(const nlohmann::json& result) {
        auto ctx = manager_->mappingStore()->newChildContext(false);
        ctx->performAndWait([&] {
            std::optional<foundation::Error> error;
            store::mapRepresentation(result, QVMappingHelper::properMappingForClass<T>(), *ctx, error);
            ASSERT_FALSE(error) << error->description();
        });
        // Saving passes the child's changes on, so that withAll finds them on the root context.
        ASSERT_FALSE(manager_->saveContextChanges(ctx));
    }
    void mapEvents(const std::string& file) { map<QVEvent>(fixture(file).at("result")); }

    // Runs `f` with every stored object of the entity (and its kinds), in server order.
    template <class T, class F>
    void withAll(F&& f) {
        auto root = manager_->saveContext();
        root->performAndWait([&] {
            OCDRequestBuilder b(T::entityName());
            // Without this a query for QVEvent would miss the rows stored as its concrete kinds.
            b.setIncludesSubentities(true);
            b.setSortDescriptors({QVBaseEntity::serverOrder()});
            std::optional<foundation::Error> error;
            std::vector<std::shared_ptr<T>> out;
            // The objects belong to the root context, so they are collected and handed to `f`
            // inside the block. An ASSERT in `f` leaves only `f`, and the test goes on after
            // withAll.
            for (const auto& o : root->execute(b.fetchRequest(), error)) out.push_back(qv_cast<T>(o));
            f(out);
        });
    }

    // Declared before the manager, so it is constructed earlier and destroyed later.
    dispatch::TestRunLoop loop_;
    std::filesystem::path dir_;
    std::shared_ptr<OCDManager> manager_;
};

// A reply created locally and then echoed by the service must stay one row with the same object
// ID. Before the echo the local event has no eventId, only its client UUID.
TEST_F(DataModelTest, EchoedReplyUpdatesTheStoredEventInPlace) {
    store::ObjectID created;
    // Atomic, so the loop can poll it whichever thread runs the callback.
    std::atomic<bool> done{false};
    manager_->createBG(
        QVMessageEvent::entityName(),
        [](const store::ManagedObjectPtr& o) {
            auto reply = qv_cast<QVMessageEvent>(o);
            reply->setClientUUID("C-1");
            reply->setIsOutgoing(true);
            reply->setMessage("My answer");
            reply->setCreatedAt(1700000000000);
        },
        [&](const store::ManagedObjectPtr& o, const OCDError& error) {
            EXPECT_FALSE(error);
            // Set before done, so the ID is complete once the wait sees the flag.
            created = o->objectID();
            done = true;
        });
    ASSERT_TRUE(loop_.runUntil([&] { return done.load(); }));
    withAll<QVEvent>([](const auto& events) {
        ASSERT_EQ(events.size(), 1u);
        // With no eventId the event still counts as being sent; the echo below moves it to read.
        EXPECT_EQ(events[0]->deliveryStatus(), QVDeliveryStatusSending);
    });

    mapEvents("reply_echo.json");
    withAll<QVEvent>([&](const auto& events) {
        ASSERT_EQ(events.size(), 1u);  // no second row
        EXPECT_EQ(events[0]->objectID(), created);
        EXPECT_EQ(events[0]->deliveryStatus(), QVDeliveryStatusRead);
        EXPECT_EQ(events[0]->eventId(), "E-100");
        // The echoed time replaces the local one: 1700000000000 becomes 1700000000123.
        EXPECT_EQ(events[0]->createdAt(), 1700000000123);
        EXPECT_TRUE(events[0]->isOutgoing());
    });
}

// Follows one action event down to its scenarios and their steps. Order, concrete kinds and links
// back to the parent must survive mapping, while entries of unknown kinds drop out.
TEST_F(DataModelTest, ActionScenariosAndStepsKeepServerOrderKindsAndMasks) {
    mapEvents("action_with_scenarios.json");
    withAll<QVActionEvent>([](const auto& actions) {
        ASSERT_EQ(actions.size(), 1u);
        const auto& action = actions[0];
        EXPECT_EQ(action->style(), QVMessageStyleAccepted);
        EXPECT_FALSE(action->isOutgoing());
        EXPECT_EQ(action->flowStep(), "DOCUMENTS");
        auto scenarios = action->scenarios();
        ASSERT_EQ(scenarios.size(), 2u);  // the unknown scenario kind is not mapped
        EXPECT_EQ(scenarios[0]->sortIndex(), 0);
        EXPECT_EQ(scenarios[1]->sortIndex(), 1);
        // The cast gives null for another kind, so the assertion after these two lines also checks
        // the concrete classes.
        auto file = qv_cast<QVAttachmentScenario>(scenarios[0]);
        auto pick = qv_cast<QVPickerScenario>(scenarios[1]);
        ASSERT_TRUE(file && pick);
        EXPECT_EQ(pick->mapId(), "countries");
        EXPECT_EQ(pick->messageTemplate(), "I live in %s");
        EXPECT_EQ(pick->action(), action);

        auto steps = file->orderedSteps();
        ASSERT_EQ(steps.size(), 4u);  // HOLOGRAM is not a step kind
        struct Expected {
            const char* kind;
            const char* maskId;
            QVStepOrientation orientation;
            int sortIndex;
        };
        // A skipped step still uses up its position: HOLOGRAM takes index 3, so the fourth stored
        // step has sortIndex 4.
        const Expected expected[] = {
            {"QVTakePhotoStep", "PASSPORTRUS", QVStepOrientationLandscape, 0},
            {"QVTurnDocumentStep", "TURN", QVStepOrientationPortrait, 1},
            {"QVTakeVideoStep", "SELFIE", QVStepOrientationPortrait, 2},
            {"QVTakePhotoStep", "ID_CARD", QVStepOrientationPortrait, 4},
        };
        for (std::size_t i = 0; i < steps.size(); ++i) {
            EXPECT_EQ(steps[i]->entity().name(), expected[i].kind) << i;
            EXPECT_EQ(steps[i]->maskId(), expected[i].maskId) << i;
            EXPECT_EQ(steps[i]->orientation(), expected[i].orientation) << i;
            EXPECT_EQ(steps[i]->sortIndex(), expected[i].sortIndex) << i;
            EXPECT_EQ(steps[i]->scenario(), file) << i;
        }
        auto photo = qv_cast<QVTakePhotoStep>(steps[0]);
        EXPECT_EQ(photo->documentMask(), "mrz.*");
        // Read through value() to see the null itself, which the string accessor could not show.
        EXPECT_TRUE(qv_cast<QVTakePhotoStep>(steps[3])->value("documentMask").is_null());
    });
}

// The mask id joins document type and subtype, so "A" and "B" give "AB" and either alone stands
// for itself. The instruction type counts only when both are missing.
TEST_F(DataModelTest, MaskIdFromTypeSubtypeAndInstruction) {
    struct Case {
        std::optional<std::string> type, subtype, instruction;
        std::string expected;
    };
    const Case cases[] = {
        {"A", "B", "I", "AB"},
        {std::nullopt, "B", "I", "B"},
        {"A", std::nullopt, "I", "A"},
        {std::nullopt, std::nullopt, "I", "I"},
        {std::nullopt, std::nullopt, std::nullopt, ""},
    };
    auto root = manager_->saveContext();
    root->performAndWait([&] {
        for (const auto& c : cases) {
            // QVTakeVideoStep adds nothing to the attachment step, so this tests the inherited
            // logic.
            auto step = qv_cast<QVAttachmentStepScenario>(root->insert(QVTakeVideoStep::entityName()));
            if (c.type) step->setDocumentType(*c.type);
            if (c.subtype) step->setDocumentSubtype(*c.subtype);
            if (c.instruction) step->setInstructionType(*c.instruction);
            EXPECT_EQ(step->maskId(), c.expected);
        }
        // Discards the inserted steps, which were not saved.
        root->reset();
    });
}

// Mapping the same scenarios again must replace their steps and not add to them. Two identical
// rounds and a third from another action leave one attachment scenario with four steps.
TEST_F(DataModelTest, RemappingAScenarioKeepsOneSetOfSteps) {
    mapEvents("action_with_scenarios.json");
    mapEvents("action_with_scenarios.json");
    // The same scenario code offered again by a later action moves there, with fresh steps.
    auto later = fixture("action_with_scenarios.json").at("result");
    // New ids make this a different action event, while the scenario codes inside stay the same.
    later["clientId"] = "S-201";
    later["id"] = "E-201";
    map<QVEvent>(later);
    withAll<QVAttachmentScenario>([](const auto& scenarios) {
        ASSERT_EQ(scenarios.size(), 1u);
        EXPECT_EQ(scenarios[0]->orderedSteps().size(), 4u);
        EXPECT_EQ(scenarios[0]->action()->clientUUID(), "S-201");
    });
    // Counts the step rows directly: steps cut off from their scenario but left in the store would
    // raise this to 8 or 12.
    withAll<QVAttachmentStepScenario>([](const auto& steps) { EXPECT_EQ(steps.size(), 4u); });
    withAll<QVScenario>([](const auto& scenarios) { EXPECT_EQ(scenarios.size(), 2u); });
    withAll<QVActionEvent>([](const auto& actions) {
        ASSERT_EQ(actions.size(), 2u);
        // Were the scenarios still listed under the earlier action too, the sum would be 4.
        std::size_t offered = actions[0]->scenarios().size() + actions[1]->scenarios().size();
        EXPECT_EQ(offered, 2u);
    });
}

// Feeds the model values it does not know: events of unknown kinds leave no row, and enumeration
// values outside their table take the default.
TEST_F(DataModelTest, UnknownKindsAreSkippedAndEnumerationsFallBack) {
    mapEvents("mixed_events.json");
    withAll<QVEvent>([](const auto& events) {
        ASSERT_EQ(events.size(), 3u);
        auto message = qv_cast<QVMessageEvent>(events[0]);
        ASSERT_TRUE(message);
        EXPECT_EQ(message->entity().name(), "QVMessageEvent");
        EXPECT_TRUE(message->isOutgoing());  // neither SERVER nor CLIENT
        EXPECT_EQ(message->style(), QVMessageStyleNormal);
        EXPECT_EQ(message->deliveryStatus(), QVDeliveryStatusSending);  // no "id"

        auto picker = qv_cast<QVPickerReplyEvent>(events[1]);
        ASSERT_TRUE(picker);
        EXPECT_EQ(picker->picked(), "k3");
        // Second in the list yet at index 3, because skipped events keep their positions.
        EXPECT_EQ(picker->sortIndex(), 3);

        auto files = qv_cast<QVMediaFileEvent>(events[2]);
        ASSERT_TRUE(files);
        auto images = files->images();
        ASSERT_EQ(images.size(), 2u);
        EXPECT_EQ(images[0]->fileId(), "file-a");
        EXPECT_EQ(images[0]->mediaType(), QVMediaTypeVideo);
        EXPECT_EQ(images[1]->mediaType(), QVMediaTypeImage);  // a number is not in the table
        EXPECT_EQ(images[1]->event(), files);
        EXPECT_FALSE(images[0]->preview());
        EXPECT_FALSE(images[1]->preview());  // not Base64 of an image
    });
}

// Only the exact word "DECLINED" turns a given reviewResult into a refusal. An object without the
// member also counts as not accepted, and input that is not an object gives no result.
TEST_F(DataModelTest, ReviewResults) {
    struct Case {
        nlohmann::json result;
        // No value means that fromJSON must return nothing, which differs from a result that is
        // false.
        std::optional<bool> accepted;
    };
    const Case cases[] = {
        {{{"reviewResult", "DECLINED"}}, false}, {{{"reviewResult", "APPROVED"}}, true},
        {{{"reviewResult", "declined"}}, true},  {{{"reviewResult", {{"state", "DECLINED"}}}}, true},
        {{{"reviewResult", 0}}, true},           {nlohmann::json::object(), false},
        {nlohmann::json::array(), std::nullopt}, {"DECLINED", std::nullopt},
    };
    for (const auto& c : cases) {
        auto r = QVVerificationResult::fromJSON(c.result);
        // Must be an ASSERT: past it both optionals are set or both are empty, so *c.accepted is
        // valid whenever r is.
        ASSERT_EQ(r.has_value(), c.accepted.has_value()) << c.result.dump();
        if (r) {
            EXPECT_EQ(r->accepted, *c.accepted) << c.result.dump();
        }
    }
}

// Two logins of one applicant must leave one configuration that holds the data of the second.
TEST_F(DataModelTest, LoginInformationIsUpsertedByApplicantId) {
    auto login = fixture("login_info.json").at("result");
    map<QVDynamicConfig>(login);
    // Changing one text lets the checks below tell the second login's data from the first's.
    login["config"]["MOBILE_INTERFACE_MESSAGES"]["state_connecting"] = "Second";
    map<QVDynamicConfig>(login);
    withAll<QVDynamicConfig>([](const auto& configs) {
        ASSERT_EQ(configs.size(), 1u);
        EXPECT_EQ(configs[0]->configKey(), "applicant-7");
        EXPECT_EQ(configs[0]->configDictionary()["MOBILE_INTERFACE_MESSAGES"]["state_connecting"], "Second");
        EXPECT_EQ(configs[0]->configDictionary()["countries"]["k2"], "alpha");
    });
}

// Compares the whole JSON of outgoing replies, so an extra member fails as well. The title and
// createdAt set on the message must not appear in it.
TEST_F(DataModelTest, RepliesMapBackToTheirOutgoingJson) {
    mapEvents("action_with_scenarios.json");
    auto root = manager_->saveContext();
    root->performAndWait([&] {
        OCDRequestBuilder b(QVPickerScenario::entityName());
        std::optional<foundation::Error> error;
        // at(0) throws when no picker scenario was mapped, so the test fails here and not on a bad
        // access.
        auto scenario = qv_cast<QVScenario>(root->execute(b.fetchRequest(), error).at(0));

        auto message = qv_cast<QVMessageEvent>(root->insert(QVMessageEvent::entityName()));
        message->setClientUUID("C-9");
        message->setMessage("text");
        message->setCreatedAt(5);
        message->setIsOutgoing(true);
        message->setTitle("not sent");
        EXPECT_EQ(QVEvent::requestJSON(*message),
                  (nlohmann::json{{"eventType", "MESSAGE"}, {"clientId", "C-9"}, {"message", "text"}}));

        auto picker = qv_cast<QVPickerReplyEvent>(root->insert(QVPickerReplyEvent::entityName()));
        picker->setClientUUID("C-10");
        picker->setMessage("I live in Bravo");
        picker->setPicked("k3");
        // This link supplies requestEventId and requestScenarioCode in the JSON, and it also makes
        // the scenario's repliedBy() return the picker.
        picker->setRequestScenario(scenario);
        // The picked "k3" goes out wrapped in a one-element array.
        EXPECT_EQ(QVEvent::requestJSON(*picker), (nlohmann::json{{"eventType", "REPLY_PICKER"},
                                                                 {"clientId", "C-10"},
                                                                 {"requestEventId", "E-200"},
                                                                 {"requestScenarioCode", "pick-country"},
                                                                 {"message", "I live in Bravo"},
                                                                 {"selectedItems", {"k3"}}}));
        EXPECT_EQ(scenario->repliedBy(), picker);
        // Drops both replies without saving them.
        root->reset();
    });
}

// Encodes a small PNG in memory and decodes it with Qt, with and without a data-URL prefix, then
// puts a fake decoder in the slot.
TEST_F(DataModelTest, PreviewImagesDecodeWithQtOrTheInstalledDecoder) {
    // Width and height differ, so swapping them would be noticed.
    QImage image(3, 2, QImage::Format_RGBA8888);
    image.fill(QColor(10, 20, 30));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    const std::string base64 = png.toBase64().toStdString();

    auto decoded = qv_decodeBase64ImageWithQt(base64);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, 3);
    EXPECT_EQ(decoded->height, 2);
    EXPECT_EQ(decoded->rgba[0], 10);
    EXPECT_TRUE(qv_decodeBase64ImageWithQt("data:image/png;base64," + base64));
    // Strict Base64 decoding rejects these characters, so no image reader is tried.
    EXPECT_FALSE(qv_decodeBase64ImageWithQt("%%%"));
    EXPECT_FALSE(qv_decodeBase64ImageWithQt(""));

    // The fake ignores its text and returns one fixed pixel, so an alpha of 4 proves that it ran
    // and not Qt.
    auto previous = qv_setImageDecoder([](const std::string&) { return QVDecodedImage{1, 1, {1, 2, 3, 4}}; });
    EXPECT_EQ(qv_decodeBase64Image("anything")->rgba[3], 4);
    // The slot is shared by the whole process, so the earlier decoder goes back for the tests that
    // follow.
    qv_setImageDecoder(previous);
}

}  // namespace
