#pragma once
// A photo of a person as the front camera: the frame source description that shows the photo's
// face as a person holding a phone would be seen, sized from the face the analyzer finds in it.
#include <filesystem>
#include <string>

namespace facescan {

// "portrait:PATH@X,Y,W" with the face's middle and width in the photo's pixels; "portrait:PATH"
// (the photo's middle) when no face is found or the model is missing.
std::string portraitSourceFor(const std::filesystem::path& photo);

}  // namespace facescan
