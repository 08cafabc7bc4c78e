/*
 * Exercises the whole reading path, from text or file through the tree to typed reads, and
 * compares complete error messages so that the path in front is checked as well. Most tests parse
 * a small document and read it through Node; a few call the tree functions directly. One shared
 * document supplies comments, a repeated key and numbers at the edges of the integer and double
 * ranges.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>

#include "engine/json/Parser.h"
#include "engine/json/YajlTree.h"
#include "engine/json/tests/LocaleGuard.h"
#include "engine/utils/FileLoader.h"
#include "engine/utils/FilePath.h"

using nq::yajl::Node;
using nq::yajl::Parser;

namespace {

// Returns the message so that tests can compare it whole. Other exception types pass through and
// fail the test, and the text for no exception matches none of the expected messages.
template <class F>
std::string InvalidArgumentOf(F&& f) {
    try {
        f();
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "<no exception>";
}

// Tests rely on positions in this text: "dup" fills members 2 and 3, and the entries of "numbers"
// are addressed by index. Adding or moving members changes what they expect.
const char* kConfig = R"({
  // the finder's settings
  "general": {"threads": "four", "scale": 0.5, "count": 5, "flag": true},
  "forms": [{"name": "id", "pins": [[0, 0, 1, 1], [1, 0, 1, 1]]}, {"name": 7}],
  /* duplicated on purpose */
  "dup": 1, "dup": 2,
  "numbers": [5, 5.0, 1e3, 4294967301, -7, 9223372036854775807, -9223372036854775808,
              9223372036854775808, 2.5e-3, 1e400]
})";

}  // namespace

TEST(JsonParser, CommentsParseAndErrorsNameThePath) {
    Parser parser(kConfig, "cfg.json");
    const Node root = parser.GetRoot();
    struct Case {
        // Each read is stored as a function and runs later inside InvalidArgumentOf, so its
        // exception is caught there and not while the table is being built.
        std::function<void()> read;
        const char* message;
    };
    // The rows cover both kinds of failure: a lookup that throws at once, and an absent node that
    // travels on until something reads it. In the "deeper" row the path stops at "missing", the
    // node on which the lookup failed.
    const Case cases[] = {
        {[&] { root["general"]["threads"].Int(); }, "[cfg.json][general][threads]: node not an int"},
        {[&] { root["general"]["missing"].Int(); }, "[cfg.json][general][missing]: node not an int"},
        {[&] { root["general"]["missing"]["deeper"]; },
         "[cfg.json][general][missing]: calling MaybeChild(deeper) from non-existing node"},
        {[&] { root.Child("forms").At(1).Child("name").String(); }, "[cfg.json][forms][1][name]: node not a string"},
        {[&] { root.Child("forms").At(0).Child("title"); }, "[cfg.json][forms][0]: no such child: title"},
        {[&] { root["forms"][2]; }, "[cfg.json][forms]: incorrect index: 2"},
        {[&] { root["forms"][0]["name"][0]; },
         "[cfg.json][forms][0][name]: Node::Length(): scalar nodes have no length"},
        {[&] { root["nothing"].Length(); }, "[cfg.json][nothing]: Node::Length(): internal node pointer is null"},
        {[&] { root["general"]["count"].Boolean(); }, "[cfg.json][general][count]: node not a boolean"},
        {[&] { root["general"]["flag"].Double(); }, "[cfg.json][general][flag]: node not a double"},
        {[&] { root["general"].String(); }, "[cfg.json][general]: node not a string"},
    };
    for (const auto& c : cases) EXPECT_EQ(InvalidArgumentOf(c.read), c.message);

    EXPECT_EQ(root["general"]["count"].Int(), 5);
    EXPECT_EQ(root["general"]["scale"].Double(), 0.5);
    EXPECT_TRUE(root["general"]["flag"].Boolean());
    EXPECT_EQ(root.Child("forms")[0]["pins"][1][0].Int(), 1);
    EXPECT_EQ(root["forms"][0]["name"].String(), "id");
}

