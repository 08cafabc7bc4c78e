// The face map's format and the reference judgement of a scan.
#include "platform/facescan/FaceMap.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using facescan::FaceMap;

// A face seen from afar, then close by, moving a little; crops that differ.
FaceMap livelyScan(double farWidth = 160, double nearWidth = 260) {
    FaceMap map;
    map.frameWidth = 480;
    map.frameHeight = 640;
    for (int i = 0; i < 40; ++i) {
        facescan::FaceMapSample s;
        s.millis = static_cast<std::uint32_t>(i * 33);
        // The first 20 samples are far and the last 20 near. x and y are derived from the width,
        // so the face grows about a centre near (240, 280): sample 0 starts at (160, 200).
        s.width = s.height = i < 20 ? farWidth : nearWidth;
        s.x = 240 - s.width / 2 + std::sin(i * 0.7) * 2;
        s.y = 280 - s.height / 2;
        s.yaw = std::sin(i * 0.3) * 3;
        s.score = 0.9;
        // Lays the 68 points on a grid nine wide, from 0.1 to 0.9 of the box: point 67 is column
        // 4, row 7. The sine term differs from point to point, so they also shift against each
        // other and not just with the box.
        for (std::size_t k = 0; k < 68; ++k)
            s.points[k] = {s.x + s.width * (0.1 + 0.8 * double(k % 9) / 8) + std::sin(i + double(k)) * 1.5,
                           s.y + s.height * (0.1 + 0.8 * double(k / 9) / 7)};
        map.samples.push_back(s);
    }
    for (std::uint16_t c = 0; c < 4; ++c) {
        facescan::FaceMapCrop crop;
        // The crops belong to samples 0, 10, 20 and 30, two far and two near, with flat greys of
        // 100, 120, 140 and 160.
        crop.sample = static_cast<std::uint16_t>(c * 10);
        crop.pixels.assign(FaceMap::kCropSide * FaceMap::kCropSide, static_cast<std::uint8_t>(100 + c * 20));
        map.crops.push_back(crop);
    }
    return map;
}

}  // namespace

TEST(FaceMap, EncodesCompactlyAndDecodesWhatItHolds) {
    const auto map = livelyScan();
    const auto bytes = map.encode();
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "QVFM");
    EXPECT_EQ(bytes[4], FaceMap::kVersion);
    EXPECT_LT(bytes.size(), 25'000U);
    const auto back = FaceMap::decode(bytes);
    ASSERT_TRUE(back);
    // Fatal on a mismatch, because the loop below indexes the decoded samples by the original
    // count.
    ASSERT_EQ(back->samples.size(), map.samples.size());
    ASSERT_EQ(back->crops.size(), map.crops.size());
    EXPECT_EQ(back->frameWidth, 480);
    for (std::size_t i = 0; i < map.samples.size(); ++i) {
        EXPECT_EQ(back->samples[i].millis, map.samples[i].millis);
        // Positions may lose about half a pixel and yaw a hundredth, while times and crop pixels
        // must return exactly.
        EXPECT_NEAR(back->samples[i].x, map.samples[i].x, 0.51);
        EXPECT_NEAR(back->samples[i].yaw, map.samples[i].yaw, 0.01);
        EXPECT_NEAR(back->samples[i].points[17][0], map.samples[i].points[17][0], 0.6);
    }
    EXPECT_EQ(back->crops[2].pixels, map.crops[2].pixels);
    // Anything else is no face map: cut short, one byte more, another version, crops pointing
    // past the samples.
    ASSERT_GT(bytes.size(), 8u);
    // A copy one byte short (not pop_back(), where GCC's -Warray-bounds cannot see the size).
    const std::vector<std::uint8_t> cut(bytes.begin(), bytes.end() - 1);
    auto longer = bytes;
    longer.push_back(0);
    auto version = bytes;
    // This has to differ from FaceMap::kVersion; if the format moves to version 2, choose another
    // number here.
    version[4] = 2;
    auto wrongCrop = livelyScan();
    // 40 samples have the indexes 0 to 39, so 999 lies past the end.
    wrongCrop.crops[0].sample = 999;
    for (const auto& bad : {cut, longer, version, wrongCrop.encode(), std::vector<std::uint8_t>{'Q', 'V'}})
        EXPECT_FALSE(FaceMap::decode(bad));
}

TEST(FaceMap, JudgementPassesALivelyScanOnly) {
    // The refused scans below are made from this one, so it has to pass first for their refusals
    // to mean anything.
    EXPECT_TRUE(facescan::judgeFaceMap(livelyScan(), 4).passed);

    auto noFace = livelyScan();
    noFace.samples.clear();
    noFace.crops.clear();
    // The width grows by only 5 percent here, against 62.5 percent in the default scan.
    auto oneDistance = livelyScan(200, 210);
    // One picture repeated: the same points inside the box at both distances, the same crop.
    auto still = livelyScan();
    for (auto& s : still.samples) {
        const double w = s.width;
        // Sample 5 becomes a copy of sample 0 and sample 25 a copy of sample 20. Comparing widths
        // exactly works because each half was given one identical value.
        s = still.samples[s.width == still.samples.front().width ? 0 : 20];
        s.width = s.height = w;
    }
    for (std::size_t i = 0; i < still.samples.size(); ++i) {
        auto& s = still.samples[i];
        const auto& model = still.samples[i < 20 ? 0 : 20];
        for (std::size_t k = 0; k < 68; ++k)
            s.points[k] = {s.x + (model.points[k][0] - model.x), s.y + (model.points[k][1] - model.y)};
    }
    for (auto& c : still.crops) c.pixels = still.crops[0].pixels;
    // The samples stay lively, so only the crops can cause the refusal.
    auto sameCrops = livelyScan();
    for (auto& c : sameCrops.crops) c.pixels = sameCrops.crops[0].pixels;

    struct Case {
        const char* name;
        FaceMap map;
        std::size_t audit;
    };
    for (const auto& c :
         {Case{"no face", noFace, 4}, Case{"one distance", oneDistance, 4}, Case{"one picture repeated", still, 4},
          Case{"crops all alike", sameCrops, 4}, Case{"no audit trail", livelyScan(), 0}}) {
        const auto verdict = facescan::judgeFaceMap(c.map, c.audit);
        EXPECT_FALSE(verdict.passed) << c.name;
        EXPECT_FALSE(verdict.reason.empty()) << c.name;
    }
}

TEST(FaceMap, Base64RoundTripsAndRefusesWhatIsNotBase64) {
    const std::vector<std::uint8_t> bytes = {0, 1, 2, 250, 251, 252, 253};
    // Lengths 0 to 7 cover the empty input and each remainder by three: one byte encodes as
    // "AA==", two as "AAE=" and three as "AAEC".
    for (std::size_t n = 0; n <= bytes.size(); ++n) {
        const std::vector<std::uint8_t> part(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
        EXPECT_EQ(facescan::base64Decode(facescan::base64Encode(part)), part) << n;
    }
    // In turn: a length that is no multiple of four, a character outside the alphabet, padding in
    // the middle, and padding at the start.
    for (const char* bad : {"abc", "ab!d", "a=bc", "=AAA"}) EXPECT_FALSE(facescan::base64Decode(bad)) << bad;
}
