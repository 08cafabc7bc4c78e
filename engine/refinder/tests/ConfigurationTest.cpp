/*
 * Checks how JSON text becomes a refinder configuration and what is left in the object when a read
 * is refused. A read can return 0, return -1 with or without a text on stderr, or throw when the
 * input is not JSON or the file is missing, and the cases keep these outcomes apart. The table
 * cases go through a helper that captures stderr around one read, then compare status, text and
 * fields. A refused read may already have stored earlier values, so each case starts from a new
 * object and compares against known defaults. The last test takes the same route from files on
 * disk.
 */
#include "engine/refinder/Configuration.h"
#include "engine/utils/FileLoader.h"
#include "engine/utils/FilePath.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

namespace nq::refinder {
namespace {

// One read's result: the returned status and everything written to stderr while it ran, so silence
// can be checked as well as a message.
struct Outcome {
    int status;
    std::string err;
};

// Captures around this one read only, so text from earlier reads is not counted. Use it for input
// that returns a status: if the read throws, GetCapturedStderr is not reached and the capture
// stays open. The malformed JSON test calls ReadFromString directly instead.
Outcome Read(Configuration& cfg, const std::string& text) {
    ::testing::internal::CaptureStderr();
    const int status = cfg.ReadFromString(text);
    return {status, ::testing::internal::GetCapturedStderr()};
}

// A failure text has to start with exactly this and carry a reason after it, so a change of
// wording in the reader must be repeated here.
constexpr const char* kPrefix = "Failed to read refinder config: ";

// Nothing is read here, so the values come from construction alone. Later tests lean on the same
// numbers: a width still at 320, variants still at 0 or a lines_count still at 2 shows that a
// refused value was not stored.
TEST(ConfigurationDefaults, EveryFieldHasAValue) {
    const Configuration cfg;
    EXPECT_EQ(cfg.variants_per_result, 0);
    EXPECT_EQ(cfg.scaled_image_width, 320);
    EXPECT_TRUE(cfg.forms.empty());
    EXPECT_TRUE(cfg.multithreading_enabled);
    EXPECT_EQ(cfg.line_finder().gradient_threshold, 10);
    EXPECT_TRUE(cfg.line_finder().use_components);
    EXPECT_EQ(cfg.line_finder().lines_count, 2);
    EXPECT_FALSE(cfg.selector.predefined_orientation);
    EXPECT_EQ(cfg.selector.perspective_cosangle_delta, -1);
    EXPECT_DOUBLE_EQ(cfg.selector.focal_length, 0.9);
    EXPECT_TRUE(cfg.selector.expected_sizes().empty());
}

// Each case reads `json` into a fresh configuration (after `before`, when given) and
// checks the status, whether a failure text was written, and the fields.
TEST(ConfigurationRead, EdgeCases) {
    using Check = std::function<void(const Configuration&)>;
    // `check` may be nullptr when only status and text matter. `before` comes last with an empty
    // default, so cases that start from a fresh object can leave it out.
    struct Case {
        const char* name;
        std::string json;
        int status;
        bool text;
        Check check;
        std::string before = {};
    };
    // A member without its outer braces; the cases that use it add "{" and "}" to make a whole
    // document.
    const std::string sel = R"("selector": {"expected_size": [4, 3]})";
    // An absent key does not mean the same for every field. multithreading_enabled goes back to
    // true, as the root array case shows after an earlier false; focal_length keeps its earlier
    // value; the cosangle delta and the orientation are reset only when a selector is present.
    const Case cases[] = {
        {"empty object", "{}", 0, false,
         [](const Configuration& c) {
             EXPECT_TRUE(c.multithreading_enabled);
             EXPECT_EQ(c.variants_per_result, 0);
             EXPECT_EQ(c.scaled_image_width, 320);
         }},
        {"multithreading off", R"({"multithreading_enabled": false})", 0, false,
         [](const Configuration& c) { EXPECT_FALSE(c.multithreading_enabled); }},
        {"general values", R"({"general": {"variants_per_result": 3, "scaled_image_width": 400}})", 0, false,
         [](const Configuration& c) {
             EXPECT_EQ(c.variants_per_result, 3);
             EXPECT_EQ(c.scaled_image_width, 400);
         }},
        {"negative variants: nothing stored, no text",
         R"({"general": {"variants_per_result": -1, "scaled_image_width": 400}})", -1, false,
         [](const Configuration& c) {
             // The width of 400 is valid but is not stored either, so both numbers must be checked
             // before the first one is assigned. This refusal is reported by status alone.
             EXPECT_EQ(c.variants_per_result, 0);
             EXPECT_EQ(c.scaled_image_width, 320);
         }},
        {"width 65535 accepted", R"({"general": {"variants_per_result": 1, "scaled_image_width": 65535}})", 0, false,
         [](const Configuration& c) { EXPECT_EQ(c.scaled_image_width, 65535); }},
        {"width 65536 refused", R"({"general": {"variants_per_result": 1, "scaled_image_width": 65536}})", -1, false,
         [](const Configuration& c) { EXPECT_EQ(c.scaled_image_width, 320); }},
        {"variants 2.5 is not an int", R"({"general": {"variants_per_result": 2.5, "scaled_image_width": 320}})", -1,
         true, nullptr},
        {"general missing a required key", R"({"general": {"variants_per_result": 2}})", -1, true, nullptr},
        {"gradient threshold 255 accepted",
         R"({"line_detection": {"gradient_threshold": 255, "use_components": false, "lines_count": 4}})", 0, false,
         [](const Configuration& c) {
             // 255 is the last accepted threshold; the next case shows 256 being refused.
             EXPECT_EQ(c.line_finder().gradient_threshold, 255);
             EXPECT_FALSE(c.line_finder().use_components);
             EXPECT_EQ(c.line_finder().lines_count, 4);
         }},
        {"gradient threshold 256: rest not read",
         R"({"line_detection": {"gradient_threshold": 256, "use_components": false, "lines_count": 4}})", -1, false,
         [](const Configuration& c) {
             // The threshold is checked before the other two keys are taken, so they keep true and
             // 2 although false and 4 were valid. A wrong type in use_components comes later in
             // the read and leaves the threshold of 5 stored.
             EXPECT_TRUE(c.line_finder().use_components);
             EXPECT_EQ(c.line_finder().lines_count, 2);
         }},
        {"gradient threshold -1",
         R"({"line_detection": {"gradient_threshold": -1, "use_components": false, "lines_count": 4}})", -1, false,
         [](const Configuration& c) { EXPECT_EQ(c.line_finder().lines_count, 2); }},
        {"use_components not a bool",
         R"({"line_detection": {"gradient_threshold": 5, "use_components": 1, "lines_count": 4}})", -1, true,
         [](const Configuration& c) { EXPECT_EQ(c.line_finder().gradient_threshold, 5); }},
        {"one expected size", "{" + sel + "}", 0, false,
         [](const Configuration& c) {
             // The size is asserted first because indexing an empty vector is undefined. A failed
             // ASSERT leaves only this lambda, not the test around it.
             ASSERT_EQ(c.selector.expected_sizes().size(), 1u);
             EXPECT_EQ(c.selector.expected_sizes()[0], (nq::size2<int>{4, 3}));
         }},
        {"two expected sizes in order", R"({"selector": {"expected_size": [[4, 3], [3, 4]]}})", 0, false,
         [](const Configuration& c) {
             // expected_size takes either one flat pair, as in the case above, or a list of pairs.
             // The order of the list has to survive, since {4, 3} and {3, 4} are different sizes.
             ASSERT_EQ(c.selector.expected_sizes().size(), 2u);
             EXPECT_EQ(c.selector.expected_sizes()[0], (nq::size2<int>{4, 3}));
             EXPECT_EQ(c.selector.expected_sizes()[1], (nq::size2<int>{3, 4}));
         }},
        {"empty expected size", R"({"selector": {"expected_size": []}})", -1, true, nullptr},
        {"selector without expected size", R"({"selector": {"focal_length": 1.2}})", -1, true,
         [](const Configuration& c) { EXPECT_DOUBLE_EQ(c.selector.focal_length, 1.2); }},
        {"selector numbers", R"({"selector": {"expected_size": [4, 3], "angle_threshold": 1, "corner_threshold": 2.5,
             "ratio_threshold": 0.25, "focal_length": 1.5, "perspective_cosangle_delta": 0.3, "predefined_orientation": true}})",
         0, false,
         [](const Configuration& c) {
             // Exact comparison works here because each number is written with the same decimals
             // in the JSON and in the check, so both convert to the same double, even 0.3, which
             // has no exact binary form. An integer such as 1 is accepted for a floating-point
             // field.
             EXPECT_EQ(c.selector.angle_threshold, 1.0);
             EXPECT_EQ(c.selector.corner_threshold, 2.5);
             EXPECT_EQ(c.selector.ratio_threshold, 0.25);
             EXPECT_EQ(c.selector.focal_length, 1.5);
             EXPECT_EQ(c.selector.perspective_cosangle_delta, 0.3);
             EXPECT_TRUE(c.selector.predefined_orientation);
         }},
        {"selector present resets delta and orientation", "{" + sel + "}", 0, false,
         [](const Configuration& c) {
             // The earlier read set 0.3 and true. This selector names neither key, and its
             // presence alone puts both back to their defaults.
             EXPECT_EQ(c.selector.perspective_cosangle_delta, -1);
             EXPECT_FALSE(c.selector.predefined_orientation);
             EXPECT_EQ(c.selector.focal_length, 1.5);  // kept from before
         },
         R"({"selector": {"expected_size": [1, 1], "focal_length": 1.5, "perspective_cosangle_delta": 0.3, "predefined_orientation": true}})"},
        {"selector absent keeps delta and orientation", "{}", 0, false,
         [](const Configuration& c) {
             // With no selector in the second document the section is not entered, so the values
             // of the first read stay.
             EXPECT_EQ(c.selector.perspective_cosangle_delta, 0.3);
             EXPECT_TRUE(c.selector.predefined_orientation);
         },
         R"({"selector": {"expected_size": [1, 1], "perspective_cosangle_delta": 0.3, "predefined_orientation": true}})"},
        {"form of four pins, five numbers use four",
         R"({"general": {"variants_per_result": 1, "scaled_image_width": 320, "forms": [{"pins": [[0, 0, 0.1, 0.1, 9], [0.9, 0, 0.1, 0.1], [0.9, 0.9, 0.1, 0.1], [0, 0.9, 0.1, 0.2]]}]}})",
         0, false,
         [](const Configuration& c) {
             // The first pin carries a fifth number, 9, which is dropped without an error; the
             // next case shows that three numbers are too few.
             ASSERT_EQ(c.forms.size(), 1u);
             ASSERT_EQ(c.forms[0].size(), 4u);
             EXPECT_EQ(c.forms[0][0], (MinRect2d{0, 0, 0.1, 0.1}));
             EXPECT_EQ(c.forms[0][3], (MinRect2d{0, 0.9, 0.1, 0.2}));
         }},
        {"pin with three numbers",
         R"({"general": {"variants_per_result": 1, "scaled_image_width": 320, "forms": [{"pins": [[0, 0, 0.1], [1, 0, 1, 1], [1, 1, 1, 1], [0, 1, 1, 1]]}]}})",
         -1, true, [](const Configuration& c) { EXPECT_TRUE(c.forms.empty()); }},
        {"form with fewer than four pins is refused",
         R"({"general": {"variants_per_result": 1, "scaled_image_width": 320, "forms": [{"pins": [[0, 0, 1, 1], [1, 0, 1, 1], [1, 1, 1, 1]]}]}})",
         -1, true,
         [](const Configuration& c) {
             // Three well-formed pins leave no partial form behind.
             EXPECT_TRUE(c.forms.empty());
             EXPECT_EQ(c.variants_per_result, 1);  // stored before the forms were read
         }},
        {"form without pins", R"({"general": {"variants_per_result": 1, "scaled_image_width": 320, "forms": [{}]}})",
         -1, true, nullptr},
        {"empty forms replace earlier ones",
         R"({"general": {"variants_per_result": 1, "scaled_image_width": 320, "forms": []}})", 0, false,
         [](const Configuration& c) { EXPECT_TRUE(c.forms.empty()); },
         R"({"general": {"variants_per_result": 1, "scaled_image_width": 320, "forms": [{"pins": [[0,0,1,1],[0,0,1,1],[0,0,1,1],[0,0,1,1]]}]}})"},
        {"root array", "[1, 2]", 0, false, [](const Configuration& c) { EXPECT_TRUE(c.multithreading_enabled); },
         R"({"multithreading_enabled": false})"},
        {"root scalar", "7", 0, false, [](const Configuration& c) { EXPECT_EQ(c.scaled_image_width, 320); }},
        {"unknown members ignored",
         R"({"other": {"x": 1}, "general": {"variants_per_result": 2, "scaled_image_width": 300, "more": 1}})", 0,
         false, [](const Configuration& c) { EXPECT_EQ(c.variants_per_result, 2); }},
    };
    for (const Case& c : cases) {
        Configuration cfg;
        // The preparing document must itself be accepted, or the case would test the wrong
        // starting state. It is read outside the capture, so `out` describes the second read
        // alone.
        if (!c.before.empty()) {
            ASSERT_EQ(cfg.ReadFromString(c.before), 0) << c.name;
        }
        const Outcome out = Read(cfg, c.json);
        EXPECT_EQ(out.status, c.status) << c.name;
        if (c.text) {
            // rfind with position 0 can match only at the start, so 0 means the text begins with
            // the prefix. The next checks want a reason after it and no line break at the end.
            EXPECT_EQ(out.err.rfind(kPrefix, 0), 0u) << c.name << ": " << out.err;
            EXPECT_GT(out.err.size(), std::string(kPrefix).size()) << c.name;
            EXPECT_NE(out.err.back(), '\n') << c.name;
        } else {
            EXPECT_EQ(out.err, "") << c.name;
        }
        // An empty std::function is false, so cases with nullptr stop at the status and the text.
        if (c.check) c.check(cfg);
    }
}

