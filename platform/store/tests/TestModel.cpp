/*
 * Supplies the model and the temporary folders that the store tests run on. The model derives its
 * chat entities from one abstract base, and the folders are unique per process and instance.
 */
#include "platform/store/tests/TestModel.h"

#include <unistd.h>
#include <atomic>

namespace store::test {

std::shared_ptr<const Model> chatModel(int version, bool withExtraColumn) {
    auto m = std::make_shared<Model>(version);
    m->entity("Base").abstract().attribute("sortIndex", AttributeType::Int32);
    m->entity("Event", "Base")
        .abstract()
        .attribute("clientUUID", AttributeType::String)
        .attribute("createdAt", AttributeType::Int64)
        .attribute("eventId", AttributeType::String)
        .attribute("isOutgoing", AttributeType::Bool)
        .toOne("requestScenario", "Scenario", "repliedBy");
    auto& message = m->entity("Message", "Event")
                        .attribute("message", AttributeType::String)
                        .attribute("style", AttributeType::Int32);
    if (withExtraColumn) message.attribute("title", AttributeType::String);
    // The last argument names the inverse relationship, so it must match the "action" declared on
    // Scenario, and the other way round.
    m->entity("Action", "Message").toMany("scenarios", "Scenario", "action");
    // The cascade on "steps" deletes a scenario's steps along with it.
    m->entity("Scenario", "Base")
        .attribute("scenarioId", AttributeType::String)
        .attribute("displayText", AttributeType::String)
        .toOne("action", "Action", "scenarios")
        .toOne("repliedBy", "Event", "requestScenario")
        .toMany("steps", "Step", "scenario", DeleteRule::Cascade);
    m->entity("Step", "Base").attribute("displayText", AttributeType::String).toOne("scenario", "Scenario", "steps");
    m->entity("Config", "Base")
        .attribute("configKey", AttributeType::String)
        .attribute("configDictionary", AttributeType::Json);
    m->entity("Person").attribute("name", AttributeType::String);
    // Comes after the last entity, since relationships name entities declared further down, as
    // Event does with Scenario.
    m->finalize();
    return m;
}

TempDir::TempDir() {
    static std::atomic<int> counter{0};
    // The process ID keeps test processes running side by side apart, and the counter separates
    // folders within one process.
    path_ = std::filesystem::path(QV_BINARY_DIR) / "tmp" /
            ("store-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    // Process IDs are reused, so a folder left by an earlier run may have the same name.
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
    // The overload with an error code does not throw on a failed removal, which matters in a
    // destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

}  // namespace store::test
