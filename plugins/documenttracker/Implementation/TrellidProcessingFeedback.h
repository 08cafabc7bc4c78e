#pragma once
// Platform wrapper of a frame's intermediate outlines; owns its copy.
#include "engine/trellid/values/ProcessingFeedback.h"
#include "plugins/documenttracker/Implementation/TrellidQuadrangle.h"

#include <map>
#include <string>

class TrellidProcessingFeedback {
public:
    TrellidProcessingFeedback() = default;
    explicit TrellidProcessingFeedback(const nq::trellid::ProcessingFeedback& feedback)
        : processing_feedback_(feedback) {}

    nq::trellid::ProcessingFeedback& getUnwrapped() { return processing_feedback_; }
    std::map<std::string, TrellidQuadrangle> quadrangles() const;

private:
    nq::trellid::ProcessingFeedback processing_feedback_;
};
