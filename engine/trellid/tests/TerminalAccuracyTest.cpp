// Terminal results of the shipped bundles on seeded hand-held sequences: per scene class, how many
// sequences end terminal and how many of those carry an outline more than 2 % of the card's
// diagonal off; a terminal result on a sequence without a document counts as wrong.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/trellid/ConfigurationBundle.h"
#include "engine/trellid/detail/InternalDetectionResources.h"
#include "engine/trellid/detail/InternalDetectionSession.h"
#include "engine/trellid/detail/SessionSettingsImpl.h"
#include "engine/trellid/detail/SessionsWatcher.h"
#include "platform/framegen/FrameSequence.h"

namespace nq::trellid {
namespace {

constexpr int kSequences = 6;
constexpr int kFrames = 8;

struct Scene {
    const char* name;
    std::optional<framegen::HardClass> hard;
    bool document = true;
    framegen::CardStyle style = framegen::CardStyle::Drawn;
};

// The finder's working range (sides within 20 degrees of the frame's axes), then the class.
framegen::FrameParams SceneParams(const Scene& scene, uint64_t seed) {
    framegen::FrameParams p = framegen::nearQuarterTurnParams(seed);
    p.document = scene.document;
    p.card_style = scene.style;
    if (scene.hard) framegen::applyHardClass(*scene.hard, seed, p);
    return p;
}

struct Count {
    int sequences = 0, terminal = 0, wrong = 0;
};

// Feeds each sequence to a fresh session until its first terminal result.
Count RunSequences(const char* bundle, const Scene& scene, int sequences = kSequences) {
    const auto resources = std::make_shared<InternalDetectionResources>(LocateBundleMainJson(bundle, {}));
    Count count;
    for (uint64_t seed = 1; seed <= uint64_t(sequences); ++seed) {
        const framegen::FrameSequence sequence(5000 + seed, SceneParams(scene, seed),
                                               framegen::HandHeld(framegen::SequenceKind::Steady, kFrames));
        InternalDetectionSession session(resources, SessionSettingsImpl(), nullptr,
                                         std::make_shared<SessionsWatcher>());
        ++count.sequences;
        for (int i = 0; i < sequence.size(); ++i) {
            framegen::Frame f = sequence.frame(i);
            const RecognitionResult r = session.ProcessSnapshot(f.pixels.data(), f.pixels.size(), f.width, f.height,
                                                                f.stride(), f.channels, ImageOrientation::Landscape);
            if (!r.IsTerminal()) continue;
            ++count.terminal;
            const auto& quad = r.GetMatchResults().at(0).GetQuadrangle();
            std::array<framegen::Point, 4> outline;
            for (int k = 0; k < 4; ++k) outline[k] = {quad[k].x, quad[k].y};
            if (!f.has_document || framegen::outlineError(outline, f.corners) > 0.02) ++count.wrong;
            break;
        }
    }
    return count;
}

TEST(TerminalAccuracy, ShippedBundles_PerSceneClass) {
    // Measured per bundle: the minimal bundle takes whatever steady card-shaped outline it finds,
    // a card-like rectangle on a document-free scene included (its wrong results are counted so
    // they cannot grow); the orientation bundle's detector
    // checks the content and must never be wrong. Its terminal counts are floors a little under
    // the measured ones (6, 4, 3, 6, 6, 4, 6 of 6). Since the finder ranks outlines by what lies
    // across their sides and drops those that show no document, the minimal bundle ends wrong on
    // one motion-blurred sequence and on three fewer document-free ones; since a card search
    // also drops outlines with one side showing no edge beside three clear ones, on one more
    // document-free sequence a steady card-shaped rectangle of the busy scene stays.
    struct Row {
        Scene scene;
        int minimal_wrong, orientation_terminal;
    };
    const Row rows[] = {
        {{"plain", std::nullopt}, 0, 5},
        {{"low-contrast", framegen::HardClass::LowContrast}, 1, 4},
        {{"small-card", framegen::HardClass::SmallCard}, 0, 2},
        {{"tilted-1080p", framegen::HardClass::Tilted1080p}, 0, 4},
        {{"glare", framegen::HardClass::Glare}, 0, 5},
        {{"motion-blur", framegen::HardClass::MotionBlur}, 1, 2},
        {{"busy", framegen::HardClass::Busy}, 0, 5},
        {{"no document", framegen::HardClass::Busy, false}, 3, 0},
    };
    std::printf("%-13s %28s %28s\n", "scene", "minimal: terminal / wrong", "orientation: terminal / wrong");
    for (const Row& row : rows) {
        const Count minimal = RunSequences(QV_TRELLID_BUNDLE_MINIMAL_ZIP, row.scene);
        const Count orientation = RunSequences(QV_TRELLID_BUNDLE_ORIENTATION_ZIP, row.scene);
        std::printf("%-13s %17d/%d %4d %17d/%d %4d\n", row.scene.name, minimal.terminal, minimal.sequences,
                    minimal.wrong, orientation.terminal, orientation.sequences, orientation.wrong);
        EXPECT_LE(minimal.wrong, row.minimal_wrong) << row.scene.name;
        EXPECT_EQ(orientation.wrong, 0) << row.scene.name;
        EXPECT_GE(orientation.terminal, row.orientation_terminal) << row.scene.name;
    }
}

// Cards with a real person's portrait (left or right, with or without machine-readable lines),
// and the document-free scenes. The face bundle's detector looks for the holder's face, the
// orientation bundle's for the face or the drawn front's dark photo block: neither may end on a
// wrong outline or without a document. Measured: 9 of 9 for both (6 and 5 of 9 while the
// orientation bundle looked for the dark block alone and the face cascade compared means at one
// fixed deviation).
TEST(TerminalAccuracy, ShippedBundles_RealPortraitCards) {
    const Scene portraits{"portrait", std::nullopt, true, framegen::CardStyle::Portrait};
    const Scene empty{"no document", framegen::HardClass::Busy, false};
    std::printf("%-13s %28s %28s %28s\n", "scene", "minimal: terminal / wrong", "orientation: terminal / wrong",
                "face: terminal / wrong");
    for (const Scene& scene : {portraits, empty}) {
        const int n = scene.document ? 9 : kSequences;
        const Count minimal = RunSequences(QV_TRELLID_BUNDLE_MINIMAL_ZIP, scene, n);
        const Count orientation = RunSequences(QV_TRELLID_BUNDLE_ORIENTATION_ZIP, scene, n);
        const Count face = RunSequences(QV_TRELLID_BUNDLE_FACE_ZIP, scene, n);
        std::printf("%-13s %17d/%d %4d %17d/%d %4d %17d/%d %4d\n", scene.name, minimal.terminal, minimal.sequences,
                    minimal.wrong, orientation.terminal, orientation.sequences, orientation.wrong, face.terminal,
                    face.sequences, face.wrong);
        EXPECT_EQ(orientation.wrong, 0) << scene.name;
        EXPECT_EQ(face.wrong, 0) << scene.name;
        if (scene.document) {
            EXPECT_GE(orientation.terminal, 8);
            EXPECT_GE(face.terminal, 8);
        }
    }
}

}  // namespace
}  // namespace nq::trellid
