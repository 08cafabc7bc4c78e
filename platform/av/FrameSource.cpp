/*
 * Turns a text description such as "video:PATH" or "synthetic:7" into an object that yields BGRA
 * frames one at a time. makeFrameSource() splits the text at its first colon and calls the maker
 * for that kind; the makers check their input, report failure through the optional error and
 * return null. Three classes here supply the frames: one cycles through pictures held in memory,
 * one reads an OpenCV capture, one renders a generated sequence and keeps the results. Each guards
 * its position with its own mutex, so concurrent calls to nextFrame() take turns.
 */
#include "platform/av/FrameSource.h"

#include "platform/av/AVError.h"
#include "platform/av/FaceFrameSource.h"
#include "platform/av/detail/FrameOps.h"
#include "platform/framegen/FrameSequence.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <mutex>

namespace av {

FrameSource::~FrameSource() = default;

namespace {

// Callers may pass a null error when they only need the null result. The code is fixed to invalid
// source media; the V4L2 maker sets its own codes.
void fail(foundation::Error* error, const std::string& text) {
    if (error) {
        *error = avError(kAVErrorInvalidSourceMedia, text);
    }
}

// Any OpenCV picture (grey, BGR, BGRA) as a BGRA frame.
Frame frameFromMat(const cv::Mat& mat) {
    cv::Mat bgra;
    switch (mat.channels()) {
        case 1:
            cv::cvtColor(mat, bgra, cv::COLOR_GRAY2BGRA);
            break;
        case 3:
            cv::cvtColor(mat, bgra, cv::COLOR_BGR2BGRA);
            break;
        // Four-channel pixels are taken as BGRA already and may still share the input's memory;
        // the copy into the frame happens below.
        default:
            bgra = mat.isContinuous() ? mat : mat.clone();
            break;
    }
    // The byte range copied below would include any gaps between rows, but a Frame's rows are
    // packed at width * 4 bytes, so the Mat has to be continuous first.
    if (!bgra.isContinuous()) {
        bgra = bgra.clone();
    }
    Frame f;
    f.width = bgra.cols;
    f.height = bgra.rows;
    f.bgra.assign(bgra.datastart, bgra.dataend);
    return f;
}

// Hands out the same shared, immutable frames over and over, without copying pixels. The list must
// not be empty, since nextFrame() indexes it and takes a modulo by its size; the makers below pass
// at least one frame.
class CyclingSource final : public FrameSource {
public:
    CyclingSource(std::vector<FramePtr> frames, std::string name)
        : frames_(std::move(frames)), name_(std::move(name)) {}
    FramePtr nextFrame() override {
        std::lock_guard lock(mutex_);
        const FramePtr f = frames_[next_];
        // With three frames the positions run 0, 1, 2, 0 and so on.
        next_ = (next_ + 1) % frames_.size();
        return f;
    }
    std::string name() const override { return name_; }

private:
    std::mutex mutex_;
    std::vector<FramePtr> frames_;
    size_t next_ = 0;
    std::string name_;
};

// Reads a video file or a live camera; `loop` tells them apart when a read fails.
class VideoCaptureSource final : public FrameSource {
public:
    VideoCaptureSource(cv::VideoCapture capture, std::string name, bool loop)
        : capture_(std::move(capture)), name_(std::move(name)), loop_(loop) {}
    FramePtr nextFrame() override {
        std::lock_guard lock(mutex_);
        cv::Mat mat;
        if (!capture_.read(mat) || mat.empty()) {
            // At the end of a looping file, rewinds to frame 0 and reads once more, so the caller
            // sees no gap. A source that doesn't loop, cannot rewind or still gives nothing
            // answers null for this call; the next call tries to read again.
            if (!loop_ || !capture_.set(cv::CAP_PROP_POS_FRAMES, 0) || !capture_.read(mat) || mat.empty()) {
                return nullptr;
            }
        }
        Frame frame = frameFromMat(mat);
        frame.standing = PixelStanding::Upright;  // a video file or a desktop webcam: as a person sees it
        return std::make_shared<const Frame>(std::move(frame));
    }
    std::string name() const override { return name_; }

private:
    std::mutex mutex_;
    cv::VideoCapture capture_;
    std::string name_;
    bool loop_;
};

// Renders each frame of the sequence the first time it is asked for and keeps it. From the second
// cycle on, frames come from memory, at the price of holding the whole sequence.
class SyntheticSource final : public FrameSource {
public:
    explicit SyntheticSource(const SyntheticSceneOptions& o)
        : options_(o), sequence_(o.seed, params(o), sequenceParams(o)) {
        // One null slot per frame; null means not rendered yet.
        frames_.resize(static_cast<size_t>(sequence_.size()));
    }
    FramePtr nextFrame() override {
        std::lock_guard lock(mutex_);
        auto& slot = frames_[next_];
        if (!slot) {
            const framegen::Frame g = sequence_.frame(static_cast<int>(next_));
            // `standing` keeps its default, sensor landscape-right, so a connection turns these
            // frames, unlike those from photos and videos.
            Frame f;
            f.width = g.width;
            f.height = g.height;
            f.bgra = g.pixels;
            slot = std::make_shared<const Frame>(std::move(f));
        }
        next_ = (next_ + 1) % frames_.size();
        return slot;
    }
    std::string name() const override { return "synthetic:" + std::to_string(options_.seed); }

private:
    static framegen::SequenceParams sequenceParams(const SyntheticSceneOptions& o) {
        framegen::SequenceParams p;
        // A length of zero or less becomes 1, so that there is a frame to give and nextFrame()
        // doesn't take a modulo by zero.
        p.length = std::max(1, o.length);
        return p;
    }
    static framegen::FrameParams params(const SyntheticSceneOptions& o) {
        framegen::FrameParams p;
        p.width = o.width;
        p.height = o.height;
        p.format = framegen::PixelFormat::BGRA;
        p.document = o.document;
        p.card_back = o.cardBack;
        // A card held up to the camera as a person frames it in the document camera's window:
        // slightly tilted, upright, a little smaller than the window and centred in it (the window
        // stands a little above the middle of a portrait screen, that is left of the middle of the
        // landscape frame).
        framegen::Pose pose;
        pose.tilt_deg = 6;
        pose.tilt_axis_deg = 30;
        pose.roll_deg = 1.5;
        pose.coverage = 0.52;
        pose.center_x = 0.45;
        pose.center_y = 0.56;  // clear of the guide text along the window's right edge
        p.pose = pose;
        return p;
    }

