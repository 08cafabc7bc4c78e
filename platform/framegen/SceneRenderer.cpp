#include "platform/framegen/SceneRenderer.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

namespace framegen::detail {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kCornerRadiusMm = 3.18;

double radians(double deg) { return deg * kPi / 180.0; }

// splitmix64: tiny, fast and identical on every platform (unlike std distributions).
class Rng {
public:
    explicit Rng(uint64_t seed) : state_(seed) {}
    uint64_t next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
    double uniform(double lo, double hi) { return lo + (hi - lo) * uniform(); }
    int uniformInt(int lo, int hi) { return lo + static_cast<int>(next() % static_cast<uint64_t>(hi - lo + 1)); }
    bool chance(double p) { return uniform() < p; }
    double normal() {
        const double u1 = std::max(uniform(), 1e-300);
        const double u2 = uniform();
        return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * kPi * u2);
    }
    cv::Scalar colour(int lo, int hi) {
        return {double(uniformInt(lo, hi)), double(uniformInt(lo, hi)), double(uniformInt(lo, hi))};
    }

private:
    uint64_t state_;
};

using Quad = std::array<cv::Point2d, 4>;

struct Camera {
    double focal;
    cv::Point2d principal;
    Camera(int width, int height)
        : focal(0.9 * std::hypot(double(width), double(height))), principal((width - 1) * 0.5, (height - 1) * 0.5) {}
};

// Roll within the card plane, then tilt about an axis lying in the plane.
cv::Matx33d rotation(const Pose& pose) {
    const double r = radians(pose.roll_deg);
    const cv::Matx33d roll(std::cos(r), -std::sin(r), 0, std::sin(r), std::cos(r), 0, 0, 0, 1);
    const double t = radians(std::clamp(pose.tilt_deg, -80.0, 80.0));
    const double a = radians(pose.tilt_axis_deg);
    const cv::Vec3d u(std::cos(a), std::sin(a), 0);
    const cv::Matx33d ux(0, -u[2], u[1], u[2], 0, -u[0], -u[1], u[0], 0);
    const cv::Matx33d tilt = cv::Matx33d::eye() * std::cos(t) + ux * std::sin(t) + (u * u.t()) * (1 - std::cos(t));
    return tilt * roll;
}

