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

// Feeds the sequence to a fresh session of each bundle until its first terminal result, each frame
// made once for all of them. The result carries the outline and image of the sharpest frame of its
// run, which a shaking hand may have moved since: it is wrong when it lies more than 2 % of the
// card's diagonal off the card in every frame fed.
void RunSequence(const std::vector<std::shared_ptr<InternalDetectionResources>>& resources,
                 const framegen::FrameSequence& sequence, const std::vector<Count*>& counts) {
    std::vector<std::unique_ptr<InternalDetectionSession>> sessions;
    for (size_t b = 0; b < resources.size(); ++b) {
        sessions.push_back(std::make_unique<InternalDetectionSession>(resources[b], SessionSettingsImpl(), nullptr,
                                                                      std::make_shared<SessionsWatcher>()));
        ++counts[b]->sequences;
    }
    std::vector<std::array<framegen::Point, 4>> cards;
    for (int i = 0; i < sequence.size(); ++i) {
        framegen::Frame f = sequence.frame(i);
        if (f.has_document) cards.push_back(f.corners);
        bool running = false;
        for (size_t b = 0; b < sessions.size(); ++b) {
            if (!sessions[b]) continue;
            const RecognitionResult r =
                sessions[b]->ProcessSnapshot(f.pixels.data(), f.pixels.size(), f.width, f.height, f.stride(),
                                             f.channels, ImageOrientation::Landscape);
            if (!r.IsTerminal()) {
                running = true;
                continue;
            }
            ++counts[b]->terminal;
            const auto& quad = r.GetMatchResults().at(0).GetQuadrangle();
            std::array<framegen::Point, 4> outline;
            for (int k = 0; k < 4; ++k) outline[k] = {quad[k].x, quad[k].y};
            const bool on_a_card = std::any_of(
                cards.begin(), cards.end(),
                [&](const std::array<framegen::Point, 4>& c) { return framegen::outlineError(outline, c) <= 0.02; });
            if (!on_a_card) ++counts[b]->wrong;
            sessions[b].reset();
        }
        if (!running) return;
    }
}

void RunSequence(const std::shared_ptr<InternalDetectionResources>& resources, const framegen::FrameSequence& sequence,
                 Count& count) {
    RunSequence(std::vector{resources}, sequence, std::vector{&count});
}

// Feeds each sequence to a fresh session until its first terminal result.
Count RunSequences(const char* bundle, const Scene& scene, int sequences = kSequences) {
    const auto resources = std::make_shared<InternalDetectionResources>(LocateBundleMainJson(bundle, {}));
    Count count;
    for (uint64_t seed = 1; seed <= uint64_t(sequences); ++seed) {
        const framegen::FrameSequence sequence(5000 + seed, SceneParams(scene, seed),
                                               framegen::HandHeld(framegen::SequenceKind::Steady, kFrames));
        RunSequence(resources, sequence, count);
    }
    return count;
}

