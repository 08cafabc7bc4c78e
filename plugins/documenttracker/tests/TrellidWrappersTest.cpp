// The engine value wrappers own their copies, check their indices and convert the time limit text.
#include "plugins/documenttracker/Implementation/TrellidImageField.h"
#include "plugins/documenttracker/Implementation/TrellidMatchResult.h"
#include "plugins/documenttracker/Implementation/TrellidRecognitionResult.h"
#include "plugins/documenttracker/Implementation/TrellidSegmentationResult.h"
#include "plugins/documenttracker/Implementation/TrellidSessionSettings.h"
#include "plugins/documenttracker/Implementation/TrellidStringField.h"
#include "plugins/documenttracker/tests/TestSettings.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

// The type is the one part that varies, so lists of matches can be compared by their types.
TrellidMatchResult match(const std::string& type) {
    return TrellidMatchResult(nq::trellid::MatchResult(type, {}, true, 0.5, 86, 54));
}

std::vector<std::string> types(const TrellidRecognitionResult& r) {
    std::vector<std::string> out;
    for (const auto& m : r.getMatchResults()) out.push_back(m.templateType());
    return out;
}

TEST(TrellidRecognitionResult, PlainResultIsEmptyAndNotTerminal) {
    const TrellidRecognitionResult r;
    EXPECT_FALSE(r.isTerminal());
    EXPECT_EQ(r.getDocumentType(), "");
    EXPECT_TRUE(r.getImageFields().empty());
    EXPECT_TRUE(r.getImageFieldNames().empty());
    EXPECT_TRUE(r.getMatchResults().empty());
}

