#include "platform/av/AVError.h"
#include "platform/av/FaceFrameSource.h"
#include "platform/av/detail/FrameOps.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <numbers>

namespace av {

namespace {

class PortraitSource final : public FrameSource {
public:
    PortraitSource(cv::Mat photo, PortraitOptions options) : photo_(std::move(photo)), options_(std::move(options)) {}

    FramePtr nextFrame() override {
        const auto pose = portraitPose(index_++);
        const int w = options_.width, h = options_.height;
        const double f = 1.2 * w;
        // A square around the face, as a plane turned in space and seen through a pin-hole.
        const double half = options_.faceWidth;
        const double k = pose.faceWidth / options_.faceWidth;
        const double cy = std::cos(pose.yaw * std::numbers::pi / 180), sy = std::sin(pose.yaw * std::numbers::pi / 180);
        const double cx = std::cos(pose.pitch * std::numbers::pi / 180),
                     sx = std::sin(pose.pitch * std::numbers::pi / 180);
        std::vector<cv::Point2f> from, to;
        for (const auto& [u, v] : {std::pair{-1.0, -1.0}, {1.0, -1.0}, {1.0, 1.0}, {-1.0, 1.0}}) {
            from.emplace_back(static_cast<float>(options_.faceX + u * half),
                              static_cast<float>(options_.faceY + v * half));
            double X = u * half * k, Y = v * half * k, Z = 0;
            // Turn about the vertical axis, then nod about the horizontal one.
            const double X1 = X * cy + Z * sy, Z1 = -X * sy + Z * cy;
            const double Y2 = Y * cx - Z1 * sx, Z2 = Y * sx + Z1 * cx;
            const double depth = f + Z2;
            to.emplace_back(static_cast<float>(0.5 * w + pose.dx + f * X1 / depth),
                            static_cast<float>(0.45 * h + pose.dy + f * Y2 / depth));
        }
        const cv::Mat H = cv::getPerspectiveTransform(from, to);
        cv::Mat upright;
        cv::warpPerspective(photo_, upright, H, cv::Size(w, h), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
        Frame frame;
        frame.width = w;
        frame.height = h;
        frame.bgra.assign(upright.datastart, upright.dataend);
        return std::make_shared<Frame>(detail::turned(frame, detail::Turn::CounterClockwise));
    }
    std::string name() const override { return "portrait:" + options_.photo.string(); }

private:
    cv::Mat photo_;
    PortraitOptions options_;
    std::int64_t index_ = 0;
};

}  // namespace

PortraitPose portraitPose(std::int64_t frame) {
    // 12 s: hold still far, turn sideways, nod, come closer, hold still close, back.
    constexpr int kCycle = 360;
    const double t = static_cast<double>(frame % kCycle);
    const double far = 170, near = 270;
    PortraitPose p;
    p.faceWidth = far;
    if (t >= 60 && t < 150) p.yaw = 25 * std::sin(2 * std::numbers::pi * (t - 60) / 30);
    if (t >= 150 && t < 210) p.pitch = 14 * std::sin(2 * std::numbers::pi * (t - 150) / 30);
    const auto ease = [](double a) { return 0.5 - 0.5 * std::cos(std::numbers::pi * a); };
    if (t >= 210 && t < 240) p.faceWidth = far + (near - far) * ease((t - 210) / 30);
    if (t >= 240 && t < 300) p.faceWidth = near;
    if (t >= 300) p.faceWidth = near + (far - near) * ease((t - 300) / 60);
    // A hand never holds quite still.
    p.dx = 1.5 * std::sin(frame * 0.7);
    p.dy = 1.0 * std::sin(frame * 0.9 + 1);
    return p;
}

std::unique_ptr<FrameSource> makePortraitSource(PortraitOptions options, foundation::Error* error) {
    cv::Mat photo = cv::imread(options.photo.string(), cv::IMREAD_COLOR);
    if (photo.empty()) {
        if (error) *error = avError(kAVErrorInvalidSourceMedia, "Cannot read the portrait " + options.photo.string());
        return nullptr;
    }
    cv::cvtColor(photo, photo, cv::COLOR_BGR2BGRA);
    if (options.faceWidth <= 0) {
        options.faceX = photo.cols / 2.0;
        options.faceY = photo.rows / 2.0;
        options.faceWidth = photo.cols / 3.0;
    }
    return std::make_unique<PortraitSource>(std::move(photo), std::move(options));
}

}  // namespace av
