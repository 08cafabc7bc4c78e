/*
 * Builds the resources once and hands the same object to every session it spawns. Sessions hold it
 * by shared_ptr, so they may outlive the engine.
 */
#include "engine/trellid/detail/InternalDetectionEngine.h"

#include <exception>
#include <stdexcept>
#include <string>

#include "engine/trellid/detail/InternalDetectionResources.h"
#include "engine/trellid/detail/InternalDetectionSession.h"
#include "engine/trellid/detail/SessionsWatcher.h"

namespace nq::trellid {

InternalDetectionEngine::InternalDetectionEngine(const nq::utils::FilePath& main_json)
    : resources_(std::make_shared<InternalDetectionResources>(main_json)) {}

InternalDetectionSession* InternalDetectionEngine::SpawnSession(const SessionSettings& settings,
                                                                ResultReporterInterface* reporter) const {
    try {
        // The session does not own `reporter`, which must stay valid for as long as the session
        // uses it.
        return new InternalDetectionSession(resources_, settings, reporter, std::make_shared<SessionsWatcher>());
    } catch (const std::exception& e) {
        // The original exception type is lost and only its text is kept; something not derived
        // from std::exception passes through unchanged.
        throw std::runtime_error(std::string("Failed to spawn session from engine (exception thrown): ") + e.what());
    }
}

}  // namespace nq::trellid
