#pragma once
// Platform wrapper of a matched document template; owns its copy.
#include "engine/trellid/values/MatchResult.h"
#include "plugins/documenttracker/Implementation/TrellidQuadrangle.h"

#include <string>

class TrellidMatchResult {
public:
    TrellidMatchResult() = default;
    explicit TrellidMatchResult(const nq::trellid::MatchResult& result) : result_(result) {}

    nq::trellid::MatchResult& getUnwrapped() { return result_; }
    const nq::trellid::MatchResult& getUnwrapped() const { return result_; }

    std::string templateType() const { return result_.GetTemplateType(); }
    TrellidQuadrangle quadrangle() const { return TrellidQuadrangle(result_.GetQuadrangle()); }
    bool accepted() const { return result_.GetAccepted(); }
    float confidence() const { return static_cast<float>(result_.GetConfidence()); }
    int standartWidth() const { return result_.GetStandardWidth(); }
    int standartHeight() const { return result_.GetStandardHeight(); }

private:
    nq::trellid::MatchResult result_;
};
