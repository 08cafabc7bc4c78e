// Detectors: factories, scale pyramids, planted patterns, parallel scans, multi detectors.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <random>

#include "engine/objed/Detector.h"
#include "engine/objed/LazyDetector.h"
#include "engine/objed/MultiDetector.h"
#include "engine/objed/SimpleDetector.h"
#include "engine/objed/YScaleDetector.h"
#include "engine/objed/detail/PyramidScan.h"
#include "engine/objed/proto/detector.pb.h"
#include "engine/objed/tests/PoolFixtures.h"
#include "engine/utils/FilePath.h"
#include "engine/utils/ZipFileLoader.h"
#include "engine/utils/testing/ZipBuilder.h"

namespace objed {
namespace {

using namespace objed::test;
namespace fs = std::filesystem;

// Detectors are released through Detector::destroy and not through delete. A unique_ptr does not
// call its deleter for null, so a refused model can be put into a DetectorPtr as well.
struct DetectorDeleter {
    void operator()(Detector* d) const { Detector::destroy(d); }
};
using DetectorPtr = std::unique_ptr<Detector, DetectorDeleter>;

// One grey preprocessing step and one interval, so a test steers acceptance by brightness alone.
// Callers that need another window size or another preprocessing step overwrite those fields
// afterwards.
pb::objed::Classifier meanLeaf(int lo, int hi) {
    pb::objed::Classifier mean;
    mean.set_type("meanClassifier");
    mean.set_width(8);
    mean.set_height(8);
    mean.add_preprocs("gray");
    auto* i = mean.add_intervals();
    i->set_lower(lo);
    i->set_upper(hi);
    return mean;
}

// A cascade accepting an 8x8 window whose mean grey lies in [lo, hi]; a second stage accepting
// everything lets the cascade mark the survivors of the first as active.
pb::objed::Classifier meanCascade(int lo, int hi) {
    // One stage would not do: a cascade of a single stage marks all its windows active, whatever
    // they score. The size repeats that of the leaves and has to stay equal to it.
    pb::objed::Classifier cascade;
    cascade.set_type("cascadeClassifier");
    cascade.set_width(8);
    cascade.set_height(8);
    *cascade.add_children() = meanLeaf(lo, hi);
    *cascade.add_children() = meanLeaf(0, 255);
    return cascade;
}

// The classifier takes only nearly white windows. Overlap, steps, margins and thread count stay at
// the model's defaults unless a test sets them.
pb::objed::Detector simpleModel(double minScale, double maxScale, double stpScale, bool multiplicative = true) {
    pb::objed::Detector m;
    m.set_type("simpleDetector");
    *m.mutable_classifier() = meanCascade(250, 255);
    m.set_minscale(minScale);
    m.set_maxscale(maxScale);
    m.set_stpscale(stpScale);
    m.set_multiplicativestpscale(multiplicative);
    return m;
}

// Keeps the order, so that comparing two results also compares the order of their detections.
std::vector<std::array<int, 5>> flat(const DetectionList& v) {
    std::vector<std::array<int, 5>> out;
    for (const auto& c : v) out.push_back({c.x, c.y, c.width, c.height, c.count});
    return out;
}

// For results whose order among equal areas is not fixed.
std::vector<std::array<int, 5>> sortedFlat(const DetectionList& v) {
    auto out = flat(v);
    std::sort(out.begin(), out.end());
    return out;
}

TEST(SimpleDetector, ScaleListsEndBeforeMaxScaleAndSkipTooSmallImages) {
    struct Case {
        const char* name;
        double minScale, maxScale, stpScale;
        bool multiplicative;
        int imgW, imgH, step;
        std::vector<double> expected;
    };
    // The maximum is excluded: 1, 1.5 stops before 2.25 when multiplying and before 2 when adding.
    // With a step of 20 the scales 1 and 2 leave 64 and 32 pixels, but 4 leaves 16, less than one
    // step, and is dropped. At 1e9 the 64 pixels round to 0.
    const Case cases[] = {
        {"defaults scan nothing", 1, 1, 1.1, true, 64, 64, 1, {}},
        {"multiplicative", 1, 2, 1.5, true, 64, 64, 1, {1, 1.5}},
        {"additive", 1, 2, 0.5, false, 64, 64, 1, {1, 1.5}},
        {"below one step left out", 1, 5, 2, true, 64, 64, 20, {1, 2}},
        {"huge scale rounds to an empty image", 1e9, 1e10, 2, true, 64, 64, 1, {}},
    };
    for (const auto& c : cases) {
        SimpleDetector d(simpleModel(c.minScale, c.maxScale, c.stpScale, c.multiplicative), "");
        EXPECT_EQ(d.scales(c.imgW, c.imgH, c.step, c.step), c.expected) << c.name;
    }
}

// Each side stays under 32768 at these scales, but the area would be hundreds of megapixels.
TEST(SimpleDetector, TinyScalesBeyondTheResampledAreaAreLeftOut) {
    // The list would be 0.01, 0.015, 0.0225, 0.03375 and 0.050625. The first asks for 32000 x
    // 24000 pixels, 768 million; the last for about 6321 x 4741, some 30 million, which at steps
    // of 4 gives fewer than 2 million windows.
    SimpleDetector d(simpleModel(0.01, 0.06, 1.5), "");
    // Steps of 4 pixels keep the kept scale's windows within the pyramid's budget.
    const auto scales = d.scales(320, 240, 4, 4);
    ASSERT_EQ(scales.size(), 1u);
    EXPECT_NEAR(scales[0], 0.050625, 1e-12);
}

// A tiny minScale with a step just above 1 would ask for billions of windows (a fuzzed model
// scanned a 48 x 36 frame for minutes): the finest scales beyond the pyramid's window budget
// are left out, the coarse ones kept.
TEST(SimpleDetector, PyramidsBeyondTheWindowBudgetKeepOnlyWhatFits) {
    // From 0.05 to 1 in steps of 1.0005 there are about 6000 scales. At scale 1 the frame has 320
    // x 240 = 76800 windows, so the budget of 4194304 holds only some fifty of the coarsest.
    SimpleDetector d(simpleModel(0.05, 1.0, 1.0005), "");
    const auto scales = d.scales(320, 240, 1, 1);
    ASSERT_FALSE(scales.empty());
    std::int64_t windows = 0;
    // With a step of 1 the windows of a scale are counted as its pixels. The sum is kept in 64
    // bits so that a list far over the budget would still be measured correctly.
    for (double s : scales) windows += std::int64_t{detail::scaledSide(320, s)} * detail::scaledSide(240, s);
    EXPECT_LE(windows, std::int64_t{1} << 22);
    EXPECT_GT(windows, std::int64_t{1} << 21);  // the budget is used, not given up
    EXPECT_NEAR(scales.back(), 1.0, 0.001);     // the frame's own scale still fits
    // An ordinary pyramid is untouched.
    EXPECT_EQ(SimpleDetector(simpleModel(1, 4, 1.1), "").scales(1280, 720, 2, 2).size(), 15u);
}

// Margins and steps become pixel counts of the window: huge or non-finite ones are refused.
TEST(SimpleDetector, MarginsAndStepsOutOfRangeAreRefused) {
    using Edit = void (*)(pb::objed::Detector&);
    // Each edit spoils a single field of a model that otherwise loads. The lambdas capture
    // nothing, which is what lets them convert to the plain function pointer type.
    const Edit edits[] = {
        [](pb::objed::Detector& m) { m.set_leftmargin(1e12); },
        [](pb::objed::Detector& m) { m.set_bottommargin(-1e12); },
        [](pb::objed::Detector& m) { m.set_xstep(std::numeric_limits<double>::infinity()); },
        [](pb::objed::Detector& m) { m.set_ystep(std::nan("")); },
        [](pb::objed::Detector& m) { m.set_yrawstep(1e10); },
    };
    for (const Edit edit : edits) {
        for (const char* kind : {"simpleDetector", "lazyDetector", "yScaleDetector"}) {
            auto m = simpleModel(1, 2, 1.5);
            m.set_type(kind);
            for (const double v : {0.1, 1.0}) {  // bands for the y-scale kind, ignored by the others
                m.add_yrange(v);
                m.add_yscalerange(1);
            }
            // Needed for the y-scale kind: with a factor that does not grow, the model would be
            // refused for its endless band loop and the edit would go untested.
            m.set_ystp(1.5);
            edit(m);
            ::testing::internal::CaptureStderr();
            DetectorPtr refused(Detector::createFromProtobuf(m, ""));
            // This also ends the capture. Gtest allows one capture of stderr at a time, so it has
            // to happen before the next round begins.
            const std::string err = ::testing::internal::GetCapturedStderr();
            EXPECT_EQ(refused, nullptr) << kind;
            EXPECT_NE(err.find("Refused detector model"), std::string::npos) << err;
        }
    }
    for (const char* kind : {"simpleDetector", "lazyDetector", "yScaleDetector"}) {
        // The counterpart of the loop above: the same model with a modest margin and step loads
        // for each kind, so the refusals come from the edits. A step is a share of the window, and
        // 0.1 x 8 = 0.8 shows that less than one pixel is accepted.
        auto fine = simpleModel(1, 2, 1.5);
        fine.set_type(kind);
        for (const double v : {0.1, 1.0}) {
            fine.add_yrange(v);
            fine.add_yscalerange(1);
        }
        fine.set_ystp(1.5);
        fine.set_leftmargin(0.25);
        fine.set_xstep(0.1);
        DetectorPtr ok(Detector::createFromProtobuf(fine, ""));
        EXPECT_NE(ok, nullptr) << kind;
    }
}

// Declared early because the load limits below cover the y-scale kind too; the body stands with
// the tests of that kind.
pb::objed::Detector yScaleModel(double y0, double y1, double yStp);

// Scales below 1/256 of the window (or above 256) would resample a small frame into gigapixels
// (a minScale of 7.5e-155 made one 40 x 32 detection take 26 s and 460 MB): refused at load.
TEST(SimpleDetector, ScalesBeyondTheLimitsAreRefusedAtLoad) {
    struct Case {
        const char* name;
        pb::objed::Detector model;
        bool loads;
    };
    auto lazy = [](pb::objed::Detector m) {
        m.set_type("lazyDetector");
        return m;
    };
    // Replaces the scales at the two ends of the row range, so each end can be put out of bounds
    // alone.
    auto yScales = [](double y0Scale, double y1Scale) {
        auto m = yScaleModel(0.1, 1, 1.5);
        m.set_yscalerange(0, y0Scale);
        m.set_yscalerange(1, y1Scale);
        return m;
    };
    // Both limits are inclusive on the side tested: 1/256 loads and 1/257 does not. 1/256 is a
    // power of two and exact in a double, so rounding cannot tip that case. A y-scale of 0 is a
    // legal way to leave out bands, unlike a minScale of 0, which is refused.
    const Case cases[] = {
        {"tiny minScale", simpleModel(7.5e-155, 2, 1.1), false},
        {"tiny minScale, lazy", lazy(simpleModel(7.5e-155, 2, 1.1)), false},
        {"minScale just below 1/256", simpleModel(1.0 / 257, 2, 1.1), false},
        {"minScale above 256", simpleModel(300, 400, 1.1), false},
        {"minScale 1/256", simpleModel(1.0 / 256, 2, 1.1), true},
        {"tiny y-scale", yScales(7.5e-155, 1), false},
        {"huge y-scale", yScales(1, 1e6), false},
        {"NaN y-scale", yScales(1, std::nan("")), false},
        {"y-scale 0 scans no band there", yScales(0, 2), true},
    };
    for (const auto& c : cases) {
        ::testing::internal::CaptureStderr();
        DetectorPtr d(Detector::createFromProtobuf(c.model, ""));
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(d != nullptr, c.loads) << c.name;
        // The message is checked too, so that a null for some other reason does not pass as the
        // limit at work.
        if (!c.loads) {
            EXPECT_NE(err.find("Refused detector model"), std::string::npos) << c.name << ": " << err;
        }
    }
}

TEST(SimpleDetector, UnendingPyramidsAreRefused) {
    // Three ways in which the scale would not reach the maximum: 0 multiplied stays 0, a factor of
    // 1 changes nothing, and adding 0 changes nothing. They are caught at load, before a scan
    // could loop on them.
    EXPECT_EQ(Detector::createFromProtobuf(simpleModel(0, 2, 1.5), ""), nullptr);
    EXPECT_EQ(Detector::createFromProtobuf(simpleModel(1, 2, 1.0), ""), nullptr);
    EXPECT_EQ(Detector::createFromProtobuf(simpleModel(1, 2, 0.0, false), ""), nullptr);
    DetectorPtr ok(Detector::createFromProtobuf(simpleModel(1, 2, 1.5), ""));
    EXPECT_NE(ok, nullptr);
}

// Two white 8x8 squares at (10, 10) and (40, 20) on a black 64x48 image.
void plantSquares(OwnedImage& image) {
    // Writes one byte per pixel, so the image must have a single channel and be at least 48 x 28
    // pixels to hold the second square.
    for (auto [x0, y0] : {std::pair{10, 10}, std::pair{40, 20}})
        for (int y = y0; y < y0 + 8; ++y)
            for (int x = x0; x < x0 + 8; ++x) image.img.data[y * image.img.stride + x] = 255;
}

TEST(SimpleDetector, HandBuiltCascadeFindsPlantedSquares) {
    OwnedImage image(64, 48, 1);
    plantSquares(image);
    DetectorPtr d(Detector::createFromProtobuf(simpleModel(1, 1.5, 2), ""));
    ASSERT_NE(d, nullptr);
    // A window one pixel off covers 56 white pixels of 64, a mean of about 223, below the 250
    // asked for. Only the exact windows pass, which gives a count of 1 each. The scale list is
    // just 1, since 2 is beyond the maximum of 1.5.
    const std::vector<std::array<int, 5>> expected{{10, 10, 8, 8, 1}, {40, 20, 8, 8, 1}};
    EXPECT_EQ(sortedFlat(d->detect(&image.img, false)), expected);
    EXPECT_EQ(sortedFlat(d->detect(&image.img, true)), expected);

    // A copy of the image twice the size is found at scale 2, in input pixels.
    OwnedImage big(128, 96, 1);
    // Each pixel becomes a 2 x 2 block, so the squares are now 16 pixels wide and lie at (20, 20)
    // and (80, 40).
    for (int y = 0; y < 96; ++y)
        for (int x = 0; x < 128; ++x)
            big.img.data[y * big.img.stride + x] = image.img.data[(y / 2) * image.img.stride + x / 2];
    // Only scale 2 is scanned, as 4 exceeds 2.5. There the squares are 8 x 8 again, and the hits
    // at (10, 10) and (40, 20) are multiplied by 2 on the way back to input pixels.
    auto m = simpleModel(2, 2.5, 2);
    DetectorPtr atTwo(Detector::createFromProtobuf(m, ""));
    EXPECT_EQ(sortedFlat(atTwo->detect(&big.img, true)),
              (std::vector<std::array<int, 5>>{{20, 20, 16, 16, 1}, {80, 40, 16, 16, 1}}));
}

TEST(SimpleDetector, ParallelScansMatchSequentialOrderIncluded) {
    OwnedImage image(96, 80, 1);
    // The fixed seed makes the image the same in each run, as the standard fixes the output of
    // mt19937. Gradient and noise together spread hits over the whole frame and over many scales.
    std::mt19937 rng(7);
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 96; ++x)
            image.img.data[y * image.img.stride + x] = static_cast<uint8_t>((x * 3 + y * 2 + rng() % 60) % 256);
    // Besides real thread counts the list has -1 and 0, which must give the same detections as
    // well.
    for (int threads : {1, 2, 8, -1, 0}) {
        auto m = simpleModel(1, 3, 1.1);
        *m.mutable_classifier() = meanCascade(120, 200);
        m.set_overlap(1.0);  // every window kept, so any reordering would show
        m.set_mergeincluded(false);
        m.set_numthreads(threads);
        DetectorPtr d(Detector::createFromProtobuf(m, ""));
        ASSERT_NE(d, nullptr);
        // Compared with flat and not sortedFlat: here the order itself is under test, because
        // clustering takes windows in the order they arrive and another order could give other
        // clusters.
        const auto sequential = flat(d->detect(&image.img, false));
        // Two empty lists would match as well, so a rich result is required before the comparison
        // counts.
        ASSERT_GT(sequential.size(), 100u);
        EXPECT_EQ(flat(d->detect(&image.img, true)), sequential) << "numThreads " << threads;
        // The copy has to carry over the settings too, the thread count and overlap among them, or
        // its list would differ.
        DetectorPtr copy(d->clone());
        EXPECT_EQ(flat(copy->detect(&image.img, true)), sequential) << "clone, numThreads " << threads;
    }
}

// A multi detector whose detectors all scan a grey copy converts a colour image once for them: the
// detections are those of the image's grey; one detector that reads a colour channel keeps the
// colour image for all.
TEST(MultiDetector, GreyDetectorsOnAColourImage_FindWhatTheyFindOnItsGrey) {
    const int w = 96, h = 80;
    OwnedImage colour(w, h, 3), grey(w, h, 1);
    std::mt19937 rng(11);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                colour.img.data[y * colour.img.stride + x * 3 + c] =
                    static_cast<uint8_t>((x * (3 + c) + y * 2 + rng() % 90) % 256);
    // Fills the grey image from the colour one and returns 0 on success. It is the reference for
    // what the detectors should see after the conversion.
    ASSERT_EQ(ReduceImageChannels(grey.get(), colour.get(), COOP_AVE), 0);
    struct Case {
        const char* name;
        const char* secondPreproc;
        bool scansGrey;
    };
    // The second case changes one detector only. That is enough to turn off the shared conversion,
    // because channel 0 cannot be recovered from a grey copy.
    for (const Case& c : {Case{"grey only", "gray", true}, Case{"one reads a channel", "channel0", false}}) {
        SCOPED_TRACE(c.name);
        pb::objed::Detector multi;
        multi.set_type("multiDetector");
        multi.set_overlap(1.0);
        multi.set_mergeincluded(false);
        pb::objed::Detector first = simpleModel(1, 2, 1.2);
        *first.mutable_classifier() = meanCascade(120, 200);
        pb::objed::Detector second = simpleModel(1, 2, 1.2);
        *second.mutable_classifier() = meanCascade(60, 140);
        // Overwrites the "gray" entry that meanLeaf put at index 0 of each stage. Adding an entry
        // instead would leave the grey step in place.
        for (auto& stage : *second.mutable_classifier()->mutable_children()) stage.set_preprocs(0, c.secondPreproc);
        *multi.add_detectors() = first;
        *multi.add_detectors() = second;
        DetectorPtr d(Detector::createFromProtobuf(multi, ""));
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->scansGrey(), c.scansGrey);
        // Each detector on the colour image alone, then clustered as the multi detector does.
        DetectionList alone;
        // The lists are joined in the order of the detectors in the model, since the clustering
        // that follows depends on the order of its input. Each detector first clusters by its own
        // settings, as it does inside the multi detector.
        for (const auto& m : {first, second}) {
            DetectorPtr single(Detector::createFromProtobuf(m, ""));
            const DetectionList found = single->detect(colour.get(), false);
            alone.insert(alone.end(), found.begin(), found.end());
        }
        const auto expected = flat(cluster<int>(alone, 1.0));
        ASSERT_GT(expected.size(), 10u);
        for (bool parallel : {false, true}) EXPECT_EQ(flat(d->detect(colour.get(), parallel)), expected);
        // Only in the grey case must the converted image give the same result; with a channel
        // reader its pixels may differ from those of the colour image.
        if (c.scansGrey) {
            EXPECT_EQ(flat(d->detect(grey.get(), true)), expected);
        }
    }
}

