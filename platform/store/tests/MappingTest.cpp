/*
 * Maps JSON frames onto managed objects in a database file, and objects back onto JSON, then
 * checks the outcome. The fixture opens a new store and builds its mappings from the inside out,
 * as a relationship takes the mapping of its target. Frames pass through mapAndSave, which maps in
 * a child context and saves the child before the root. The tests then read the stored objects
 * through the root, on its queue. Frames mapped within one test share a store, so a later frame
 * meets the objects of an earlier one.
 */
#include <gtest/gtest.h>

#include "platform/dispatch/TestRunLoop.h"
#include "platform/store/Context.h"
#include "platform/store/Mapping.h"
#include "platform/store/StoreError.h"
#include "platform/store/tests/TestModel.h"

namespace store {
namespace {

using test::chatModel;
using test::TempDir;

class MappingTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::optional<foundation::Error> error;
        store_ = PersistentStore::open(dir_.file("m.sqlite"), chatModel(), error);
        ASSERT_TRUE(store_);
        root_ = Context::makeRoot(store_);

        auto step = EntityMapping::make("Step");
        step->addAttribute("text", "displayText").setCollectionIndexAttribute("sortIndex");
        auto scenario = EntityMapping::make("Scenario");
        scenario->addAttribute("code", "scenarioId")
            .addAttribute("title", "displayText")
            .setIdentificationAttributes({"scenarioId"})
            .setCollectionIndexAttribute("sortIndex");
        scenario_ = scenario;
        step_ = step;
        auto action = EntityMapping::make("Action");
        // "meta.style" is a path into a nested object: {"meta": {"style": "DECLINED"}} stores
        // style 1, ACCEPTED stores 2, and 0 is the value for a style that is not in the table.
        action->addAttribute("clientId", "clientUUID")
            .addAttribute("text", "message")
            .addAttribute("meta.style", "style", enumTransformer({{"DECLINED", 1}, {"ACCEPTED", 2}}, 0))
            .addRelationship("scenarios", "scenarios", scenario)
            .setIdentificationAttributes({"clientUUID"})
            .setCollectionIndexAttribute("sortIndex");
        auto message = EntityMapping::make("Message");
        message->addAttribute("clientId", "clientUUID")
            .addAttribute("text", "message")
            .setIdentificationAttributes({"clientUUID"});
        auto events = DynamicMapping::make();
        // The "type" value picks the mapping for each element of a frame, so one array may mix
        // actions and messages. An element that no matcher accepts is skipped.
        events->addMatcher("type", "ACTION", action).addMatcher("type", "MESSAGE", message);
        events_ = events;
    }

    // Maps and saves in a child of the root, as a frame would be.
    std::vector<ManagedObjectPtr> mapAndSave(const nlohmann::json& json, const MappingPtr& mapping,
                                             std::optional<foundation::Error>* errorOut = nullptr) {
        auto child = Context::makeChild(root_, ConcurrencyType::PrivateQueue);
        std::vector<ManagedObjectPtr> out;
        child->performAndWait([&] {
            std::optional<foundation::Error> error;
            out = mapRepresentation(json, mapping, *child, error);
            // Copied out before the saves and also when there is no error, so a value left in the
            // caller's variable by an earlier call is cleared.
            if (errorOut) *errorOut = error;
            // save() returns an error or nothing, so EXPECT_FALSE means success. The child has to
            // be saved first: its changes reach the root that way, and the root's save then writes
            // them to the store.
            EXPECT_FALSE(child->save());
            root_->performAndWait([&] { EXPECT_FALSE(root_->save()); });
        });
        // Callers use these objects for their number and identity. Attribute values are read again
        // through the root, which shows that they got through both saves.
        return out;
    }

    template <class F>
    void inRoot(F&& f) {
        // A failed ASSERT inside f returns from f alone; the test body after inRoot still runs.
        root_->performAndWait([&] { f(); });
    }

    // Call it inside inRoot, as it uses the root directly. Objects of derived entities are
    // included: "Message" also returns actions, and "Base" returns messages, scenarios and steps
    // alike. The entity must derive from Base, which declares the sortIndex used for sorting.
    std::vector<ManagedObjectPtr> all(const std::string& entity) {
        FetchRequest r{entity};
        r.sortDescriptors = {{"sortIndex", true}};
        std::optional<foundation::Error> error;
        return root_->execute(r, error);
    }

