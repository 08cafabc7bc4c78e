#include "platform/av/detail/FrameOps.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace av::detail {

Frame turned(const Frame& frame, Turn turn) {
    if (turn == Turn::None || frame.empty()) {
        return frame;
    }
    const cv::Mat src(frame.height, frame.width, CV_8UC4, const_cast<std::uint8_t*>(frame.bgra.data()));
    cv::Mat dst;
    cv::rotate(src, dst,
               turn == Turn::Clockwise  ? cv::ROTATE_90_CLOCKWISE
               : turn == Turn::HalfTurn ? cv::ROTATE_180
                                        : cv::ROTATE_90_COUNTERCLOCKWISE);
    Frame out;
    out.width = dst.cols;
    out.height = dst.rows;
    out.sequence = frame.sequence;
    out.time = frame.time;
    out.bgra.assign(dst.datastart, dst.dataend);
    return out;
}

std::vector<std::uint8_t> encodeJpeg(const Frame& frame, int quality) {
    if (frame.empty()) {
        return {};
    }
    const cv::Mat src(frame.height, frame.width, CV_8UC4, const_cast<std::uint8_t*>(frame.bgra.data()));
    cv::Mat bgr;
    cv::cvtColor(src, bgr, cv::COLOR_BGRA2BGR);
    std::vector<std::uint8_t> out;
    if (!cv::imencode(".jpg", bgr, out, {cv::IMWRITE_JPEG_QUALITY, quality})) {
        return {};
    }
    return out;
}

}  // namespace av::detail