TEST(SimpleDetector, WithoutClassifierOrImageFindsNothing) {
    pb::objed::Detector m = simpleModel(1, 2, 1.5);
    // An unknown classifier type does not refuse the model: the detector is created and simply
    // finds nothing. A caller cannot rely on a null pointer to notice it.
    m.mutable_classifier()->set_type("noSuchClassifier");
    DetectorPtr d(Detector::createFromProtobuf(m, ""));
    ASSERT_NE(d, nullptr);
    OwnedImage image(64, 48, 1);
    plantSquares(image);
    EXPECT_TRUE(d->detect(&image.img, true).empty());
    DetectorPtr good(Detector::createFromProtobuf(simpleModel(1, 2, 1.5), ""));
    EXPECT_TRUE(good->detect(nullptr, true).empty());
}

TEST(PyramidDetectors, RejectedImageNamesTheKindsDetect) {
    struct Case {
        const char* type;
        const char* expected;
    };
    // The whole text is compared, the signature and the number after it included, so the messages
    // have to be kept as they are when detect is edited.
    const Case cases[] = {
        {"simpleDetector",
         "Call of [AssureMinImageIsValid(image)] from [virtual objed::DetectionList "
         "objed::SimpleDetector::detect(const MinImg *, bool):156] failed with error BAD_ARGS"},
        {"lazyDetector",
         "Call of [AssureMinImageIsValid(image)] from [virtual objed::DetectionList "
         "objed::LazyDetector::detect(const MinImg *, bool):168] failed with error BAD_ARGS"},
    };
    OwnedImage image(64, 48, 1);
    // A copy of the image header with its size intact, so the missing pixels are the only fault
    // and the owner keeps its own pointer. Unlike a null image, which gives an empty list, this
    // one throws.
    MinImg broken = image.img;
    broken.data = nullptr;
    for (const auto& c : cases) {
        pb::objed::Detector m = simpleModel(1, 2, 1.5);
        m.set_type(c.type);
        DetectorPtr d(Detector::createFromProtobuf(m, ""));
        ASSERT_NE(d, nullptr) << c.type;
        try {
            d->detect(&broken, false);
            ADD_FAILURE() << c.type << ": no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), c.expected);
        }
    }
}