TEST(JsonParser, NumbersAreIntegersOnlyWhenWrittenAsIntegers) {
    Parser parser(kConfig, "cfg.json");
    // The view outlives the temporary root view it came from, since both point into the tree owned
    // by the parser.
    const Node numbers = parser.GetRoot()["numbers"];
    struct Case {
        std::size_t index;
        bool is_int;
        int int_value;
        bool is_double;
        double double_value;
    };
    // Int() keeps the low 32 bits: 4294967301 gives 5, the largest 64-bit value has them all set
    // and gives -1, and the smallest has them all clear and gives 0. 5.0 and 1e3 are whole but not
    // written as integers, so only Double() takes them. 9223372036854775808 is one past the
    // integer range yet fits a double, and 1e400 fits neither.
    const Case cases[] = {
        {0, true, 5, true, 5.0},
        {1, false, 0, true, 5.0},
        {2, false, 0, true, 1000.0},
        {3, true, 5, true, 4294967301.0},
        {4, true, -7, true, -7.0},
        {5, true, -1, true, 9223372036854775807.0},
        {6, true, 0, true, -9223372036854775808.0},
        {7, false, 0, true, 9223372036854775808.0},
        {8, false, 0, true, 2.5e-3},
        {9, false, 0, false, 0},
    };
    for (const auto& c : cases) {
        const Node n = numbers[c.index];
        if (c.is_int) {
            EXPECT_EQ(n.Int(), c.int_value) << c.index;
        } else {
            // The expected path holds the element's index, which shows that the builder numbered
            // the array elements.
            EXPECT_EQ(InvalidArgumentOf([&] { n.Int(); }),
                      "[cfg.json][numbers][" + std::to_string(c.index) + "]: node not an int");
        }
        if (c.is_double) {
            EXPECT_EQ(n.Double(), c.double_value) << c.index;
        } else {
            EXPECT_THROW(n.Double(), std::invalid_argument) << c.index;
        }
    }
}

TEST(JsonParser, NumbersReadTheSameUnderACommaLocale) {
    // Must be in force before the parse, because numbers are converted while the tree is built and
    // not when they are read.
    LocaleGuard locale(kCommaLocale);
    if (!locale.Active()) GTEST_SKIP() << kCommaLocale << " is not installed";
    Parser parser(R"({"x": 2.5, "y": [0.125, -1e-2]})", "n.json");
    EXPECT_EQ(parser.GetRoot()["x"].Double(), 2.5);
    EXPECT_EQ(parser.GetRoot()["y"][1].Double(), -0.01);
    char* end = nullptr;
    const char* text = "2.5";
    EXPECT_EQ(nq::yajl::strtod_locale_independent(text, &end), 2.5);
    // The end pointer shows that all three characters were used; a reader expecting a comma would
    // stop after the "2".
    EXPECT_EQ(end, text + 3);
}

TEST(JsonParser, MembersAndKinds) {
    Parser parser(kConfig, "cfg.json");
    const Node root = parser.GetRoot();
    // Lookup by key finds the first "dup"; the second can be reached only by position, as below.
    EXPECT_EQ(root.Child("dup").Int(), 1);
    // Both "dup" members count: general, forms, dup, dup and numbers make five.
    EXPECT_EQ(root.Length(), 5u);
    EXPECT_EQ(root.At(2).Int(), 1);
    EXPECT_EQ(root.At(3).Int(), 2);
    EXPECT_TRUE(root.HasChild("general"));
    // An array element has an index but no key, so "0" is not found. Absent and scalar nodes
    // answer false as well, without throwing.
    EXPECT_FALSE(root["forms"].HasChild("0"));
    EXPECT_FALSE(root["forms"][0]["name"].HasChild("x"));
    EXPECT_FALSE(root["absent"].HasChild("x"));
    EXPECT_TRUE(root["forms"].IsArray());
    EXPECT_FALSE(root["general"].IsArray());
    EXPECT_FALSE(root["absent"].IsArray());
    EXPECT_EQ(root.GetFullPathInfo(), "[cfg.json]");
}

