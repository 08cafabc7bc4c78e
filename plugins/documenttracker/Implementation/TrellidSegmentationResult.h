/*
 * Answers queries by asking the held engine result and wrapping its quadrangles as
 * TrellidQuadrangle values. Lookups by name pass the name straight on, so the engine decides how
 * an absent one ends; hasRawFieldQuadrangleFor lets a caller ask first.
 */
#pragma once
// Platform wrapper of a segmentation result (raw field outlines); owns its copy.
#include "engine/trellid/values/SegmentationResult.h"
#include "plugins/documenttracker/Implementation/TrellidQuadrangle.h"

#include <map>
#include <string>
#include <vector>

class TrellidSegmentationResult {
public:
    TrellidSegmentationResult() = default;
    explicit TrellidSegmentationResult(const nq::trellid::SegmentationResult& result) : result_(result) {}

    // Gives the held object itself: edits show in later getters, and the reference must not
    // outlive the wrapper.
    nq::trellid::SegmentationResult& getUnwrapped() { return result_; }
    const nq::trellid::SegmentationResult& getUnwrapped() const { return result_; }

    std::vector<std::string> rawFieldNames() const { return result_.GetRawFieldsNames(); }
    std::map<std::string, TrellidQuadrangle> rawFieldQuadrangles() const;
    std::map<std::string, TrellidQuadrangle> rawFieldTemplateQuadrangles() const;
    bool accepted() const { return result_.GetAccepted(); }
    bool hasRawFieldQuadrangleFor(const std::string& name) const { return result_.HasRawFieldQuadrangle(name); }
    // std::invalid_argument for an unknown name.
    TrellidQuadrangle rawFieldQuadrangleFor(const std::string& name) const {
        return TrellidQuadrangle(result_.GetRawFieldQuadrangle(name));
    }
    // hasRawFieldQuadrangleFor asks about the raw quadrangles, not about the template ones read
    // here.
    TrellidQuadrangle rawFieldQuadrangleForTemplate(const std::string& name) const {
        return TrellidQuadrangle(result_.GetRawFieldTemplateQuadrangle(name));
    }

private:
    nq::trellid::SegmentationResult result_;
};