TEST(LazyDetector, FineGridStaysInsideTheImageForOddWindows) {
    struct Case {
        const char* name;
        int cx, cy, sw, sh, w, h, raw, step;
        std::vector<int> xs;  // fine centres of the first fine row, in order
    };
    // The raw step is halved, rounding down, to get the reach around the centre: 8 gives 20 - 4 to
    // 20 + 4, and 7 gives 20 - 3 to 20 + 3, which in steps of 2 misses 20. Raw step 1 has a reach
    // of 0 and leaves the centre alone. At the left edge 0 and 2 fall below w/2 = 4 and are
    // dropped.
    const Case cases[] = {
        {"even raw step revisits the centre", 20, 20, 64, 64, 8, 8, 8, 2, {16, 18, 20, 22, 24}},
        {"odd raw step skips it", 20, 20, 64, 64, 8, 8, 7, 2, {17, 19, 21, 23}},
        {"raw step 1 evaluates the centre again", 20, 20, 64, 64, 8, 8, 1, 1, {20}},
        {"left edge drops centres below w/2", 4, 20, 64, 64, 8, 8, 8, 2, {4, 6, 8}},
        {"even window reaches sw - w/2", 58, 20, 64, 64, 8, 8, 8, 2, {54, 56, 58, 60}},
        // w = 7: a centre at 60 would cover 57 .. 63 inside, 61 would cover 58 .. 64, outside.
        {"odd window stops at sw - (w - w/2)", 58, 20, 64, 64, 7, 7, 8, 1, {54, 55, 56, 57, 58, 59, 60}},
    };
    for (const auto& c : cases) {
        const auto fine = LazyDetector::fineCandidates(c.cx, c.cy, c.sw, c.sh, c.w, c.h, c.raw, c.raw, c.step, c.step);
        std::vector<int> xs;
        // The first corner of a window is its centre minus half the size, rounded down, so an odd
        // window reaches one pixel further right than left. The checks rebuild the window in this
        // way and hold it against the image sides.
        for (const auto& f : fine) {
            EXPECT_GE(f.x - c.w / 2, 0) << c.name;
            EXPECT_LE(f.x - c.w / 2 + c.w, c.sw) << c.name;
            EXPECT_LE(f.y - c.h / 2 + c.h, c.sh) << c.name;
            // The row of the first candidate is enough to pin the columns; the other rows would
            // only repeat them.
            if (f.y == fine.front().y) xs.push_back(f.x);
        }
        EXPECT_EQ(xs, c.xs) << c.name;
    }
}

