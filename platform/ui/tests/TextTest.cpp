/*
 * Checks text from markup to taps: reading HTML into attributed strings, coalescing their runs,
 * laying them out in rows and mapping points back to text ranges. Layout tests build a container
 * first and hand it to TextLayout::make, and the label test passes a finished layout to a
 * TextLabel. Ranges throughout are a start and a length in UTF-8 bytes, which the expected numbers
 * rely on.
 */
#include <gtest/gtest.h>

#include "platform/ui/Renderer.h"
#include "platform/ui/Window.h"
#include "platform/ui/testing/UiTestEnvironment.h"
#include "platform/ui/text/HtmlReader.h"
#include "platform/ui/text/TextLabel.h"
#include "platform/ui/text/TextLayout.h"

namespace ui {
namespace {

const char* kPangram = "The quick brown fox jumps over the lazy dog";

// Gives the whole string one font and no other attribute. The sizes expected below were measured
// at the default of 14.
AttributedString plain(const std::string& s, double size = 14) {
    TextAttributes a;
    a.font = Font::system(size);
    return AttributedString(s, a);
}

// At width 1000 the pangram fits one row 17 high; at 120 it wraps into three, and 3 * 17 gives the
// height 51. Measured sizes may be off by one point, but the text may not be wider than its
// container at all.
TEST(TextLayout, RowCountAndBoundingSizeAtTwoWidths) {
    // DejaVu Sans 14 is loaded by path, so these sizes hold on every machine.
    struct Case {
        double width;
        size_t rows;
        Size size;
    } cases[] = {{1000, 1, {315, 17}}, {120, 3, {116, 51}}};
    for (const auto& c : cases) {
        const auto layout = TextLayout::make(TextContainer::withWidth(c.width), plain(kPangram));
        EXPECT_EQ(layout->rowCount(), c.rows) << c.width;
        EXPECT_NEAR(layout->textBoundingSize().width, c.size.width, 1) << c.width;
        EXPECT_NEAR(layout->textBoundingSize().height, c.size.height, 1) << c.width;
        EXPECT_LE(layout->textBoundingSize().width, c.width);
    }
    // The same text needs three rows at this width, so the limit is what brings the count down to
    // two.
    TextContainer two = TextContainer::withWidth(120);
    two.maximumNumberOfRows = 2;
    EXPECT_EQ(TextLayout::make(two, plain(kPangram))->rowCount(), 2u);
    // Empty text still yields a layout that can be queried, with no rows in it.
    EXPECT_EQ(TextLayout::make(TextContainer::withWidth(100), plain(""))->rowCount(), 0u);
}

// Every line sits on a fixed grid: padding, then one line height per row.
class FixedLines : public LinePositionModifier {
public:
    // Row 0 goes to y = 25 and row 1 to 5 + 30 + 20 = 55, the value the test below expects.
    void modifyLines(std::vector<TextLine>& lines, Size) const override {
        for (auto& l : lines) l.position.y = 5 + 30.0 * static_cast<double>(l.row) + 20;
    }
    // Must agree with the grid in modifyLines: three rows take 5 + 90 + 5 = 100.
    double heightForLineCount(size_t n) const override { return 5 + 30.0 * static_cast<double>(n) + 5; }
};

TEST(TextLayout, LinePositionModifierMovesLinesAndSetsTheHeight) {
    TextContainer c = TextContainer::withWidth(120);
    c.linePositionModifier = std::make_shared<FixedLines>();
    const auto layout = TextLayout::make(c, plain(kPangram));
    ASSERT_GE(layout->rowCount(), 2u);
    EXPECT_EQ(layout->lines()[1].position.y, 55);
    EXPECT_EQ(layout->textBoundingSize().height, 10 + 30.0 * static_cast<double>(layout->rowCount()));
}

TEST(TextLayout, LinkTapsReportTheLinkRangeAndNothingBesideTheLine) {
    // "Read the " is 9 bytes and "terms" is 5, so the link covers the range {9, 5} and ends at
    // index 14. The two points taken at those indices are its left and right edges.
    AttributedString s = plain("Read the ");
    TextAttributes link;
    link.font = Font::system(14);
    link.link = "https://service.test/terms";
    link.foregroundColor = Color::blueColor();
    s.append("terms", link);
    s.append(plain(" today"));
    const auto layout = TextLayout::make(TextContainer::withWidth(300), s);
    const Point start = *layout->pointForIndex(9), end = *layout->pointForIndex(14);
    const double y = layout->lines()[0].position.y - 3;

    TextLabel label;
    label.setFrame({0, 0, 300, 40});
    label.setTextLayout(layout);
    std::vector<std::pair<TextRange, std::string>> taps;
    std::vector<std::optional<TextRange>> plainTaps;
    label.onLinkTap = [&](TextRange r, const std::string& url) { taps.emplace_back(r, url); };
    label.onTap = [&](std::optional<TextRange> r) { plainTaps.push_back(r); };

    // The result tells whether a link was hit: a tap on plain text returns false but still reaches
    // onTap.
    EXPECT_TRUE(label.tapAt({(start.x + end.x) / 2, y}));
    ASSERT_EQ(taps.size(), 1u);
    EXPECT_EQ(taps[0].first, (TextRange{9, 5}));
    EXPECT_EQ(taps[0].second, "https://service.test/terms");
    EXPECT_FALSE(label.tapAt({start.x - 15, y}));  // "the"
    ASSERT_EQ(plainTaps.size(), 1u);
    ASSERT_TRUE(plainTaps[0]);
    EXPECT_LT(plainTaps[0]->location, 9u);
    // The label is 300 wide but the text ends well before x = 290, so onTap is called with no
    // range instead of the nearest word.
    EXPECT_FALSE(label.tapAt({290, y})) << "beside the line's natural width";
    ASSERT_EQ(plainTaps.size(), 2u);
    EXPECT_FALSE(plainTaps[1]);

    // Multi-byte text: ranges stay on UTF-8 character boundaries.
    const auto cyr = TextLayout::make(TextContainer::withWidth(300), plain("Привет мир"));
    // Each Cyrillic letter takes two bytes, so index 2 starts the second letter. One point to the
    // right of its left edge lies inside it, and the range must cover both bytes.
    const auto r = cyr->textRangeAtPoint({cyr->pointForIndex(2)->x + 1, cyr->lines()[0].position.y - 3});
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, (TextRange{2, 2}));
}

TEST(HtmlReader, ReadsTextAndLinksAndLoadsNoResource) {
    const auto result = readHtml(
        "<p>Hello <b>world</b> <a href=\"https://service.test/x\">link</a>"
        "<img src=\"file:///etc/passwd\"><img src=\"https://tracker.test/p.png\"></p>"
        "<link rel=\"stylesheet\" href=\"file:///etc/shadow\">",
        Font::system(14));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->text.text(), "Hello world link");
    // The password file normally contains "root:", so finding it here would mean that the image
    // source had been read into the text.
    EXPECT_EQ(result->text.text().find("root:"), std::string::npos);
    const auto links = result->text.links();
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0].second, "https://service.test/x");
    // "Hello " takes indices 0 to 5, so index 7 is the "o" of the bold "world".
    EXPECT_EQ(result->text.attributesAt(7).font->weight, FontWeight::Bold);
    std::vector<std::string> refused = result->refusedResources;
    EXPECT_NE(std::find(refused.begin(), refused.end(), "file:///etc/passwd"), refused.end());
    EXPECT_FALSE(readHtml(""));
}