    // Varies just the policy of the "steps" relationship. The scenario keeps its identifying code,
    // so mapping the same JSON again updates one scenario and puts the policy to work on its
    // existing steps.
    std::shared_ptr<EntityMapping> scenarioWithSteps(AssignmentPolicy policy) {
        auto s = EntityMapping::make("Scenario");
        s->addAttribute("code", "scenarioId")
            .setIdentificationAttributes({"scenarioId"})
            .addRelationship("steps", "steps", step_, policy);
        return s;
    }

    // Members are destroyed in reverse order: the root and the store go before the folder that
    // holds their file, and the loop goes last.
    dispatch::TestRunLoop loop_;
    TempDir dir_;
    std::shared_ptr<PersistentStore> store_;
    ContextPtr root_;
    MappingPtr events_, scenario_, step_;
};

TEST_F(MappingTest, IdentifiedObjectsAreUpdatedInPlace) {
    mapAndSave({{"type", "MESSAGE"}, {"clientId", "c1"}, {"text", "first"}}, events_);
    // The first element finds the stored c1 and updates it, while the two without a clientId match
    // nothing, not even each other. That makes 1 + 2 = 3 messages.
    mapAndSave(nlohmann::json::array({{{"type", "MESSAGE"}, {"clientId", "c1"}, {"text", "second"}},
                                      {{"type", "MESSAGE"}, {"text", "no id"}},
                                      {{"type", "MESSAGE"}, {"text", "no id"}}}),
               events_);
    inRoot([&] {
        auto messages = all("Message");
        ASSERT_EQ(messages.size(), 3u);  // c1 once, and each object without an id on its own
        auto c1 = std::count_if(messages.begin(), messages.end(),
                                [](const auto& m) { return m->stringValue("clientUUID") == "c1"; });
        EXPECT_EQ(c1, 1);
        for (const auto& m : messages) {
            if (m->stringValue("clientUUID") == "c1") {
                EXPECT_EQ(m->stringValue("message"), "second");
            }
        }
    });
}

TEST_F(MappingTest, DuplicatesWithinOneFrameMapOntoOneObject) {
    // The second element must find an object that the first one has just created and that is not
    // saved yet. The result still has one entry per element, so the same object appears twice.
    auto out = mapAndSave(nlohmann::json::array({{{"type", "MESSAGE"}, {"clientId", "d"}, {"text", "a"}},
                                                 {{"type", "MESSAGE"}, {"clientId", "d"}, {"text", "b"}}}),
                          events_);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0], out[1]);
    inRoot([&] { EXPECT_EQ(all("Message").size(), 1u); });
}

TEST_F(MappingTest, DynamicMappingSkipsUnknownKindsAndIndexesByArrayPosition) {
    auto out = mapAndSave({{"type", "ACTION"},
                           {"clientId", "a1"},
                           {"meta", {{"style", "DECLINED"}}},
                           {"scenarios", {{{"code", "s0"}, {"title", "zero"}}, {{"code", "s1"}}, {{"code", "s2"}}}}},
                          events_);
    ASSERT_EQ(out.size(), 1u);
    // Three ways to match nothing: an unknown type, an element that is no object, and an object
    // without a type. None of them stops the mapping of the array.
    auto skipped = mapAndSave(nlohmann::json::array({{{"type", "PING"}}, 5, {{"clientId", "x"}}}), events_);
    EXPECT_TRUE(skipped.empty());
    inRoot([&] {
        auto scenarios = all("Scenario");
        ASSERT_EQ(scenarios.size(), 3u);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(scenarios[i]->integerValue("sortIndex"), i);
        auto action = all("Action").at(0);
        EXPECT_EQ(action->integerValue("style"), 1);
        EXPECT_EQ(action->toMany("scenarios").size(), 3u);
        EXPECT_EQ(all("Message").size(), 1u);  // the action itself; nothing from the skipped frame
    });
}

TEST_F(MappingTest, ScenarioCodesMoveToTheLatestAction) {
    mapAndSave({{"type", "ACTION"}, {"clientId", "a1"}, {"scenarios", {{{"code", "s"}}, {{"code", "t"}}}}}, events_);
    // The code "s" finds the scenario already stored under a1. Its "action" is a to-one
    // relationship, so giving it to a2 takes it from a1, which goes from two scenarios to one
    // while the total stays at two.
    mapAndSave({{"type", "ACTION"}, {"clientId", "a2"}, {"scenarios", {{{"code", "s"}}}}}, events_);
    inRoot([&] {
        ASSERT_EQ(all("Scenario").size(), 2u);
        std::map<std::string, std::size_t> counts;
        for (const auto& a : all("Action")) counts[a->stringValue("clientUUID")] = a->toMany("scenarios").size();
        EXPECT_EQ(counts["a1"], 1u);
        EXPECT_EQ(counts["a2"], 1u);
    });
}

