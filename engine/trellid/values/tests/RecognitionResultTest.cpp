/*
 * Checks the result container from the caller's side: its default state, name order, lookup
 * errors, independence of copies and delivery to a reporter. Fields are put in through the
 * constructor, the setters and the mutable getters, then read back by name.
 */
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "engine/trellid/values/RecognitionResult.h"
#include "engine/trellid/values/ResultReporterInterface.h"

using namespace nq::trellid;

namespace {
// Returns the exception text so that a test can compare the full message. Another exception type
// is not caught here and fails the test by itself.
template <class F>
std::string InvalidArgumentOf(F&& f) {
    try {
        f();
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    // This marker matches none of the expected messages, so a lookup that fails to throw shows up
    // as a mismatch.
    return "<no exception>";
}
}  // namespace

TEST(RecognitionResult, DefaultIsEmptyAndNotTerminal) {
    const RecognitionResult result;
    EXPECT_FALSE(result.IsTerminal());
    EXPECT_FALSE(result.HasStringField("a") || result.HasImageField("a") || result.HasRawStringField("a") ||
                 result.HasRawImageField("a"));
    EXPECT_TRUE(result.GetDocumentType().empty());
    EXPECT_TRUE(result.GetMatchResults().empty() && result.GetSegmentationResults().empty());
}

TEST(RecognitionResult, NamesInByteOrderAndLookupsNameTheField) {
    RecognitionResult result;
    // Inserted out of order on purpose: byte order puts "A" (0x41) before "a" (0x61) and "b"
    // (0x62), unlike a case-insensitive sort.
    for (const char* name : {"b", "A", "a"})
        result.GetStringFields()[name] = StringField(name, std::string(name), true, 1, {});
    result.SetRawStringFields(result.GetStringFields());
    result.SetImageFields({{"photo", ImageField()}});
    EXPECT_EQ(result.GetStringFieldNames(), (std::vector<std::string>{"A", "a", "b"}));
    EXPECT_EQ(result.GetRawStringFieldNames(), (std::vector<std::string>{"A", "a", "b"}));
    EXPECT_EQ(result.GetImageFieldNames(), (std::vector<std::string>{"photo"}));
    EXPECT_EQ(result.GetStringField("a").GetUtf8Value(), "a");
    struct Case {
        std::function<void()> lookup;
        const char* message;
    };
    // One case per field kind, because the kind word in the message is passed separately by each
    // getter.
    const Case cases[] = {
        {[&] { result.GetStringField("x"); }, "RecognitionResult: no such string field 'x'"},
        {[&] { result.GetImageField("x"); }, "RecognitionResult: no such image field 'x'"},
        {[&] { result.GetRawStringField("x"); }, "RecognitionResult: no such raw string field 'x'"},
        {[&] { result.GetRawImageField("x"); }, "RecognitionResult: no such raw image field 'x'"},
    };
    for (const auto& c : cases) EXPECT_EQ(InvalidArgumentOf(c.lookup), c.message);
}

TEST(RecognitionResult, CopiesAreIndependent) {
    RecognitionResult result({{"n", StringField("n", std::string("v"), true, 0.5, {})}}, {}, {}, {}, "passport",
                             {MatchResult("passport", {}, true, 0.9, 10, 7)}, {}, true);
    // The copy is changed in three ways below, and the original must keep its field, document type
    // and terminal flag.
    RecognitionResult copy = result;
    copy.GetStringFields().clear();
    copy.SetDocumentType("id");
    copy.SetIsTerminal(false);
    EXPECT_TRUE(result.HasStringField("n"));
    EXPECT_EQ(result.GetDocumentType(), "passport");
    EXPECT_TRUE(result.IsTerminal());
    EXPECT_EQ(result.GetMatchResults().size(), 1u);
}

TEST(RecognitionResult, CopiesImageFieldsWithTheirPixels) {
    // Two rows of two pixels at three bytes each: the first row holds 1 to 6, the second 7 to 12.
    unsigned char pixels[2 * 2 * 3] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    RecognitionResult result;
    result.SetImageFields({{"doc", ImageField("doc", Image(pixels, sizeof pixels, 2, 2, 6, 3), true, 0.5)}});
    const RecognitionResult copy = result;
    const Image& a = result.GetImageField("doc").GetValue();
    const Image& b = copy.GetImageField("doc").GetValue();
    ASSERT_NE(a.data, nullptr);
    // Different addresses show that the copied result has its own pixel buffer.
    EXPECT_NE(a.data, b.data);
    EXPECT_EQ(b.width, 2);
    // Skips one row by the copy's own stride, then takes byte 5, the last of the second row, which
    // is 12.
    EXPECT_EQ(b.data[b.stride + 5], 12);  // rows of a copy may be realigned
    // Dropping the source fields first means the next read succeeds only if the copy does not rely
    // on their pixels.
    result.GetImageFields().clear();
    EXPECT_EQ(copy.GetImageField("doc").GetValue().data[0], 1);
}

namespace {
// Compiles as a concrete type only while the other callbacks keep their default bodies. It stores
// a copy of the document type, not a reference to the result.
struct LastResult : ResultReporterInterface {
    void SnapshotProcessed(const RecognitionResult& r) override { document_type = r.GetDocumentType(); }
    std::string document_type;
};
}  // namespace

TEST(RecognitionResult, ReachesAReporterThatOverridesOnlySnapshotProcessed) {
    LastResult reporter;
    RecognitionResult result;
    result.SetDocumentType("card");
    // Calls through the base type, as a session holding only the interface would, so virtual
    // dispatch is exercised.
    static_cast<ResultReporterInterface&>(reporter).SnapshotProcessed(result);
    EXPECT_EQ(reporter.document_type, "card");
}