    SyntheticSceneOptions options_;
    framegen::FrameSequence sequence_;
    std::mutex mutex_;
    std::vector<FramePtr> frames_;
    size_t next_ = 0;
};

// Judges by the extension alone, in any letter case: "Scan.JPG" passes. The contents are checked
// later, when the file is decoded.
bool isImageFile(const std::filesystem::path& p) {
    std::string ext = p.extension().string();
    // The unsigned char parameter matters: std::tolower is undefined for negative values, which a
    // plain char can hold for non-ASCII bytes.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext == ".png" || ext == ".jpg" || ext == ".jpeg" || ext == ".bmp";
}

// Splits at commas and drops empty pieces: "a,,b," gives "a" and "b", and empty text gives an
// empty list.
std::vector<std::string> splitList(std::string_view text) {
    std::vector<std::string> out;
    size_t start = 0;
    // `start` may equal the size after a trailing comma; substr() allows that and yields an empty
    // piece, and the loop then ends.
    while (start <= text.size()) {
        const size_t comma = text.find(',', start);
        const auto piece = text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        if (!piece.empty()) {
            out.emplace_back(piece);
        }
        if (comma == std::string_view::npos) {
            break;
        }
        start = comma + 1;
    }
    return out;
}

}  // namespace

// A cycle of one frame. The caller's `standing` is kept, whereas the image file maker below marks
// its pictures as upright.
std::unique_ptr<FrameSource> makeStillFrameSource(Frame frame, std::string name) {
    return std::make_unique<CyclingSource>(std::vector<FramePtr>{std::make_shared<const Frame>(std::move(frame))},
                                           std::move(name));
}

std::unique_ptr<FrameSource> makeImageFilesSource(const std::vector<std::filesystem::path>& files,
                                                  foundation::Error* error) {
    if (files.empty()) {
        fail(error, "No image files given");
        return nullptr;
    }
    std::vector<FramePtr> frames;
    for (const auto& file : files) {
        // IMREAD_UNCHANGED keeps the file's own depth and channels, so a 16-bit PNG arrives as
        // 16-bit and is refused by the depth check. One bad file fails the whole list, and no
        // source is made from the rest.
        const std::vector<std::uint8_t> bytes = detail::readImageFile(file);
        const cv::Mat mat = bytes.empty() ? cv::Mat() : cv::imdecode(bytes, cv::IMREAD_UNCHANGED);
        if (mat.empty() || mat.depth() != CV_8U) {
            fail(error, "Not a readable 8-bit image: " + file.string());
            return nullptr;
        }
        Frame frame = frameFromMat(mat);
        frame.standing = PixelStanding::Upright;
        frames.push_back(std::make_shared<const Frame>(std::move(frame)));
    }
    const std::string name =
        files.size() == 1 ? "file:" + files.front().filename().string() : "files:" + std::to_string(files.size());
    return std::make_unique<CyclingSource>(std::move(frames), name);
}

std::unique_ptr<FrameSource> makeImageFolderSource(const std::filesystem::path& folder, foundation::Error* error) {
    std::error_code ec;
    std::vector<std::filesystem::path> files;
    // Looks only at the folder itself, not at subfolders. If the folder cannot be opened, the
    // iterator starts at its end, the loop is skipped and `ec` holds the reason, which is why it
    // is checked before the empty list.
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        if (entry.is_regular_file() && isImageFile(entry.path())) {
            files.push_back(entry.path());
        }
    }
    if (ec) {
        fail(error, "Cannot read the folder " + folder.string() + ": " + ec.message());
        return nullptr;
    }
    if (files.empty()) {
        fail(error, "No images in the folder " + folder.string());
        return nullptr;
    }
    // Directory iteration has no specified order; sorting by path makes the frame order
    // repeatable. The order is by characters, so "10.png" comes before "2.png".
    std::sort(files.begin(), files.end());
    return makeImageFilesSource(files, error);
}