// A service's message nested thousands deep, or holding thousands of links, kept the main thread
// busy for a minute at every launch: beyond the reader's limits the markup is shown as its text.
TEST(HtmlReader, MarkupBeyondTheLimitsIsReadAsItsPlainText) {
    const auto repeat = [](std::string_view piece, int times) {
        std::string out;
        for (int i = 0; i < times; ++i) out += piece;
        return out;
    };
    struct Case {
        const char* what;
        std::string html;
        std::string text;
    };
    // The first two cases go past the limits by nesting, the second without closing its tags; the
    // third does so by the number of links. The fallback keeps the text and drops every link.
    const Case cases[] = {
        {"20,000 nested divs", repeat("<div>", 20000) + "deep" + repeat("</div>", 20000), "deep"},
        {"10,000 nested bold", repeat("<b>", 10000) + "x", "x"},
        {"15,000 links", repeat("<a href=\"https://a.test\">l</a>", 15000), repeat("l", 15000)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto read = readHtml(c.html, Font::system(14));
        ASSERT_TRUE(read);
        EXPECT_TRUE(read->asPlainText);
        EXPECT_EQ(read->text.text(), c.text);
        EXPECT_TRUE(read->text.links().empty());
    }
    // The limit is inclusive: exactly maxLinks links are still read as markup. The space after
    // each one separates neighbours that carry the same URL.
    const auto within = readHtml(repeat("<a href=\"https://a.test\">l</a> ", kHtmlReadLimits.maxLinks));
    ASSERT_TRUE(within);
    EXPECT_FALSE(within->asPlainText);
    EXPECT_EQ(within->text.links().size(), kHtmlReadLimits.maxLinks);
}

TEST(MarkupScan, TextDropsTagsScriptsAndCommentsAndDecodesCommonReferences) {
    struct Case {
        std::string html;
        std::string text;
    };
    // A paragraph boundary or a <br> becomes a newline, and scripts and comments go together with
    // the tags inside them. A "<" that opens no tag and an unknown reference stay as written, a
    // ">" inside quotes does not end the tag, and an unfinished tag leaves nothing.
    const Case cases[] = {
        {"<p>a &amp; b</p><p>c</p>", "a & b\nc"},
        {"x<br>y<script>alert('<b>')</script><!-- <i>no</i> -->z", "x\nyz"},
        {"1 < 2 &lt;3 &unknown;", "1 < 2 <3 &unknown;"},
        {"<a href=\"u\" title='a>b'>link</a>", "link"},
        {"<b unfinished", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(markupText(c.html), c.text) << c.html;
}

// Appending coalesces only at the seam: thousands of pieces keep their runs right.
TEST(AttributedString, AppendingManyPiecesKeepsRunsCoalescedAtTheSeams) {
    TextAttributes bold;
    bold.font = Font::system(14);
    bold.font->weight = FontWeight::Bold;
    AttributedString text;
    for (int i = 0; i < 20000; ++i) {
        // Pieces alternate in pairs, two bold and then two without attributes. Each pair should
        // merge into one run of 4 bytes, so 20000 pieces make 10000 runs and the last starts at
        // 9999 * 4 = 39996.
        text.append("ab", i % 4 < 2 ? bold : TextAttributes{});
        // An empty piece must leave the runs alone; between two plain pieces, a bold run of length
        // zero would break the merge.
        text.append("", bold);
    }
    ASSERT_EQ(text.runs().size(), 10000u);
    EXPECT_EQ(text.runs()[0].range, (TextRange{0, 4}));
    EXPECT_EQ(text.runs()[9999].range, (TextRange{39996, 4}));
    EXPECT_EQ(text.text().size(), 40000u);
}

// Links without a colour of their own take the given one; the markup's own colour wins.
TEST(HtmlReader, LinkColourIsTheGivenOneUnlessTheMarkupSetsIt) {
    const Color indigo = *Color::fromHex("2a338f");
    const auto result =
        readHtml(R"(<a href="https://a.test">plain</a> <a href="https://b.test" style="color:#ff0000">red</a>)",
                 Font::system(14), indigo);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->text.attributesAt(0).foregroundColor->argb(), indigo.argb());
    EXPECT_TRUE(result->text.attributesAt(0).underline);
    // The text reads "plain red", so index 6 is the first letter of the second link.
    EXPECT_EQ(result->text.attributesAt(6).foregroundColor->argb(), 0xFFFF0000u);
    // Without one, the reader's own link colour, which is not the text's.
    const auto plain = readHtml("<a href=\"https://a.test\">plain</a>", Font::system(14));
    ASSERT_TRUE(plain && plain->text.attributesAt(0).foregroundColor);
    EXPECT_NE(plain->text.attributesAt(0).foregroundColor->argb(), indigo.argb());
}

}  // namespace
}  // namespace ui