TEST(JsonParser, TreeGetFollowsKeysAndKinds) {
    char error[128];
    // The raw root is owned by the test from here on and is freed at the end.
    nq::yajl::yajl_val root = nq::yajl::yajl_tree_parse(kConfig, std::strlen(kConfig), error, sizeof error);
    ASSERT_NE(root, nullptr) << error;
    const char* scale[] = {"general", "scale", nullptr};
    // "forms" is an array, and the walk steps through objects only, so it ends in null although
    // its elements do have a "name".
    const char* through_array[] = {"forms", "name", nullptr};
    const char* none[] = {nullptr};
    EXPECT_NE(nq::yajl::yajl_tree_get(root, scale, nq::yajl::yajl_t_number), nullptr);
    EXPECT_NE(nq::yajl::yajl_tree_get(root, scale, nq::yajl::yajl_t_any), nullptr);
    EXPECT_EQ(nq::yajl::yajl_tree_get(root, scale, nq::yajl::yajl_t_string), nullptr);
    EXPECT_EQ(nq::yajl::yajl_tree_get(root, through_array, nq::yajl::yajl_t_any), nullptr);
    // With no keys to follow, the start node is returned if its type fits.
    EXPECT_EQ(nq::yajl::yajl_tree_get(root, none, nq::yajl::yajl_t_object), root);
    nq::yajl::yajl_tree_free(root);
    // Freeing null is allowed and does nothing.
    nq::yajl::yajl_tree_free(nullptr);
}

TEST(JsonParser, DocumentNameDefaultsToTheFirst35Characters) {
    const std::string text = R"({"a_rather_long_key_name": {"inner_key_also_long": 1}})";
    Parser parser(text, "");
    // The cut falls inside the nested object: the name is a plain prefix of the text and need not
    // be valid JSON.
    EXPECT_EQ(parser.Name(), text.substr(0, 35));
    EXPECT_EQ(InvalidArgumentOf([&] { parser.GetRoot()["a_rather_long_key_name"]["x"].Int(); }),
              "[" + text.substr(0, 35) + "][a_rather_long_key_name][x]: node not an int");
}

TEST(JsonParser, LongPathsKeepTheInnermostTwentyElements) {
    std::string text;
    // With the document name the full path has 26 elements, more than the 20 that are kept.
    for (int i = 0; i < 25; ++i) text += "[";
    text += "1";
    for (int i = 0; i < 25; ++i) text += "]";
    Parser parser(text, "deep.json");
    Node n = parser.GetRoot();
    for (int i = 0; i < 25; ++i) n = n[0];
    // The outer elements are the ones dropped, the document name among them, and the marker stands
    // in their place. The typed read below still works, as only the text is shortened.
    std::string expected = "[...path is too long...]";
    for (int i = 0; i < 20; ++i) expected += "[0]";
    EXPECT_EQ(n.GetFullPathInfo(), expected);
    EXPECT_EQ(n.Int(), 1);
}

// Each of these stops the parse with partial trees built; LeakSanitizer checks that all are freed.
TEST(JsonParser, MalformedInputFailsWithTheDocumentNameAndLeaksNothing) {
    // Deep input that never closes: here 100000 open arrays, and below 50000 pairs of an object
    // and an array. Freeing them by recursion could exhaust the stack.
    std::string deep_unclosed(100000, '[');
    std::string deep_object;
    for (int i = 0; i < 50000; ++i) deep_object += R"({"k":[)";
    // The strings holding a zero byte are given with their length, 17 and 7, because a constructor
    // from a plain literal would stop at the zero and test a shorter text. The first three cases
    // contain no value at all, the next two have text after a complete one, and the others break
    // off or go wrong inside it.
    const std::string cases[] = {
        "",
        "   ",
        "// only a comment",
        "{\"a\": 1} {\"b\": 2}",
        "[1, 2] x",
        "{\"a\": 1,}",
        "{\"a\": [1, 2, {\"b\": [true, false, null, \"s\"",
        "[[[[{\"k\":\"v\",\"k2\":[1,2,3",
        "{\"k\": \"\xff\xfe\"}",
        "{\"k\": [\"ok\", \"\xc3\"]}",
        std::string("{\"a\": 1}\0{\"b\": 2}", 17),
        std::string("[\"a\0b\"]", 7),
        "{\"a\" 1}",
        "{1: 2}",
        "[1e]",
        "[-]",
        "[\"\\u12\"]",
        "{\"a\": tru}",
        "/* unterminated comment",
        deep_unclosed,
        deep_object,
    };
    for (const auto& text : cases) {
        const std::string message = InvalidArgumentOf([&] { Parser parser(text, "bad.json"); });
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. The substr keeps a failure report short.
        EXPECT_EQ(message.rfind("bad.json: ", 0), 0u) << message.substr(0, 200);
        EXPECT_GT(message.size(), std::string("bad.json: ").size());
        // The error buffer has 1024 bytes including the terminator, so at most 1023 characters can
        // follow the name.
        EXPECT_LT(message.size(), std::string("bad.json: ").size() + 1024);
    }
}