std::unique_ptr<FrameSource> makeVideoFileSource(const std::filesystem::path& file, foundation::Error* error) {
    if (!std::filesystem::is_regular_file(file)) {
        fail(error, "No such video file: " + file.string());
        return nullptr;
    }
    // FFmpeg only: the other back ends print their internals on a file they cannot read.
    cv::VideoCapture capture(file.string(), cv::CAP_FFMPEG);
    if (!capture.isOpened()) {
        fail(error, "Cannot open the video " + file.string());
        return nullptr;
    }
    // The final `true` makes the file start over at its end.
    return std::make_unique<VideoCaptureSource>(std::move(capture), "video:" + file.filename().string(), true);
}

std::unique_ptr<FrameSource> makeSyntheticDocumentSource(const SyntheticSceneOptions& options) {
    return std::make_unique<SyntheticSource>(options);
}

// Only tests that the device node exists, without opening it. A negative index or a file system
// error counts as no camera.
bool v4l2CameraPresent(int index) {
    std::error_code ec;
    return index >= 0 && std::filesystem::exists("/dev/video" + std::to_string(index), ec);
}

// Checking the node first separates two failures: a missing camera reports not connected, one that
// exists but won't open reports in use by another application.
std::unique_ptr<FrameSource> makeV4L2Source(int index, foundation::Error* error) {
    if (!v4l2CameraPresent(index)) {
        if (error) {
            *error = avError(kAVErrorDeviceNotConnected, "No camera at /dev/video" + std::to_string(index));
        }
        return nullptr;
    }
    cv::VideoCapture capture(index, cv::CAP_V4L2);
    if (!capture.isOpened()) {
        if (error) {
            *error = avError(kAVErrorDeviceLockedForUseByAnotherApplication,
                             "Cannot open the camera /dev/video" + std::to_string(index));
        }
        return nullptr;
    }
    // No looping, as a live camera has no beginning to rewind to; a failed read simply yields
    // null.
    return std::make_unique<VideoCaptureSource>(std::move(capture), "v4l2:" + std::to_string(index), false);
}

