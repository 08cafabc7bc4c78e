// The quadrangle finder on the real-photo set beside the contour method: every labelled photo of
// both parts, and hand-held frames of the scenes without a document. Floors sit at the measured
// counts, so that the finder cannot fall back unnoticed; bench/refinder prints the table per photo.
#include "engine/refinder/Solver.h"
#include "platform/minimg/MinImg.h"
#include "tools/photo-labels/RealPhotos.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using nq::refinder::Configuration;
using nq::refinder::Line;
using nq::refinder::ResultVariant;
using nq::refinder::Solver;

Solver Load(const std::string& name) {
    std::ifstream in(std::string(QV_SOURCE_DIR) + "/resources/refinder/" + name);
    std::stringstream text;
    text << in.rdbuf();
    Configuration cfg;
    EXPECT_EQ(cfg.ReadFromString(text.str()), 0) << name;
    Solver solver;
    solver.Configure(cfg);
    return solver;
}

std::optional<realphotos::Outline> Find(const Solver& solver, realphotos::RgbImage& image) {
    MinImg img;
    WrapSolidBufferWithMinImage(&img, image.pixels.data(), image.width, image.height, 3, TYP_UINT8);
    std::vector<ResultVariant> results;
    std::vector<std::vector<Line>> lines;
    EXPECT_EQ(solver.Solve(results, lines, img), 0);
    if (results.empty()) return std::nullopt;
    realphotos::Outline o;
    for (int k = 0; k < 4; ++k) o[k] = {results[0].quad[k].x, results[0].quad[k].y};
    return o;
}

TEST(OutlineError, AnyCornerOrderOfTheSameOutlineIsExact) {
    const realphotos::Outline truth = {{{10, 10}, {110, 20}, {100, 80}, {5, 70}}};
    struct Case {
        const char* name;
        realphotos::Outline found;
        double error;
    };
    const double diagonal = std::hypot(110 - 5, 70 - 20);  // the longer of the two
    const Case cases[] = {
        {"same", truth, 0},
        {"shifted start", {{truth[2], truth[3], truth[0], truth[1]}}, 0},
        {"other direction", {{truth[0], truth[3], truth[2], truth[1]}}, 0},
        {"one corner 6 px off", {{truth[0], truth[1], {106, 80}, truth[3]}}, 6 / diagonal},
    };
    for (const Case& c : cases) EXPECT_NEAR(realphotos::OutlineError(c.found, truth), c.error, 1e-12) << c.name;
}

TEST(RealPhotos, FinderAndContourWithinThreePercentPerPart) {
    const realphotos::PhotoSet set = realphotos::LoadPhotoSet(realphotos::DefaultPhotoSetPath());
    const Solver solver = Load("refinder_documents.json");
    std::map<std::string, int> finder, contour, photos;
    for (const realphotos::Photo& photo : set.photos) {
        realphotos::RgbImage image;
        try {
            image = realphotos::LoadRgb(photo.path);
        } catch (const std::exception& e) {
            GTEST_SKIP() << e.what() << " (scripts/bootstrap.sh installs the packages)";
        }
        const auto found = Find(solver, image);
        const auto peer = realphotos::ContourPeer(image);
        ++photos[photo.part];
        finder[photo.part] += found && realphotos::OutlineError(*found, photo.outline) <= 0.03;
        contour[photo.part] += peer && realphotos::OutlineError(*peer, photo.outline) <= 0.03;
    }
    for (const auto& [part, n] : photos)
        std::printf("%-9s within 3 %%: finder %d, contour %d of %d\n", part.c_str(), finder[part], contour[part], n);
    EXPECT_EQ(photos["tuning"], 14);
    EXPECT_EQ(photos["held-out"], 15);
    // Measured: finder 13 and 14, contour 7 and 7.
    EXPECT_GE(finder["tuning"], 13);
    EXPECT_GE(finder["held-out"], 14);
}

TEST(RealPhotos, DocumentFreeScenesMostlyWithoutAnOutline) {
    const realphotos::PhotoSet set = realphotos::LoadPhotoSet(realphotos::DefaultPhotoSetPath());
    const Solver general = Load("refinder_general.json"), documents = Load("refinder_documents.json");
    int frames = 0, general_outlines = 0, document_outlines = 0;
    for (const realphotos::Scene& scene : set.document_free) {
        std::vector<realphotos::RgbImage> shots;
        try {
            shots = realphotos::HandHeldFrames(realphotos::LoadRgb(scene.path, scene.crop), 12);
        } catch (const std::exception& e) {
            GTEST_SKIP() << e.what() << " (scripts/bootstrap.sh installs the packages)";
        }
        for (realphotos::RgbImage& shot : shots) {
            ++frames;
            general_outlines += Find(general, shot).has_value();
            document_outlines += Find(documents, shot).has_value();
        }
    }
    std::printf("document-free frames with an outline: general %d, documents %d of %d\n", general_outlines,
                document_outlines, frames);
    EXPECT_EQ(frames, 120);
    // Measured: 8 and 0 of 120.
    EXPECT_LE(general_outlines, 6);
    EXPECT_LE(document_outlines, 6);
}

}  // namespace
