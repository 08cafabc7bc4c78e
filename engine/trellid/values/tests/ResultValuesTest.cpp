/*
 * These tests pin down the value classes that carry recognition results: what their constructors
 * refuse, what their getters return, and which exception type and exact message each refusal
 * gives. Most failures go through ErrorOf, which turns an expected exception into its text so that
 * it can be compared like any other value. The character tests build upwards from variant to
 * character to string, because a string's getters rely on those of its characters. The last test
 * calls the reporter's optional callbacks through the base interface to show that their default
 * bodies have no effect on a minimal reporter.
 */
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <stdexcept>
#include <string>

#include "engine/trellid/values/IntegratedFieldState.h"
#include "engine/trellid/values/MatchResult.h"
#include "engine/trellid/values/ProcessingFeedback.h"
#include "engine/trellid/values/ResultReporterInterface.h"
#include "engine/trellid/values/SegmentationResult.h"
#include "engine/trellid/values/StringField.h"

using namespace nq::trellid;

namespace {

// Catches only E, or a type derived from it; an exception of another type escapes and fails the
// calling test. When f returns normally, the marker text comes back and matches none of the
// expected messages.
template <class E, class F>
std::string ErrorOf(F&& f) {
    try {
        f();
    } catch (const E& e) {
        return e.what();
    }
    return "<no such exception>";
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();

}  // namespace

TEST(ResultValues, ConfidenceMustLieInTheUnitInterval) {
    const char* kVariant = "OcrCharVariant ctor: confidence not in [0..1]";
    const char* kField = "StringField ctor: confidence is not in range [0..1]";
    struct Case {
        double confidence;
        bool accepted;
    };
    // Both ends of the interval are legal. NaN needs its own case because every ordered comparison
    // with it is false, so a check written as "below 0 or above 1" would let it through.
    const Case cases[] = {{0.0, true}, {1.0, true}, {0.5, true}, {1.0000001, false}, {-0.1, false}, {kNaN, false}};
    for (const auto& c : cases) {
        // The order must match that of `messages` below: two variant constructors, then two field
        // constructors. Each lambda builds a temporary, so only the constructor's own checks are
        // exercised.
        const std::function<void()> builds[] = {
            [&] { OcrCharVariant(std::uint16_t{65}, c.confidence); },
            [&] { OcrCharVariant(std::string("A"), c.confidence); },
            [&] { StringField("f", std::string("v"), true, c.confidence, {}); },
            [&] { StringField("f", OcrString(), true, c.confidence, {}); },
        };
        const char* messages[] = {kVariant, kVariant, kField, kField};
        for (int i = 0; i < 4; ++i) {
            if (c.accepted) {
                EXPECT_NO_THROW(builds[i]()) << c.confidence;
            } else {
                EXPECT_EQ(ErrorOf<std::invalid_argument>(builds[i]), messages[i]) << c.confidence;
            }
        }
        // A match confidence has no such interval: this passes 5.0, -0.5 and even NaN, and
        // construction must still succeed.
        EXPECT_EQ(MatchResult("t", {}, true, c.confidence * 5, 1, 2).GetAccepted(), true);
    }
}

TEST(ResultValues, CharacterVariantFromText) {
    // The text must be exactly one byte long. The third entry is a single accented letter, but its
    // UTF-8 form takes two bytes, so it is refused like "ab".
    const std::pair<std::string, const char*> invalid[] = {{"ab", "'ab'"}, {"", "''"}, {"\xc3\xa9", "'\xc3\xa9'"}};
    for (const auto& [text, quoted] : invalid)
        EXPECT_EQ(ErrorOf<std::invalid_argument>([&] { OcrCharVariant(text, 0.5); }),
                  std::string("OcrCharVariant ctor: utf8_char ") + quoted + " is not a valid 2-byte symbol");
    // The text is valid here, so the confidence check is the one that must answer.
    EXPECT_EQ(ErrorOf<std::invalid_argument>([&] { OcrCharVariant(std::string("a"), 2.0); }),
              "OcrCharVariant ctor: confidence not in [0..1]");
    const OcrCharVariant high(std::string("\xe9"), 0.5);
    // The byte is widened with its sign: 0xE9 is -23 as a signed char, which becomes 0xFFE9 in 16
    // bits. Reading it back as text keeps the low byte, so the original byte returns.
    EXPECT_EQ(high.GetUtf16Character(), 0xFFE9);
    EXPECT_EQ(high.GetUtf8Character(), "\xe9");
    // Only the low byte of the 16-bit code survives: 0x0441 gives 0x41, the letter A.
    EXPECT_EQ(OcrCharVariant(std::uint16_t{0x0441}, 1).GetUtf8Character(), "\x41");
}

TEST(ResultValues, CharactersAnswerForTheirMostConfidentVariant) {
    // The variants are passed out of order on purpose. The character holds them by falling
    // confidence, 0.9, 0.5, 0.2, so index 1 below is 'c' with 0.5 and not 'b', which was second in
    // the input.
    const OcrChar ch({{std::uint16_t{'a'}, 0.2}, {std::uint16_t{'b'}, 0.9}, {std::uint16_t{'c'}, 0.5}}, true, false,
                     {1, 2, 3, 4});
    EXPECT_EQ(ch.GetUtf16Character(), 'b');
    EXPECT_EQ(ch.GetUtf8Character(), "b");
    EXPECT_EQ(ch.GetOcrCharVariants()[1].GetConfidence(), 0.5);
    EXPECT_TRUE(ch.IsHighlighted());
    EXPECT_EQ(ch.GetRectangle().height, 4);

    // A character without variants can be built; only asking for its value throws.
    const OcrChar empty;
    EXPECT_EQ(ErrorOf<std::out_of_range>([&] { empty.GetUtf16Character(); }),
              "OcrChar::GetUtf16Character: variants vector is empty");
    EXPECT_EQ(ErrorOf<std::out_of_range>([&] { empty.GetUtf8Character(); }),
              "OcrChar::GetUtf8Character: variants vector is empty");
    // The first character is readable, yet the whole conversion throws at the second one, with the
    // character's own message and no partial string.
    const OcrString with_empty(std::vector<OcrChar>{ch, empty});
    EXPECT_EQ(ErrorOf<std::out_of_range>([&] { with_empty.GetUtf8String(); }),
              "OcrChar::GetUtf8Character: variants vector is empty");
    EXPECT_EQ(ErrorOf<std::out_of_range>([&] { with_empty.GetUtf16String(); }),
              "OcrChar::GetUtf16Character: variants vector is empty");
}

TEST(ResultValues, StringsCarryBytesAndRoundTripThem) {
    const OcrString accent("\xc3\xa9");
    // The string is split by bytes and not by letters: one two-byte letter makes two characters,
    // each with a single variant of confidence 1.0.
    ASSERT_EQ(accent.GetOcrChars().size(), 2u);
    EXPECT_EQ(accent.GetUtf16String(), (std::vector<std::uint16_t>{0xFFC3, 0xFFA9}));
    EXPECT_EQ(accent.GetUtf8String(), "\xc3\xa9");
    EXPECT_EQ(accent.GetOcrChars()[0].GetOcrCharVariants()[0].GetConfidence(), 1.0);

    // Appending char by char keeps the zero byte at the front, which a conversion from a C string
    // would take as the end of the text.
    std::string every_byte;
    for (int b = 0; b < 256; ++b) every_byte += static_cast<char>(b);
    EXPECT_EQ(OcrString(every_byte).GetUtf8String(), every_byte);
    EXPECT_EQ(StringField("n", every_byte, false, 0, {}).GetUtf8Value(), every_byte);
}

TEST(ResultValues, StringFieldAttributes) {
    const StringField field("name", std::string("value"), true, 0.75, {{"b", "2"}, {"A", "0"}, {"a", "1"}});
    // Names come back in byte order, where capitals precede small letters, whatever order they
    // were given in.
    EXPECT_EQ(field.GetAttributeNames(), (std::vector<std::string>{"A", "a", "b"}));
    EXPECT_TRUE(field.HasAttribute("a"));
    EXPECT_EQ(field.GetAttribute("b"), "2");
    EXPECT_EQ(ErrorOf<std::invalid_argument>([&] { field.GetAttribute("c"); }), "No such attribute: c");
    const StringField copy = field;
    EXPECT_EQ(copy.GetUtf8Value(), "value");
    EXPECT_EQ(copy.GetConfidence(), 0.75);
    const StringField defaults;
    EXPECT_FALSE(defaults.IsAccepted());
    EXPECT_TRUE(defaults.GetName().empty() && defaults.GetAttributes().empty());
}

TEST(ResultValues, SegmentationLookups) {
    const Quadrangle q1({1, 1}, {2, 1}, {2, 2}, {1, 2});
    const Quadrangle q2({5, 5}, {6, 5}, {6, 6}, {5, 6});
    // Two raw quadrangles against three template ones: the constructor refuses maps of different
    // sizes.
    EXPECT_EQ(ErrorOf<std::runtime_error>([&] {
                  SegmentationResult({{"a", q1}, {"b", q1}}, {{"a", q2}, {"b", q2}, {"c", q2}}, true);
              }),
              "SegmentationResult ctor: unequal sizes of raw fields quadrangles map and raw fields template "
              "quadrangles map");

    // The sizes are equal, two and two, so this is accepted although the names differ: "b" has no
    // template quadrangle and "c" has no raw one. The lookups below depend on that mismatch.
    const SegmentationResult result({{"b", q1}, {"a", q1}}, {{"a", q2}, {"c", q2}}, true);
    EXPECT_EQ(result.GetRawFieldsNames(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(result.GetRawFieldQuadrangle("b")[0].x, 1);
    EXPECT_EQ(result.GetRawFieldTemplateQuadrangle("a")[0].x, 5);
    const std::string missing = "SegmentationResult: no raw field quadrangle for raw field name: c";
    EXPECT_EQ(ErrorOf<std::invalid_argument>([&] { result.GetRawFieldQuadrangle("c"); }), missing);
    // Although "c" does have a template quadrangle, the template lookup first requires a raw field
    // of that name, so it gives the same error as the raw lookup.
    EXPECT_EQ(ErrorOf<std::invalid_argument>([&] { result.GetRawFieldTemplateQuadrangle("c"); }), missing);
    // "b" passes the raw name check and then fails in the template map, hence the different
    // exception type.
    EXPECT_THROW(result.GetRawFieldTemplateQuadrangle("b"), std::out_of_range);
    EXPECT_TRUE(result.GetAccepted());
    EXPECT_FALSE(SegmentationResult().GetAccepted());
}

TEST(ResultValues, MatchFeedbackAndFieldState) {
    const MatchResult match("passport", Quadrangle({0, 0}, {10, 0}, {10, 7}, {0, 7}), true, -3.5, 125, 88);
    EXPECT_EQ(match.GetTemplateType(), "passport");
    EXPECT_EQ(match.GetStandardWidth(), 125);
    EXPECT_EQ(match.GetStandardHeight(), 88);
    // The confidence is returned as given, negative values included.
    EXPECT_EQ(match.GetConfidence(), -3.5);
    EXPECT_EQ(match.GetQuadrangle()[2].y, 7);
    const MatchResult none;
    EXPECT_FALSE(none.GetAccepted());
    EXPECT_EQ(none.GetStandardWidth(), 0);

    const ProcessingFeedback feedback({{"document", match.GetQuadrangle()}});
    EXPECT_EQ(feedback.GetQuadrangles().at("document")[1].x, 10);
    EXPECT_TRUE(ProcessingFeedback().GetQuadrangles().empty());

    IntegratedFieldState state(false);
    state.SetIsTerminal(true);
    EXPECT_TRUE(state.IsTerminal());
}

namespace {
// Overriding only the required callback must be enough.
struct CountingReporter : ResultReporterInterface {
    void SnapshotProcessed(const RecognitionResult&) override { ++processed; }
    int processed = 0;
};
}  // namespace

TEST(ResultValues, ReporterDefaultsDoNothing) {
    CountingReporter reporter;
    ResultReporterInterface& base = reporter;
    // The calls go through the base reference, so they reach the inherited bodies. The counter
    // staying at 0 also shows that no default forwards to SnapshotProcessed.
    base.SnapshotRejected();
    base.FeedbackReceived(ProcessingFeedback());
    base.DocumentMatched({MatchResult()});
    base.DocumentSegmented({SegmentationResult()});
    base.SessionEnded();
    EXPECT_EQ(reporter.processed, 0);
}
