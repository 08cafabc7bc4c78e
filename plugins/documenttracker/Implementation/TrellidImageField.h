#pragma once
// Platform wrapper of an image field; owns a deep copy of its image.
#include "engine/trellid/values/ImageField.h"
#include "plugins/documenttracker/Implementation/TrellidImage.h"

#include <string>

class TrellidImageField {
public:
    TrellidImageField() = default;
    explicit TrellidImageField(const nq::trellid::ImageField& field) : image_field_(field) {}
    // std::invalid_argument for a confidence outside [0, 1].
    TrellidImageField(const TrellidImage& image, const std::string& name, bool acceptance, float confidence)
        : image_field_(name, image.getUnwrapped(), acceptance, static_cast<double>(confidence)) {}

    nq::trellid::ImageField& getUnwrapped() { return image_field_; }
    const nq::trellid::ImageField& getUnwrapped() const { return image_field_; }

    std::string name() const { return image_field_.GetName(); }
    // A new wrapper with its own copy of the pixels.
    TrellidImage value() const { return TrellidImage(image_field_.GetValue()); }
    bool isAccepted() const { return image_field_.IsAccepted(); }
    float getConfidence() const { return static_cast<float>(image_field_.GetConfidence()); }

private:
    nq::trellid::ImageField image_field_;
};
