/*
 * Draws a simple face with OpenCV shapes, one pose per frame, and computes the matching landmark
 * points. Both the drawing and the landmarks start from the same geometry for a width, height and
 * pose, and the brows, nose, eyes and lips are drawn straight from the landmark list, so picture
 * and points agree. Drawing happens upright; the finished picture is turned counter-clockwise as
 * the last step, so the landmarks refer to the picture before that turn.
 */
#include "platform/av/FaceFrameSource.h"

#include "platform/av/detail/FrameOps.h"

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <numbers>
#include <string>

namespace av {

namespace {

// Measures in pixels of the upright picture, with y growing downwards.
struct Geometry {
    double cx, cy, rx, ry;  // head ellipse
    double dx, dy;          // shift of the inner features by the pose
};

// Sizes follow the width, so the head keeps its shape at any height. At 720 x 1280, rx is 187.2,
// ry about 243.4 and the centre (360, 576); a yaw of 30 degrees gives dx = 0.5 * 187.2 * 0.8,
// about 74.9 pixels to the right.
Geometry geometry(int width, int height, const FacePose& pose) {
    const double rx = width * 0.26;
    const double ry = rx * 1.3;
    const double rad = std::numbers::pi / 180.0;
    return {
        width / 2.0, height * 0.45, rx, ry, std::sin(pose.yaw * rad) * rx * 0.8, std::sin(pose.pitch * rad) * ry * 0.6};
}

// Appends `count` points evenly spaced from `from` to `to`, both ends included. As y grows
// downwards, angles between 0 and pi lie on the lower half of the ellipse and those between pi and
// 2 pi on the upper half. A count of 1 is handled apart because the step divides by count - 1.
void arc(std::vector<std::pair<double, double>>& out, double cx, double cy, double rx, double ry, double from,
         double to, int count) {
    for (int i = 0; i < count; ++i) {
        const double t = count == 1 ? from : from + (to - from) * i / (count - 1);
        out.emplace_back(cx + rx * std::cos(t), cy + ry * std::sin(t));
    }
}

class FaceSource final : public FrameSource {
public:
    explicit FaceSource(SyntheticFaceOptions options) : options_(std::move(options)) {
        // One default pose stands in for an empty list; nextFrame() takes the index modulo the
        // list's size, which must not be zero.
        if (options_.poses.empty()) options_.poses.push_back({});
    }

    FramePtr nextFrame() override {
        const FacePose pose = options_.poses[index_ % options_.poses.size()];
        ++index_;
        return draw(pose);
    }

    std::string name() const override { return "face:" + std::to_string(options_.poses.size()); }

private:
    FramePtr draw(const FacePose& pose) const {
        const int w = options_.width;
        const int h = options_.height;
        cv::Mat image(h, w, CV_8UC4);
        for (int y = 0; y < h; ++y) {
            // Integer shading from 70 in the top row to 129 in the bottom one; the largest
            // channel, 129 + 30, still fits a byte.
            const auto shade = static_cast<unsigned char>(70 + 60 * y / h);
            image.row(y).setTo(cv::Scalar(shade + 30, shade + 10, shade, 255));
        }
        const Geometry g = geometry(w, h, pose);
        const auto pt = [](double x, double y) { return cv::Point(static_cast<int>(x), static_cast<int>(y)); };
        // Later shapes cover earlier ones, so the order is shoulders, head, hair, then features.
        // The angles 180 to 360 fill only the upper half of an ellipse.
        cv::ellipse(image, pt(g.cx, g.cy + g.ry * 1.55), cv::Size(static_cast<int>(g.rx * 1.9), static_cast<int>(g.ry)),
                    0, 180, 360, cv::Scalar(90, 60, 40, 255), cv::FILLED, cv::LINE_AA);  // shoulders
        cv::ellipse(image, pt(g.cx, g.cy), cv::Size(static_cast<int>(g.rx), static_cast<int>(g.ry)), 0, 0, 360,
                    cv::Scalar(150, 180, 225, 255), cv::FILLED, cv::LINE_AA);
        cv::ellipse(image, pt(g.cx, g.cy - g.ry * 0.55),
                    cv::Size(static_cast<int>(g.rx * 1.02), static_cast<int>(g.ry * 0.5)), 0, 180, 360,
                    cv::Scalar(40, 50, 70, 255), cv::FILLED, cv::LINE_AA);  // hair
        // The start indices below depend on the order in which syntheticFaceLandmarks() appends
        // its points: jaw 0-16, brows 17-26, nose 27-35, eyes 36-47, outer lips 48-59, inner lips
        // 60-67. A change there must be matched here.
        const auto points = syntheticFaceLandmarks(w, h, pose);
        const auto poly = [&](size_t from, size_t count, bool closed, const cv::Scalar& colour, int thickness) {
            std::vector<cv::Point> p;
            for (size_t i = from; i < from + count; ++i) p.push_back(pt(points[i].first, points[i].second));
            cv::polylines(image, p, closed, colour, thickness, cv::LINE_AA);
        };
        poly(17, 5, false, cv::Scalar(40, 50, 70, 255), 6);  // brows
        poly(22, 5, false, cv::Scalar(40, 50, 70, 255), 6);
        poly(27, 9, false, cv::Scalar(110, 130, 180, 255), 4);  // nose
        for (size_t eye : {36u, 42u}) {
            std::vector<cv::Point> p;
            for (size_t i = eye; i < eye + 6; ++i) p.push_back(pt(points[i].first, points[i].second));
            cv::fillConvexPoly(image, p, cv::Scalar(250, 250, 250, 255), cv::LINE_AA);
            // The pupil sits in the middle of the eye's bounding box, with a radius of at least 3
            // pixels so that it stays visible in small pictures.
            const auto c = cv::boundingRect(p);
            cv::circle(image, (c.tl() + c.br()) / 2, std::max(3, c.height / 2), cv::Scalar(60, 40, 30, 255), cv::FILLED,
                       cv::LINE_AA);
        }
        poly(48, 12, true, cv::Scalar(90, 80, 190, 255), 5);  // lips
        Frame upright;
        upright.width = w;
        upright.height = h;
        // A newly allocated cv::Mat has no gaps between rows, so this range is exactly w * h * 4
        // bytes, as Frame expects.
        upright.bgra.assign(image.datastart, image.dataend);
        return std::make_shared<Frame>(detail::turned(upright, detail::Turn::CounterClockwise));
    }

