/*
 * Describes the store's entities: their parents, attributes and relationships, and the C++ class
 * created for each. Accessors and mappings refer to these names as plain strings, so a rename here
 * has to be repeated there. build() assembles the model in one pass and model() hands out the
 * finished, const result.
 */
#include "sdk/core/datamodel/QVDataModel.h"

#include "platform/store/Model.h"
#include "sdk/core/datamodel/QVActionEvent.h"
#include "sdk/core/datamodel/QVApplicant.h"
#include "sdk/core/datamodel/QVAttachmentScenario.h"
#include "sdk/core/datamodel/QVDynamicConfig.h"
#include "sdk/core/datamodel/QVFileEvent.h"
#include "sdk/core/datamodel/QVMediaFile.h"
#include "sdk/core/datamodel/QVMediaFileEvent.h"
#include "sdk/core/datamodel/QVMessageScenario.h"
#include "sdk/core/datamodel/QVPickerReplyEvent.h"
#include "sdk/core/datamodel/QVPickerScenario.h"
#include "sdk/core/datamodel/QVTakePhotoStep.h"
#include "sdk/core/datamodel/QVTakeVideoStep.h"
#include "sdk/core/datamodel/QVTurnDocumentStep.h"

namespace {

using store::AttributeType;
using store::DeleteRule;

// Registers T under its own entityName() with a factory that makes a T. The parent is given by
// name and is not derived from the C++ base class, so the two hierarchies have to be kept in step
// by hand.
template <class T>
store::EntityDescription& entity(store::Model& m, const std::string& parent = {}) {
    return m.entity(T::entityName(), parent).factory([] { return std::make_shared<T>(); });
}

std::shared_ptr<const store::Model> build() {
    auto m = std::make_shared<store::Model>(QVDataModel::kVersion);
    // Puts sortIndex at the root, where the entities below inherit it; server order depends on it.
    entity<QVBaseEntity>(*m).abstract().attribute("sortIndex", AttributeType::Int32);

    // requestScenario links a reply to the scenario it answers. Both ends are to-one, so a
    // scenario points to at most one replying event through repliedBy.
    entity<QVEvent>(*m, "QVBaseEntity")
        .abstract()
        .attribute("clientUUID", AttributeType::String)
        .attribute("createdAt", AttributeType::Int64)
        .attribute("eventId", AttributeType::String)
        .attribute("isOutgoing", AttributeType::Bool)
        .toOne("requestScenario", "QVScenario", "repliedBy");
    entity<QVMessageEvent>(*m, "QVEvent")
        .attribute("flowStep", AttributeType::String)
        .attribute("message", AttributeType::String)
        .attribute("title", AttributeType::String)
        .attribute("style", AttributeType::Int32);
    // No delete rule is passed here, unlike for images and steps below, so the default rule
    // applies to the scenarios when their event is deleted.
    entity<QVActionEvent>(*m, "QVMessageEvent").toMany("scenarios", "QVScenario", "action");
    // Holds a single string; QVEvent::requestJSON() wraps it in an array when sending.
    entity<QVPickerReplyEvent>(*m, "QVMessageEvent").attribute("picked", AttributeType::String);
    entity<QVFileEvent>(*m, "QVMessageEvent").abstract();
    // Cascade makes the event the owner of its media files: deleting the event deletes them too.
    entity<QVMediaFileEvent>(*m, "QVFileEvent").toMany("images", "QVMediaFile", "event", DeleteRule::Cascade);

    // The action relationship is more than a back link: requestJSON() follows it to find the id of
    // the event that offered the scenario.
    entity<QVScenario>(*m, "QVBaseEntity")
        .abstract()
        .attribute("displayText", AttributeType::String)
        .attribute("iconLink", AttributeType::String)
        .attribute("scenarioId", AttributeType::String)
        .toOne("action", "QVActionEvent", "scenarios")
        .toOne("repliedBy", "QVEvent", "requestScenario");
    entity<QVMessageScenario>(*m, "QVScenario").attribute("message", AttributeType::String);
    entity<QVPickerScenario>(*m, "QVScenario")
        .attribute("mapId", AttributeType::String)
        .attribute("messageTemplate", AttributeType::String);
    // Steps go with their scenario when it is deleted, since they are reached only as its parts.
    entity<QVAttachmentScenario>(*m, "QVScenario")
        .toMany("steps", "QVAttachmentStepScenario", "scenario", DeleteRule::Cascade);

    entity<QVStep>(*m, "QVBaseEntity").abstract();
    // Abstract, so a stored step is one of the three kinds declared below, the same three that
    // subclassesToMap() lists.
    entity<QVAttachmentStepScenario>(*m, "QVStep")
        .abstract()
        .attribute("displayText", AttributeType::String)
        .attribute("documentType", AttributeType::String)
        .attribute("orientation", AttributeType::Int32)
        .attribute("documentSubtype", AttributeType::String)
        .attribute("instructionType", AttributeType::String)
        .toOne("scenario", "QVAttachmentScenario", "steps");
    entity<QVTakePhotoStep>(*m, "QVAttachmentStepScenario").attribute("documentMask", AttributeType::String);
    entity<QVTakeVideoStep>(*m, "QVAttachmentStepScenario");
    entity<QVTurnDocumentStep>(*m, "QVAttachmentStepScenario");

    entity<QVFile>(*m, "QVBaseEntity")
        .abstract()
        .attribute("fileId", AttributeType::String)
        .attribute("link", AttributeType::String);
    entity<QVMediaFile>(*m, "QVFile")
        .attribute("previewString", AttributeType::String)
        .attribute("mediaType", AttributeType::Int32)
        .toOne("event", "QVMediaFileEvent", "images");

    // Declared without a parent, so the applicant record stands outside the mapped hierarchy and
    // has no sortIndex.
    entity<QVApplicant>(*m)
        .attribute("applicantID", AttributeType::String)
        .attribute("token", AttributeType::String)
        .attribute("name", AttributeType::String);
    // The configuration is kept whole as one JSON attribute, with configKey identifying the
    // applicant's record.
    entity<QVDynamicConfig>(*m, "QVBaseEntity")
        .attribute("configDictionary", AttributeType::Json)
        .attribute("configKey", AttributeType::String);
    // Relationships name entities declared further down, as QVEvent does with QVScenario, so the
    // model is finalized only after the last entity is in.
    m->finalize();
    return m;
}

}  // namespace

std::shared_ptr<const store::Model> QVDataModel::model() {
    // A function-local static: the first call builds the model, C++ guards that initialization
    // against concurrent calls, and later calls return the same object.
    static const std::shared_ptr<const store::Model> shared = build();
    return shared;
}
