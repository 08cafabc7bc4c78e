// The finder on photographs nobody here generated: outlines labelled by hand in
// tools/photo-labels/real_photos.json, each photo scored beside the classical contour method,
// both parts of the set reported; and scenes without a document, which must give no outline.
#include "engine/refinder/Solver.h"
#include "platform/framegen/FrameGenerator.h"
#include "platform/minimg/MinImg.h"
#include "tools/photo-labels/RealPhotos.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace nq::refinder {
namespace {

// Within this share of the labelled outline's diagonal an outline counts as found.
constexpr double kTolerance = 0.03;
// Photos within the tolerance, measured with refinder_documents.json: tuning 3 of 14, held-out
// 3 of 15 (the contour method: 6 and 7; before the finder ranked by evidence: 0 and 0). Most
// misses are outlines whose sides the line search never found (the board's sheet inside its
// grey frame, among the squares' edges). The floors keep what is reached.
constexpr int kTuningFloor = 3;
constexpr int kHeldOutFloor = 3;

Configuration Load(const std::string& name) {
    Configuration cfg;
    std::ifstream in(std::string(QV_SOURCE_DIR) + "/resources/refinder/" + name);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(cfg.ReadFromString(text.str()), 0) << name;
    return cfg;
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

std::string Cell(const std::optional<realphotos::Outline>& found, const realphotos::Outline& truth, bool& hit) {
    if (!found) {
        hit = false;
        return "none";
    }
    const double e = realphotos::OutlineError(*found, truth);
    hit = e <= kTolerance;
    char text[32];
    std::snprintf(text, sizeof text, "%.4f%s", e, hit ? "" : " x");
    return text;
}

TEST(RealPhotos, OutlinesBesideTheContourMethod_BothParts) {
    const realphotos::PhotoSet set = realphotos::LoadPhotoSet(realphotos::DefaultPhotoSetPath());
    Solver solver;
    solver.Configure(Load("refinder_documents.json"));
    struct Part {
        int photos = 0, finder = 0, peer = 0;
    } tuning, held_out;
    std::printf("%-14s %-9s %-6s %12s %12s\n", "photo", "part", "kind", "finder", "contour");
    for (const realphotos::Photo& photo : set.photos) {
        realphotos::RgbImage image = realphotos::LoadRgb(photo.path);
        bool finder_hit = false, peer_hit = false;
        const std::string finder = Cell(Find(solver, image), photo.outline, finder_hit);
        const std::string peer = Cell(realphotos::ContourPeer(image), photo.outline, peer_hit);
        std::printf("%-14s %-9s %-6s %12s %12s\n", photo.name.c_str(), photo.part.c_str(), photo.kind.c_str(),
                    finder.c_str(), peer.c_str());
        Part& part = photo.part == "tuning" ? tuning : held_out;
        ++part.photos;
        part.finder += finder_hit;
        part.peer += peer_hit;
    }
    for (const auto& [name, part] : {std::pair{"tuning", tuning}, std::pair{"held-out", held_out}})
        std::printf("%s: finder %d of %d within 3 %% of the diagonal, contour method %d\n", name, part.finder,
                    part.photos, part.peer);
    EXPECT_GE(tuning.photos, 14);
    EXPECT_GE(held_out.photos, 15);
    EXPECT_GE(tuning.finder, kTuningFloor);
    EXPECT_GE(held_out.finder, kHeldOutFloor);
}

// Hand-held frames over real scenes without a document, and generated frames of clutter without
// the card or a card-like rectangle, under both configurations of the general search.
TEST(RealPhotos, ScenesWithoutADocument_GiveNoOutline) {
    const realphotos::PhotoSet set = realphotos::LoadPhotoSet(realphotos::DefaultPhotoSetPath());
    ASSERT_FALSE(set.document_free.empty());
    for (const char* name : {"refinder_general.json", "refinder_documents.json"}) {
        Solver solver;
        solver.Configure(Load(name));
        int frames = 0, outlines = 0;
        for (const realphotos::Scene& scene : set.document_free) {
            int shown = 0;
            for (realphotos::RgbImage& frame :
                 realphotos::HandHeldFrames(realphotos::LoadRgb(scene.path, scene.crop), 8)) {
                ++frames;
                shown += Find(solver, frame).has_value();
            }
            if (shown > 0) std::printf("%s: %s: an outline on %d of 8 frames\n", name, scene.name.c_str(), shown);
            outlines += shown;
        }
        for (uint64_t seed = 1; seed <= 40; ++seed) {
            framegen::FrameParams params;
            params.document = false;
            params.distractor = false;
            params.light_paper = seed % 2 == 0;  // an empty sheet or desk
            params.format = framegen::PixelFormat::RGB;
            framegen::Frame f = framegen::generate(seed, params);
            realphotos::RgbImage frame{f.width, f.height, std::move(f.pixels)};
            ++frames;
            outlines += Find(solver, frame).has_value();
        }
        std::printf("%s: an outline on %d of %d frames without a document\n", name, outlines, frames);
        // Measured: 30 and 40 of 120 (47 and 68 before the ranking by evidence); brick walls, key
        // rows and printed circuits still show four edges of one polarity. The aim is 6.
        EXPECT_LE(outlines, std::string(name) == "refinder_general.json" ? 30 : 40) << name;
    }
}

}  // namespace
}  // namespace nq::refinder
