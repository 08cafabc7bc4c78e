/*
 * Carries a copied map of named outlines to a reporter's FeedbackReceived. The getter returns a
 * reference into this object, so copy the map to keep it longer.
 */
#pragma once

#include <map>
#include <string>

#include "engine/geometry/Quadrangle.h"

namespace nq::trellid {

// Intermediate outlines of one frame, by name.
class ProcessingFeedback {
public:
    ProcessingFeedback() = default;
    explicit ProcessingFeedback(const std::map<std::string, Quadrangle>& quadrangles) : quadrangles_(quadrangles) {}

    const std::map<std::string, Quadrangle>& GetQuadrangles() const { return quadrangles_; }

private:
    std::map<std::string, Quadrangle> quadrangles_;
};

}  // namespace nq::trellid
