// The only translation unit of the upload that sees OpenCV.
#include "sdk/core/upload/QVVideoFrameGrabber.h"

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

namespace {

class OpenCVVideoFrameGrabber final : public QVVideoFrameGrabber {
public:
    ui::Image frameAt(const std::filesystem::path& movie, double seconds) const override {
        std::error_code ec;
        if (!std::filesystem::is_regular_file(movie, ec)) return {};
        try {
            cv::VideoCapture capture(movie.string(), cv::CAP_FFMPEG);
            if (!capture.isOpened()) return {};
            // Pictures beyond 4096 x 4096 (the player's limit) are not decoded.
            if (capture.get(cv::CAP_PROP_FRAME_WIDTH) * capture.get(cv::CAP_PROP_FRAME_HEIGHT) > 4096.0 * 4096.0)
                return {};
            capture.set(cv::CAP_PROP_ORIENTATION_AUTO, 1);  // upright as recorded
            // Decoded front to back to the first frame shown at or after the time: seeking lands
            // on a neighbouring frame in some files, and a selfie video is short.
            const double target = seconds * 1000.0 - 0.5;
            cv::Mat frame;
            for (;;) {
                if (!capture.read(frame) || frame.empty()) return {};
                if (capture.get(cv::CAP_PROP_POS_MSEC) >= target) break;
            }
            cv::Mat bgra;
            cv::cvtColor(frame, bgra, frame.channels() == 1 ? cv::COLOR_GRAY2BGRA : cv::COLOR_BGR2BGRA);
            return ui::Image::fromPixels(bgra.cols, bgra.rows, static_cast<int>(bgra.step), ui::PixelFormat::BGRA8,
                                         std::span<const std::uint8_t>(bgra.data, bgra.step * bgra.rows));
        } catch (const cv::Exception&) {
            return {};
        }
    }
};

}  // namespace

std::shared_ptr<const QVVideoFrameGrabber> createOpenCVVideoFrameGrabber() {
    return std::make_shared<const OpenCVVideoFrameGrabber>();
}
