/*
 * Works out where the four corners of a flat card land in the picture of a pinhole camera. A pose
 * becomes a rotation, and the card's corners, in millimetres about its middle, are turned, moved
 * out to a depth and divided by it to give pixels. The fitting loop repeats this, correcting depth
 * and centre from the upright box around the result.
 */
#include "platform/framegen/SceneParts.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

namespace framegen::detail {

// Roll within the card plane, then tilt about an axis lying in the plane.
cv::Matx33d rotation(const Pose& pose) {
    const double r = radians(pose.roll_deg);
    const cv::Matx33d roll(std::cos(r), -std::sin(r), 0, std::sin(r), std::cos(r), 0, 0, 0, 1);
    // At 90 degrees the card would be seen edge-on and its outline could collapse to a line, so
    // the tilt stops short of that.
    const double t = radians(std::clamp(pose.tilt_deg, -80.0, 80.0));
    const double a = radians(pose.tilt_axis_deg);
    const cv::Vec3d u(std::cos(a), std::sin(a), 0);
    const cv::Matx33d ux(0, -u[2], u[1], u[2], 0, -u[0], -u[1], u[0], 0);
    // Rodrigues' formula; ux is the cross-product matrix of the unit axis u.
    const cv::Matx33d tilt = cv::Matx33d::eye() * std::cos(t) + ux * std::sin(t) + (u * u.t()) * (1 - std::cos(t));
    return tilt * roll;
}

Quad project(const cv::Matx33d& rot, double depth, cv::Point2d centre, const Camera& cam) {
    // Undoes the projection at this depth, so the card's middle lands exactly on `centre`.
    const cv::Vec3d shift((centre.x - cam.principal.x) * depth / cam.focal,
                          (centre.y - cam.principal.y) * depth / cam.focal, depth);
    const double hw = kCardWidthMm / 2, hh = kCardHeightMm / 2;
    // composeCard pairs its texture corners with these by index, so the order must stay.
    const cv::Vec3d local[4] = {{-hw, -hh, 0}, {hw, -hh, 0}, {hw, hh, 0}, {-hw, hh, 0}};
    Quad out;
    for (int i = 0; i < 4; ++i) {
        const cv::Vec3d p = rot * local[i] + shift;
        out[i] = {cam.focal * p[0] / p[2] + cam.principal.x, cam.focal * p[1] / p[2] + cam.principal.y};
    }
    return out;
}

cv::Rect2d bounds(const Quad& q) {
    double x0 = q[0].x, x1 = q[0].x, y0 = q[0].y, y1 = q[0].y;
    for (const auto& p : q) {
        x0 = std::min(x0, p.x), x1 = std::max(x1, p.x), y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
    }
    return {x0, y0, x1 - x0, y1 - y0};
}

// Finds the depth that gives the requested coverage, then shrinks and shifts the card
// until it lies inside the frame with a margin.
Fitted fitPose(Pose pose, int width, int height) {
    const Camera cam(width, height);
    const cv::Matx33d rot = rotation(pose);
    const double margin = 0.02 * std::min(width, height);
    const double target = std::clamp(pose.coverage, 0.01, 1.0) * width;
    // Exact for an unrotated card; the loop corrects for roll and tilt.
    double depth = cam.focal * kCardWidthMm / target;
    cv::Point2d centre(pose.center_x * width, pose.center_y * height);
    Quad q = project(rot, depth, centre, cam);
    for (int iter = 0; iter < 100; ++iter) {
        cv::Rect2d b = bounds(q);
        // The largest ratio wins, so the margins override the coverage: in a 1000 x 1000 frame at
        // coverage 1, a 1000 wide outline gives 1000 / 960, and the card moves back.
        const double s = std::max({b.width / target, b.width / (width - 2 * margin), b.height / (height - 2 * margin)});
        depth *= s;
        q = project(rot, depth, centre, cam);
        b = bounds(q);
        cv::Point2d d(0, 0);
        if (b.x < margin)
            d.x = margin - b.x;
        else if (b.x + b.width > width - margin)
            d.x = width - margin - (b.x + b.width);
        if (b.y < margin)
            d.y = margin - b.y;
        else if (b.y + b.height > height - margin)
            d.y = height - margin - (b.y + b.height);
        centre += d;
        q = project(rot, depth, centre, cam);
        if (std::abs(s - 1) < 1e-9 && d.x == 0 && d.y == 0) break;
    }
    // Reports the coverage and centre reached, which may differ from those requested.
    pose.coverage = bounds(q).width / width;
    pose.center_x = centre.x / width;
    pose.center_y = centre.y / height;
    return {pose, q};
}

}  // namespace framegen::detail