TEST_F(MappingTest, AssignmentPoliciesOnRemapping) {
    // Two mappings of two steps create four. Set relates the newest two and leaves the older ones
    // stored but unrelated (2 of 4), Union keeps all four related, and Replace also deletes the
    // older ones (2 of 2).
    struct Case {
        AssignmentPolicy policy;
        std::size_t related;
        std::size_t stored;
    };
    // Steps have no identity: each mapping makes new ones.
    for (const auto& c : {Case{AssignmentPolicy::Set, 2, 4}, Case{AssignmentPolicy::Union, 4, 4},
                          Case{AssignmentPolicy::Replace, 2, 2}}) {
        inRoot([&] {
            // The cases share one store, so leftovers from the previous policy would spoil the
            // counts.
            for (const auto& o : all("Base")) root_->deleteObject(o);
            ASSERT_FALSE(root_->save());
        });
        auto mapping = scenarioWithSteps(c.policy);
        nlohmann::json json = {{"code", "file"}, {"steps", {{{"text", "front"}}, {{"text", "back"}}}}};
        mapAndSave(json, mapping);
        mapAndSave(json, mapping);
        inRoot([&] {
            auto scenarios = all("Scenario");
            ASSERT_EQ(scenarios.size(), 1u);
            EXPECT_EQ(scenarios[0]->toMany("steps").size(), c.related) << static_cast<int>(c.policy);
            EXPECT_EQ(all("Step").size(), c.stored) << static_cast<int>(c.policy);
        });
    }
}

TEST_F(MappingTest, ScalarRepresentationsFail) {
    // A number, a string or null as the whole frame is an error, whereas the 5 inside an array in
    // the test above is just skipped.
    for (const auto& json : {nlohmann::json(5), nlohmann::json("text"), nlohmann::json()}) {
        std::optional<foundation::Error> error;
        auto out = mapAndSave(json, events_, &error);
        EXPECT_TRUE(out.empty());
        ASSERT_TRUE(error) << json.dump();
        EXPECT_EQ(error->code(), kStoreMappingFailed);
    }
    std::optional<foundation::Error> error;
    // An empty array is a valid frame with nothing in it, so it gives no objects and no error.
    EXPECT_TRUE(mapAndSave(nlohmann::json::array(), events_, &error).empty());
    EXPECT_FALSE(error);
}

TEST_F(MappingTest, RequestAndPlainMappings) {
    inRoot([&] {
        auto action = root_->insert("Action");
        action->setValue("eventId", "E1");
        auto scenario = root_->insert("Scenario");
        scenario->setValue("scenarioId", "S1");
        scenario->setToOne("action", action);
        auto reply = root_->insert("Message");
        reply->setValue("clientUUID", "C1");
        reply->setToOne("requestScenario", scenario);
        RequestMapping mapping;
        mapping.addComputed([](const ManagedObject&) { return nlohmann::json("MESSAGE"); }, "eventType")
            .addAttribute("clientUUID", "clientId")
            .addAttribute("requestScenario.action.eventId", "requestEventId")
            .addAttribute("requestScenario.scenarioId", "requestScenarioCode")
            .addAttribute("message", "message");
        // The reply has no "message" value, and the key is left out instead of being written as
        // null. The dotted paths are followed from the reply to its scenario and on to the action.
        EXPECT_EQ(mapping.map(*reply), (nlohmann::json{{"eventType", "MESSAGE"},
                                                       {"clientId", "C1"},
                                                       {"requestEventId", "E1"},
                                                       {"requestScenarioCode", "S1"}}));
        // Without a requestScenario the dotted paths end early and yield no key, so the computed
        // attribute is all that remains.
        auto lone = root_->insert("Message");
        EXPECT_EQ(mapping.map(*lone), (nlohmann::json{{"eventType", "MESSAGE"}}));
    });
    PlainMapping plain;
    // The default applies to a value that is present but not in the table, even an object such as
    // {"x": 1}. An absent key is not given the default: "accepted" is then missing from the
    // result.
    plain.addAttribute("reviewResult", "accepted", enumTransformer({{"DECLINED", false}}, true));
    EXPECT_EQ(plain.map({{"reviewResult", "DECLINED"}})->at("accepted"), false);
    EXPECT_EQ(plain.map({{"reviewResult", {{"x", 1}}}})->at("accepted"), true);
    EXPECT_FALSE(plain.map({{"other", 1}})->contains("accepted"));
    EXPECT_FALSE(plain.map(nlohmann::json::array()));
}

}  // namespace
}  // namespace store