TEST(JsonParser, DeepDocumentsParseAndFreeWithoutRecursion) {
    // 200000 nested arrays: the outermost holds one element, and so does each one inside it except
    // the innermost, which is empty.
    std::string text(200000, '[');
    text += std::string(200000, ']');
    Parser parser(text, "deep.json");
    EXPECT_EQ(parser.GetRoot().Length(), 1u);
    // Parsing again frees the deep tree while the test is still running, and the parser must then
    // serve the new document.
    parser.Parse("{\"again\": true}", "second.json");
    EXPECT_TRUE(parser.GetRoot()["again"].Boolean());
}

TEST(JsonParser, FailedReparseLeavesNoTree) {
    Parser parser("{\"a\": 1}", "one.json");
    // The old tree is dropped before the new text is tried, so a failure does not fall back to it.
    EXPECT_THROW(parser.Parse("{", "two.json"), std::invalid_argument);
    // The root is now an absent node without a parent, so its path is just the name given to the
    // failed call.
    EXPECT_EQ(InvalidArgumentOf([&] { parser.GetRoot().Length(); }),
              "[two.json]: Node::Length(): internal node pointer is null");
}

TEST(JsonParser, StringsStopAtTheirFirstZeroCharacter) {
    Parser parser(R"({"s": "ab\u0000cd", "e": ""})", "s.json");
    EXPECT_EQ(parser.GetRoot()["s"].String(), "ab");
    EXPECT_EQ(parser.GetRoot()["e"].String(), "");
}

TEST(JsonParser, IntegerReader) {
    struct Case {
        const char* text;
        bool ok;
        long long value;
    };
    // The two values at the limits are accepted and their neighbours one step beyond are refused.
    // A sign needs at least one digit after it, and a point, an exponent or a trailing letter
    // refuses the whole text. The smallest value is written as a subtraction because
    // 9223372036854775808 does not fit a long long literal.
    const Case cases[] = {
        {"0", true, 0},
        {"-0", true, 0},
        {"42", true, 42},
        {"+42", true, 42},
        {"9223372036854775807", true, 9223372036854775807LL},
        {"-9223372036854775808", true, -9223372036854775807LL - 1},
        {"9223372036854775808", false, 0},
        {"-9223372036854775809", false, 0},
        {"99999999999999999999", false, 0},
        {"", false, 0},
        {"-", false, 0},
        {"1.5", false, 0},
        {"1e3", false, 0},
        {"12a", false, 0},
    };
    for (const auto& c : cases) {
        long long value = 0;
        EXPECT_EQ(nq::yajl::ParseInteger(c.text, value), c.ok) << c.text;
        // On refusal the function leaves its output alone, so the value is compared only after
        // success.
        if (c.ok) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
}

TEST(JsonParser, ReadsFilesThroughTheirLoader) {
    const std::string dir = std::string(QV_BINARY_DIR) + "/json-parser-test";
    std::filesystem::create_directories(dir);
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // parser reads it.
    std::ofstream(dir + "/cfg.json") << R"({"general": {"threads": "x"}})";
    const nq::utils::FilePath root(new nq::utils::FileLoader(), dir, {}, true);
    Parser parser(root / "cfg.json");
    // The document is named by the full path text, directory included.
    EXPECT_EQ(InvalidArgumentOf([&] { parser.GetRoot()["general"]["threads"].Int(); }),
              "[" + dir + "/cfg.json][general][threads]: node not an int");

    const nq::utils::FilePath no_loader(std::shared_ptr<const nq::utils::AbstractFileLoader>(), "cfg.json", {}, true);
    // Braces are needed: with parentheses the statement would declare a variable called no_loader.
    // The expected type also separates loading errors from malformed JSON, since
    // std::invalid_argument does not derive from std::runtime_error.
    EXPECT_THROW(Parser{no_loader}, std::runtime_error);
    EXPECT_THROW(Parser{root / "missing.json"}, std::runtime_error);
    std::filesystem::remove_all(dir);
}