// The object is cut off after its first key. Broken syntax leaves as an exception, while
// well-formed JSON with bad content comes back as -1.
TEST(ConfigurationRead, NotJson_ThrowsTheParserError) {
    Configuration cfg;
    EXPECT_THROW(cfg.ReadFromString("{\"general\": "), std::invalid_argument);
}

// 2.5 is a valid JSON number but not an int. The two searches are separate, so the reason and the
// key may stand in either order.
TEST(ConfigurationRead, FailureTextNamesTheValue) {
    Configuration cfg;
    const Outcome out = Read(cfg, R"({"general": {"variants_per_result": 2.5, "scaled_image_width": 320}})");
    EXPECT_NE(out.err.find("node not an int"), std::string::npos) << out.err;
    EXPECT_NE(out.err.find("variants_per_result"), std::string::npos) << out.err;
}

// Values that would make every frame fail or a frame take seconds are refused when read,
// and the message names the key.
TEST(ConfigurationRead, OutOfRangePinsAndLineCountsAreRefusedByKey) {
    struct Case {
        const char* json;
        const char* key;
    };
    // Each document has one bad value among good ones: 1e9 in the second pin, -0.5 in the first
    // pin, or 32 lines. Both forms have four pins of four numbers, so they can't be refused for
    // their shape.
    const Case cases[] = {
        {R"({"general": {"variants_per_result": 1, "scaled_image_width": 320, "forms": [{"pins":
            [[0, 0, 0.3, 0.4], [1e9, 0, 0.3, 0.4], [0.7, 0.6, 0.3, 0.4], [0, 0.6, 0.3, 0.4]]}]}})",
         "pins"},
        {R"({"general": {"variants_per_result": 1, "scaled_image_width": 320, "forms": [{"pins":
            [[0, 0, -0.5, 0.4], [0.7, 0, 0.3, 0.4], [0.7, 0.6, 0.3, 0.4], [0, 0.6, 0.3, 0.4]]}]}})",
         "pins"},
        {R"({"line_detection": {"gradient_threshold": 10, "use_components": true, "lines_count": 32}})", "lines_count"},
    };
    for (const auto& c : cases) {
        Configuration cfg;
        const Outcome out = Read(cfg, c.json);
        EXPECT_EQ(out.status, -1) << c.json;
        EXPECT_NE(out.err.find(c.key), std::string::npos) << out.err;
        // Both fields are checked whichever section was bad, so neither the refused form nor the
        // refused count may reach the object.
        EXPECT_TRUE(cfg.forms.empty());
        EXPECT_EQ(cfg.line_finder().lines_count, 2);
    }
    // 16 lines are accepted and 32 were refused above; the counts in between are not covered here.
    Configuration edge;
    EXPECT_EQ(Read(edge, R"({"line_detection": {"gradient_threshold": 10, "use_components": true, "lines_count": 16}})")
                  .status,
              0);
    EXPECT_EQ(edge.line_finder().lines_count, 16);
}

