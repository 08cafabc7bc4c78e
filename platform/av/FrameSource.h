#pragma once
// Where a camera's pictures come from. A source hands out frames one at a time on request; the
// capture session pulls them at its frame rate. Image and video sources loop so a camera never
// runs dry; a source that fails answers no frame.
#include "platform/av/Frame.h"
#include "platform/foundation/Error.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace av {

class FrameSource {
public:
    virtual ~FrameSource();
    // The next frame, or none when the source cannot deliver (a closed camera, a broken file).
    virtual FramePtr nextFrame() = 0;
    // Short text for logs ("file:a.png", "synthetic:7").
    virtual std::string name() const = 0;
};

// Always the same picture.
std::unique_ptr<FrameSource> makeStillFrameSource(Frame frame, std::string name = "still");
// Decodes the files up front; cycles through them. Their frames stand upright: every output shows
// and takes them as they are. Fails (nullptr and `error`) when the list is empty or a file is not a
// readable image.
std::unique_ptr<FrameSource> makeImageFilesSource(const std::vector<std::filesystem::path>& files,
                                                  foundation::Error* error = nullptr);
// The folder's PNG, JPEG and BMP files in name order.
std::unique_ptr<FrameSource> makeImageFolderSource(const std::filesystem::path& folder,
                                                   foundation::Error* error = nullptr);
// A video file read through OpenCV's video reader, restarted at its end; its frames stand upright.
std::unique_ptr<FrameSource> makeVideoFileSource(const std::filesystem::path& file, foundation::Error* error = nullptr);
// The seeded synthetic document scene (an ID card over clutter with small hand jitter): `length`
// distinct frames made once, then repeated. A phone's sensor: its frames stand in landscape-right.
struct SyntheticSceneOptions {
    std::uint64_t seed = 1;
    int width = 1280;
    int height = 720;
    int length = 8;
    bool document = true;
    bool cardBack = false;  // the card's back side instead of its front
};
std::unique_ptr<FrameSource> makeSyntheticDocumentSource(const SyntheticSceneOptions& options = {});
// A real V4L2 camera (/dev/videoN): a desktop webcam, its frames upright.
std::unique_ptr<FrameSource> makeV4L2Source(int index, foundation::Error* error = nullptr);
bool v4l2CameraPresent(int index);

// A source from a one-line description, as hosts and the demo take it on their command line:
// "still:PATH", "files:P1,P2,...", "folder:DIR", "video:PATH", "synthetic[:SEED]", "v4l2[:N]",
// "face[:YAW1,YAW2,...]" (the synthetic face turned sideways by each angle in turn, in degrees),
// "portrait:PATH[@X,Y,W]" (a photo's face moved, scaled and turned; see makePortraitSource).
std::unique_ptr<FrameSource> makeFrameSource(std::string_view description, foundation::Error* error = nullptr);

}  // namespace av
