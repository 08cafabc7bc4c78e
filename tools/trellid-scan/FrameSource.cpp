/*
 * Delivers frames one at a time as tightly packed RGB, from a list of image files or from a video.
 * Both sources decode to OpenCV's BGR and share one conversion; Next returns false at the end and
 * throws when an input cannot be read. A video is opened on construction, so a bad path fails in
 * FromVideo, while an image path is first checked when its turn comes.
 */
#include "tools/trellid-scan/FrameSource.h"

#include <filesystem>
#include <stdexcept>
#include <system_error>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

namespace trellidscan {

namespace {

void ToRgb(const cv::Mat& bgr, RgbFrame& frame) {
    cv::Mat rgb;
    cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
    frame.width = rgb.cols;
    frame.height = rgb.rows;
    // cvtColor allocates rgb afresh, so its rows are contiguous and the range has no padding: a 4
    // x 2 image gives 4 * 2 * 3 = 24 bytes.
    frame.pixels.assign(rgb.datastart, rgb.dataend);
}

class ImageFiles final : public FrameSource {
public:
    explicit ImageFiles(std::vector<std::string> paths) : paths_(std::move(paths)) {}

    bool Next(RgbFrame& frame) override {
        if (next_ >= paths_.size()) return false;
        // The index moves on before the file is checked, so a call after a throw goes on with the
        // following path.
        const std::string& path = paths_[next_++];
        std::error_code ec;
        if (!std::filesystem::is_regular_file(path, ec))
            throw std::runtime_error("cannot read " + path + ": no such file");
        cv::Mat bgr;
        try {
            bgr = cv::imread(path, cv::IMREAD_COLOR);
        } catch (const cv::Exception&) {
            // A decoder exception ends up as an empty image, reported like imread's own failure.
            bgr.release();
        }
        if (bgr.empty()) throw std::runtime_error("cannot read " + path + ": not a readable image");
        ToRgb(bgr, frame);
        return true;
    }

private:
    std::vector<std::string> paths_;
    std::size_t next_ = 0;
};

class VideoFile final : public FrameSource {
public:
    explicit VideoFile(const std::string& path) : path_(path) {
        std::error_code ec;
        if (!std::filesystem::is_regular_file(path, ec))
            throw std::runtime_error("cannot read " + path + ": no such file");
        // FFmpeg only: the other back ends print their internals on a file they cannot read.
        if (!capture_.open(path, cv::CAP_FFMPEG) || !capture_.isOpened())
            throw std::runtime_error("cannot read " + path + ": not a readable video");
    }

    bool Next(RgbFrame& frame) override {
        cv::Mat bgr;
        bool read = false;
        try {
            read = capture_.read(bgr) && !bgr.empty();
        } catch (const cv::Exception&) {
            read = false;
        }
        // Only a failure before the first frame is an error; after that a failed read counts as
        // the end of the video.
        if (!read) {
            // A file the demuxer opens but yields no frame from is not a video either.
            if (frames_ == 0) throw std::runtime_error("cannot read " + path_ + ": not a readable video");
            return false;
        }
        ++frames_;
        if (bgr.channels() != 3 || bgr.depth() != CV_8U) throw std::runtime_error("video frame is not 8-bit colour");
        ToRgb(bgr, frame);
        return true;
    }

private:
    std::string path_;
    cv::VideoCapture capture_;
    int frames_ = 0;
};

}  // namespace

std::unique_ptr<FrameSource> FrameSource::FromImages(std::vector<std::string> paths) {
    return std::make_unique<ImageFiles>(std::move(paths));
}

std::unique_ptr<FrameSource> FrameSource::FromVideo(const std::string& path) {
    return std::make_unique<VideoFile>(path);
}

}  // namespace trellidscan