TEST(TrellidRecognitionResult, InsertAndEraseKeepTheirBoundsAndTheOtherList) {
    TrellidRecognitionResult r;
    // Puts one entry in the other list first, so that a match edit touching the wrong list would
    // show in its size below.
    r.insertSegmentationResult(TrellidSegmentationResult(), 0);
    r.insertMatchResultAtIndex(match("b"), 0);
    // Inserting at 0 again shifts "b" to index 1, which gives a, b.
    r.insertMatchResultAtIndex(match("a"), 0);
    r.insertMatchResultAtIndex(match("c"), 2);  // the length: appends
    EXPECT_EQ(types(r), (std::vector<std::string>{"a", "b", "c"}));
    // The length is now 3. Insertion accepts 0 to 3, as the append above used, so 4 is the first
    // index refused.
    EXPECT_THROW(r.insertMatchResultAtIndex(match("x"), 4), std::out_of_range);
    // Erasing needs an existing element, so here the length itself is already out of range.
    EXPECT_THROW(r.eraseMatchResultAtIndex(3), std::out_of_range);
    r.eraseMatchResultAtIndex(1);
    EXPECT_EQ(types(r), (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(r.getSegmentationResults().size(), 1u);
    r.eraseSegmentationResultAtIndex(0);
    EXPECT_TRUE(r.getSegmentationResults().empty());
    // On an empty list even index 0 is refused.
    EXPECT_THROW(r.eraseSegmentationResultAtIndex(0), std::out_of_range);
    EXPECT_EQ(types(r), (std::vector<std::string>{"a", "c"}));
}

TEST(TrellidRecognitionResult, FieldsAreSetByKeyKeepTheirNameAndAreCopiesOnTheWayOut) {
    TrellidRecognitionResult r;
    // The key differs from the field's own name on purpose: lookup goes by the key, while getName
    // still answers "own".
    r.setStringField(TrellidStringField("own", "first", true, 0.1f, {}), "key");
    const TrellidStringField before = r.getStringFieldWithName("key");
    EXPECT_EQ(before.getName(), "own");
    EXPECT_EQ(before.getConfidence(), 0.1f);

    // The same key again replaces the field, so "key" is listed once in the names below.
    r.setStringField(TrellidStringField("own", "second", true, 0.5f, {{"a", "b"}}), "key");
    r.setStringField(TrellidStringField("other", "third", false, 0, {}), "new");
    r.setIsTerminal(true);
    EXPECT_EQ(r.getStringFieldNames(), (std::vector<std::string>{"key", "new"}));
    EXPECT_EQ(r.getStringFieldWithName("key").getValue(), "second");
    EXPECT_EQ(r.getStringFieldWithName("key").getAttributeFor("a"), "b");
    EXPECT_EQ(before.getValue(), "first");  // the earlier wrapper owns its copy
    EXPECT_THROW(r.getStringFieldWithName("absent"), std::invalid_argument);
    // A confidence of 1.5 is refused when the field is constructed, before any result holds it.
    EXPECT_THROW(TrellidStringField("n", "v", true, 1.5f, {}), std::invalid_argument);
}

TEST(TrellidImageField, ValueIsADeepCopy) {
    std::vector<unsigned char> rgb = {1, 2, 3, 4, 5, 6};
    // One row of two pixels at 3 bytes each: 2 * 3 = 6 bytes a row, which is all of `rgb`.
    const TrellidImage image(nq::trellid::Image(rgb.data(), rgb.size(), 2, 1, 6, 3));
    const TrellidImageField field(image, "document", true, 0.25f);
    TrellidImage copy = field.value();
    // Writes through one returned copy. If value() shared its pixels, the next call would show 99
    // instead of 1.
    copy.getUnwrapped().data[0] = 99;
    EXPECT_EQ(field.value().getUnwrapped().data[0], 1);
    EXPECT_EQ(field.name(), "document");
    EXPECT_EQ(field.getConfidence(), 0.25f);
}

TEST(TrellidSessionSettings, TakesOwnershipAndDeletesOnce) {
    // Counts how often the engine settings are deleted; the inner scope ends the wrapper's life
    // before the final count is read.
    std::atomic<int> deletions{0};
    {
        std::unique_ptr<nq::trellid::SessionSettings> owned =
            std::make_unique<trackertest::TestSettings>(nq::trellid::SessionSettings::DocumentTypeGroups{}, &deletions);
        // Takes the address of the unique_ptr and empties it, so the wrapper is the sole owner
        // from here on.
        TrellidSessionSettings wrapper(&owned);
        EXPECT_EQ(owned, nullptr);
        EXPECT_NE(wrapper.getUnwrapped(), nullptr);
        EXPECT_EQ(deletions.load(), 0);
    }
    // Exactly one: 0 would mean a leak, 2 a second delete of the same object.
    EXPECT_EQ(deletions.load(), 1);
    // A default-constructed wrapper has no engine settings behind it, and asking it for options
    // throws instead of answering an empty list.
    EXPECT_THROW(TrellidSessionSettings().getOptionNames(), std::logic_error);
}

TEST(TrellidSessionSettings, TimeLimitIsStoredAsDecimalText) {
    struct Write {
        float seconds;
        const char* text;
    };
    // The text is the shortest that reads back as the same float. Six fixed digits would turn
    // 123456.7 into 123457, and nine would turn 0.1 into 0.100000001.
    for (const auto& c : {Write{500, "500"}, Write{0, "0"}, Write{2.5f, "2.5"}, Write{0.1f, "0.1"},
                          Write{1e7f, "1e+07"}, Write{0.00001f, "1e-05"}, Write{123456.7f, "123456.7"}})
        EXPECT_EQ(TrellidSessionSettings::floatText(c.seconds), c.text) << c.seconds;

    struct Read {
        const char* text;
        float seconds;
    };
    // Reading is lenient: leading blanks are skipped and it stops at the first character that does
    // not fit, so "  2.5s" gives 2.5. Text without a number gives 0, which a caller cannot tell
    // from a stored "0".
    for (const auto& c : {Read{"500", 500}, Read{"  2.5s", 2.5f}, Read{"abc", 0}, Read{"", 0}, Read{"-3", -3}})
        EXPECT_EQ(TrellidSessionSettings::floatValue(c.text), c.seconds) << c.text;
    // Above the largest float, about 3.4e38, the answer is infinity and not an error.
    EXPECT_TRUE(std::isinf(TrellidSessionSettings::floatValue("1e300")));

    std::unique_ptr<nq::trellid::SessionSettings> owned =
        std::make_unique<trackertest::TestSettings>(nq::trellid::SessionSettings::DocumentTypeGroups{});
    TrellidSessionSettings settings(&owned);
    // Before the option is set there is no default to fall back on: the getter throws.
    EXPECT_THROW(settings.sessionTimeout(), std::invalid_argument);
    settings.setSessionTimeout(500);
    EXPECT_EQ(settings.getOptionWithName("common.sessionTimeout"), "500");
    EXPECT_EQ(settings.sessionTimeout(), 500);
    // The general setter writes the same option that the typed getter reads, so text that is no
    // number arrives there and reads as 0.
    settings.setValue("abc", "common.sessionTimeout");
    EXPECT_EQ(settings.sessionTimeout(), 0);
}

}  // namespace
