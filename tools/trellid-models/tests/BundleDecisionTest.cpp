// The shipped bundles carried through a stable frame's stages on generated cards: the finder's
// outline, the rectification at the bundle's width, the focus measure and the orientation
// decision with the bundle's detector and thresholds.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/refinder/ResultVariant.h"
#include "engine/refinder/Solver.h"
#include "engine/trellid/ConfigurationBundle.h"
#include "engine/trellid/FocusConfidence.h"
#include "engine/trellid/InternalDetectionResources.h"
#include "engine/trellid/OrientationHeatmaps.h"
#include "engine/trellid/Rectification.h"
#include "engine/utils/ComponentStorage.h"
#include "platform/minimg/MinImg.h"
#include "tools/framegen/FrameGenerator.h"

namespace nq::trellid {
namespace {

std::shared_ptr<InternalDetectionResources> BundleResources(const std::string& zip) {
    const auto storage = nq::utils::ComponentStorage::Create();
    return std::make_shared<InternalDetectionResources>(LocateBundleMainJson(zip, storage));
}

// A session's orientation evidence at the bundle's width.
struct Evidence {
    MinImg heatmaps[4];
    MinImg images[4];
    std::array<nq::quad2<double>, 4> quads{};
    std::array<double, 4> confidences{};

    explicit Evidence(int width) {
        for (auto& h : heatmaps) {
            EXPECT_EQ(NewMinImagePrototype(&h, width, width, 1, TYP_REAL32), 0);
            EXPECT_EQ(ZeroFillMinImage(&h), 0);
        }
    }
    Evidence(const Evidence&) = delete;
    Evidence& operator=(const Evidence&) = delete;
    ~Evidence() {
        for (int r = 0; r < 4; ++r) {
            FreeMinImage(&heatmaps[r]);
            FreeMinImage(&images[r]);
        }
    }
};

// Feeds the same frame as a run of stable frames; returns the document type of the first
// terminal result and the number of frames it took (0: none within `frames`).
std::pair<std::string, int> FirstTerminal(const InternalDetectionResources& resources, const framegen::Frame& frame,
                                          int frames) {
    MinImg image;
    EXPECT_EQ(WrapAlignedBufferWithMinImage(&image, const_cast<std::uint8_t*>(frame.pixels.data()), frame.width,
                                            frame.height, 3, TYP_UINT8, frame.stride()),
              0);
    std::vector<nq::refinder::ResultVariant> results;
    std::vector<std::vector<nq::refinder::Line>> lines;
    resources.refinder_solver_->Solve(results, lines, image);
    if (results.empty()) {
        ADD_FAILURE() << "no outline";
        return {"", 0};
    }
    Evidence evidence(resources.corrected_image_width_);
    for (int n = 1; n <= frames; ++n) {
        nq::quad2<double> outline = results[0].quad;
        MinImg corrected;
        if (!RectifyDocument(&corrected, &image, outline, results[0].ratio, resources.corrected_image_width_)) {
            ADD_FAILURE() << "not rectified";
            return {"", 0};
        }
        const RectifiedFrame rectified{&corrected, outline, results[0].ratio, ComputeFocusConfidence(&corrected)};
        const RecognitionResult result =
            DecideOrientation({evidence.heatmaps, evidence.images, evidence.quads, evidence.confidences}, rectified,
                              *resources.objed_detector_, {resources.heatmap_fading_, resources.heatmap_treshold_},
                              nullptr);
        FreeMinImage(&corrected);
        if (result.IsTerminal()) return {result.GetDocumentType(), n};
    }
    return {"", 0};
}

framegen::Frame Card(std::uint64_t seed, double roll_deg) {
    framegen::FrameParams params;
    params.format = framegen::PixelFormat::RGB;
    params.pose = framegen::Pose{0, 0, roll_deg, 0.6, 0.5, 0.5};
    // A camera's noise: without it the paper is so flat that the focus measure gives 0 and no
    // image is kept for a result.
    params.degradation.noise_sigma = 3;
    return framegen::generate(seed, params);
}

TEST(Bundles, MinimalBundleIsTerminalWithIdZeroOnTheFirstStableFrame) {
    const auto resources = BundleResources(QV_TRELLID_BUNDLE_MINIMAL_ZIP);
    for (const double roll : {0.0, 180.0}) {
        SCOPED_TRACE(roll);
        EXPECT_EQ(FirstTerminal(*resources, Card(2, roll), 3), (std::pair<std::string, int>{"id-0", 1}));
    }
}

TEST(Bundles, OrientationBundleTellsTheCardsQuarterTurn) {
    const auto resources = BundleResources(QV_TRELLID_BUNDLE_ORIENTATION_ZIP);
    for (std::uint64_t seed = 1; seed <= 4; ++seed) {
        SCOPED_TRACE(seed);
        // Through the finder's outlines the hit counts are 4 to 7: the threshold of 3 is reached
        // within two stable frames.
        const auto upright = FirstTerminal(*resources, Card(seed, 0), 6);
        EXPECT_EQ(upright.first, "id-0");
        EXPECT_LE(upright.second, 2);
        const auto upside_down = FirstTerminal(*resources, Card(seed, 180), 6);
        EXPECT_EQ(upside_down.first, "id-2");
        EXPECT_LE(upside_down.second, 2);
    }
}

}  // namespace
}  // namespace nq::trellid
