// The shipped bundles driven as the tracker drives them: an engine from the ZIP, one session,
// the same BGRA camera frame of a generated card fed again and again.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/trellid/RecognitionEngine.h"
#include "engine/trellid/RecognitionSession.h"
#include "engine/trellid/SessionSettings.h"
#include "platform/framegen/FrameGenerator.h"

namespace nq::trellid {
namespace {

framegen::Frame Card(std::uint64_t seed, double roll_deg, framegen::CardStyle style = framegen::CardStyle::Drawn) {
    framegen::FrameParams params;
    params.card_style = style;
    params.pose = framegen::Pose{0, 0, roll_deg, 0.6, 0.5, 0.5};
    // A camera's noise: without it the paper is so flat that the focus measure gives 0 and no
    // image is kept for a result.
    params.degradation.noise_sigma = 3;
    return framegen::generate(seed, params);
}

// The document type of the first terminal result and the frame that gave it (0: none).
std::pair<std::string, int> FirstTerminal(const RecognitionEngine& engine, const framegen::Frame& frame, int frames) {
    const std::unique_ptr<SessionSettings> settings(engine.CreateSessionSettings());
    const std::unique_ptr<RecognitionSession> session(engine.SpawnSession(*settings, nullptr));
    std::vector<std::uint8_t> pixels = frame.pixels;
    for (int n = 1; n <= frames; ++n) {
        const RecognitionResult result =
            session->ProcessSnapshot(pixels.data(), pixels.size(), frame.width, frame.height, frame.stride(),
                                     frame.channels, ImageOrientation::Landscape);
        if (result.IsTerminal()) {
            EXPECT_TRUE(result.HasImageField("document"));
            return {result.GetDocumentType(), n};
        }
    }
    return {"", 0};
}

// The first frame only starts the outline statistics, so the second is the first stable one.
TEST(Bundles, MinimalBundleIsTerminalWithIdZeroOnTheFirstStableFrame) {
    const RecognitionEngine engine(QV_TRELLID_BUNDLE_MINIMAL_ZIP, true);
    for (const double roll : {0.0, 180.0}) {
        SCOPED_TRACE(roll);
        EXPECT_EQ(FirstTerminal(engine, Card(2, roll), 4), (std::pair<std::string, int>{"id-0", 2}));
    }
}

TEST(Bundles, OrientationBundleTellsTheCardsQuarterTurn) {
    const RecognitionEngine engine(QV_TRELLID_BUNDLE_ORIENTATION_ZIP, true);
    for (std::uint64_t seed = 1; seed <= 4; ++seed) {
        SCOPED_TRACE(seed);
        // Through the finder's outlines the hit counts are 4 to 7: the threshold of 1.5 is reached
        // within two stable frames.
        const auto upright = FirstTerminal(engine, Card(seed, 0), 6);
        EXPECT_EQ(upright.first, "id-0");
        EXPECT_LE(upright.second, 3);
        const auto upside_down = FirstTerminal(engine, Card(seed, 180), 6);
        EXPECT_EQ(upside_down.first, "id-2");
        EXPECT_LE(upside_down.second, 3);
    }
}

// A portrait card held still upright and upside down: a result, when there is one, names the
// turn. The drawn front's schematic head passes for a face on some cards: a result there, when
// there is one, names the upright turn too.
TEST(Bundles, FaceBundleTellsTheQuarterTurnOfARealPortraitCard) {
    const RecognitionEngine engine(QV_TRELLID_BUNDLE_FACE_ZIP, true);
    int told = 0, cards = 0;
    for (std::uint64_t seed = 1; seed <= 6; ++seed) {
        SCOPED_TRACE(seed);
        for (const auto& [roll, type] : {std::pair{0.0, "id-0"}, std::pair{180.0, "id-2"}}) {
            const std::string found = FirstTerminal(engine, Card(seed, roll, framegen::CardStyle::Portrait), 6).first;
            std::printf("seed %d roll %3.0f: \"%s\"\n", int(seed), roll, found.c_str());
            ++cards;
            told += found == type;
            EXPECT_TRUE(found.empty() || found == type) << found;
        }
        const std::string drawn = FirstTerminal(engine, Card(seed, 0), 6).first;
        EXPECT_TRUE(drawn.empty() || drawn == "id-0") << drawn;
    }
    std::printf("quarter turn told on %d of %d still cards\n", told, cards);
    // Measured 11 of 12 (4 of 12 before the windows were normalised by their deviation).
    EXPECT_GE(told, 11);
}

TEST(Bundles, DocumentFreeFramesNeverEndTheSession) {
    for (const char* zip :
         {QV_TRELLID_BUNDLE_MINIMAL_ZIP, QV_TRELLID_BUNDLE_ORIENTATION_ZIP, QV_TRELLID_BUNDLE_FACE_ZIP}) {
        SCOPED_TRACE(zip);
        const RecognitionEngine engine(zip, true);
        framegen::FrameParams params;
        params.document = false;
        // No card-like rectangle either: the minimal bundle takes any stable outline.
        params.distractor = false;
        EXPECT_EQ(FirstTerminal(engine, framegen::generate(5, params), 4).second, 0);
    }
}

}  // namespace
}  // namespace nq::trellid
