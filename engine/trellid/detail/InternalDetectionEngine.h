#pragma once

#include <memory>

namespace nq::utils {
class FilePath;
}

namespace nq::trellid {

class InternalDetectionResources;
class InternalDetectionSession;
class ResultReporterInterface;
class SessionSettings;

// Holds the resources built from one main JSON and spawns sessions that share them.
class InternalDetectionEngine {
public:
    // The failures of InternalDetectionResources pass unchanged.
    explicit InternalDetectionEngine(const nq::utils::FilePath& main_json);

    // A new session with its own registry, owned by the caller; any failure becomes
    // std::runtime_error "Failed to spawn session from engine (exception thrown): <reason>".
    InternalDetectionSession* SpawnSession(const SessionSettings& settings, ResultReporterInterface* reporter) const;

    const std::shared_ptr<InternalDetectionResources>& resources() const { return resources_; }

private:
    std::shared_ptr<InternalDetectionResources> resources_;
};

}  // namespace nq::trellid
