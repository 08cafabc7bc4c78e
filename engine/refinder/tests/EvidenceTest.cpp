#include "engine/refinder/detail/Evidence.h"
#include "engine/refinder/detail/EvidenceSteps.h"
#include "engine/refinder/tests/TestImage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace nq::refinder {
namespace {

using testing::TestImage;
using P = nq::pnt2<double>;

// Inside a convex polygon given clockwise on screen (y down).
bool Inside(const std::vector<P>& poly, double x, double y) {
    for (size_t k = 0; k < poly.size(); ++k) {
        const P a = poly[k], b = poly[(k + 1) % poly.size()];
        if ((b.x - a.x) * (y - a.y) - (b.y - a.y) * (x - a.x) < 0) return false;
    }
    return true;
}

TEST(ContourOutlines, FourSidedClosedEdgesOnlyAndLargeEnough) {
    struct Case {
        std::string name;
        std::vector<P> shape;  // clockwise; empty: a disc
        bool found;
    };
    const std::vector<Case> cases = {
        {"tilted sheet", {{40, 20}, {170, 35}, {160, 130}, {30, 115}}, true},
        // The border's first pixel lies halfway along the top side.
        {"nearly level sheet", {{40, 22}, {170, 20}, {168, 130}, {38, 128}}, true},
        {"triangle", {{40, 20}, {170, 60}, {50, 130}}, false},
        {"disc", {}, false},
        {"stamp under the share", {{90, 60}, {110, 60}, {110, 80}, {90, 80}}, false},
    };
    for (const Case& c : cases) {
        TestImage image(200, 150, 3, [&](int x, int y) {
            const bool in = c.shape.empty() ? std::hypot(x - 100, y - 75) < 55 : Inside(c.shape, x + 0.5, y + 0.5);
            return uint8_t(in ? 210 : 60);
        });
        GreyImage grey;
        ASSERT_EQ(MakeContourGrey(image.img, grey), 0);
        const std::vector<nq::quad2<double>> found = ContourOutlines(grey, 0.05);
        ASSERT_EQ(!found.empty(), c.found) << c.name;
        if (!c.found) continue;
        // Every outline found is the sheet's, corners within the edge run's width (the evidence fits them later).
        for (const nq::quad2<double>& q : found)
            for (int k = 0; k < 4; ++k)
                EXPECT_LT(std::hypot(q[k].x - c.shape[k].x, q[k].y - c.shape[k].y), 3.5) << c.name << " corner " << k;
    }
}

// The side's samples taken four at a time are the scalar path's to the bit: sides inside, across
// the border and beyond it, of random greys, on images down to two pixels a side.
TEST(SampleSide, FourAtATimeGiveTheScalarPathsValues) {
    struct Case {
        int width, height;
    };
    const Case cases[] = {{200, 150}, {37, 23}, {2, 5}, {3, 60}, {321, 2}};
    std::mt19937 random(7);
    for (const Case& c : cases) {
        GreyImage grey;
        grey.width = c.width, grey.height = c.height;
        grey.pixels.resize(size_t(c.width) * c.height);
        for (uint8_t& v : grey.pixels) v = uint8_t(random() % 256);
        std::uniform_real_distribution<double> x(-0.3 * c.width, 1.3 * c.width), y(-0.3 * c.height, 1.3 * c.height);
        std::uniform_real_distribution<double> angle(0, 6.3);
        int compared = 0;
        for (int side = 0; side < 300; ++side) {
            const P a{x(random), y(random)}, b{x(random), y(random)};
            const double phi = angle(random);
            const P inward{std::cos(phi), std::sin(phi)};
            const double inside = side % 2 ? 2.5 : 1;
            SideSamples scalar, vector;
            SampleSide(grey, a, b, inward, inside, scalar, false);
            SampleSide(grey, a, b, inward, inside, vector, true);
            for (int i = 0; i < kSideSamples; ++i) {
                ASSERT_EQ(scalar.ok[i], vector.ok[i])
                    << c.width << "x" << c.height << " side " << side << " sample " << i;
                if (!scalar.ok[i]) continue;
                ++compared;
                EXPECT_EQ(std::memcmp(&scalar.inner[i], &vector.inner[i], sizeof(double)), 0)
                    << c.width << "x" << c.height << " side " << side << " sample " << i;
                EXPECT_EQ(std::memcmp(&scalar.outer[i], &vector.outer[i], sizeof(double)), 0)
                    << c.width << "x" << c.height << " side " << side << " sample " << i;
            }
        }
        EXPECT_GT(compared, 0) << c.width << "x" << c.height;
    }
}

// The grey across a side, four points at a time, is the scalar path's to the bit, with the same
// points outside: lines through, along and beyond images down to two pixels a side, every count
// of points up to 31 (the four-wide body and each tail).
TEST(SampleAcross, FourAtATimeGiveTheScalarPathsValues) {
    const std::pair<int, int> sizes[] = {{200, 150}, {37, 23}, {2, 5}, {321, 2}};
    std::mt19937 random(11);
    double ts[31];
    for (int m = 0; m < 31; ++m) ts[m] = -7.5 + 0.5 * m;
    for (const auto& [width, height] : sizes) {
        GreyImage grey;
        grey.width = width, grey.height = height;
        grey.pixels.resize(size_t(width) * height);
        for (uint8_t& v : grey.pixels) v = uint8_t(random() % 256);
        std::uniform_real_distribution<double> x(-0.3 * width, 1.3 * width), y(-0.3 * height, 1.3 * height);
        std::uniform_real_distribution<double> angle(0, 6.3);
        int inside = 0, outside = 0;
        for (int line = 0; line < 300; ++line) {
            const P c{x(random), y(random)};
            const double phi = angle(random);
            const P n{std::cos(phi), std::sin(phi)};
            const int count = line % 32;
            double plain[31], four[31];
            char plain_in[31], four_in[31];
            SampleAcross(grey, c, n, ts, count, plain, plain_in, false);
            SampleAcross(grey, c, n, ts, count, four, four_in, true);
            for (int m = 0; m < count; ++m) {
                ASSERT_EQ(plain_in[m], four_in[m]) << width << "x" << height << " line " << line << " point " << m;
                EXPECT_EQ(std::memcmp(&plain[m], &four[m], sizeof(double)), 0)
                    << width << "x" << height << " line " << line << " point " << m;
                ++(plain_in[m] ? inside : outside);
            }
        }
        EXPECT_GT(inside, 0) << width << "x" << height;
        EXPECT_GT(outside, 0) << width << "x" << height;
    }
}

// A sheet's side is an edge between two regions; a rule drawn on the desk (mortar, a key's gap)
// is a line whose step is gone a few pixels on.
TEST(MeasureQuad, LinesAreNoEdges) {
    const nq::quad2<double> quad({50, 40}, {150, 40}, {150, 110}, {50, 110});
    struct Case {
        std::string name;
        std::function<bool(int, int)> bright;
        bool lines;
    };
    const auto in_box = [](int x, int y, int l, int t, int r, int b) { return x >= l && x < r && y >= t && y < b; };
    const std::vector<Case> cases = {
        {"sheet", [&](int x, int y) { return in_box(x, y, 50, 40, 150, 110); }, false},
        {"frame drawn outside",
         [&](int x, int y) { return in_box(x, y, 47, 37, 153, 113) && !in_box(x, y, 50, 40, 150, 110); }, true},
        {"frame drawn inside",
         [&](int x, int y) { return in_box(x, y, 50, 40, 150, 110) && !in_box(x, y, 53, 43, 147, 107); }, true},
    };
    for (const Case& c : cases) {
        TestImage image(200, 150, 1, [&](int x, int y) { return uint8_t(c.bright(x, y) ? 200 : 70); });
        GreyImage grey;
        ASSERT_EQ(MakeGrey(image.img, grey), 0);
        const QuadEvidence e = MeasureQuad(grey, quad, 2.5, true);
        for (int k = 0; k < 4; ++k) {
            EXPECT_GT(std::abs(e.sides[k].contrast), 40) << c.name << " side " << k;
            if (c.lines)
                EXPECT_GT(e.sides[k].ridge, 0.9) << c.name << " side " << k;
            else
                EXPECT_EQ(e.sides[k].ridge, 0) << c.name << " side " << k;
        }
    }
}

// A card with a dark band across its top on a mid-grey desk: the band's edge against the desk steps
// the other way from the paper's sides, and shows the card's edge since the band ends at a line
// farther in (the outline without the band nests inside); a dark part deeper than a band
// ends at no such line, and its side shows nothing.
TEST(MeasureQuad, ABandsEdgeOfTheOtherPolarity) {
    const nq::quad2<double> quad({50, 40}, {150, 40}, {150, 110}, {50, 110});
    struct Case {
        const char* name;
        int band_bottom, footer_top;  // a footer of the band's grey from footer_top down (110: none)
        bool top_shown;
    };
    const Case cases[] = {{"a name band", 52, 110, true},
                          {"a thin stripe", 45, 110, true},
                          {"a dark third", 64, 110, false},
                          // Two sides of either sign, the bands' of one grey outweighing the paper's.
                          {"a band at either end", 52, 98, true}};
    for (const Case& c : cases) {
        TestImage image(200, 150, 1, [&](int x, int y) {
            const bool card = x >= 50 && x < 150 && y >= 40 && y < 110;
            return uint8_t(!card ? 150 : y < c.band_bottom || y >= c.footer_top ? 60 : 235);
        });
        GreyImage grey;
        ASSERT_EQ(MakeGrey(image.img, grey), 0);
        const QuadEvidence e = MeasureQuad(grey, quad);
        EXPECT_LT(e.sides[0].contrast, -40) << c.name;
        if (c.footer_top < 110) {
            // The paper's sides cross both bands; the bands' sides show the card's edge.
            EXPECT_TRUE(e.document) << c.name << ": " << e.quality;
            EXPECT_GT(e.quality, 3) << c.name;
            continue;
        }
        // Every other side shows its edge in full (the band reaches a few of their samples only).
        EXPECT_EQ(e.quality > 3.9, c.top_shown) << c.name << ": " << e.quality;
    }
}

// A card whose grey matches its cloth's while its hue does not: colour alone shows its sides, and
// they count where each side of the edge is one region of one colour. The same colour step beside
// texture, along a thin line, over print, blurred, or in a grey frame shows nothing.
TEST(MeasureQuad, EdgesThatOnlyColourShows) {
    const nq::quad2<double> quad({50, 40}, {150, 40}, {150, 110}, {50, 110});
    struct Case {
        const char* name;
        int channels;
        // The card's, the cloth's and the print's colours (grey 127, 128, 127), and what the frame adds.
        bool thin_frame, textured_cloth, print, blurred;
        bool shown;
    };
    const Case cases[] = {
        {"orange card on purple cloth", 3, false, false, false, false, true},
        {"only a frame of the card's colour", 3, true, false, false, false, false},
        {"on a coarse weave", 3, false, true, false, false, false},
        {"print along its sides", 3, false, false, true, false, false},
        {"out of focus", 3, false, false, false, true, false},
        {"a grey frame", 1, false, false, false, false, false},
    };
    const uint8_t card[3] = {40, 120, 221}, cloth[3] = {170, 60, 154}, ink[3] = {221, 120, 40};
    for (const Case& c : cases) {
        std::mt19937 random(3);
        std::vector<int> weaves(50 * 38);
        for (int& w : weaves) w = int(random() % 51) - 25;
        TestImage image(200, 150, c.channels);
        for (int y = 0; y < 150; ++y)
            for (int x = 0; x < 200; ++x) {
                const bool in_card = x >= 50 && x < 150 && y >= 40 && y < 110;
                const bool inner = x >= 53 && x < 147 && y >= 43 && y < 107;
                const bool on_card = c.thin_frame ? in_card && !inner : in_card;
                const bool printed = c.print && inner && !(x >= 56 && x < 144 && y >= 46 && y < 104) && (x + y) % 7 < 3;
                const int weave = c.textured_cloth && !in_card ? weaves[(y / 4) * 50 + x / 4] : 0;
                for (int ch = 0; ch < c.channels; ++ch) {
                    const int v = c.channels == 1 ? 127 : printed ? ink[ch] : on_card ? card[ch] : cloth[ch];
                    image.at(x, y, ch) = uint8_t(std::clamp(v + weave, 0, 255));
                }
            }
        if (c.blurred) {
            TestImage copy(200, 150, c.channels);
            copy.pixels = image.pixels;
            for (int y = 0; y < 150; ++y)
                for (int x = 0; x < 200; ++x)
                    for (int ch = 0; ch < c.channels; ++ch) {
                        int sum = 0;
                        for (int d = -4; d <= 4; ++d)
                            sum += copy.at(std::clamp(x + d, 0, 199), std::clamp(y + d, 0, 149), ch);
                        image.at(x, y, ch) = uint8_t(sum / 9);
                    }
        }
        GreyImage grey;
        ASSERT_EQ(MakeGrey(image.img, grey), 0);
        const QuadEvidence e = MeasureQuad(grey, quad);
        for (int k = 0; k < 4; ++k) EXPECT_LT(std::abs(e.sides[k].contrast), 8) << c.name << " side " << k;
        EXPECT_EQ(e.document, c.shown) << c.name << ": " << e.quality;
        if (c.shown) {
            EXPECT_GT(e.quality, 3.9) << c.name;
        }
    }
}

// A grid's line inside a printed page is no edge of the page when the grid's rows run on across
// it; the same line with the rows stopping there shows an edge, barely, as print that stops at a
// sheet's side does (documents of several kinds only, which then count it with kShownCredit).
TEST(MeasureQuad, PrintRunningAcrossASideMarksNoEdge) {
    const nq::quad2<double> quad({50, 40}, {150, 40}, {150, 110}, {50, 110});
    struct Case {
        std::string name;
        int rows_end;  // the page's rows run from x = 60 to here
        bool crossed;
        double gain;  // of the documents' quality over the plain one
    };
    const Case cases[] = {{"rows stop at the line", 150, false, 0.5}, {"rows run on past the line", 190, true, -1}};
    for (const Case& c : cases) {
        TestImage image(200, 150, 1, [&](int x, int y) {
            const bool page = x >= 50 && y >= 40 && y < 110 && x < 190;
            const bool rule = x >= 150 && x < 153 && y >= 40 && y < 110;
            const bool row = x >= 60 && x < c.rows_end && y % 10 < 3;
            return uint8_t(rule || (row && page) ? 60 : page ? 210 : 90);
        });
        GreyImage grey;
        ASSERT_EQ(MakeGrey(image.img, grey), 0);
        const QuadEvidence plain = MeasureQuad(grey, quad, 1), documents = MeasureQuad(grey, quad, 1, false, true);
        EXPECT_EQ(documents.sides[1].crossing >= 0.6, c.crossed) << c.name << ": " << documents.sides[1].crossing;
        EXPECT_EQ(plain.sides[1].crossing, 0) << c.name;
        EXPECT_NEAR(documents.quality, plain.quality + c.gain, 0.05) << c.name;
    }
}

// A sheet running off the frame: the share of its sides beyond the border earns the border's
// credit in a search for documents of several kinds (nothing can be seen there).
TEST(MeasureQuad, SidesBeyondTheFrameEarnTheBordersCredit) {
    const nq::quad2<double> quad({50, 40}, {150, 40}, {150, 190}, {50, 190});  // the frame ends at y = 150
    TestImage image(200, 150, 1, [](int x, int y) { return uint8_t(x >= 50 && x < 150 && y >= 40 ? 210 : 70); });
    GreyImage grey;
    ASSERT_EQ(MakeGrey(image.img, grey), 0);
    const QuadEvidence plain = MeasureQuad(grey, quad, 1), documents = MeasureQuad(grey, quad, 1, false, true);
    ASSERT_GT(plain.sides[1].border, 0.2);
    EXPECT_NEAR(documents.quality - plain.quality, 0.6 * (plain.sides[1].border + plain.sides[3].border), 1e-9);
    EXPECT_GT(documents.quality, 3.3);
}

// A board's squares reaching its sheet's edge over a grey rim: the steps across that side change
// sign from square to square, yet the squares stop there. In a search for documents of several
// kinds the side shows its edge, barely; a line between two rows of squares, where the pattern
// flips across it, does not, and a card search keeps its polarity rule.
TEST(MeasureQuad, PrintStoppingAtASideShowsItsEdge) {
    const nq::quad2<double> quad({50, 40}, {150, 40}, {150, 110}, {50, 110});
    struct Case {
        std::string name;
        int squares_end;  // squares of 10 pixels from x = 130 to here, y = 50 to 100, alternating
        bool documents;
        double side_credit;  // of the right side
    };
    const Case cases[] = {
        {"squares stop at the side", 150, true, 0.5},
        {"squares run on past the side", 170, true, 0},
        {"card search", 150, false, 0},
    };
    for (const Case& c : cases) {
        TestImage image(200, 150, 1, [&](int x, int y) {
            const bool sheet = x >= 50 && x < 150 && y >= 40 && y < 110;
            const bool squares = x >= 130 && x < c.squares_end && y >= 50 && y < 100;
            if (squares) return uint8_t(((x - 130) / 10 + (y - 50) / 10) % 2 ? 230 : 25);
            return uint8_t(sheet ? 230 : 120);
        });
        GreyImage grey;
        ASSERT_EQ(MakeGrey(image.img, grey), 0);
        const QuadEvidence e = MeasureQuad(grey, quad, 1, false, c.documents);
        // Three clear sides and the right one's credit.
        EXPECT_NEAR(e.quality, 3 + c.side_credit, 0.05) << c.name;
        EXPECT_TRUE(e.document) << c.name;
        EXPECT_GT(e.sides[1].opposite, 0.3) << c.name;
    }
}

// A card lying across a brighter sheet's edge: its top and bottom sides step down to the desk on
// the left and up to the sheet on the right. In a card search such a side shows its edge when its
// steps change sign once over a uniform inside and are clear; a two-tone card's inside or faint
// steps earn nothing, and the right side, over the sheet alone, keeps the polarity rule.
TEST(MeasureQuad, ACardAcrossASheetsEdgeShowsItsSides) {
    const nq::quad2<double> quad({50, 40}, {150, 40}, {150, 110}, {50, 110});
    struct Case {
        std::string name;
        uint8_t card_left, card_right, desk, sheet;
        double top_credit;
        bool document;
    };
    const Case cases[] = {
        {"white card", 220, 220, 100, 245, 1, true},
        {"two-tone card", 220, 160, 100, 245, 0, false},
        {"faint steps", 150, 150, 130, 170, 0, false},
    };
    for (const Case& c : cases) {
        TestImage image(200, 150, 1, [&](int x, int y) {
            if (x >= 50 && x < 150 && y >= 40 && y < 110) return x < 100 ? c.card_left : c.card_right;
            return x < 100 ? c.desk : c.sheet;
        });
        GreyImage grey;
        ASSERT_EQ(MakeGrey(image.img, grey), 0);
        const QuadEvidence e = MeasureQuad(grey, quad);
        EXPECT_NEAR(evidence::FlipCredit(e.sides[0]), c.top_credit, 0.05) << c.name;
        EXPECT_NEAR(evidence::FlipCredit(e.sides[2]), c.top_credit, 0.05) << c.name;
        EXPECT_EQ(evidence::FlipCredit(e.sides[1]), 0) << c.name;
        EXPECT_EQ(e.document, c.document) << c.name << ": " << e.quality;
        // The documents' search does not take it.
        EXPECT_LE(MeasureQuad(grey, quad, 2.5, false, true).quality, 1.05) << c.name;
    }
}

// Rows and columns of like cells are no card; a card's printed bands, its box of machine-readable
// lines and its photo block are not a grid.
TEST(ShowsAGrid, KeysTilesAndCalendarsButNoCard) {
    const nq::quad2<double> outline({40, 30}, {200, 30}, {200, 131}, {40, 131});  // 160 x 101
    struct Case {
        std::string name;
        std::function<uint8_t(int, int)> draw;  // inside the outline, from its top-left corner
        bool grid;
    };
    const Case cases[] = {
        {"keys", [](int x, int y) { return uint8_t(x % 32 >= 6 && y % 25 >= 6 ? 70 : 40); }, true},
        {"calendar", [](int x, int y) { return uint8_t(x % 32 == 0 || y % 25 == 0 ? 60 : 235); }, true},
        {"chequerboard", [](int x, int y) { return uint8_t((x / 20 + y / 20) % 2 ? 230 : 40); }, true},
        {"banded card",
         [](int x, int y) {
             if (y < 16) return uint8_t(60);                                 // the name band
             if (y >= 96) return uint8_t(90);                                // a footer stripe
             if (x >= 8 && x < 50 && y >= 22 && y < 80) return uint8_t(80);  // the photo
             if (x >= 6 && x < 154 && y >= 70 && y < 94) return y % 6 < 3 && x % 5 < 3 ? uint8_t(40) : uint8_t(238);
             return x >= 60 && y % 9 < 3 && x % 23 < 15 ? uint8_t(50) : uint8_t(230);  // text
         },
         false},
        {"plain card", [](int, int) { return uint8_t(230); }, false},
    };
    for (const Case& c : cases) {
        TestImage image(240, 160, 1, [&](int x, int y) {
            if (x < 40 || x >= 200 || y < 30 || y >= 131) return uint8_t(120);
            return c.draw(x - 40, y - 30);
        });
        GreyImage grey;
        ASSERT_EQ(MakeGrey(image.img, grey), 0);
        EXPECT_EQ(evidence::ShowsAGrid(grey, outline), c.grid) << c.name;
    }
}

// An outline inside a card (the paper below its name band, the part above a footer stripe) grows
// to the card's outer boundary, where the edges of the sides beside the moved side end, even when
// only colour shows the band against the desk; the card's own outline, and one beside a line
// drawn on the desk beyond it, stay.
TEST(OuterBoundary, AnOutlineInsideACardGrowsToItsEdge) {
    using Colour = std::array<uint8_t, 3>;
    struct Case {
        const char* name;
        Colour desk, band;
        int band_top, band_bottom;    // rows of the band across the card
        int inner_top, inner_bottom;  // the outline's top and bottom rows
        bool desk_line;               // a dark line across the desk 12 rows above the card
        bool grows;
    };
    const Colour grey{150, 150, 150}, purple{170, 60, 154};
    const Case cases[] = {
        {"below a dark name band", grey, {60, 60, 60}, 30, 46, 46, 131, false, true},
        {"below a band only colour shows", purple, {40, 120, 221}, 30, 46, 46, 131, false, true},
        {"above a footer stripe", grey, {90, 40, 40}, 121, 131, 30, 121, false, true},
        {"the card itself", grey, {60, 60, 60}, 30, 46, 30, 131, false, false},
        {"beside a line on the desk", grey, {60, 60, 60}, 30, 46, 30, 131, true, false},
    };
    for (const Case& c : cases) {
        TestImage image(240, 160, 3);
        for (int y = 0; y < 160; ++y)
            for (int x = 0; x < 240; ++x) {
                const bool card = x >= 40 && x < 200 && y >= 30 && y < 131;
                const bool band = card && y >= c.band_top && y < c.band_bottom;
                const Colour& v = band                               ? c.band
                                  : card                             ? Colour{235, 235, 235}
                                  : c.desk_line && y >= 17 && y < 19 ? Colour{40, 40, 40}
                                                                     : c.desk;
                for (int ch = 0; ch < 3; ++ch) image.at(x, y, ch) = v[ch];
            }
        GreyImage grey_image;
        ASSERT_EQ(MakeGrey(image.img, grey_image), 0);
        const nq::quad2<double> inner({40, double(c.inner_top)}, {200, double(c.inner_top)},
                                      {200, double(c.inner_bottom)}, {40, double(c.inner_bottom)});
        nq::quad2<double> out;
        QuadEvidence e;
        ASSERT_EQ(evidence::OuterBoundary(grey_image, inner, out, e), c.grows) << c.name;
        if (!c.grows) continue;
        const nq::quad2<double> card({40, 30}, {200, 30}, {200, 131}, {40, 131});
        for (int k = 0; k < 4; ++k)
            EXPECT_LT(std::hypot(out[k].x - card[k].x, out[k].y - card[k].y), 3) << c.name << " corner " << k;
        EXPECT_TRUE(e.document) << c.name;
    }
}

// A board's rim: a band of the board's grey, between the surround's and the sheet's, around the
// sheet. The best outline is moved to the sheet's edge inside it; a sheet's own outline stays
// where print comes close to its edge or a frame is printed in its margin.
TEST(RankByEvidence, ABoardsRimGivesWayToItsSheet) {
    Configuration cfg;
    ASSERT_EQ(cfg.ReadFromString(
                  R"({"selector": {"expected_size": [[86, 54], [297, 210], [4, 3], [1, 1]], "ratio_threshold": 0.2}})"),
              0);
    // The sheet covers x 60..180, y 45..135 of a 240 x 180 frame; its outline lies on the pixels' edges.
    const nq::quad2<double> sheet({59.5, 44.5}, {179.5, 44.5}, {179.5, 134.5}, {59.5, 134.5});
    const auto in_box = [](int x, int y, int m) { return x >= 60 - m && x < 180 + m && y >= 45 - m && y < 135 + m; };
    struct Case {
        std::string name;
        int rim;      // the board's rim around the sheet, pixels; the best outline given is its outer edge
        int squares;  // a board's squares from this far inside the sheet's edge, 0: none
        int frame;    // a dark frame printed this far inside the sheet's edge, 0: none
    };
    const Case cases[] = {
        {"board", 6, 3, 0},
        {"sheet with squares near its edge", 0, 3, 0},
        {"sheet with a frame in its margin", 0, 0, 5},
    };
    for (const Case& c : cases) {
        TestImage image(240, 180, 1, [&](int x, int y) {
            if (!in_box(x, y, c.rim)) return uint8_t(60);
            if (!in_box(x, y, 0)) return uint8_t(170);
            if (c.frame > 0 && in_box(x, y, -c.frame) && !in_box(x, y, -c.frame - 3)) return uint8_t(40);
            if (c.squares > 0 && in_box(x, y, -c.squares) &&
                ((x - 60 - c.squares) / 12 + (y - 45 - c.squares) / 12) % 2)
                return uint8_t(30);
            return uint8_t(240);
        });
        GreyImage grey;
        ASSERT_EQ(MakeGrey(image.img, grey), 0);
        nq::quad2<double> given = sheet;
        for (int k = 0; k < 4; ++k)
            given[k] = {given[k].x + (k == 1 || k == 2 ? c.rim : -c.rim), given[k].y + (k >= 2 ? c.rim : -c.rim)};
        const std::vector<QuadVariant> ranked = RankByEvidence(grey, {QuadVariant{given, 1, 4.0 / 3, 0}}, cfg.selector);
        ASSERT_FALSE(ranked.empty()) << c.name;
        for (int k = 0; k < 4; ++k)
            EXPECT_LT(std::hypot(ranked[0].quad[k].x - sheet[k].x, ranked[0].quad[k].y - sheet[k].y), 1.5)
                << c.name << " corner " << k << ": " << ranked[0].quad[k].x << ", " << ranked[0].quad[k].y;
    }
}

// A card on wood beside a plank's seam, with glare lighting the wood between them in bands: the
// outline given runs along the card's top, left and bottom and on to the seam, whose side steps
// faintly over the glare. A card search puts the card's own outline first, its corner in the
// glare found from the side opposite; an outline whose sides show their edge up to the faint
// side (a card with print along its own faint side) stays.
TEST(RankByEvidence, ACardBesideASeamIsFoundInsideIt) {
    Configuration cfg;
    ASSERT_EQ(cfg.ReadFromString(R"({"selector": {"expected_size": [[86, 54]], "ratio_threshold": 0.1}})"), 0);
    // The card covers x 60..206, y 50..142 of a 320 x 200 frame, the seam lies at x 240.
    const nq::quad2<double> card({59.5, 49.5}, {205.5, 49.5}, {205.5, 141.5}, {59.5, 141.5});
    const nq::quad2<double> given({59.5, 49.5}, {239.5, 49.5}, {239.5, 141.5}, {59.5, 141.5});
    struct Case {
        std::string name;
        bool card_to_seam;   // the card reaches the seam, printed in bands along it
        bool glared_corner;  // the glare clips the card's top side near its right corner
        const nq::quad2<double>& expected;
    };
    const Case cases[] = {
        {"card beside a seam", false, false, card},
        {"its top corner in glare", false, true, card},
        {"a card with print along its faint side", true, false, given},
    };
    for (const Case& c : cases) {
        // Bands of glare (or print) along the seam, the same grey next to the horizontal sides.
        const auto band = [](int y) { return uint8_t(y >= 56 && y < 136 && (y / 8) % 2 ? 120 : 146); };
        TestImage image(320, 200, 1, [&](int x, int y) {
            if (c.glared_corner && x >= 170 && x < 260 && y < 80) return uint8_t(235);
            const bool card_rows = y >= 50 && y < 142;
            if (x >= 60 && x < 206 && card_rows) return uint8_t(235);
            if (x >= 206 && x < 240) return c.card_to_seam && !card_rows ? uint8_t(110) : band(y);
            return uint8_t(110);
        });
        GreyImage grey;
        ASSERT_EQ(MakeGrey(image.img, grey), 0);
        const std::vector<QuadVariant> ranked =
            RankByEvidence(grey, {QuadVariant{given, 1, 180.0 / 92, 0}}, cfg.selector);
        ASSERT_FALSE(ranked.empty()) << c.name;
        for (int k = 0; k < 4; ++k)
            EXPECT_LT(std::hypot(ranked[0].quad[k].x - c.expected[k].x, ranked[0].quad[k].y - c.expected[k].y), 1.5)
                << c.name << " corner " << k << ": " << ranked[0].quad[k].x << ", " << ranked[0].quad[k].y;
    }
}

}  // namespace
}  // namespace nq::refinder