std::unique_ptr<FrameSource> makeFrameSource(std::string_view description, foundation::Error* error) {
    // Only the first colon separates kind from argument, so "still:/a:b.png" keeps "/a:b.png"
    // whole. Without a colon the whole text is the kind and the argument is empty.
    const size_t colon = description.find(':');
    const std::string_view kind = description.substr(0, colon);
    const std::string_view arg = colon == std::string_view::npos ? std::string_view{} : description.substr(colon + 1);
    // Reads the whole argument as an unsigned decimal number, or answers the fallback if it is
    // empty: "synthetic" and "synthetic:" both give seed 1, "synthetic:7" gives 7. For "7x"
    // parsing stops before the end, so `ok` becomes false.
    const auto number = [&](std::uint64_t fallback, bool& ok) {
        ok = true;
        if (arg.empty()) {
            return fallback;
        }
        std::uint64_t v = 0;
        const auto [end, ec] = std::from_chars(arg.data(), arg.data() + arg.size(), v);
        ok = ec == std::errc{} && end == arg.data() + arg.size();
        return v;
    };
    bool ok = true;
    if (kind == "still" || kind == "file") {
        return makeImageFilesSource({std::filesystem::path(arg)}, error);
    }
    if (kind == "files") {
        const auto parts = splitList(arg);
        return makeImageFilesSource(std::vector<std::filesystem::path>(parts.begin(), parts.end()), error);
    }
    if (kind == "folder") {
        return makeImageFolderSource(std::filesystem::path(arg), error);
    }
    if (kind == "video") {
        return makeVideoFileSource(std::filesystem::path(arg), error);
    }
    if (kind == "synthetic") {
        const std::uint64_t seed = number(1, ok);
        if (ok) {
            SyntheticSceneOptions options;
            options.seed = seed;
            return makeSyntheticDocumentSource(options);
        }
    } else if (kind == "face") {
        SyntheticFaceOptions options;
        // Each piece is a yaw in degrees with no nod: "face:-20,0,20" gives three poses. An empty
        // argument gives none, and the source then looks straight ahead.
        for (const auto& part : splitList(arg)) {
            double yaw = 0;
            const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), yaw);
            // `ok` stays false after one bad piece. std::from_chars also accepts "inf" and "nan",
            // hence the finiteness test.
            ok = ok && ec == std::errc{} && end == part.data() + part.size() && std::isfinite(yaw);
            options.poses.push_back({yaw, 0});
        }
        if (ok) return makeSyntheticFaceSource(std::move(options));
    } else if (kind == "portrait" && !arg.empty()) {
        // PATH or PATH@X,Y,W (the face's middle and width in the photo).
        PortraitOptions options;
        const auto at = arg.rfind('@');
        options.photo = std::filesystem::path(arg.substr(0, at));
        if (at != std::string_view::npos) {
            const auto parts = splitList(arg.substr(at + 1));
            std::vector<double> v;
            for (const auto& part : parts) {
                double d = 0;
                const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), d);
                ok = ok && ec == std::errc{} && end == part.data() + part.size() && std::isfinite(d);
                v.push_back(d);
            }
            // Needs exactly three numbers and a positive width; otherwise control falls through to
            // the failure at the end.
            ok = ok && v.size() == 3 && v[2] > 0;
            if (ok) options.faceX = v[0], options.faceY = v[1], options.faceWidth = v[2];
        }
        if (ok) return makePortraitSource(std::move(options), error);
    } else if (kind == "v4l2") {
        const std::uint64_t index = number(0, ok);
        // The limit also keeps the cast to int within range for huge numbers.
        if (ok && index < 64) {
            return makeV4L2Source(static_cast<int>(index), error);
        }
    }
    // Reached for an unknown kind and also for a known one whose argument didn't parse, such as
    // "synthetic:abc" or "portrait:" without a path. Once a maker has been called, its own result
    // and error are returned instead.
    fail(error, "Unknown frame source \"" + std::string(description) +
                    "\" (still:PATH, files:P1,P2, folder:DIR, video:PATH, synthetic[:SEED], face[:YAW1,YAW2], "
                    "portrait:PATH[@X,Y,W], v4l2[:N])");
    return nullptr;
}

}  // namespace av