Quad project(const cv::Matx33d& rot, double depth, cv::Point2d centre, const Camera& cam) {
    const cv::Vec3d shift((centre.x - cam.principal.x) * depth / cam.focal,
                          (centre.y - cam.principal.y) * depth / cam.focal, depth);
    const double hw = kCardWidthMm / 2, hh = kCardHeightMm / 2;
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

struct Fitted {
    Pose pose;
    Quad corners;
};

// Finds the depth that gives the requested coverage, then shrinks and shifts the card
// until it lies inside the frame with a margin.
Fitted fitPose(Pose pose, int width, int height) {
    const Camera cam(width, height);
    const cv::Matx33d rot = rotation(pose);
    const double margin = 0.02 * std::min(width, height);
    const double target = std::clamp(pose.coverage, 0.01, 1.0) * width;
    double depth = cam.focal * kCardWidthMm / target;
    cv::Point2d centre(pose.center_x * width, pose.center_y * height);
    Quad q = project(rot, depth, centre, cam);
    for (int iter = 0; iter < 100; ++iter) {
        cv::Rect2d b = bounds(q);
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
    pose.coverage = bounds(q).width / width;
    pose.center_x = centre.x / width;
    pose.center_y = centre.y / height;
    return {pose, q};
}

void fillRotatedRect(cv::Mat& img, cv::Point2d centre, cv::Size2d size, double angle_deg, const cv::Scalar& colour) {
    cv::Point2f pts[4];
    cv::RotatedRect(cv::Point2f(centre), cv::Size2f(size), float(angle_deg)).points(pts);
    cv::Point ipts[4];
    for (int i = 0; i < 4; ++i) ipts[i] = cv::Point(cvRound(pts[i].x * 16), cvRound(pts[i].y * 16));
    cv::fillConvexPoly(img, ipts, 4, colour, cv::LINE_AA, 4);
}

// Rows of "words": short bars with gaps, the look of printed text at a distance.
void drawTextBars(cv::Mat& img, Rng& rng, cv::Rect2d area, double bar_height, double pitch, const cv::Scalar& colour) {
    for (double y = area.y; y + bar_height <= area.y + area.height; y += pitch) {
        const double end = area.x + area.width * rng.uniform(0.45, 1.0);
        double x = area.x;
        while (x < end) {
            const double w = std::min(end - x, bar_height * rng.uniform(1.5, 6.0));
            cv::rectangle(
                img, cv::Rect(cv::Point(cvRound(x), cvRound(y)), cv::Point(cvRound(x + w), cvRound(y + bar_height))),
                colour, cv::FILLED);
            x += w + bar_height * rng.uniform(0.6, 1.2);
        }
    }
}

void drawGradient(cv::Mat& img, Rng& rng) {
    const cv::Scalar c0 = rng.colour(40, 170), c1 = rng.colour(40, 170);
    const double angle = rng.uniform(0, 2 * kPi);
    const double ca = std::cos(angle), sa = std::sin(angle);
    const double half = 0.5 * std::hypot(img.cols, img.rows);
    for (int y = 0; y < img.rows; ++y) {
        auto* row = img.ptr<cv::Vec3b>(y);
        for (int x = 0; x < img.cols; ++x) {
            const double t =
                std::clamp(0.5 + ((x - img.cols / 2.0) * ca + (y - img.rows / 2.0) * sa) / (2 * half), 0.0, 1.0);
            for (int c = 0; c < 3; ++c) row[x][c] = cv::saturate_cast<uint8_t>(c0[c] + (c1[c] - c0[c]) * t);
        }
    }
}

// A card-like rectangle with dark bars, turned with it; of `tries` random places, the one
// that hides the least of `keep_clear`.
void drawDistractor(cv::Mat& img, Rng& rng, const cv::Rect2d& keep_clear, int tries) {
    const int w = img.cols, h = img.rows;
    const double dw = rng.uniform(0.15, 0.35) * w;
    const double ratio = rng.uniform(1.45, 1.75);
    const double angle = rng.uniform(0, 180);
    const cv::Scalar colour = rng.colour(150, 205);
    cv::Point2d best;
    double best_overlap = -1;
    for (int i = 0; i < tries; ++i) {
        const double cy = rng.uniform(0.1, 0.9) * h;
        const cv::Point2d c(rng.uniform(0.1, 0.9) * w, cy);
        const cv::Rect2d box(c.x - dw / 2, c.y - dw / 2, dw, dw);
        const double overlap = (box & keep_clear).area();
        if (best_overlap < 0 || overlap < best_overlap) best_overlap = overlap, best = c;
    }
    fillRotatedRect(img, best, {dw, dw / ratio}, angle, colour);
    // Dark bars on it, turned with it.
    const cv::Scalar ink = rng.colour(20, 90);
    const double a = radians(angle);
    const cv::Point2d ux(std::cos(a), std::sin(a)), uy(-std::sin(a), std::cos(a));
    for (int k = 0; k < 4; ++k) {
        const double len = dw * rng.uniform(0.2, 0.45);
        const cv::Point2d start = best + ux * (dw * 0.02) + uy * (dw / ratio * (-0.3 + 0.15 * k));
        cv::line(img, start, start + ux * len, ink, std::max(1, cvRound(dw * 0.02)), cv::LINE_AA);
    }
}

// `colour`, lighter by up to `light` grey levels towards `angle` and darker away from it.
void fillUnevenlyLit(cv::Mat& img, const cv::Scalar& colour, double angle, double light) {
    const double ca = std::cos(angle), sa = std::sin(angle);
    const double half = 0.5 * std::hypot(img.cols, img.rows);
    for (int y = 0; y < img.rows; ++y) {
        auto* row = img.ptr<cv::Vec3b>(y);
        for (int x = 0; x < img.cols; ++x) {
            const double t = ((x - img.cols / 2.0) * ca + (y - img.rows / 2.0) * sa) / half;
            for (int c = 0; c < 3; ++c) row[x][c] = cv::saturate_cast<uint8_t>(colour[c] + light * t);
        }
    }
}

// A plain sheet 8 to 22 grey levels off the card's paper (lighter or darker), lit a little
// unevenly, with a few faint printed lines.
void drawLightPaper(cv::Mat& img, Rng& rng, int card_paper) {
    const int off = rng.uniformInt(8, 22);
    const bool lighter = card_paper + off <= 252 && rng.chance(0.5);
    const int level = std::clamp(lighter ? card_paper + off : card_paper - off, 190, 252);
    const double tint[3] = {rng.uniform(-3, 3), rng.uniform(-3, 3), rng.uniform(-3, 3)};
    const double angle = rng.uniform(0, 2 * kPi), light = rng.uniform(3, 8);
    fillUnevenlyLit(img, cv::Scalar(level + tint[0], level + tint[1], level + tint[2]), angle, light);
    const int blocks = rng.uniformInt(1, 3);
    for (int i = 0; i < blocks; ++i) {
        const double bar = rng.uniform(0.003, 0.006) * img.cols;
        const double ah = rng.uniform(0.1, 0.3) * img.rows, aw = rng.uniform(0.2, 0.4) * img.cols;
        const double ay = rng.uniform(0, 0.7) * img.rows;
        const cv::Rect2d area(rng.uniform(0, 0.7) * img.cols, ay, aw, ah);
        const int ink = level - rng.uniformInt(40, 90);
        drawTextBars(img, rng, area, bar, bar * rng.uniform(2.5, 3.5), cv::Scalar(ink, ink, ink));
    }
}

// The card's paper grey level, the first draw of the card's own stream (see drawCard).
int cardPaper(uint64_t card_seed) {
    Rng rng(card_seed);
    return rng.uniformInt(222, 245);
}

// A wooden desk top: planks across the grain, each a little lighter or darker, with dark seams; the
// grain is a warped stripe pattern. Worked out at half size and enlarged (the grain is wider than that).
void drawWood(cv::Mat& img, Rng& rng) {
    const double shade = rng.uniform(0, 1);  // walnut .. oak
    const double base[3] = {35 + 115 * shade, 60 + 130 * shade, 95 + 130 * shade};
    const double angle = rng.uniform(0, kPi);
    const double ca = std::cos(angle), sa = std::sin(angle);
    const double unit = img.cols / 1280.0;
    const double pitch = rng.uniform(5, 12) * unit, plank = rng.uniform(0.15, 0.3) * img.cols;
    const double warp_len = rng.uniform(150, 400) * unit, warp_amp = rng.uniform(4, 14) * unit;
    const double knot_len = rng.uniform(40, 90) * unit, phase = rng.uniform(0, 2 * kPi);
    double plank_shift[64];
    for (double& v : plank_shift) v = rng.uniform(-0.12, 0.12);
    const int sw = (img.cols + 1) / 2, sh = (img.rows + 1) / 2;
    cv::Mat small(sh, sw, CV_8UC3);
    for (int y = 0; y < sh; ++y) {
        auto* row = small.ptr<cv::Vec3b>(y);
        for (int x = 0; x < sw; ++x) {
            const double u = 2 * x * ca + 2 * y * sa, v = -2 * x * sa + 2 * y * ca + 4 * img.cols;
            const int board = int(v / plank);
            const double across = v + warp_amp * std::sin(u / warp_len + phase + board) +
                                  0.4 * warp_amp * std::sin(u / knot_len + 1.7 * board);
            const double grain = 0.5 + 0.5 * std::sin(2 * kPi * across / pitch);
            const double fine = std::sin(2 * kPi * across / (pitch * 0.31) + 0.8 * board);
            double f = 1 - 0.16 * grain * grain + 0.03 * fine + plank_shift[board & 63];
            if (v - board * plank < 1.5 * unit) f *= 0.55;  // the seam between two planks
            for (int c = 0; c < 3; ++c) row[x][c] = cv::saturate_cast<uint8_t>(base[c] * f);
        }
    }
    cv::resize(small, img, img.size(), 0, 0, cv::INTER_LINEAR);
}

// A desk's laminate: one colour, lit a little unevenly.
void drawLaminate(cv::Mat& img, Rng& rng) {
    const cv::Scalar colour = rng.colour(90, 200);
    const double angle = rng.uniform(0, 2 * kPi), light = rng.uniform(6, 18);
    fillUnevenlyLit(img, colour, angle, light);
}

// Of `tries` random centres (shares of the frame, from `lo` to `hi`), the one whose box of `radius`
// hides the least of `keep_clear`.
cv::Point2d placeBeside(Rng& rng, const cv::Size& frame, const cv::Rect2d& keep_clear, double radius, double lo,
                        double hi, int tries = 24) {
    cv::Point2d best;
    double best_overlap = -1;
    for (int i = 0; i < tries; ++i) {
        const double cy = rng.uniform(lo, hi) * frame.height;
        const cv::Point2d c(rng.uniform(lo, hi) * frame.width, cy);
        const double overlap = (cv::Rect2d(c.x - radius, c.y - radius, 2 * radius, 2 * radius) & keep_clear).area();
        if (best_overlap < 0 || overlap < best_overlap) best_overlap = overlap, best = c;
    }
    return best;
}

// A printed sheet (A4 proportions) turned and placed over the desk.
void drawSheet(cv::Mat& img, Rng& rng, const cv::Rect2d& keep_clear) {
    const double sw = rng.uniform(0.25, 0.5) * img.cols, sh = sw * 1.414;
    const bool landscape = rng.chance(0.4);
    const cv::Size size(cvRound(landscape ? sh : sw), cvRound(landscape ? sw : sh));
    const int level = rng.uniformInt(215, 250);
    const int red = level - rng.uniformInt(0, 4), green = level - rng.uniformInt(0, 6);
    cv::Mat sheet(size, CV_8UC3, cv::Scalar(level - rng.uniformInt(0, 10), green, red));
    const double bar = rng.uniform(0.008, 0.014) * size.width;
    const int ink = level - rng.uniformInt(90, 170);
    const int blocks = rng.uniformInt(2, 4);
    for (int i = 0; i < blocks; ++i) {
        const cv::Rect2d area(size.width * 0.1, size.height * (0.08 + 0.85 * i / blocks), size.width * 0.8,
                              size.height * 0.85 / blocks * rng.uniform(0.5, 0.9));
        drawTextBars(sheet, rng, area, bar, bar * rng.uniform(1.8, 2.6), cv::Scalar(ink, ink, ink));
    }
    if (rng.chance(0.5)) {  // a table's rules
        const int y = cvRound(size.height * rng.uniform(0.3, 0.7));
        cv::rectangle(sheet, cv::Rect(size.width / 10, y, size.width * 8 / 10, size.height / 6),
                      cv::Scalar(ink, ink, ink), std::max(1, cvRound(bar / 3)));
    }
    const cv::Point2d at = placeBeside(rng, img.size(), keep_clear, 0.45 * std::min(sw, sh), -0.05, 1.05);
    const double turned = rng.uniform(-35, 35);
    const double angle = turned + (rng.chance(0.3) ? 90 : 0);
    cv::Mat m = cv::getRotationMatrix2D(cv::Point2f(size.width / 2.0f, size.height / 2.0f), angle, 1.0);
    m.at<double>(0, 2) += at.x - size.width / 2.0;
    m.at<double>(1, 2) += at.y - size.height / 2.0;
    cv::warpAffine(sheet, img, m, img.size(), cv::INTER_LINEAR, cv::BORDER_TRANSPARENT);
}

// Pens, a phone, a mug and sticky notes around the card.
void drawDeskObjects(cv::Mat& img, Rng& rng, const cv::Rect2d& keep_clear) {
    const double w = img.cols;
    const int pens = rng.uniformInt(2, 4);
    for (int i = 0; i < pens; ++i) {
        const double len = rng.uniform(0.12, 0.25) * w, thick = rng.uniform(0.007, 0.012) * w;
        const cv::Point2d c = placeBeside(rng, img.size(), keep_clear, len / 2, 0.05, 0.95);
        const double a = rng.uniform(0, kPi);
        const cv::Point2d half(std::cos(a) * len / 2, std::sin(a) * len / 2);
        const cv::Scalar body = rng.chance(0.5) ? rng.colour(10, 60) : rng.colour(60, 200);
        cv::line(img, c - half, c + half, body, std::max(2, cvRound(thick)), cv::LINE_AA);
        const cv::Point2d shine(-std::sin(a) * thick * 0.2, std::cos(a) * thick * 0.2);
        cv::line(img, c - half * 0.9 + shine, c + half * 0.9 + shine, body + cv::Scalar(70, 70, 70),
                 std::max(1, cvRound(thick / 4)), cv::LINE_AA);
        cv::line(img, c + half * 0.75, c + half, rng.colour(150, 230), std::max(2, cvRound(thick * 1.1)), cv::LINE_AA);
    }
    const int objects = rng.uniformInt(1, 3);
    for (int i = 0; i < objects; ++i) {
        switch (rng.uniformInt(0, 2)) {
            case 0: {  // a phone, its screen dark or lit
                const double pw = rng.uniform(0.08, 0.12) * w, ph = pw * rng.uniform(1.9, 2.1);
                const cv::Point2d c = placeBeside(rng, img.size(), keep_clear, ph / 2, 0.05, 0.95);
                const double a = rng.uniform(0, 180);
                fillRotatedRect(img, c, {pw, ph}, a, rng.colour(15, 45));
                fillRotatedRect(img, c, {pw * 0.88, ph * 0.86}, a,
                                rng.chance(0.5) ? rng.colour(5, 25) : rng.colour(90, 220));
                break;
            }
            case 1: {  // a mug from above
                const double r = rng.uniform(0.04, 0.07) * w;
                const cv::Point2d c = placeBeside(rng, img.size(), keep_clear, r * 1.3, 0.05, 0.95);
                cv::circle(img, c, cvRound(r), rng.colour(40, 230), cv::FILLED, cv::LINE_AA);
                cv::circle(img, c, cvRound(r * 0.82), rng.colour(20, 70), cv::FILLED, cv::LINE_AA);
                const double a = rng.uniform(0, 2 * kPi);
                cv::ellipse(img, c + cv::Point2d(std::cos(a), std::sin(a)) * (r * 1.15), cv::Size2d(r * 0.3, r * 0.12),
                            a * 180 / kPi, 0, 360, rng.colour(40, 230), std::max(2, cvRound(r * 0.1)), cv::LINE_AA);
                break;
            }
            default: {  // sticky notes
                const double side = rng.uniform(0.05, 0.08) * w;
                const cv::Point2d c = placeBeside(rng, img.size(), keep_clear, side, 0.05, 0.95);
                const cv::Scalar note[] = {{90, 230, 245}, {190, 150, 250}, {150, 240, 170}, {240, 200, 120}};
                const cv::Scalar colour = note[rng.uniformInt(0, 3)];
                const int n = rng.uniformInt(1, 3);
                for (int k = 0; k < n; ++k)
                    fillRotatedRect(img, c + cv::Point2d(k * side * 0.15, k * side * 0.1), {side, side},
                                    rng.uniform(-20, 20), colour - cv::Scalar(k * 12, k * 12, k * 12));
                break;
            }
        }
    }
}

cv::Mat drawBackground(uint64_t seed, const FrameParams& params, const cv::Rect2d& keep_clear, int card_paper) {
    Rng rng(seed);
    const int w = params.width, h = params.height;
    cv::Mat img(h, w, CV_8UC3);
    if (params.light_paper) {
        drawLightPaper(img, rng, card_paper);
    } else if (params.wood) {
        drawWood(img, rng);
    } else if (params.desk_clutter) {
        drawLaminate(img, rng);
    } else {
        drawGradient(img, rng);
    }
    if (params.clutter && !params.light_paper) {
        const int rects = rng.uniformInt(6, 14);
        for (int i = 0; i < rects; ++i) {
            const double cy = rng.uniform(0, h);
            const cv::Point2d c(rng.uniform(0, w), cy);
            const double sh = rng.uniform(0.03, 0.25) * w;
            const cv::Size2d s(rng.uniform(0.03, 0.25) * w, sh);
            const double angle = rng.chance(0.5) ? 0.0 : rng.uniform(0, 180);
            const cv::Scalar colour = rng.colour(20, 190);
            if (rng.chance(0.7)) {
                fillRotatedRect(img, c, s, angle, colour);
            } else {
                cv::Point2f pts[4];
                cv::RotatedRect(cv::Point2f(c), cv::Size2f(s), float(angle)).points(pts);
                const int thickness = rng.uniformInt(1, 4);
                for (int k = 0; k < 4; ++k) cv::line(img, pts[k], pts[(k + 1) % 4], colour, thickness, cv::LINE_AA);
            }
        }
        const int lines = rng.uniformInt(4, 12);
        for (int i = 0; i < lines; ++i) {
            const int py = rng.uniformInt(0, h - 1);
            const cv::Point p(rng.uniformInt(0, w - 1), py);
            const int qy = rng.uniformInt(0, h - 1);
            const cv::Point q(rng.uniformInt(0, w - 1), qy);
            const int thickness = rng.uniformInt(1, 3);
            cv::line(img, p, q, rng.colour(10, 200), thickness, cv::LINE_AA);
        }
        const int blocks = rng.uniformInt(2, 4);
        for (int i = 0; i < blocks; ++i) {
            const double bar = rng.uniform(0.004, 0.012) * w;
            const double ah = rng.uniform(0.05, 0.2) * h, aw = rng.uniform(0.1, 0.3) * w;
            const double ay = rng.uniform(0, 0.8) * h;
            const cv::Rect2d area(rng.uniform(0, 0.8) * w, ay, aw, ah);
            const cv::Scalar ink = rng.colour(10, 190);
            drawTextBars(img, rng, area, bar, bar * rng.uniform(1.8, 2.6), ink);
        }
    }
    if (params.desk_clutter) {
        // From a stream of its own, so that the scenes without desk clutter stay as they were.
        Rng desk(mixSeed(seed, 11));
        const int sheets = desk.uniformInt(1, 3);
        for (int i = 0; i < sheets; ++i) drawSheet(img, desk, keep_clear);
        drawDeskObjects(img, desk, keep_clear);
    }
    if (params.distractor) drawDistractor(img, rng, keep_clear, 30);
    if (params.extra_distractors > 0) {
        Rng extra(mixSeed(seed, 8));
        for (int i = 0; i < params.extra_distractors; ++i) drawDistractor(img, extra, {}, 1);
    }
    return img;
}

// The card's anti-aliased outline with rounded corners.
void drawCardMask(int tw, int th, cv::Mat& mask) {
    const double ppm = tw / kCardWidthMm;
    mask.create(th, tw, CV_8U);
    mask.setTo(0);
    const int r = std::max(1, cvRound(kCornerRadiusMm * ppm));
    cv::rectangle(mask, cv::Rect(r, 0, tw - 2 * r, th), 255, cv::FILLED);
    cv::rectangle(mask, cv::Rect(0, r, tw, th - 2 * r), 255, cv::FILLED);
    for (const cv::Point c :
         {cv::Point(r, r), cv::Point(tw - 1 - r, r), cv::Point(tw - 1 - r, th - 1 - r), cv::Point(r, th - 1 - r)})
        cv::circle(mask, c, r, 255, cv::FILLED, cv::LINE_AA);
}

// Machine-readable lines: `chars` even glyph bars and "<" fillers per line, 1.3 mm wide and
// 2.6 mm high at a pitch of `pitch_mm`, lines `line_pitch_mm` apart from (x_mm, y_mm).
void drawMachineLines(cv::Mat& card, Rng& rng, double ppm, double x_mm, double y_mm, double line_pitch_mm, int chars,
                      double pitch_mm, const cv::Scalar& ink) {
    auto px = [ppm](double mm) { return mm * ppm; };
    const double glyph = px(1.3), pitch = px(pitch_mm);
    for (int line = 0; line < 3; ++line) {
        const double y = px(y_mm + line * line_pitch_mm);
        for (int c = 0; c < chars; ++c) {
            const double x = px(x_mm) + c * pitch;
            if (rng.chance(0.3)) {
                cv::line(card, cv::Point2d(x + glyph, y), cv::Point2d(x, y + px(1.3)), ink, 1, cv::LINE_AA);
                cv::line(card, cv::Point2d(x, y + px(1.3)), cv::Point2d(x + glyph, y + px(2.6)), ink, 1, cv::LINE_AA);
            } else {
                cv::rectangle(card, cv::Rect(cv::Point2d(x, y), cv::Point2d(x + glyph * 0.8, y + px(2.6))), ink,
                              cv::FILLED);
            }
        }
    }
}

// The card's paper (around the shade `base`), its faint security print and its header band, in a
// `tw` x `th` picture, drawn with `rng`; answers the paper's colour.
cv::Scalar drawCardPaper(Rng& rng, int base, int tw, int th, cv::Mat& card) {
    const double ppm = tw / kCardWidthMm;
    auto px = [ppm](double mm) { return mm * ppm; };
    const int red = base - rng.uniformInt(0, 8), green = base - rng.uniformInt(0, 8);
    const cv::Scalar paper(base - rng.uniformInt(0, 8), green, red);
    card.create(th, tw, CV_8UC3);
    card.setTo(paper);
    // Faint security print.
    const cv::Scalar faint = paper - cv::Scalar(14, 10, 6);
    for (int i = 0; i < 6; ++i) {
        const double y = px(rng.uniform(5, 50));
        cv::line(card, cv::Point2d(px(3), y), cv::Point2d(px(82), y + px(rng.uniform(-6, 6))), faint, 1, cv::LINE_AA);
    }
    // Header band.
    const int band_red = rng.uniformInt(25, 60), band_green = rng.uniformInt(25, 60);
    const cv::Scalar band = paper - cv::Scalar(rng.uniformInt(25, 60), band_green, band_red);
    cv::rectangle(card, cv::Rect(cv::Point2d(px(4), px(4)), cv::Point2d(px(81.6), px(9))), band, cv::FILLED);
    return paper;
}

// The card at `ppm` pixels per millimetre and its anti-aliased outline with rounded corners.
void drawCard(uint64_t seed, int tw, int th, cv::Mat& card, cv::Mat& mask) {
    Rng rng(seed);
    const double ppm = tw / kCardWidthMm;
    auto px = [ppm](double mm) { return mm * ppm; };
    const int base = rng.uniformInt(222, 245);
    drawCardPaper(rng, base, tw, th, card);
    // Photo on the left third: dark block, a head and shoulders a little lighter.
    const cv::Rect2d photo(px(4.5), px(13), px(23), px(36));
    const cv::Scalar dark = rng.colour(35, 75);
    cv::rectangle(card, cv::Rect(photo), dark, cv::FILLED);
    const int skin_red = rng.uniformInt(30, 55), skin_green = rng.uniformInt(30, 55);
    const cv::Scalar skin = dark + cv::Scalar(rng.uniformInt(30, 55), skin_green, skin_red);
    cv::ellipse(card, cv::Point2d(photo.x + photo.width / 2, photo.y + photo.height * 0.4),
                cv::Size2d(photo.width * 0.24, photo.height * 0.22), 0, 0, 360, skin, cv::FILLED, cv::LINE_AA);
    cv::ellipse(card, cv::Point2d(photo.x + photo.width / 2, photo.y + photo.height),
                cv::Size2d(photo.width * 0.42, photo.height * 0.28), 0, 180, 360, skin * 0.8, cv::FILLED, cv::LINE_AA);
    // Text on the right.
    const cv::Scalar ink = rng.colour(20, 70);
    drawTextBars(card, rng, cv::Rect2d(px(31), px(13.5), px(50), px(36)), px(1.7), px(4.4), ink);
    drawCardMask(tw, th, mask);
}

// The card's back over its front's texture (same paper, same outline): a grey ghost portrait
// where the front has its photo (so a tracker that keys on that block finds the back too), a
// barcode, a few printed lines and three machine-readable lines on the right, no coloured print.
// From its own stream of the card's seed, so the front is drawn unchanged.
void drawCardBack(uint64_t seed, cv::Mat& card) {
    Rng rng(mixSeed(seed, 21));
    const int tw = card.cols;
    const double ppm = tw / kCardWidthMm;
    auto px = [ppm](double mm) { return mm * ppm; };
    const cv::Scalar paper = card.at<cv::Vec3b>(0, 0);  // the corner is plain paper
    card.setTo(paper);
    // Fine guilloche waves across the back.
    const cv::Scalar faint = paper - cv::Scalar(10, 14, 8);
    for (int i = 0; i < 5; ++i) {
        std::vector<cv::Point> wave;
        const double y0 = px(6 + i * 10), amplitude = px(rng.uniform(1, 2.5)), period = px(rng.uniform(14, 24));
        for (double x = px(2); x <= px(83.6); x += px(0.8))
            wave.emplace_back(cvRound(x), cvRound(y0 + amplitude * std::sin(2 * kPi * x / period)));
        cv::polylines(card, wave, false, faint, 1, cv::LINE_AA);
    }
    // The ghost portrait: a laser-engraved grey copy of the photo, in the photo's place.
    const cv::Rect2d ghost(px(4.5), px(13), px(23), px(36));
    const int grey = rng.uniformInt(55, 80);
    cv::rectangle(card, cv::Rect(ghost), cv::Scalar(grey, grey, grey), cv::FILLED);
    const cv::Scalar head(grey + 40, grey + 40, grey + 40);
    cv::ellipse(card, cv::Point2d(ghost.x + ghost.width / 2, ghost.y + ghost.height * 0.4),
                cv::Size2d(ghost.width * 0.24, ghost.height * 0.22), 0, 0, 360, head, cv::FILLED, cv::LINE_AA);
    cv::ellipse(card, cv::Point2d(ghost.x + ghost.width / 2, ghost.y + ghost.height),
                cv::Size2d(ghost.width * 0.42, ghost.height * 0.28), 0, 180, 360, head * 0.9, cv::FILLED, cv::LINE_AA);
    // A barcode along the top right, the issuing details under it.
    const cv::Scalar ink = rng.colour(15, 50);
    for (double x = px(32); x < px(81.5);) {
        const double w = px(rng.uniform(0.25, 0.9));
        cv::rectangle(card, cv::Rect(cv::Point2d(x, px(4.5)), cv::Point2d(x + w, px(13))), ink, cv::FILLED);
        x += w + px(rng.uniform(0.25, 0.8));
    }
    drawTextBars(card, rng, cv::Rect2d(px(32), px(16), px(49), px(12)), px(1.4), px(3.6), ink);
    // The machine-readable lines: even, dense glyph bars and "<" fillers on a lighter band.
    cv::rectangle(card, cv::Rect(cv::Point2d(px(31), px(31)), cv::Point2d(px(83), px(51))), paper + cv::Scalar(8, 8, 8),
                  cv::FILLED);
    drawMachineLines(card, rng, ppm, 32.5, 33, 6, 28, 1.75, ink);
}

// Photographs of people that Debian packages ship, with a face box in the source's pixels (the
// boxes are ours, checked by eye). A portrait is cut around the face at the photo's aspect.
struct PortraitSource {
    const char* path;
    int x, y, size;
};
#define QV_FACES "/usr/share/doc/libdlib19.1/examples/faces/"
constexpr PortraitSource kPortraits[] = {
    {"/usr/lib/python3/dist-packages/skimage/data/astronaut.png", 176, 66, 95},
    {QV_FACES "bald_guys.jpg", 848, 369, 207},
    {QV_FACES "bald_guys.jpg", 545, 412, 194},
    {QV_FACES "bald_guys.jpg", 324, 441, 148},
    {QV_FACES "bald_guys.jpg", 313, 217, 131},
    {QV_FACES "bald_guys.jpg", 1102, 1051, 167},
    {QV_FACES "bald_guys.jpg", 867, 92, 178},
    {QV_FACES "bald_guys.jpg", 500, 64, 240},
    {QV_FACES "bald_guys.jpg", 1428, 59, 335},
    {QV_FACES "bald_guys.jpg", 372, 779, 261},
    {QV_FACES "bald_guys.jpg", 1033, 716, 223},
    {QV_FACES "bald_guys.jpg", 761, 790, 201},
    {QV_FACES "2008_001009.jpg", 143, 74, 82},
    {QV_FACES "2008_001009.jpg", 124, 205, 89},
    {QV_FACES "2008_001322.jpg", 97, 148, 91},
    {QV_FACES "2008_001322.jpg", 224, 205, 76},
    {QV_FACES "2008_002506.jpg", 221, 91, 94},
    {QV_FACES "2008_002506.jpg", 319, 63, 134},
    {QV_FACES "2008_002506.jpg", 112, 49, 114},
    {QV_FACES "2009_004587.jpg", 144, 31, 95},
    {QV_FACES "2009_004587.jpg", 264, 272, 72},
};
#undef QV_FACES

// Each source scaled so the face is kPortraitFace pixels, cut kPortraitFace * 3 wide and * 4 high
// around it (the face's centre kPortraitFace * 1.6 from the top), the outside replicated.
constexpr int kPortraitFace = 96;

const std::vector<cv::Mat>& portraitImages() {
    static const std::vector<cv::Mat> images = [] {
        std::vector<cv::Mat> out;
        for (const PortraitSource& p : kPortraits) {
            const cv::Mat source = cv::imread(p.path, cv::IMREAD_COLOR);
            if (source.empty())
                throw std::runtime_error(std::string("framegen: cannot read the portrait photo ") + p.path +
                                         " (scripts/bootstrap.sh installs it)");
            const double s = double(kPortraitFace) / p.size;
            const double cx = (p.x + p.size / 2.0) * s, cy = (p.y + p.size / 2.0) * s;
            // Source pixel centres at integers: the destination pixel (u, v) reads ((u - tx) / s, (v - ty) / s).
            const double tx = 1.5 * kPortraitFace - cx, ty = 1.6 * kPortraitFace - cy;
            cv::Mat scaled;
            cv::resize(source, scaled, cv::Size(), s, s, cv::INTER_AREA);
            const cv::Matx23d shift(1, 0, tx, 0, 1, ty);
            cv::Mat cut;
            cv::warpAffine(scaled, cut, shift, cv::Size(3 * kPortraitFace, 4 * kPortraitFace), cv::INTER_LINEAR,
                           cv::BORDER_REPLICATE);
            out.push_back(cut);
        }
        return out;
    }();
    return images;
}

// The portrait cut at the photo's aspect, the face 38 % of the photo's height, its centre at
// 42 % from the top, resized into `photo` of the card.
void pastePortrait(cv::Mat& card, const cv::Rect& photo, int index) {
    const cv::Mat& cut = portraitImages().at(size_t(index));
    const double h = kPortraitFace / 0.38, w = h * photo.width / photo.height;
    const cv::Rect region(cvRound(1.5 * kPortraitFace - w / 2), cvRound(1.6 * kPortraitFace - 0.42 * h), cvRound(w),
                          cvRound(h));
    cv::Mat resized;
    cv::resize(cut(region & cv::Rect(0, 0, cut.cols, cut.rows)), resized, photo.size(), 0, 0, cv::INTER_AREA);
    resized.copyTo(card(photo));
}

// A front with a real portrait (see CardStyle::Portrait). The paper is the first draw of the card's
// stream, as for the drawn front; the rest comes from a stream of its own.
void drawPortraitCard(uint64_t seed, const FrameParams& params, int tw, int th, cv::Mat& card, cv::Mat& mask) {
    Rng first(seed);
    const int base = first.uniformInt(222, 245);
    Rng rng(mixSeed(seed, 31));
    const double ppm = tw / kCardWidthMm;
    auto px = [ppm](double mm) { return mm * ppm; };
    const cv::Scalar paper = drawCardPaper(rng, base, tw, th, card);
    const bool right = rng.chance(0.5);
    const bool machine_lines = rng.chance(0.5);
    int index = rng.uniformInt(0, portraitCount() - 1);
    if (params.portrait) {
        if (*params.portrait < 0 || *params.portrait >= portraitCount())
            throw std::invalid_argument("framegen: no portrait " + std::to_string(*params.portrait));
        index = *params.portrait;
    }
    // Without machine-readable lines the photo is 23 x 36 mm, as the drawn front's; with them
    // 20 x 25 mm above the lines.
    const double pw = machine_lines ? 20 : 23, ph = machine_lines ? 25 : 36, py = machine_lines ? 11.5 : 13;
    const double pxl = right ? kCardWidthMm - 4.5 - pw : 4.5;
    const cv::Rect photo(cv::Point(cvRound(px(pxl)), cvRound(px(py))),
                         cv::Point(cvRound(px(pxl + pw)), cvRound(px(py + ph))));
    pastePortrait(card, photo, index);
    const cv::Scalar ink = rng.colour(20, 70);
    const double text_x = right ? 4.5 : pxl + pw + 3.5, text_w = kCardWidthMm - 4.5 - pw - 3.5 - 4.5;
    drawTextBars(card, rng, cv::Rect2d(px(text_x), px(py + 0.5), px(text_w), px(ph)), px(1.7), px(4.4), ink);
    if (machine_lines) {
        cv::rectangle(card, cv::Rect(cv::Point2d(px(4), px(38)), cv::Point2d(px(81.6), px(51.5))),
                      paper + cv::Scalar(8, 8, 8), cv::FILLED);
        drawMachineLines(card, rng, ppm, 5, 39.5, 4.2, 30, 2.55, ink);
    }
    drawCardMask(tw, th, mask);
}

void composeCard(cv::Mat& img, const Quad& corners, uint64_t seed, const FrameParams& params) {
    const bool back = params.card_back;
    double longest = 0;
    for (int i = 0; i < 4; ++i) longest = std::max(longest, cv::norm(corners[i] - corners[(i + 1) % 4]));
    const int tw = std::clamp(cvRound(longest * 1.25), 64, 4096);
    const int th = cvRound(tw * kCardHeightMm / kCardWidthMm);
    cv::Mat card, mask;
    if (params.card_style == CardStyle::Portrait)
        drawPortraitCard(seed, params, tw, th, card, mask);
    else
        drawCard(seed, tw, th, card, mask);
    if (back) drawCardBack(seed, card);
    // Texture pixel centres sit at integers, so the card's outer edge is half a pixel out.
    const cv::Point2f src[4] = {{-0.5f, -0.5f}, {tw - 0.5f, -0.5f}, {tw - 0.5f, th - 0.5f}, {-0.5f, th - 0.5f}};
    cv::Point2f dst[4];
    for (int i = 0; i < 4; ++i) dst[i] = cv::Point2f(corners[i]);
    const cv::Mat homography = cv::getPerspectiveTransform(src, dst);
    cv::Mat warped, warped_mask, alpha;
    cv::warpPerspective(card, warped, homography, img.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT);
    cv::warpPerspective(mask, warped_mask, homography, img.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT);
    warped_mask.convertTo(alpha, CV_32F, 1.0 / 255);
    cv::Mat rest = 1.0 - alpha;
    cv::Mat out;
    cv::blendLinear(warped, img, alpha, rest, out);
    img = out;
}

// A thumb over one corner, reaching inside the card.
void drawOccluder(cv::Mat& img, const Quad& corners, int index, uint64_t seed) {
    Rng rng(seed);
    const cv::Point2d centre = (corners[0] + corners[1] + corners[2] + corners[3]) * 0.25;
    const cv::Point2d corner = corners[index];
    const double size = cv::norm(corners[index] - corners[(index + 1) % 4]) * rng.uniform(0.12, 0.18);
    const cv::Point2d out = (corner - centre) * (1.0 / cv::norm(corner - centre));
    const cv::Point2d at = corner - out * (size * 0.3);
    const double angle = std::atan2(out.y, out.x) * 180 / kPi;
    const int red = rng.uniformInt(170, 225), green = rng.uniformInt(130, 180);
    const cv::Scalar skin(rng.uniformInt(110, 160), green, red);
    cv::ellipse(img, at, cv::Size2d(size * 1.4, size), angle, 0, 360, skin, cv::FILLED, cv::LINE_AA);
}

// A reflection: a soft bright ellipse somewhere over the card's middle half.
void drawGlare(cv::Mat& img, const Quad& corners, double strength, double size, uint64_t seed) {
    Rng rng(seed);
    const cv::Point2d centre = (corners[0] + corners[1] + corners[2] + corners[3]) * 0.25;
    const double share = rng.uniform(0.2, 0.7);
    const cv::Point2d at = centre + (corners[rng.uniformInt(0, 3)] - centre) * share;
    const double side = cv::norm(corners[0] - corners[1]);
    const double ry = side * rng.uniform(0.08, 0.2) * size;
    const cv::Size2d radii(side * rng.uniform(0.12, 0.3) * size, ry);
    const double sigma = std::max(2.0, radii.height * 0.4);
    const int reach = int(std::ceil(std::max(radii.width, radii.height) + 3 * sigma));
    const cv::Rect box = cv::Rect(cvRound(at.x) - reach, cvRound(at.y) - reach, 2 * reach + 1, 2 * reach + 1) &
                         cv::Rect(0, 0, img.cols, img.rows);
    if (box.empty()) return;
    cv::Mat spot = cv::Mat::zeros(box.size(), CV_32F);
    cv::ellipse(spot, at - cv::Point2d(box.tl()), radii, rng.uniform(0, 180), 0, 360, strength, cv::FILLED,
                cv::LINE_AA);
    cv::GaussianBlur(spot, spot, cv::Size(), sigma, sigma);
    cv::Mat region = img(box), wide;
    region.convertTo(wide, CV_32FC3);
    cv::Mat spot3;
    cv::merge(std::vector<cv::Mat>{spot, spot, spot}, spot3);
    wide += spot3;
    wide.convertTo(region, CV_8UC3);
}

void degrade(cv::Mat& img, const Degradation& d, uint64_t noise_seed) {
    if (d.motion_length >= 2) {
        const int k = (int(std::ceil(d.motion_length)) | 1) + 2;
        cv::Mat kernel = cv::Mat::zeros(k, k, CV_32F);
        const double a = radians(d.motion_angle_deg);
        const cv::Point2d half(std::cos(a) * d.motion_length / 2, std::sin(a) * d.motion_length / 2);
        const cv::Point2d mid(k / 2, k / 2);
        cv::line(kernel, mid - half, mid + half, 1.0, 1, cv::LINE_AA);
        kernel /= cv::sum(kernel)[0];
        cv::filter2D(img, img, -1, kernel, cv::Point(-1, -1), 0, cv::BORDER_REFLECT);
    }
    if (d.gaussian_sigma > 0)
        cv::GaussianBlur(img, img, cv::Size(), d.gaussian_sigma, d.gaussian_sigma, cv::BORDER_REFLECT);
    if (d.brightness != 0 || d.contrast != 1 || d.gamma != 1) {
        cv::Mat lut(1, 256, CV_8U);
        const double gamma = d.gamma > 0 ? d.gamma : 1;
        for (int v = 0; v < 256; ++v) {
            const double lin = std::clamp((v - 128.0) * d.contrast + 128.0 + d.brightness, 0.0, 255.0) / 255.0;
            lut.at<uint8_t>(v) = cv::saturate_cast<uint8_t>(std::pow(lin, 1.0 / gamma) * 255.0);
        }
        cv::LUT(img, lut, img);
    }
    if (d.noise_sigma > 0) {
        cv::RNG rng(noise_seed);
        cv::Mat noise(img.size(), CV_16SC3);
        rng.fill(noise, cv::RNG::NORMAL, 0, d.noise_sigma);
        cv::Mat wide;
        img.convertTo(wide, CV_16SC3);
        wide += noise;
        wide.convertTo(img, CV_8UC3);
    }
    if (d.jpeg_quality > 0) {
        std::vector<uint8_t> bytes;
        cv::imencode(".jpg", img, bytes, {cv::IMWRITE_JPEG_QUALITY, std::clamp(d.jpeg_quality, 1, 100)});
        img = cv::imdecode(bytes, cv::IMREAD_COLOR);
    }
}

}  // namespace

uint64_t mixSeed(uint64_t seed, uint64_t stream) {
    Rng rng(seed ^ (stream * 0xD1B54A32D192ED03ull));
    rng.next();
    return rng.next();
}

double uniformFromSeed(uint64_t seed, double lo, double hi) {
    Rng rng(seed);
    return rng.uniform(lo, hi);
}

Pose randomPose(uint64_t seed, const FrameParams& params) {
    Rng rng(mixSeed(seed, 1));
    Pose pose;
    pose.tilt_deg = rng.uniform(params.tilt_min_deg, params.tilt_max_deg);
    pose.tilt_axis_deg = rng.uniform(0, 360);
    pose.roll_deg = rng.uniform(params.roll_min_deg, params.roll_max_deg);
    pose.coverage = rng.uniform(params.coverage_min, params.coverage_max);
    pose.center_x = rng.uniform(0.3, 0.7);
    pose.center_y = rng.uniform(0.3, 0.7);
    return pose;
}

Pose jitterPose(const Pose& pose, uint64_t seed, double jitter_px, double jitter_deg, int width, int height) {
    Rng rng(seed);
    Pose out = pose;
    out.center_x += rng.normal() * jitter_px / width;
    out.center_y += rng.normal() * jitter_px / height;
    out.roll_deg += rng.normal() * jitter_deg;
    out.tilt_deg = std::max(0.0, out.tilt_deg + rng.normal() * jitter_deg / 2);
    return out;
}

Degradation randomDegradation(uint64_t seed) {
    Rng rng(mixSeed(seed, 7));
    Degradation d;
    if (rng.chance(0.4)) d.gaussian_sigma = rng.uniform(0.5, 2.5);
    if (rng.chance(0.3)) {
        d.motion_length = rng.uniform(2, 9);
        d.motion_angle_deg = rng.uniform(0, 180);
    }
    d.noise_sigma = rng.uniform(0, 8);
    d.brightness = rng.uniform(-30, 30);
    d.contrast = rng.uniform(0.75, 1.25);
    d.gamma = rng.uniform(0.75, 1.35);
    if (rng.chance(0.5)) d.jpeg_quality = rng.uniformInt(35, 95);
    if (rng.chance(0.15)) d.occluded_corner = rng.uniformInt(0, 3);
    return d;
}

void applyHardClass(HardClass c, uint64_t seed, FrameParams& params) {
    Rng rng(mixSeed(seed, 9));
    switch (c) {
        case HardClass::LowContrast:
            params.light_paper = true;
            params.clutter = false;
            params.distractor = false;
            break;
        case HardClass::SmallCard: {
            // Under a quarter of a 16:9 frame's area: at most 0.47 of its width.
            if (params.pose)
                params.pose->coverage = rng.uniform(0.42, 0.47);
            else
                params.coverage_min = 0.25, params.coverage_max = 0.45;
            break;
        }
        case HardClass::Tilted1080p:
            params.width = 1920;
            params.height = 1080;
            if (params.pose)
                params.pose->tilt_deg = rng.uniform(30, 40);
            else
                params.tilt_min_deg = 30, params.tilt_max_deg = 40;
            break;
        case HardClass::Glare:
            params.degradation.glare = rng.uniform(60, 140);
            break;
        case HardClass::MotionBlur:
            params.degradation.motion_length = rng.uniform(6, 14);
            params.degradation.motion_angle_deg = rng.uniform(0, 180);
            break;
        case HardClass::Busy:
            params.clutter = true;
            params.distractor = true;
            params.extra_distractors = rng.uniformInt(3, 5);
            break;
        case HardClass::DeskSmallCard:
        case HardClass::DeskRefocus: {
            const bool small = c == HardClass::DeskSmallCard;
            params.desk_clutter = true;
            params.wood = rng.chance(0.5);
            params.clutter = false;
            params.distractor = false;
            const double lo = small ? 0.25 : 1.0 / 3, hi = small ? 1.0 / 3 : 0.5;
            if (params.pose) {
                params.pose->coverage = rng.uniform(lo, hi);
                params.pose->tilt_deg = std::min(params.pose->tilt_deg, 30.0);
            } else {
                params.coverage_min = lo, params.coverage_max = hi;
                params.tilt_max_deg = std::min(params.tilt_max_deg, 30.0);
                params.tilt_min_deg = std::min(params.tilt_min_deg, params.tilt_max_deg);
                if (params.roll_max_deg - params.roll_min_deg > 40) params.roll_min_deg = -20, params.roll_max_deg = 20;
            }
            if (small) {
                params.degradation.noise_sigma = rng.uniform(2, 4);
            } else {
                params.degradation.noise_sigma = rng.uniform(4, 8);
                params.degradation.motion_length = rng.uniform(2, 5);
                params.degradation.motion_angle_deg = rng.uniform(0, 180);
                params.degradation.gaussian_sigma = rng.uniform(0, 3);  // a moment of the focus hunt
            }
            break;
        }
        case HardClass::SteepWoodGlare:
            params.wood = true;
            params.clutter = false;
            params.distractor = false;
            if (params.pose)
                params.pose->tilt_deg = rng.uniform(30, 35);
            else
                params.tilt_min_deg = 30, params.tilt_max_deg = 35;
            params.degradation.glare = rng.uniform(120, 200);
            params.degradation.glare_size = rng.uniform(1.5, 2.5);
            params.degradation.noise_sigma = rng.uniform(5, 9);
            break;
    }
}

Frame render(uint64_t scene_seed, const FrameParams& params, const std::optional<Pose>& card, const Pose& layout,
             const Degradation& degradation, uint64_t noise_seed) {
    if (params.width < 16 || params.height < 16)
        throw std::invalid_argument("framegen: frame size must be at least 16 x 16");
    const Fitted clear = fitPose(layout, params.width, params.height);
    cv::Mat img =
        drawBackground(mixSeed(scene_seed, 2), params, bounds(clear.corners), cardPaper(mixSeed(scene_seed, 3)));
    Frame frame;
    if (card) {
        const Fitted fitted = fitPose(*card, params.width, params.height);
        composeCard(img, fitted.corners, mixSeed(scene_seed, 3), params);
        if (degradation.occluded_corner >= 0 && degradation.occluded_corner < 4)
            drawOccluder(img, fitted.corners, degradation.occluded_corner, mixSeed(scene_seed, 5));
        if (degradation.glare > 0)
            drawGlare(img, fitted.corners, degradation.glare, degradation.glare_size, mixSeed(scene_seed, 10));
        frame.has_document = true;
        frame.pose = fitted.pose;
        for (int i = 0; i < 4; ++i) frame.corners[i] = {fitted.corners[i].x, fitted.corners[i].y};
    }
    degrade(img, degradation, noise_seed);
    cv::Mat out;
    if (params.format == PixelFormat::BGRA)
        cv::cvtColor(img, out, cv::COLOR_BGR2BGRA);
    else
        cv::cvtColor(img, out, cv::COLOR_BGR2RGB);
    frame.width = out.cols;
    frame.height = out.rows;
    frame.channels = out.channels();
    frame.format = params.format;
    frame.pixels.assign(out.data, out.data + out.total() * out.elemSize());
    return frame;
}

}  // namespace framegen::detail

namespace framegen {

int portraitCount() { return int(std::size(detail::kPortraits)); }

}  // namespace framegen
