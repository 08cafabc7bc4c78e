/*
 * Asks the engine instance; a missing engine or text gives the key back.
 */
#include "sdk/capture/preview/QVCaptureTexts.h"

#include "sdk/core/engine/QVEngine.h"

std::string qv_captureText(const std::string& key) {
    const auto engine = QVEngine::instance();
    return engine ? engine->stringForKey(key).value_or(key) : key;
}
