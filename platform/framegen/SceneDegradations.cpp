/*
 * Spoils a drawn picture as a hand, a lamp and a camera would. drawOccluder and drawGlare place
 * their marks by the card's corners; degrade then works on the whole picture, so its blur and
 * grain cover those marks too. Inside degrade the order is motion, defocus, tone, grain, JPEG:
 * grain added before the blur would be smoothed away.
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

// A thumb over one corner, reaching inside the card.
void drawOccluder(cv::Mat& img, const Quad& corners, int index, uint64_t seed) {
    Rng rng(seed);
    const cv::Point2d centre = (corners[0] + corners[1] + corners[2] + corners[3]) * 0.25;
    const cv::Point2d corner = corners[index];
    // The thumb scales with the side that starts at this corner; index must be 0 to 3, which
    // render checks.
    const double size = cv::norm(corners[index] - corners[(index + 1) % 4]) * rng.uniform(0.12, 0.18);
    const cv::Point2d out = (corner - centre) * (1.0 / cv::norm(corner - centre));
    // With a 400 pixel side and a factor of 0.15, size is 60: the centre lies 18 pixels inside the
    // corner and the long half axis of 84 reaches 102 pixels in.
    const cv::Point2d at = corner - out * (size * 0.3);
    const double angle = std::atan2(out.y, out.x) * 180 / kPi;
    // Drawn ahead of the constructor call because C++ does not fix the order in which arguments
    // are evaluated; ry in drawGlare is kept apart likewise.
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
    // Three sigmas beyond the longer radius hold the blur's tail: radii of 60 and 40 give sigma
    // 16, reach 108 and a box 217 pixels wide before clipping.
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
    // Sums over 255 saturate here. The region already has this size and type, so the result lands
    // in img itself.
    wide.convertTo(region, CV_8UC3);
}

void degrade(cv::Mat& img, const Degradation& d, uint64_t noise_seed) {
    if (d.motion_length >= 2) {
        // An odd size gives the kernel a middle pixel, with room for the line's soft ends: length
        // 7 gives 9, length 8 gives 11.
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
            // Contrast pivots on 128: v = 200 with contrast 0.8, brightness 20 and gamma 1.3
            // becomes 205.6, then 216.
            const double lin = std::clamp((v - 128.0) * d.contrast + 128.0 + d.brightness, 0.0, 255.0) / 255.0;
            lut.at<uint8_t>(v) = cv::saturate_cast<uint8_t>(std::pow(lin, 1.0 / gamma) * 255.0);
        }
        cv::LUT(img, lut, img);
    }
    if (d.noise_sigma > 0) {
        cv::RNG rng(noise_seed);
        // Signed 16 bits hold negative grain, and clamping waits until the sum is complete.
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

}  // namespace framegen::detail