// Each call makes its own loader, so the file reads share no loader object.
nq::utils::FilePath DataFile(const std::string& name) {
    return nq::utils::FilePath(new nq::utils::FileLoader(), std::string(QV_TEST_DATA_DIR) + "/" + name, {}, true);
}

// These numbers mirror refinder.json and have to change together with it. They touch every
// section, so a section skipped on the way from the file would show.
TEST(ConfigurationFile, ReadsThroughTheLoader) {
    Configuration cfg;
    ASSERT_EQ(cfg.ReadFromFile(DataFile("refinder.json")), 0);
    EXPECT_FALSE(cfg.multithreading_enabled);
    EXPECT_EQ(cfg.variants_per_result, 3);
    ASSERT_EQ(cfg.forms.size(), 1u);
    EXPECT_EQ(cfg.forms[0][2], (MinRect2d{0.75, 0.7, 0.2, 0.2}));
    EXPECT_EQ(cfg.line_finder().lines_count, 8);
    EXPECT_EQ(cfg.selector.expected_sizes().size(), 2u);
    EXPECT_EQ(cfg.selector.perspective_cosangle_delta, 0.3);

    // A readable file with refused content gives -1, while a file that can't be opened throws.
    // Callers have to handle both.
    Configuration bad;
    EXPECT_EQ(bad.ReadFromFile(DataFile("bad_range.json")), -1);
    EXPECT_THROW(bad.ReadFromFile(DataFile("missing.json")), std::runtime_error);
}

}  // namespace
}  // namespace nq::refinder
