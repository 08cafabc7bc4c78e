#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "engine/trellid/detail/SessionSettingsImpl.h"

namespace nq::utils {
class ComponentStorage;
class FilePath;
}  // namespace nq::utils

namespace nq::trellid {

class InternalDetectionEngine;
class RecognitionSession;
class ResultReporterInterface;

// The body of RecognitionEngine: the bundle's main JSON located and loaded in the constructor,
// the settings template, and the internal engine that spawns sessions.
class RecognitionEngineImpl {
public:
    RecognitionEngineImpl(const std::string& config_path, bool flag);
    RecognitionEngineImpl(const unsigned char* data, std::size_t size, bool flag);
    RecognitionEngineImpl(const RecognitionEngineImpl&) = delete;
    RecognitionEngineImpl& operator=(const RecognitionEngineImpl&) = delete;
    ~RecognitionEngineImpl();

    SessionSettings* CreateSessionSettings() const;
    RecognitionSession* SpawnSession(const SessionSettings& settings, ResultReporterInterface* reporter) const;

    const InternalDetectionEngine& internal_engine() const { return *internal_engine_; }

private:
    // Builds the resources from the main JSON and fills the template: mode "default" with the one
    // document type "document". The flag has no effect.
    void Init(const nq::utils::FilePath& main_json, bool flag);

    std::shared_ptr<nq::utils::ComponentStorage> component_storage_;
    SessionSettingsImpl template_settings_;
    std::unique_ptr<InternalDetectionEngine> internal_engine_;
};

}  // namespace nq::trellid