TEST(LazyDetector, RefinesAroundActiveCoarseWindows) {
    OwnedImage image(64, 48, 1);
    plantSquares(image);
    pb::objed::Detector m = simpleModel(1, 1.5, 2);
    m.set_type("lazyDetector");
    m.set_xrawstep(0.5);  // a coarse step of 4 pixels: the squares' own windows are off the grid
    m.set_yrawstep(0.5);
    *m.mutable_classifier() = meanCascade(140, 255);  // accepts windows off by up to two pixels each way
    m.set_overlap(1.0);                               // every accepted window stays its own detection
    m.set_mergeincluded(false);
    DetectorPtr d(Detector::createFromProtobuf(m, ""));
    ASSERT_NE(d, nullptr);
    const auto found = flat(d->detect(&image.img, false));
    // The squares' own windows lie off the coarse grid; the fine pass finds them.
    EXPECT_NE(std::find(found.begin(), found.end(), std::array<int, 5>{10, 10, 8, 8, 1}), found.end());
    EXPECT_NE(std::find(found.begin(), found.end(), std::array<int, 5>{40, 20, 8, 8, 1}), found.end());
    // The threshold explains the tolerance: a window 2 pixels off both ways covers 36 of 64
    // pixels, a mean of about 143, and passes. One that is 3 off in a single direction covers 40
    // and passes, one that is 4 off covers 32, about 128, and fails.
    for (const auto& c : found)
        EXPECT_TRUE((std::abs(c[0] - 10) <= 3 && std::abs(c[1] - 10) <= 3) ||
                    (std::abs(c[0] - 40) <= 3 && std::abs(c[1] - 20) <= 3))
            << c[0] << "," << c[1];
    // The model is widened to the scales 1 to 1.1 to the power 7, eight in all, so that there is
    // work to share among threads. The order is compared too.
    for (int threads : {1, 2, 8, -1}) {
        m.set_numthreads(threads);
        m.set_maxscale(2);
        m.set_stpscale(1.1);
        DetectorPtr multi(Detector::createFromProtobuf(m, ""));
        EXPECT_EQ(flat(multi->detect(&image.img, true)), flat(multi->detect(&image.img, false))) << threads;
    }

    // No cascade in the tree: nothing is marked active.
    *m.mutable_classifier() = meanLeaf(200, 255);
    // The leaf would accept the squares by its score, but only a cascade sets the active mark, and
    // the fine pass starts from marked windows. Without a cascade in the tree this kind finds
    // nothing, and it does so silently.
    DetectorPtr plain(Detector::createFromProtobuf(m, ""));
    EXPECT_TRUE(plain->detect(&image.img, true).empty());
}

