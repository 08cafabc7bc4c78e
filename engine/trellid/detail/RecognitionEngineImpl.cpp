/*
 * Builds an engine from a bundle given by path or as bytes: either constructor finds the main JSON
 * and passes it to Init, which creates the internal engine and fills the settings template.
 * Sessions are spawned by the internal engine from the settings passed in.
 */
#include "engine/trellid/detail/RecognitionEngineImpl.h"

#include "engine/trellid/ConfigurationBundle.h"
#include "engine/trellid/detail/InternalDetectionEngine.h"
#include "engine/trellid/detail/InternalDetectionSession.h"
#include "engine/utils/ComponentStorage.h"
#include "engine/utils/FilePath.h"

namespace nq::trellid {

RecognitionEngineImpl::RecognitionEngineImpl(const std::string& config_path, bool flag)
    : component_storage_(nq::utils::ComponentStorage::Create()) {
    Init(LocateBundleMainJson(config_path, component_storage_), flag);
}

RecognitionEngineImpl::RecognitionEngineImpl(const unsigned char* data, std::size_t size, bool flag)
    : component_storage_(nq::utils::ComponentStorage::Create()) {
    Init(LocateBundleMainJson(data, size, component_storage_), flag);
}

// Defaulted here, where InternalDetectionEngine is a complete type: the header only declares it,
// and unique_ptr needs the full type to delete it.
RecognitionEngineImpl::~RecognitionEngineImpl() = default;

void RecognitionEngineImpl::Init(const nq::utils::FilePath& main_json, bool /*flag*/) {
    internal_engine_ = std::make_unique<InternalDetectionEngine>(main_json);
    template_settings_.SetAvailableModes({"default"});
    template_settings_.SetCurrentMode("default");
    template_settings_.AddSupportedDocumentTypes("default", {"document"});
}

// The clone is handed out as a raw pointer that this object neither keeps nor frees.
SessionSettings* RecognitionEngineImpl::CreateSessionSettings() const { return template_settings_.Clone(); }

RecognitionSession* RecognitionEngineImpl::SpawnSession(const SessionSettings& settings,
                                                        ResultReporterInterface* reporter) const {
    return internal_engine_->SpawnSession(settings, reporter);
}

}  // namespace nq::trellid
