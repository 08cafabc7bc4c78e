#pragma once
// The detector models of the tracker's configuration bundles, built through the model messages
// and returned in their wire format.

#include <string>

namespace trellid_models {

// A simple detector without a classifier: it builds and never finds anything.
std::string MinimalModel();

// Finds the dark photo block on the left of an upright ID-1 card in a rectified card image of
// kOrientationImageWidth pixels: a cascade of a region stage (window inside the left half of
// the image) and four stages that want paper brighter than the photo on each of its sides,
// scanned at scales around the card's size.
std::string DarkBlockModel();

// Finds upright faces of 22 to 56 pixels, the size a card's portrait gives its face on a
// rectified card of kOrientationImageWidth pixels: OpenCV's trained frontal face cascade
// (opencv-data's haarcascade_frontalface_alt.xml) translated by tools/objed-cascade, each window
// normalised by its grey deviation as the cascade was trained. Throws std::runtime_error when
// the cascade is not installed or cannot be translated.
std::string FaceModel();

// The orientation bundle's check: the holder's face (FaceModel) and, as further evidence, the
// dark photo block of a drawn card (DarkBlockModel), their detections clustered together.
std::string OrientationModel();

// The width of the rectified card image the orientation model is made for.
inline constexpr int kOrientationImageWidth = 256;

// The model named by a bundle ("minimal", "orientation" or "face"); throws std::invalid_argument for any
// other name.
std::string ModelByName(const std::string& name);

}  // namespace trellid_models
