#include "plugins/documenttracker/Implementation/TrellidProcessingFeedback.h"

std::map<std::string, TrellidQuadrangle> TrellidProcessingFeedback::quadrangles() const {
    std::map<std::string, TrellidQuadrangle> out;
    for (const auto& [name, quad] : processing_feedback_.GetQuadrangles()) out.emplace(name, TrellidQuadrangle(quad));
    return out;
}