// The row range is given as shares of the image height, and the scale is 1 at both ends, so it is
// the same in all bands until a test overwrites it.
pb::objed::Detector yScaleModel(double y0, double y1, double yStp) {
    pb::objed::Detector m;
    m.set_type("yScaleDetector");
    *m.mutable_classifier() = meanCascade(250, 255);
    m.add_yrange(y0);
    m.add_yrange(y1);
    m.add_yscalerange(1);
    m.add_yscalerange(1);
    m.set_ystp(yStp);
    return m;
}

TEST(YScaleDetector, BandsFollowTheRowAndFindPlantedSquares) {
    // 0.5 x 1.5 = 0.75 is exact in binary, which allows a plain comparison of doubles.
    YScaleDetector bands(yScaleModel(0.5, 1, 1.5), "");
    EXPECT_EQ(bands.bandRows(), (std::vector<double>{0.5, 0.75}));  // 1.125 stops
    OwnedImage image(64, 48, 1);
    plantSquares(image);
    // An empty row range is not an error: the detector loads, has no band and finds nothing.
    DetectorPtr none(Detector::createFromProtobuf(yScaleModel(0.5, 0.5, 1.5), ""));  // y1 <= y0
    ASSERT_NE(none, nullptr);
    EXPECT_TRUE(none->detect(&image.img, true).empty());

    DetectorPtr d(Detector::createFromProtobuf(yScaleModel(0.1, 1, 1.5), ""));
    ASSERT_NE(d, nullptr);
    std::vector<std::array<int, 4>> rects;
    // The count is left out, so a square that was hit in more than one band still matches as long
    // as its hits end in one rectangle.
    for (const auto& c : d->detect(&image.img, true)) rects.push_back({c.x, c.y, c.width, c.height});
    std::sort(rects.begin(), rects.end());
    EXPECT_EQ(rects, (std::vector<std::array<int, 4>>{{10, 10, 8, 8}, {40, 20, 8, 8}}));

    // Band loops without an end are refused.
    EXPECT_EQ(Detector::createFromProtobuf(yScaleModel(0, 1, 1.5), ""), nullptr);
    EXPECT_EQ(Detector::createFromProtobuf(yScaleModel(0.1, 1, 1.0), ""), nullptr);
    pb::objed::Detector short_ = yScaleModel(0.1, 1, 1.5);
    // Two row limits without their two scales leave the bands undefined, so this model is refused
    // as well.
    short_.clear_yscalerange();
    EXPECT_EQ(Detector::createFromProtobuf(short_, ""), nullptr);
}

