/*
 * Forwards each instance call to the implementation object that the constructors build from a path
 * or from bytes, so callers of the header don't depend on the implementation's definition.
 */
#include "engine/trellid/RecognitionEngine.h"

#include "engine/trellid/RecognitionSession.h"
#include "engine/trellid/detail/RecognitionEngineImpl.h"

namespace nq::trellid {

RecognitionEngine::RecognitionEngine(const std::string& config_path, bool flag)
    : pimpl_(std::make_unique<RecognitionEngineImpl>(config_path, flag)) {}

RecognitionEngine::RecognitionEngine(unsigned char* data, std::size_t size, bool flag)
    : pimpl_(std::make_unique<RecognitionEngineImpl>(data, size, flag)) {}

// Defaulted here because unique_ptr needs the complete RecognitionEngineImpl to delete it, and the
// header only declares that type.
RecognitionEngine::~RecognitionEngine() = default;

SessionSettings* RecognitionEngine::CreateSessionSettings() const { return pimpl_->CreateSessionSettings(); }

RecognitionSession* RecognitionEngine::SpawnSession(const SessionSettings& settings,
                                                    ResultReporterInterface* reporter) const {
    return pimpl_->SpawnSession(settings, reporter);
}

std::string RecognitionEngine::GetVersion() { return "MinimalisticDetectionTrellidReader"; }

}  // namespace nq::trellid
