#include "engine/trellid/values/ImageField.h"

#include <stdexcept>

namespace nq::trellid {

ImageField::ImageField(const std::string& name, const Image& value, bool is_accepted, double confidence)
    : name_(name), value_(value), is_accepted_(is_accepted), confidence_(confidence) {
    if (!(confidence >= 0.0 && confidence <= 1.0))
        throw std::invalid_argument("ImageField ctor: confidence is not in range [0..1]");
    // Copying a view only copies the pointer; a field must not depend on the frame it came from.
    if (value_.data) value_.ForceMemoryOwner();
}

}  // namespace nq::trellid
