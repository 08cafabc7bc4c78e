#include "tools/photo-labels/RealPhotos.h"

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <stdexcept>

namespace realphotos {
namespace {

Outline OutlineFromJson(const nlohmann::json& corners, const std::string& name) {
    if (!corners.is_array() || corners.size() != 4)
        throw std::runtime_error("photo " + name + ": the outline needs four corners");
    Outline o;
    for (size_t k = 0; k < 4; ++k) {
        if (!corners[k].is_array() || corners[k].size() != 2 || !corners[k][0].is_number() ||
            !corners[k][1].is_number())
            throw std::runtime_error("photo " + name + ": a corner is not [x, y]");
        o[k] = {corners[k][0].get<double>(), corners[k][1].get<double>()};
    }
    return o;
}

cv::Mat View(const RgbImage& image) {
    return cv::Mat(image.height, image.width, CV_8UC3, const_cast<uint8_t*>(image.pixels.data()));
}

RgbImage FromMat(const cv::Mat& rgb) {
    RgbImage out;
    out.width = rgb.cols;
    out.height = rgb.rows;
    out.pixels.resize(static_cast<size_t>(rgb.cols) * rgb.rows * 3);
    cv::Mat dst(rgb.rows, rgb.cols, CV_8UC3, out.pixels.data());
    rgb.copyTo(dst);
    return out;
}

}  // namespace

PhotoSet LoadPhotoSet(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot read " + path);
    nlohmann::json root;
    try {
        root = nlohmann::json::parse(in);
    } catch (const nlohmann::json::exception& e) {
        throw std::runtime_error(path + ": " + e.what());
    }
    PhotoSet set;
    try {
        for (const auto& p : root.at("photos")) {
            Photo photo;
            photo.name = p.at("name").get<std::string>();
            photo.part = p.at("part").get<std::string>();
            photo.kind = p.value("kind", std::string());
            photo.path = p.at("path").get<std::string>();
            if (photo.part != "tuning" && photo.part != "held-out")
                throw std::runtime_error("photo " + photo.name + ": part must be \"tuning\" or \"held-out\"");
            photo.outline = OutlineFromJson(p.at("outline"), photo.name);
            set.photos.push_back(std::move(photo));
        }
        for (const auto& s : root.value("document_free", nlohmann::json::array())) {
            Scene scene;
            scene.name = s.at("name").get<std::string>();
            scene.description = s.value("scene", std::string());
            scene.path = s.at("path").get<std::string>();
            if (s.contains("crop")) scene.crop = s.at("crop").get<std::array<int, 4>>();
            set.document_free.push_back(std::move(scene));
        }
    } catch (const nlohmann::json::exception& e) {
        throw std::runtime_error(path + ": " + e.what());
    }
    return set;
}

std::string DefaultPhotoSetPath() { return std::string(QV_SOURCE_DIR) + "/tools/photo-labels/real_photos.json"; }

RgbImage LoadRgb(const std::string& path, const std::optional<std::array<int, 4>>& crop) {
    const cv::Mat bgr = cv::imread(path, cv::IMREAD_COLOR);
    if (bgr.empty()) throw std::runtime_error("cannot read the image " + path);
    cv::Mat part = bgr;
    if (crop) {
        const cv::Rect r((*crop)[0], (*crop)[1], (*crop)[2], (*crop)[3]);
        if (r.width <= 0 || r.height <= 0 || (r & cv::Rect(0, 0, bgr.cols, bgr.rows)) != r)
            throw std::runtime_error("the crop leaves the image " + path);
        part = bgr(r);
    }
    cv::Mat rgb;
    cv::cvtColor(part, rgb, cv::COLOR_BGR2RGB);
    return FromMat(rgb);
}

std::vector<RgbImage> HandHeldFrames(const RgbImage& image, int count) {
    std::vector<RgbImage> frames;
    const cv::Mat src = View(image);
    const int w = static_cast<int>(std::lround(image.width * 0.92)),
              h = static_cast<int>(std::lround(image.height * 0.92));
    for (int i = 0; i < count; ++i) {
        const double a = 6.283185307179586 * i / std::max(count, 1);
        const int x = static_cast<int>(std::lround((image.width - w) * (0.5 + 0.45 * std::cos(a))));
        const int y = static_cast<int>(std::lround((image.height - h) * (0.5 + 0.45 * std::sin(2 * a))));
        frames.push_back(FromMat(src(cv::Rect(x, y, w, h))));
    }
    return frames;
}

double OutlineError(Outline found, const Outline& truth) {
    double diagonal = 0;
    for (int k = 0; k < 2; ++k)
        diagonal = std::max(diagonal, std::hypot(truth[k + 2].x - truth[k].x, truth[k + 2].y - truth[k].y));
    double best = 1e300;
    for (int direction = 0; direction < 2; ++direction) {
        for (int shift = 0; shift < 4; ++shift) {
            double worst = 0;
            for (int k = 0; k < 4; ++k) {
                const Point& p = found[(k + shift) % 4];
                worst = std::max(worst, std::hypot(p.x - truth[k].x, p.y - truth[k].y));
            }
            best = std::min(best, worst / diagonal);
        }
        std::reverse(found.begin(), found.end());
    }
    return best;
}

std::optional<Outline> ContourPeer(const RgbImage& image) {
    return ContourPeer(image.pixels.data(), image.width, image.height, 3);
}

std::optional<Outline> ContourPeer(const uint8_t* pixels, int width, int height, int channels) {
    if (!pixels || width <= 0 || height <= 0 || (channels != 3 && channels != 4)) return std::nullopt;
    const cv::Mat frame(height, width, channels == 4 ? CV_8UC4 : CV_8UC3, const_cast<uint8_t*>(pixels));
    const double s = std::min(width, height) / 320.0;
    cv::Mat small, grey, blurred, edges;
    if (s > 1)
        cv::resize(frame, small,
                   cv::Size(static_cast<int>(std::lround(width / s)), static_cast<int>(std::lround(height / s))), 0, 0,
                   cv::INTER_AREA);
    else
        small = frame;
    cv::cvtColor(small, grey, channels == 4 ? cv::COLOR_BGRA2GRAY : cv::COLOR_RGB2GRAY);
    cv::GaussianBlur(grey, blurred, cv::Size(5, 5), 0);
    cv::Canny(blurred, edges, 50, 150);
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(edges, contours, cv::RETR_LIST, cv::CHAIN_APPROX_SIMPLE);
    const double min_area = 0.05 * small.cols * small.rows;
    double best_area = 0;
    std::vector<cv::Point> best;
    for (const auto& c : contours) {
        std::vector<cv::Point> poly;
        cv::approxPolyDP(c, poly, 0.02 * cv::arcLength(c, true), true);
        if (poly.size() != 4 || !cv::isContourConvex(poly)) continue;
        const double area = std::abs(cv::contourArea(poly));
        if (area >= min_area && area > best_area) {
            best_area = area;
            best = poly;
        }
    }
    if (best.empty()) return std::nullopt;
    const double scale = double(width) / small.cols;
    Outline q;
    for (int k = 0; k < 4; ++k) q[k] = {best[k].x * scale, best[k].y * scale};
    return q;
}

}  // namespace realphotos