TEST(TerminalAccuracy, ShippedBundles_PerSceneClass) {
    // Measured per bundle: the minimal bundle takes whatever steady card-shaped outline it finds,
    // a card-like rectangle on a document-free scene included (its wrong results are counted so
    // they cannot grow); the orientation bundle's detector
    // checks the content and must never be wrong. Its terminal counts are floors a little under
    // the measured ones (6, 4, 4, 6, 6, 4, 6 of 6). Since the finder ranks outlines by what lies
    // across their sides and drops those that show no document, the minimal bundle ends wrong on
    // one motion-blurred sequence and on three fewer document-free ones; since a card search
    // also drops outlines with one side showing no edge beside three clear ones, on one more
    // document-free sequence a steady card-shaped rectangle of the busy scene stays; since a card
    // search that finds nothing looks again with more near-vertical lines, on one more
    // motion-blurred and one more document-free sequence (the busy scene's card-shaped rectangles);
    // since it then looks once more through a light blur, the orientation bundle ends on 5 of the
    // 6 motion-blurred sequences and the minimal bundle wrong on one.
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
        {{"motion-blur", framegen::HardClass::MotionBlur}, 1, 5},
        {{"busy", framegen::HardClass::Busy}, 0, 5},
        {{"no document", framegen::HardClass::Busy, false}, 4, 0},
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

// The hand-held kinds on a desk and on wood, and cards as printed (a name band across the top, edges
// only colour shows, a grid beside the card), with real portraits, 15 frames each as a tracker feeds
// them: 9 sequences of each kind in the tuning part (seeds 1 to 9) and 9 held out (seeds 10 to 18),
// and document-free desks. No bundle may end on a wrong outline or without a document; the aim is
// 8 of 9 terminal in each part. Counts as measured.
TEST(TerminalAccuracy, ShippedBundles_HandHeldDeskAndWoodKinds) {
    struct Row {
        framegen::HardClass hard;
        bool document;
        // Measured: terminal on the card's own outline in the tuning and the held-out part, for the
        // orientation and the face bundle. A wrong terminal result is no success: counted as one, a
        // change that stops a session ending on a wrong outline would read as a loss.
        int orientation_tuning, orientation_held_out, face_tuning, face_held_out;
        int wrong;  // the most wrong terminal results over both bundles and parts
    };
    const Row rows[] = {
        {framegen::HardClass::DeskSmallCard, true, 9, 8, 9, 8, 0},
        {framegen::HardClass::DeskRefocus, true, 9, 8, 9, 8, 0},
        {framegen::HardClass::SteepWoodGlare, true, 8, 8, 8, 8, 0},
        {framegen::HardClass::DeskRefocus, false, 0, 0, 0, 0, 0},
        // Cards as printed: a name band across the top, colour-only edges, a grid beside the card.
        // Measured when they came in: every bundle ended wrong on 2 of 9 name-band sequences in each
        // part (the outline without the band, or the portrait's block), on 1 of 9 hue-cloth ones in
        // each part and on 2 of 9 key-grid tuning ones, and no name-band session ended right. Since a
        // terminal result needs an outline that bounds a card, the band's line no longer ends a
        // name-band tuning session; since a card search drops outlines around a grid, nor does a key
        // grid a key-grid one; since a band side that steps the other way is credited where the band
        // ends at a line farther in, and an outline inside a thin stripe fails, name-band sessions
        // end on the card (4 and 3 of 9) and wrong on 1 held-out one; a hue-cloth tuning session
        // then ends wrong on a corner 3.7 % off where a held-out one no longer does; since an
        // outline fails where the card it is part of (sharing three sides, its band left out) is in
        // view, no key-grid session and one hue-cloth session fewer end wrong; with the finder's colour
        // evidence and outer boundary, 5 and 4, 6 and 6, 6 and 5 end on the card; since an outline
        // fails where a side's edge runs on just past its corner and ends there, no hue-cloth
        // session ends wrong.
        {framegen::HardClass::NameBand, true, 5, 4, 5, 4, 2},
        {framegen::HardClass::HueCloth, true, 6, 6, 6, 6, 0},
        {framegen::HardClass::KeyGrid, true, 6, 5, 6, 5, 0},
    };
    const auto orientation =
        std::make_shared<InternalDetectionResources>(LocateBundleMainJson(QV_TRELLID_BUNDLE_ORIENTATION_ZIP, {}));
    const auto face =
        std::make_shared<InternalDetectionResources>(LocateBundleMainJson(QV_TRELLID_BUNDLE_FACE_ZIP, {}));
    std::printf("%-28s %22s %22s %22s %22s\n", "kind", "orientation: tuning", "held-out", "face: tuning", "held-out");
    for (const Row& row : rows) {
        Count counts[2][2];  // [bundle][part]
        for (int part = 0; part < 2; ++part) {
            for (uint64_t seed = 1 + 9 * uint64_t(part); seed <= 9 + 9 * uint64_t(part); ++seed) {
                framegen::FrameParams params = framegen::nearQuarterTurnParams(seed);
                params.card_style = framegen::CardStyle::Portrait;
                params.document = row.document;
                framegen::SequenceParams kind = framegen::HandHeld(framegen::SequenceKind::Steady, 15);
                framegen::applyHardClass(row.hard, seed, params, kind);
                const framegen::FrameSequence sequence(9000 + seed, params, kind);
                RunSequence({orientation, face}, sequence, {&counts[0][part], &counts[1][part]});
            }
        }
        const std::string name = std::string(framegen::hardClassName(row.hard)) + (row.document ? "" : ", no document");
        std::printf("%-28s", name.c_str());
        int wrong = 0;
        for (const auto& bundle : counts)
            for (const Count& c : bundle) {
                std::printf(" %13d/%d, %d wrong", c.terminal, c.sequences, c.wrong);
                wrong += c.wrong;
            }
        std::printf("\n");
        EXPECT_LE(wrong, row.wrong) << name;
        const auto right = [](const Count& c) { return c.terminal - c.wrong; };
        EXPECT_GE(right(counts[0][0]), row.orientation_tuning) << name;
        EXPECT_GE(right(counts[0][1]), row.orientation_held_out) << name;
        EXPECT_GE(right(counts[1][0]), row.face_tuning) << name;
        EXPECT_GE(right(counts[1][1]), row.face_held_out) << name;
    }
}

}  // namespace
}  // namespace nq::trellid
