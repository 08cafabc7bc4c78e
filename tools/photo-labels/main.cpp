// photo-labels: draws the hand-made outlines of the real-photo set over their photographs, each
// corner's neighbourhood enlarged beneath, so that the labels can be checked by eye.
//   photo-labels [--labels FILE] OUT_DIR [NAME...]

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tools/photo-labels/RealPhotos.h"

namespace {

constexpr int kHalf = 30;  // corner views: 61 x 61 source pixels
constexpr int kZoom = 4;

// The neighbourhood of corner p, enlarged, with the outline's two sides from it and the corner
// marked; what lies outside the image is magenta.
cv::Mat CornerView(const cv::Mat& image, cv::Point2d p, cv::Point2d prev, cv::Point2d next) {
    const int cx = static_cast<int>(std::lround(p.x)), cy = static_cast<int>(std::lround(p.y));
    const cv::Rect want(cx - kHalf, cy - kHalf, 2 * kHalf + 1, 2 * kHalf + 1);
    cv::Mat crop(want.size(), image.type(), cv::Scalar(255, 0, 255));
    const cv::Rect inside = want & cv::Rect(0, 0, image.cols, image.rows);
    if (inside.area() > 0)
        image(inside).copyTo(crop(cv::Rect(inside.x - want.x, inside.y - want.y, inside.width, inside.height)));
    cv::Mat big;
    cv::resize(crop, big, {}, kZoom, kZoom, cv::INTER_NEAREST);
    const auto to_view = [&](cv::Point2d q) {
        return cv::Point2d((q.x - want.x + 0.5) * kZoom, (q.y - want.y + 0.5) * kZoom);
    };
    const cv::Point2d c = to_view(p);
    for (const cv::Point2d& q : {prev, next}) {
        const cv::Point2d d = q - p;
        const double n = std::hypot(d.x, d.y);
        if (n > 0) cv::line(big, c, c + d * (3.0 * kHalf * kZoom / n), cv::Scalar(0, 0, 255), 1, cv::LINE_AA);
    }
    cv::circle(big, c, 3, cv::Scalar(0, 255, 255), 1, cv::LINE_AA);
    return big;
}

cv::Mat Sheet(const cv::Mat& image, const realphotos::Outline& outline) {
    std::vector<cv::Point2d> q;
    for (const auto& c : outline) q.emplace_back(c.x, c.y);
    cv::Mat shown = image.clone();
    for (int k = 0; k < 4; ++k) cv::line(shown, q[k], q[(k + 1) % 4], cv::Scalar(0, 0, 255), 1, cv::LINE_AA);
    const int side = (2 * kHalf + 1) * kZoom;
    cv::Mat sheet(shown.rows + side, std::max(shown.cols, 4 * side), CV_8UC3, cv::Scalar(32, 32, 32));
    shown.copyTo(sheet(cv::Rect(0, 0, shown.cols, shown.rows)));
    for (int k = 0; k < 4; ++k)
        CornerView(image, q[k], q[(k + 3) % 4], q[(k + 1) % 4])
            .copyTo(sheet(cv::Rect(k * side, shown.rows, side, side)));
    return sheet;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string labels = realphotos::DefaultPhotoSetPath();
    constexpr const char* kUsage =
        "usage: photo-labels [--labels FILE] OUT_DIR [NAME...]\n"
        "Draws each labelled real photo (or those NAMEd) with its hand-labelled outline into OUT_DIR.\n"
        "  --labels FILE  the photo set's labels (default: the shipped real_photos.json)\n"
        "Exit status: 0 drawn, 1 none drawn or unreadable labels, 2 bad arguments.\n";
    for (const auto& arg : args)
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
    if (!args.empty() && args[0] == "--labels") {
        if (args.size() < 2) {
            std::fprintf(stderr, "photo-labels: --labels needs a value\n%s", kUsage);
            return 2;
        }
        labels = args[1];
        args.erase(args.begin(), args.begin() + 2);
    }
    for (const auto& arg : args)
        if (arg.size() > 1 && arg[0] == '-') {
            std::fprintf(stderr, "photo-labels: unknown option %s\n%s", arg.c_str(), kUsage);
            return 2;
        }
    if (args.empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    try {
        const realphotos::PhotoSet set = realphotos::LoadPhotoSet(labels);
        const std::filesystem::path out(args[0]);
        const std::set<std::string> only(args.begin() + 1, args.end());
        std::filesystem::create_directories(out);
        int drawn = 0;
        for (const realphotos::Photo& photo : set.photos) {
            if (!only.empty() && !only.count(photo.name)) continue;
            const cv::Mat image = cv::imread(photo.path, cv::IMREAD_COLOR);
            if (image.empty()) {
                std::fprintf(stderr, "photo-labels: %s: cannot read %s\n", photo.name.c_str(), photo.path.c_str());
                continue;
            }
            cv::imwrite((out / (photo.name + ".png")).string(), Sheet(image, photo.outline));
            ++drawn;
        }
        std::printf("photo-labels: %d photo(s) drawn into %s\n", drawn, out.string().c_str());
        return drawn > 0 ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "photo-labels: %s\n", e.what());
        return 1;
    }
}
