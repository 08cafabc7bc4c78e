#pragma once
// One answer of the verification service as the liveness screen sees it.
#include "platform/foundation/Error.h"
#include "platform/ui/Image.h"

#include <memory>
#include <optional>
#include <string>

class QVLiveness3DResponse {
public:
    // "GREEN" passes; none when the answer had no text "answer".
    std::optional<std::string> answer;
    // The service's retry feedback suggestion, or "FAIL".
    std::optional<std::string> retrySuggestion;
    // The service lets the check pass although the answer is not "GREEN".
    bool allowContinuing = false;
    // Set by an owner's reading of the answer to end the check with that error.
    std::optional<foundation::Error> stopError;
    // Filled in by the screen: the raw answer text and this scan's sample photo.
    std::optional<std::string> responseBody;
    ui::Image samplePhoto;

    static std::shared_ptr<QVLiveness3DResponse> responseWithAnswer(std::optional<std::string> answer,
                                                                    std::optional<std::string> retrySuggestion,
                                                                    bool allowContinuing,
                                                                    std::optional<foundation::Error> stopError = {});
};