// A band is scanned at its rounded size: 27 / 4 = 6.75 rounds to the 7-pixel window and holds it.
TEST(YScaleDetector, ABandThatRoundsToTheWindowIsScanned) {
    auto m = yScaleModel(0.5, 1, 1.5);
    pb::objed::Classifier cascade;
    cascade.set_type("cascadeClassifier");
    cascade.set_width(7);
    cascade.set_height(7);
    // The first leaf is the real test for white, the second accepts any brightness and serves the
    // cascade's marking. meanLeaf makes 8 x 8 leaves, so both sides are set to 7 to match the
    // cascade.
    for (int lo : {250, 0}) {
        auto leaf = meanLeaf(lo, 255);
        leaf.set_width(7);
        leaf.set_height(7);
        *cascade.add_children() = leaf;
    }
    *m.mutable_classifier() = cascade;
    // Scale 4 at both ends gives the bands one size: 27 x 28 pixels become 7 x 7, with room for
    // exactly one window.
    m.set_yscalerange(0, 4);
    m.set_yscalerange(1, 4);
    DetectorPtr d(Detector::createFromProtobuf(m, ""));
    ASSERT_NE(d, nullptr);
    OwnedImage image(27, 28, 1);
    for (int y = 0; y < 28; ++y)
        for (int x = 0; x < 27; ++x) image.img.data[y * image.img.stride + x] = 255;
    // The image is all white, so a scanned window is sure to be accepted. If the width were cut to
    // 6, no window would fit and the list would be empty.
    EXPECT_EQ(d->detect(&image.img, true).size(), 1u);
}

class ModelFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // Process id and test name together keep runs in parallel from writing into each other's
        // directory.
        dir_ = fs::temp_directory_path() / ("objed-detector-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_ / "a");
    }
    void TearDown() override { fs::remove_all(dir_); }
    void write(const fs::path& path, const pb::objed::Detector& m) {
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement and can be loaded at once. Binary mode keeps the serialized bytes unchanged.
        std::ofstream(path, std::ios::binary) << m.SerializeAsString();
    }
    fs::path dir_;
};

TEST_F(ModelFiles, FileNameJoinsTheDirectoryWithEitherSlash) {
    write(dir_ / "a" / "sub.bin", simpleModel(1, 2, 1.5));
    // One directory has a backslash inside and no slash at its end, the other ends in a slash.
    // Both must lead to the same file, so the loader has to treat the two signs alike and add a
    // separator only where one is lacking.
    for (const std::string& directory : {(dir_.string() + "\\a"), (dir_ / "a").string() + "/"}) {
        DetectorPtr d(Detector::createFromProtobuf("sub.bin", directory));
        EXPECT_NE(d, nullptr) << directory;
    }
    pb::objed::Detector wrongCase = simpleModel(1, 2, 1.5);
    // Type names are matched with their case. A wrong type at the top gives null, and so do an
    // empty and a missing file below; none of them throws.
    wrongCase.set_type("SimpleDetector");
    write(dir_ / "case.bin", wrongCase);
    EXPECT_EQ(Detector::createFromProtobuf("case.bin", dir_.string()), nullptr);
    std::ofstream(dir_ / "empty.bin").close();
    EXPECT_EQ(Detector::createFromProtobuf("empty.bin", dir_.string()), nullptr);
    EXPECT_EQ(Detector::createFromProtobuf("missing.bin", dir_.string()), nullptr);
}

