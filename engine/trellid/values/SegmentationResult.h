#pragma once

#include <map>
#include <string>
#include <vector>

#include "engine/geometry/Quadrangle.h"

namespace nq::trellid {

class SegmentationResult {
public:
    SegmentationResult() = default;
    // std::runtime_error when the two maps differ in size.
    SegmentationResult(const std::map<std::string, Quadrangle>& raw_field_quadrangles,
                       const std::map<std::string, Quadrangle>& raw_field_template_quadrangles, bool accepted);

    // The raw field names in byte order.
    std::vector<std::string> GetRawFieldsNames() const;
    bool HasRawFieldQuadrangle(const std::string& name) const { return raw_field_quadrangles_.count(name) != 0; }
    // Both lookups throw std::invalid_argument for a name missing from the raw field map; the
    // template lookup then reads the template map, which throws std::out_of_range without it.
    const Quadrangle& GetRawFieldQuadrangle(const std::string& name) const;
    const Quadrangle& GetRawFieldTemplateQuadrangle(const std::string& name) const;
    const std::map<std::string, Quadrangle>& GetRawFieldQuadrangles() const { return raw_field_quadrangles_; }
    const std::map<std::string, Quadrangle>& GetRawFieldTemplateQuadrangles() const {
        return raw_field_template_quadrangles_;
    }
    bool GetAccepted() const { return accepted_; }

private:
    std::map<std::string, Quadrangle> raw_field_quadrangles_;
    std::map<std::string, Quadrangle> raw_field_template_quadrangles_;
    bool accepted_ = false;
};

}  // namespace nq::trellid
