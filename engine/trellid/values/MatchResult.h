#pragma once

#include <string>

#include "engine/geometry/Quadrangle.h"

namespace nq::trellid {

// A document template found in a frame. The confidence may take any value.
class MatchResult {
public:
    MatchResult() = default;
    // Note the order: accepted and confidence come before the two sizes.
    MatchResult(const std::string& template_type, const Quadrangle& quadrangle, bool accepted, double confidence,
                int standard_width, int standard_height)
        : template_type_(template_type),
          quadrangle_(quadrangle),
          standard_width_(standard_width),
          standard_height_(standard_height),
          accepted_(accepted),
          confidence_(confidence) {}

    const std::string& GetTemplateType() const { return template_type_; }
    const Quadrangle& GetQuadrangle() const { return quadrangle_; }
    int GetStandardWidth() const { return standard_width_; }
    int GetStandardHeight() const { return standard_height_; }
    bool GetAccepted() const { return accepted_; }
    double GetConfidence() const { return confidence_; }

private:
    std::string template_type_;
    Quadrangle quadrangle_;
    int standard_width_ = 0;
    int standard_height_ = 0;
    bool accepted_ = false;
    double confidence_ = 0;
};

}  // namespace nq::trellid
