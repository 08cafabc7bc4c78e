#include "platform/facescan/PortraitPlacement.h"

#include "platform/facescan/FaceAnalyzer.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdio>

namespace facescan {

std::string portraitSourceFor(const std::filesystem::path& photo) {
    const std::string plain = "portrait:" + photo.string();
    const cv::Mat bgr = cv::imread(photo.string(), cv::IMREAD_COLOR);
    const auto model = FaceAnalyzer::sharedModel();
    if (bgr.empty() || !model) return plain;
    cv::Mat bgra;
    cv::cvtColor(bgr, bgra, cv::COLOR_BGR2BGRA);
    av::Frame frame;
    frame.width = bgra.cols;
    frame.height = bgra.rows;
    frame.bgra.assign(bgra.datastart, bgra.dataend);
    FaceAnalyzer analyzer(model);
    const auto face = analyzer.findInPhoto(frame);
    if (!face.found) return plain;
    char place[96];
    std::snprintf(place, sizeof place, "@%.1f,%.1f,%.1f", face.box.x + face.box.width / 2,
                  face.box.y + face.box.height / 2, face.box.width);
    return plain + place;
}

}  // namespace facescan
