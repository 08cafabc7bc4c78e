#include "platform/av/AVError.h"
#include "platform/av/FaceFrameSource.h"
#include "platform/av/detail/FrameOps.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace av {

namespace {

// The photo's face as a head: the square around it is a plane turned in space and seen through a
// pin-hole, and the face stands out of that plane (a dome over the face with the nose on it), so
// a turn moves the nose against the eyes and the outline as a real head's turn does.
class Head {
public:
    Head(const PortraitOptions& options, const PortraitPose& pose, int w, int h)
        : cx_(options.faceX),
          cy_(options.faceY),
          half_(options.faceWidth),
          scale_(pose.faceWidth / options.faceWidth),
          f_(1.2 * w),
          ox_(0.5 * w + pose.dx),
          oy_(0.45 * h + pose.dy) {
        // A turn to the picture's right brings the face's left side (the picture's left) closer.
        const double yaw = -pose.yaw * std::numbers::pi / 180, pitch = pose.pitch * std::numbers::pi / 180;
        cyaw_ = std::cos(yaw), syaw_ = std::sin(yaw), cpitch_ = std::cos(pitch), spitch_ = std::sin(pitch);
    }

    // Where photo point `q` is seen in the picture.
    cv::Point2d project(cv::Point2d q) const { return projectWith(q, relief(q)); }

    // The plane alone (no relief), photo to picture.
    cv::Matx33d planeToPicture() const {
        std::vector<cv::Point2f> from, to;
        for (const auto& [u, v] : {std::pair{-1.0, -1.0}, {1.0, -1.0}, {1.0, 1.0}, {-1.0, 1.0}}) {
            const cv::Point2d q(cx_ + u * half_, cy_ + v * half_);
            const cv::Point2d p = projectWith(q, 0);
            from.emplace_back(static_cast<float>(q.x), static_cast<float>(q.y));
            to.emplace_back(static_cast<float>(p.x), static_cast<float>(p.y));
        }
        return cv::Matx33d(cv::getPerspectiveTransform(from, to));
    }

private:
    // Height over the plane towards the camera, in the photo's pixels. The face is about half the
    // square wide (a = half_ / 2): a dome 1.15 a wide and 1.5 a high, and the nose on it.
    double relief(cv::Point2d q) const {
        const double a = half_ / 2;
        const double u = (q.x - cx_) / a, v = (q.y - cy_) / a;
        const double r2 = (u / 1.15) * (u / 1.15) + ((v + 0.05) / 1.5) * ((v + 0.05) / 1.5);
        const double dome = r2 < 1 ? (1 - r2) * (1 - r2) : 0;
        const double nose = std::exp(-0.5 * ((u / 0.22) * (u / 0.22) + ((v + 0.2) / 0.4) * ((v + 0.2) / 0.4)));
        return a * (kDome * dome + kNose * nose);
    }

    cv::Point2d projectWith(cv::Point2d q, double height) const {
        const double X = (q.x - cx_) * scale_, Y = (q.y - cy_) * scale_, Z = -height * scale_;
        // Turn about the vertical axis, then nod about the horizontal one.
        const double X1 = X * cyaw_ + Z * syaw_, Z1 = -X * syaw_ + Z * cyaw_;
        const double Y2 = Y * cpitch_ - Z1 * spitch_, Z2 = Y * spitch_ + Z1 * cpitch_;
        const double depth = f_ + Z2;
        return {ox_ + f_ * X1 / depth, oy_ + f_ * Y2 / depth};
    }

    static constexpr double kDome = 0.6;
    static constexpr double kNose = 0.15;
    double cx_, cy_, half_, scale_, f_, ox_, oy_;
    double cyaw_ = 1, syaw_ = 0, cpitch_ = 1, spitch_ = 0;
};

class PortraitSource final : public FrameSource {
public:
    PortraitSource(cv::Mat photo, PortraitOptions options)
        : photo_(std::move(photo)), options_(std::move(options)), backdrop_(backdropOf(photo_)) {}