TEST_F(ModelFiles, MultiSkipsUnknownTypesMissingFilesAndCycles) {
    pb::objed::Detector multi;
    multi.set_type("multiDetector");
    // Inside a multi detector the same mistakes are milder: an entry that cannot be loaded is left
    // out and the rest stays usable. Here nothing is left, and the result is a detector of size 0
    // and not null.
    multi.add_detectors()->set_type("noSuchDetector");
    multi.add_detectorfiles("missing.bin");
    DetectorPtr empty(Detector::createFromProtobuf(multi, dir_.string()));
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(static_cast<MultiDetector*>(empty.get())->size(), 0u);
    OwnedImage image(64, 48, 1);
    plantSquares(image);
    EXPECT_TRUE(empty->detect(&image.img, true).empty());

    // self.bin names itself; a.bin and b.bin name each other.
    pb::objed::Detector self;
    self.set_type("multiDetector");
    *self.add_detectors() = simpleModel(1, 1.5, 2);
    self.add_detectorfiles("self.bin");
    write(dir_ / "self.bin", self);
    DetectorPtr loaded(Detector::createFromProtobuf("self.bin", dir_.string()));
    ASSERT_NE(loaded, nullptr);
    // The cast relies on the model's type being "multiDetector". Size 1 shows that the simple
    // detector was kept and the file's reference to itself was dropped; following it would not
    // end.
    EXPECT_EQ(static_cast<MultiDetector*>(loaded.get())->size(), 1u);
    EXPECT_EQ(sortedFlat(loaded->detect(&image.img, true)),
              (std::vector<std::array<int, 5>>{{10, 10, 8, 8, 1}, {40, 20, 8, 8, 1}}));

    // a keeps the simple detector copied from self and names b.bin in place of self.bin. Loading a
    // leads to b, whose reference back to a is cut, so b stays in the list as an empty multi
    // detector and adds no detections.
    pb::objed::Detector a = self, b;
    a.set_detectorfiles(0, "b.bin");
    b.set_type("multiDetector");
    b.add_detectorfiles("a.bin");
    write(dir_ / "a.bin", a);
    write(dir_ / "b.bin", b);
    DetectorPtr cyclic(Detector::createFromProtobuf("a.bin", dir_.string()));
    ASSERT_NE(cyclic, nullptr);
    EXPECT_EQ(static_cast<MultiDetector*>(cyclic.get())->size(), 2u);  // the simple one and b (empty)

    // A clone keeps working after the original is gone.
    DetectorPtr copy(loaded->clone());
    // The original is released before the copy runs, so detectors shared between the two would
    // fail here.
    loaded.reset();
    EXPECT_EQ(copy->detect(&image.img, false).size(), 2u);
}

std::string zipOf(const std::string& name, const std::string& content) {
    return nq::testing::MakeZip({{name, content}});
}

TEST(DetectorFromPath, LoadsThroughAZipArchive) {
    pb::objed::Detector multi;
    multi.set_type("multiDetector");
    *multi.add_detectors() = simpleModel(1, 1.5, 2);
    multi.add_detectorfiles("inner.bin");  // only inside the archive: plain file input cannot see it
    const std::string bytes = zipOf("objed/model.bin", multi.SerializeAsString());
    // The archive lives in memory only. The bytes are declared before the loader and therefore
    // outlive it, whether or not it keeps a pointer to them.
    auto loader = std::make_shared<nq::utils::ZipFileLoader>(bytes.data(), bytes.size(), "");
    nq::utils::FilePath root(loader, "", {}, false);
    // Appending changes a path in place, so a copy is taken and the root stays free for the second
    // lookup below.
    nq::utils::FilePath path = root;
    path /= "objed/model.bin";
    DetectorPtr d(Detector::createFromProtobuf(path));
    ASSERT_NE(d, nullptr);
    // The embedded detector counts, the unreadable file does not, and the load succeeds all the
    // same.
    EXPECT_EQ(static_cast<MultiDetector*>(d.get())->size(), 1u);
    OwnedImage image(64, 48, 1);
    plantSquares(image);
    EXPECT_EQ(d->detect(&image.img, true).size(), 2u);

    nq::utils::FilePath missing = root;
    // A name that is not in the archive and a path without a loader both end in null, as a missing
    // file on disk does.
    missing /= "objed/none.bin";
    EXPECT_EQ(Detector::createFromProtobuf(missing), nullptr);
    EXPECT_EQ(Detector::createFromProtobuf(nq::utils::FilePath()), nullptr);
}

}  // namespace
}  // namespace objed
