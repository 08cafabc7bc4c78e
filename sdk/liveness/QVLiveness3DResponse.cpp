/*
 * Moves the four values read from a reply into a new shared answer object; responseBody and
 * samplePhoto keep their defaults, so a caller that needs them sets them afterwards.
 */
#include "sdk/liveness/QVLiveness3DResponse.h"

std::shared_ptr<QVLiveness3DResponse> QVLiveness3DResponse::responseWithAnswer(
    std::optional<std::string> answer, std::optional<std::string> retrySuggestion, bool allowContinuing,
    std::optional<foundation::Error> stopError) {
    auto response = std::make_shared<QVLiveness3DResponse>();
    response->answer = std::move(answer);
    response->retrySuggestion = std::move(retrySuggestion);
    response->allowContinuing = allowContinuing;
    response->stopError = std::move(stopError);
    return response;
}
