/*
 * Wraps the engine's raw field quadrangles and template quadrangles for the platform. Both getters
 * build a new map under the same names, so editing what they return leaves the held result
 * unchanged.
 */
#include "plugins/documenttracker/Implementation/TrellidSegmentationResult.h"

namespace {

std::map<std::string, TrellidQuadrangle> wrapped(const std::map<std::string, nq::trellid::Quadrangle>& quads) {
    std::map<std::string, TrellidQuadrangle> out;
    for (const auto& [name, quad] : quads) out.emplace(name, TrellidQuadrangle(quad));
    return out;
}

}  // namespace

std::map<std::string, TrellidQuadrangle> TrellidSegmentationResult::rawFieldQuadrangles() const {
    return wrapped(result_.GetRawFieldQuadrangles());
}

std::map<std::string, TrellidQuadrangle> TrellidSegmentationResult::rawFieldTemplateQuadrangles() const {
    return wrapped(result_.GetRawFieldTemplateQuadrangles());
}
