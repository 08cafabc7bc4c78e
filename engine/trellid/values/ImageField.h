#pragma once

#include <string>

#include "engine/image/Image.h"

namespace nq::trellid {

// A named image result. The field always owns its pixels: an image handed in as a view of a
// caller's frame is copied, so the field stays valid after that frame's buffer is gone.
class ImageField {
public:
    ImageField() = default;
    // Throws std::invalid_argument "ImageField ctor: confidence is not in range [0..1]".
    ImageField(const std::string& name, const Image& value, bool is_accepted, double confidence);

    const std::string& GetName() const { return name_; }
    const Image& GetValue() const { return value_; }
    bool IsAccepted() const { return is_accepted_; }
    double GetConfidence() const { return confidence_; }

private:
    std::string name_;
    Image value_;
    bool is_accepted_ = false;
    double confidence_ = 0;
};

}  // namespace nq::trellid
