#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace nq::trellid {

class RecognitionEngineImpl;
class RecognitionSession;
class ResultReporterInterface;
class SessionSettings;

// The detection library's entry: built once from a configuration bundle, then immutable.
// A bundle is a ZIP archive (a path ending in ".zip", or bytes in memory) whose root member
// "trellid.json" names the main JSON in "bundle_filename", or a main JSON file in a folder
// (any other path). Names in the main JSON resolve in its own folder. Every failure leaves the
// constructor as a std::exception. Sessions share the engine's resources and may outlive it.
class RecognitionEngine {
public:
    // The flag has no effect.
    explicit RecognitionEngine(const std::string& config_path, bool flag = true);
    // The bytes are copied; the caller may free them once the constructor returns.
    RecognitionEngine(unsigned char* data, std::size_t size, bool flag = true);
    RecognitionEngine(const RecognitionEngine&) = delete;
    RecognitionEngine& operator=(const RecognitionEngine&) = delete;
    ~RecognitionEngine();

    // A new copy of the settings template (mode "default", type "document" supported, nothing
    // enabled); the caller owns it.
    SessionSettings* CreateSessionSettings() const;
    // A new detection session, owned by the caller. The reporter is not owned, may be null and
    // must outlive the session. Failures become std::runtime_error
    // "Failed to spawn session from engine (exception thrown): <reason>".
    RecognitionSession* SpawnSession(const SessionSettings& settings, ResultReporterInterface* reporter) const;

    static std::string GetVersion();

private:
    std::unique_ptr<RecognitionEngineImpl> pimpl_;
};

}  // namespace nq::trellid