    FramePtr nextFrame() override {
        const auto i = index_++;
        const auto pose = options_.poses.empty() ? portraitPose(i)
                                                 : options_.poses[static_cast<std::size_t>(i) % options_.poses.size()];
        const int w = options_.width, h = options_.height;
        const Head head(options_, pose, w, h);
        // The square around the face as a plane turned in space gives the first guess of where an
        // output pixel comes from; the head's relief then moves it (a few steps of a fixed-point
        // search, on a coarse grid that is then spread over the whole picture).
        const cv::Matx33d toPhoto = head.planeToPicture().inv();
        const auto planar = [&](double x, double y) {
            const cv::Vec3d q = toPhoto * cv::Vec3d(x, y, 1);
            return cv::Point2d(q[0] / q[2], q[1] / q[2]);
        };
        constexpr int kStep = 8;
        const int gw = w / kStep + 2, gh = h / kStep + 2;
        cv::Mat gridX(gh, gw, CV_32F), gridY(gh, gw, CV_32F);
        for (int gy = 0; gy < gh; ++gy)
            for (int gx = 0; gx < gw; ++gx) {
                const double x = gx * kStep, y = gy * kStep;
                const cv::Point2d target = planar(x, y);
                cv::Point2d q = target;
                for (int step = 0; step < 6; ++step) {
                    const cv::Point2d seen = head.project(q);
                    q += target - planar(seen.x, seen.y);
                }
                gridX.at<float>(gy, gx) = static_cast<float>(q.x);
                gridY.at<float>(gy, gx) = static_cast<float>(q.y);
            }
        cv::Mat mapX, mapY;
        const cv::Size full(gw * kStep, gh * kStep);
        cv::resize(gridX, mapX, full, 0, 0, cv::INTER_LINEAR);
        cv::resize(gridY, mapY, full, 0, 0, cv::INTER_LINEAR);
        // resize samples the grid at pixel centres: shift so that grid point g lands on pixel g * kStep.
        cv::Mat upright;
        cv::remap(photo_, upright, mapX(cv::Rect(kStep / 2, kStep / 2, w, h)),
                  mapY(cv::Rect(kStep / 2, kStep / 2, w, h)), cv::INTER_LINEAR, cv::BORDER_CONSTANT, backdrop_);
        Frame frame;
        frame.width = w;
        frame.height = h;
        frame.bgra.assign(upright.datastart, upright.dataend);
        return std::make_shared<Frame>(detail::turned(frame, detail::Turn::CounterClockwise));
    }
    std::string name() const override { return "portrait:" + options_.photo.string(); }

private:
    // Beyond the photo's edges: a plain wall in the darkened mean colour of its outer rows and
    // columns (repeating the edge pixels would streak the picture).
    static cv::Scalar backdropOf(const cv::Mat& photo) {
        const int e = std::max(1, std::min(photo.cols, photo.rows) / 20);
        const cv::Scalar sum = cv::sum(photo.rowRange(0, e)) + cv::sum(photo.rowRange(photo.rows - e, photo.rows)) +
                               cv::sum(photo.colRange(0, e)) + cv::sum(photo.colRange(photo.cols - e, photo.cols));
        const double n = 2.0 * e * (photo.cols + photo.rows);
        return {0.7 * sum[0] / n, 0.7 * sum[1] / n, 0.7 * sum[2] / n, 255};
    }

    cv::Mat photo_;
    PortraitOptions options_;
    cv::Scalar backdrop_;
    std::int64_t index_ = 0;
};

}  // namespace

PortraitPose portraitPose(std::int64_t frame) {
    // 14 s: hold still far, turn from side to side, nod, come closer, hold still close, back.
    constexpr int kCycle = 420;
    const double t = static_cast<double>(frame % kCycle);
    // Held at arm's length the face is about a third of the picture wide, brought close two thirds.
    const double far = 170, near = 320;
    PortraitPose p;
    p.faceWidth = far;
    if (t >= 60 && t < 180) p.yaw = 25 * std::sin(2 * std::numbers::pi * (t - 60) / 40);
    if (t >= 180 && t < 270) p.pitch = 14 * std::sin(2 * std::numbers::pi * (t - 180) / 40);
    const auto ease = [](double a) { return 0.5 - 0.5 * std::cos(std::numbers::pi * a); };
    if (t >= 270 && t < 300) p.faceWidth = far + (near - far) * ease((t - 270) / 30);
    if (t >= 300 && t < 360) p.faceWidth = near;
    if (t >= 360) p.faceWidth = near + (far - near) * ease((t - 360) / 60);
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
