/*
 * Builds InternalDetectionResources from small bundles written to a temporary folder and checks
 * both the values it exposes and the exact text of its failures. A typical case takes the default
 * members of main.json, changes or drops one through With or Without, writes the folder, and hands
 * the result to the constructor through MainJsonIn. Failing cases go through MessageOf, which
 * turns the exception into a string that can be compared. The last test differs: it loads a
 * prepared orientation bundle and calls its detector from several threads at once.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/objed/Detector.h"
#include "engine/refinder/Solver.h"
#include "engine/trellid/detail/InternalDetectionResources.h"
#include "engine/trellid/tests/TestBundle.h"
#include "engine/utils/FileLoader.h"
#include "engine/utils/FilePath.h"
#include "engine/utils/RootedFileLoader.h"
#include "platform/minimg/MinImg.h"

namespace nq::trellid {
namespace {

using test::DefaultMembers;
using test::Members;
using test::TempBundle;

// The loader is rooted at the bundle's folder, so name stays relative to it. That is why the
// expected reader messages start with "main.json" and not with a temporary path.
nq::utils::FilePath MainJsonIn(const TempBundle& bundle, const std::string& name = "main.json") {
    return nq::utils::FilePath(std::make_shared<const nq::utils::RootedFileLoader>(bundle.dir().string()), name, {},
                               true);
}

// Works on its own copy, so the caller's list stays as it was. Values are raw JSON text: a string
// needs its own quotes, as in "\"absent.json\"", while 5 is a number. A key that isn't in the list
// changes nothing and gives no error.
Members With(Members members, const std::string& key, const std::string& value) {
    for (auto& [k, v] : members) {
        if (k == key) v = value;
    }
    return members;
}

Members Without(Members members, const std::string& key) {
    std::erase_if(members, [&](const auto& m) { return m.first == key; });
    return members;
}

// Returns the text of the expected exception type E. Any other standard exception comes back with
// a prefix, so an exact comparison fails and still shows what was thrown. The handler for E has to
// come first, since the general one would catch it too.
template <typename E>
std::string MessageOf(const TempBundle& bundle) {
    try {
        InternalDetectionResources resources(MainJsonIn(bundle));
    } catch (const E& e) {
        return e.what();
    } catch (const std::exception& e) {
        return std::string("<other exception> ") + e.what();
    }
    return "<no exception>";
}

TEST(InternalDetectionResources, ReadsTheEightMembersAndBuildsFinderAndDetector) {
    TempBundle bundle;
    bundle.WriteFolder(With(With(DefaultMembers(), "quad_fading", "1"), "heatmap_treshold", "2.5"));
    const InternalDetectionResources resources(MainJsonIn(bundle));
    // Stops the test on a null pointer, because the next line dereferences it.
    ASSERT_NE(resources.refinder_solver_, nullptr);
    EXPECT_EQ(resources.refinder_solver_->configuration().line_detection.lines_count, 12);
    ASSERT_NE(resources.objed_detector_, nullptr);
    EXPECT_EQ(resources.objed_detector_->type(), "simpleDetector");
    EXPECT_DOUBLE_EQ(resources.quad_fading_, 1.0);  // an integer literal reads as a double
    EXPECT_DOUBLE_EQ(resources.quad_stddev_threshold_, 0.01);
    EXPECT_DOUBLE_EQ(resources.heatmap_fading_, 0.5);
    EXPECT_DOUBLE_EQ(resources.required_score_, 0.5);
    EXPECT_DOUBLE_EQ(resources.heatmap_treshold_, 2.5);
    EXPECT_EQ(resources.corrected_image_width_, 64);
}

// The first member missing or of the wrong type, in read order, names itself and the type wanted.
TEST(InternalDetectionResources, MissingOrWrongTypedMemberFailsWithTheReadersText) {
    struct Case {
        std::string key;
        const char* wrong;  // a value of the wrong type
        std::string wanted;
    };
    const Case cases[] = {
        {"refinder", "5", "node not a string"},
        {"objed", "[\"model.pb\"]", "node not a string"},
        {"quad_fading", "\"0.5\"", "node not a double"},
        {"quad_stddev_threshold", "true", "node not a double"},
        {"heatmap_fading", "null", "node not a double"},
        {"required_score", "{}", "node not a double"},
        {"heatmap_treshold", "\"0\"", "node not a double"},
        {"corrected_image_width", "400.0", "node not an int"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        // A missing member and a wrongly typed one share this text. For quad_fading it is
        // "[main.json][quad_fading]: node not a double".
        const std::string expected = "[main.json][" + c.key + "]: " + c.wanted;
        {
            TempBundle bundle;
            bundle.WriteFolder(Without(DefaultMembers(), c.key));
            EXPECT_EQ(MessageOf<std::invalid_argument>(bundle), expected);
        }
        {
            TempBundle bundle;
            // The number types aren't symmetric: 400.0 is refused where an int is wanted, while a
            // plain 1 is accepted for a double member in the test above.
            bundle.WriteFolder(With(DefaultMembers(), c.key, c.wrong));
            EXPECT_EQ(MessageOf<std::invalid_argument>(bundle), expected);
        }
    }
}

TEST(InternalDetectionResources, CorrectedImageWidthOutsideTwoTo8192IsRefusedNamingTheKey) {
    struct Case {
        const char* width;
        bool accepted;
    };
    // Both ends of the range are tried together with their outer neighbours: 2 and 8192 pass, 1
    // and 8193 fail. All are integers, so they get past the type check and reach the range check.
    for (const Case& c : {Case{"2", true}, Case{"8192", true}, Case{"1", false}, Case{"0", false}, Case{"-400", false},
                          Case{"8193", false}}) {
        SCOPED_TRACE(c.width);
        TempBundle bundle;
        bundle.WriteFolder(With(DefaultMembers(), "corrected_image_width", c.width));
        if (c.accepted) {
            EXPECT_EQ(InternalDetectionResources(MainJsonIn(bundle)).corrected_image_width_, std::stoi(c.width));
        } else {
            EXPECT_EQ(MessageOf<std::invalid_argument>(bundle),
                      std::string("corrected_image_width: ") + c.width + " is outside [2, 8192]");
        }
    }
}

TEST(InternalDetectionResources, FilesItNamesMustExistAndBeValid) {
    {
        TempBundle bundle;
        // The text breaks off after the colon, so parsing fails before any member can be read.
        bundle.Write("main.json", "{\"refinder\": ");
        EXPECT_NE(MessageOf<std::invalid_argument>(bundle).find("main.json: "), std::string::npos);
    }
    {
        TempBundle bundle;
        bundle.WriteFolder(With(DefaultMembers(), "refinder", "\"absent.json\""));
        EXPECT_EQ(MessageOf<std::runtime_error>(bundle), "Failed to load " + (bundle.dir() / "absent.json").string());
    }
    {
        // A finder configuration with a value out of range is refused by the reader.
        TempBundle bundle;
        bundle.WriteFolder();
        // Has to come after WriteFolder, so that this finder.json is the one left in the folder.
        bundle.Write("finder.json", R"({"general": {"variants_per_result": -1, "scaled_image_width": 320}})");
        const std::string text = MessageOf<std::runtime_error>(bundle);
        // rfind with position 0 matches only at the start of the text, so this is a prefix check.
        // What follows "from [" is left out of the comparison.
        EXPECT_EQ(
            text.rfind("Call of [refinder_config.ReadFromFile( config_dir / root[\"refinder\"].String())] from [", 0),
            0U)
            << text;
        EXPECT_NE(text.find("failed with error BAD_ARGS"), std::string::npos) << text;
    }
    // Bytes that aren't a model and an empty file give the same message, which repeats the name
    // from main.json instead of a full path.
    for (const std::string& model : {std::string("not a model"), std::string()}) {
        TempBundle bundle;
        bundle.WriteFolder(DefaultMembers(), model);
        EXPECT_EQ(MessageOf<std::runtime_error>(bundle), "Failed to build the object detector from model model.pb");
    }
    {
        TempBundle bundle;
        // An absent model reads just like an invalid one, unlike the absent finder file above,
        // whose message carries the full path.
        bundle.WriteFolder(With(DefaultMembers(), "objed", "\"absent.pb\""));
        EXPECT_EQ(MessageOf<std::runtime_error>(bundle), "Failed to build the object detector from model absent.pb");
    }
}

TEST(InternalDetectionResources, NamesResolveInTheMainJsonsFolder) {
    TempBundle bundle;
    // The loader's root is the bundle folder, but the files exist only under cfg. Names resolved
    // against the root instead of main.json's own folder would not be found.
    bundle.Write("cfg/finder.json", test::kFinderJson);
    bundle.Write("cfg/model.pb", test::EmptyModelBytes());
    bundle.Write("cfg/main.json", test::MainJson(DefaultMembers()));
    const InternalDetectionResources resources(MainJsonIn(bundle, "cfg/main.json"));
    EXPECT_EQ(resources.corrected_image_width_, 64);
}

// A grey card image at the orientation model's width: paper with the dark photo block on the left.
std::vector<std::uint8_t> UprightCardPixels(int width, int height) {
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 3, 230);
    // Scales the block's millimetre positions to pixels for a card 85.6 mm wide. At width 428 the
    // factor is 5, so the block covers columns 22 to 136 and rows 65 to 244.
    const double ppm = width / 85.6;
    for (int y = static_cast<int>(13 * ppm); y < static_cast<int>(49 * ppm); ++y) {
        for (int x = static_cast<int>(4.5 * ppm); x < static_cast<int>(27.5 * ppm); ++x) {
            for (int c = 0; c < 3; ++c) pixels[(static_cast<std::size_t>(y) * width + x) * 3 + c] = 50;
        }
    }
    return pixels;
}

// Turns detections into plain arrays that compare with ==. Only these five fields count, and so
// does the order of the list.
std::vector<std::array<int, 5>> Flat(const objed::DetectionList& list) {
    std::vector<std::array<int, 5>> out;
    for (const auto& c : list) out.push_back({c.x, c.y, c.width, c.height, c.count});
    return out;
}

// Sessions of one engine may feed frames from different threads: their detect calls share one
// detector and must give what one call alone gives.
TEST(InternalDetectionResources, ConcurrentDetectCallsMatchASingleCall) {
    const nq::utils::FilePath main(std::make_shared<const nq::utils::FileLoader>(),
                                   QV_TRELLID_BUNDLE_ORIENTATION_MAIN_JSON, {}, true);
    const InternalDetectionResources resources(main);
    const int width = resources.corrected_image_width_;
    // Keeps the card's proportions and rounds to the nearest pixel: width 428 gives 269.9, hence
    // 270.
    const int height = static_cast<int>(width * 53.98 / 85.6 + 0.5);
    std::vector<std::uint8_t> pixels = UprightCardPixels(width, height);
    MinImg image;
    ASSERT_EQ(WrapAlignedBufferWithMinImage(&image, pixels.data(), width, height, 3, TYP_UINT8, 0), 0);
    const auto expected = Flat(resources.objed_detector_->detect(&image, true));
    // With an empty reference the comparison below could pass without a single detection.
    ASSERT_FALSE(expected.empty());

    constexpr int kThreads = 4;
    constexpr int kCalls = 10;
    // One slot per thread, so the counters need neither a lock nor atomics.
    std::vector<int> mismatches(kThreads, 0);
    {
        // The enclosing block ends the jthreads' lifetime, and their destructors join. The
        // counters are therefore read only after the last thread has finished.
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < kCalls; ++i) {
                    // The flag alternates between calls while the reference was taken with true,
                    // so both settings must yield the same list.
                    if (Flat(resources.objed_detector_->detect(&image, i % 2 == 0)) != expected) ++mismatches[t];
                }
            });
        }
    }
    EXPECT_EQ(mismatches, std::vector<int>(kThreads, 0));
}

}  // namespace
}  // namespace nq::trellid