    SyntheticFaceOptions options_;
    std::size_t index_ = 0;
};

}  // namespace

std::unique_ptr<FrameSource> makeSyntheticFaceSource(SyntheticFaceOptions options) {
    return std::make_unique<FaceSource>(std::move(options));
}

std::vector<std::pair<double, double>> syntheticFaceLandmarks(int width, int height, const FacePose& pose) {
    const Geometry g = geometry(width, height, pose);
    const double pi = std::numbers::pi;
    std::vector<std::pair<double, double>> p;
    p.reserve(68);
    // Jaw: the lower half of the head, shifted a little with the turn.
    arc(p, g.cx + g.dx * 0.3, g.cy + g.dy * 0.2, g.rx * 0.95, g.ry * 0.92, pi * 0.05, pi * 0.95, 17);
    // The inner features move by the full shift while the jaw moves by only 0.3 and 0.2 of it,
    // which makes the face seem to turn instead of slide.
    const double fx = g.cx + g.dx;
    const double fy = g.cy + g.dy;
    const double eyeX = g.rx * 0.4;
    const double eyeY = -g.ry * 0.18;
    // Brows.
    arc(p, fx - eyeX, fy + eyeY - g.ry * 0.1, g.rx * 0.22, g.ry * 0.08, pi * 1.15, pi * 1.85, 5);
    arc(p, fx + eyeX, fy + eyeY - g.ry * 0.1, g.rx * 0.22, g.ry * 0.08, pi * 1.15, pi * 1.85, 5);
    // Nose: bridge (4) and base (5).
    for (int i = 0; i < 4; ++i) p.emplace_back(fx, fy + eyeY + g.ry * 0.08 * (i + 1));
    arc(p, fx, fy + g.ry * 0.16, g.rx * 0.16, g.ry * 0.05, pi * 0.9, pi * 0.1, 5);
    // Eyes, six points each.
    for (const double side : {-1.0, 1.0})
        arc(p, fx + side * eyeX, fy + eyeY, g.rx * 0.16, g.ry * 0.06, pi, 3 * pi - pi / 3, 6);
    // Mouth: outer (12) and inner (8) lip lines.
    arc(p, fx, fy + g.ry * 0.45, g.rx * 0.34, g.ry * 0.1, pi, 3 * pi - pi / 6, 12);
    // Closed outlines stop one step before the full turn so the first point isn't repeated: here
    // 7/4 pi over 7 steps puts the 8 points pi/4 apart.
    arc(p, fx, fy + g.ry * 0.45, g.rx * 0.24, g.ry * 0.04, pi, 3 * pi - pi / 4, 8);
    return p;
}

}  // namespace av
