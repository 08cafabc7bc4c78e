/*
 * Checks parsing, null removal and serialising of JSON, with input that has no valid form and
 * input nested very deeply. Parsing is tested with its null removal included, and qv_validate also
 * alone, on a value built in memory. Failures must show as no value, an error or "{}" and must not
 * end the process.
 */
#include "sdk/core/extensions/QVJson.h"

#include "sdk/core/extensions/QVLog.h"

#include <gtest/gtest.h>

#include <cmath>

using nlohmann::json;

TEST(QVJson, ToJsonRemovesNullMembersAtAnyDepthButNotInsideArrays) {
    // Member g loses its only member but stays as an empty object, and the null inside array e
    // survives.
    const auto value = qv_toJson(R"({"a":null,"b":{"c":null,"d":1,"g":{"h":null}},"e":[{"f":null}]})");
    ASSERT_TRUE(value);
    EXPECT_EQ(*value, json::parse(R"({"b":{"d":1,"g":{}},"e":[{"f":null}]})"));
}

TEST(QVJson, ToJsonTakesArraysAndFragmentsUnchangedAndRefusesNonJson) {
    struct Case {
        const char* text;
        std::optional<json> expected;
    };
    const std::vector<Case> cases = {
        {R"([{"a":null},1])", json::parse(R"([{"a":null},1])")},
        {R"("lone")", json("lone")},
        {"42", json(42)},
        {"null", json(nullptr)},
        {"true", json(true)},
        {"not json", std::nullopt},
        {"", std::nullopt},
        {R"({"a":1)", std::nullopt},
        {"\"\xff\"", std::nullopt},  // not UTF-8
    };
    for (const auto& c : cases) EXPECT_EQ(qv_toJson(c.text), c.expected) << c.text;
}

TEST(QVJson, JsonDataIsCompactAndFailsOnValuesWithoutJsonForm) {
    EXPECT_EQ(qv_jsonData(json{{"a", 1}, {"b", {1, 2}}}), R"({"a":1,"b":[1,2]})");
    foundation::Error error;
    // NaN has no JSON form; the error is filled through the pointer, while the last check leaves
    // the pointer out and gets only the empty result.
    EXPECT_FALSE(qv_jsonData(json{{"x", std::nan("")}}, &error));
    EXPECT_FALSE(error.localizedDescription().empty());
    EXPECT_FALSE(qv_jsonData(json{{"x", std::string("\xff\xfe")}}));
}

TEST(QVJson, ToJsonStingGivesEmptyObjectAndAConsoleLineOnFailure) {
    EXPECT_EQ(qv_toJsonSting(json{{"k", "v"}}), R"({"k":"v"})");
    // The console line is written only while the switch is on, so it is turned on before the
    // failing call.
    qv_setDebugLogging(true);
    testing::internal::CaptureStderr();
    EXPECT_EQ(qv_toJsonSting(json{{"bad", std::string("\xc3")}}), "{}");
    const std::string out = testing::internal::GetCapturedStderr();
    // Reading the environment again undoes the switch set above, so later tests do not inherit it.
    qv_reloadLogSwitches();
    EXPECT_NE(out.find("qv_toJsonSting: error: "), std::string::npos) << out;
}

// A hostile service can send one frame nested 100,000 deep: it is refused (no value) instead of
// overflowing the stack, while the nesting real answers use is taken.
TEST(QVJson, ToJsonRefusesNestingBeyondItsBoundWithoutOverflowing) {
    // Builds depth objects inside each other: nested(2, false) gives {"a":{"a":1}}.
    const auto nested = [](std::size_t depth, bool withNull) {
        std::string text;
        for (std::size_t i = 0; i < depth; ++i) text += R"({"a":)";
        text += withNull ? "null" : "1";
        text.append(depth, '}');
        return text;
    };
    EXPECT_FALSE(qv_toJson(nested(100'000, false)).has_value());
    EXPECT_FALSE(qv_toJson(std::string(100'000, '[') + std::string(100'000, ']')).has_value());

    auto deep = qv_toJson(nested(500, true));
    ASSERT_TRUE(deep.has_value());
    const json* inner = &*deep;
    // Of the 500 objects the outermost is the start, so 499 steps reach the innermost, whose null
    // member must be gone.
    for (int i = 0; i < 499; ++i) inner = &inner->at("a");
    EXPECT_EQ(*inner, json::object()) << "the innermost null is removed";
}

TEST(QVJson, ValidateWalksDeepObjectsWithoutRecursion) {
    json value = json::object();
    json* cursor = &value;
    // Built member by member because qv_toJson refuses text nested this deep.
    for (int i = 0; i < 100'000; ++i) cursor = &((*cursor)["a"] = json::object());
    (*cursor)["gone"] = nullptr;
    (*cursor)["kept"] = 1;
    qv_validate(value);
    cursor = &value;
    // at() throws on a missing member instead of adding one, so a level lost in the walk would
    // fail the test.
    for (int i = 0; i < 100'000; ++i) cursor = &cursor->at("a");
    EXPECT_EQ(*cursor, (json{{"kept", 1}}));
}
