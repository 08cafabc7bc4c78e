/*
 * Paints what lies behind the card: a base surface, then optional clutter, desk objects, a grid
 * and card-like distractors, each layer over the earlier ones. drawBackground picks the layers
 * from the frame parameters and calls the other functions, which draw straight into the image they
 * are given. Randomness comes from seeded generators whose state moves on with each draw, so
 * adding, removing or reordering a draw changes what follows it in that stream. Several layers
 * have a generator of their own for that reason. Objects to be kept off the card try several
 * places and take the one overlapping keep_clear least.
 */
#include "platform/framegen/SceneParts.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

namespace framegen::detail {

void fillRotatedRect(cv::Mat& img, cv::Point2d centre, cv::Size2d size, double angle_deg, const cv::Scalar& colour) {
    cv::Point2f pts[4];
    cv::RotatedRect(cv::Point2f(centre), cv::Size2f(size), float(angle_deg)).points(pts);
    cv::Point ipts[4];
    // The corners are passed in sixteenths of a pixel, matching the shift of 4 in the fill call:
    // 10.5 becomes 168. Rounding to whole pixels would make slightly turned edges jump.
    for (int i = 0; i < 4; ++i) ipts[i] = cv::Point(cvRound(pts[i].x * 16), cvRound(pts[i].y * 16));
    cv::fillConvexPoly(img, ipts, 4, colour, cv::LINE_AA, 4);
}

// Rows of "words": short bars with gaps, the look of printed text at a distance.
void drawTextBars(cv::Mat& img, Rng& rng, cv::Rect2d area, double bar_height, double pitch, const cv::Scalar& colour) {
    // A row is started only if the whole bar still fits into the area. Both pitch and bar_height
    // must be positive, or the loops would not advance.
    for (double y = area.y; y + bar_height <= area.y + area.height; y += pitch) {
        const double end = area.x + area.width * rng.uniform(0.45, 1.0);
        double x = area.x;
        while (x < end) {
            // The last word of a row is cut at the row's end, which itself varies between 45 and
            // 100 % of the width like ragged text.
            const double w = std::min(end - x, bar_height * rng.uniform(1.5, 6.0));
            cv::rectangle(
                img, cv::Rect(cv::Point(cvRound(x), cvRound(y)), cv::Point(cvRound(x + w), cvRound(y + bar_height))),
                colour, cv::FILLED);
            x += w + bar_height * rng.uniform(0.6, 1.2);
        }
    }
}

// Blends two colours along a random direction by projecting each pixel onto it. Dividing by the
// whole diagonal keeps t within 0 to 1 for any angle: at 1280 x 720 and angle 0, the left edge
// gives about 0.5 - 640 / 1469 = 0.06.
void drawGradient(cv::Mat& img, Rng& rng) {
    const cv::Scalar c0 = rng.colour(40, 170), c1 = rng.colour(40, 170);
    const double angle = rng.uniform(0, 2 * kPi);
    const double ca = std::cos(angle), sa = std::sin(angle);
    const double half = 0.5 * std::hypot(img.cols, img.rows);
    for (int y = 0; y < img.rows; ++y) {
        auto* row = img.ptr<cv::Vec3b>(y);
        for (int x = 0; x < img.cols; ++x) {
            const double t =
                std::clamp(0.5 + ((x - img.cols / 2.0) * ca + (y - img.rows / 2.0) * sa) / (2 * half), 0.0, 1.0);
            for (int c = 0; c < 3; ++c) row[x][c] = cv::saturate_cast<uint8_t>(c0[c] + (c1[c] - c0[c]) * t);
        }
    }
}

// A card-like rectangle with dark bars, turned with it; of `tries` random places, the one
// that hides the least of `keep_clear`.
void drawDistractor(cv::Mat& img, Rng& rng, const cv::Rect2d& keep_clear, int tries) {
    const int w = img.cols, h = img.rows;
    const double dw = rng.uniform(0.15, 0.35) * w;
    const double ratio = rng.uniform(1.45, 1.75);
    const double angle = rng.uniform(0, 180);
    const cv::Scalar colour = rng.colour(150, 205);
    cv::Point2d best;
    double best_overlap = -1;
    for (int i = 0; i < tries; ++i) {
        // The vertical share is drawn in a statement of its own because C++ leaves the order of
        // evaluating function arguments open. Two draws within one call could swap between
        // compilers and change the scene for the same seed.
        const double cy = rng.uniform(0.1, 0.9) * h;
        const cv::Point2d c(rng.uniform(0.1, 0.9) * w, cy);
        // A square as wide as the rectangle stands in for it at any angle. It serves to rank the
        // places, and is not the exact area covered.
        const cv::Rect2d box(c.x - dw / 2, c.y - dw / 2, dw, dw);
        const double overlap = (box & keep_clear).area();
        // A negative overlap means no place has been taken yet, so tries must be at least 1; a tie
        // keeps the earlier place. The loop does not stop at an overlap of 0, so the number of
        // draws, and with it the rest of the scene, does not depend on keep_clear.
        if (best_overlap < 0 || overlap < best_overlap) best_overlap = overlap, best = c;
    }
    fillRotatedRect(img, best, {dw, dw / ratio}, angle, colour);
    // Dark bars on it, turned with it.
    const cv::Scalar ink = rng.colour(20, 90);
    const double a = radians(angle);
    const cv::Point2d ux(std::cos(a), std::sin(a)), uy(-std::sin(a), std::cos(a));
    // The bars start just right of the middle at -0.3, -0.15, 0 and 0.15 of the height. The
    // longest ends at 0.02 + 0.45 = 0.47 of the width, still inside the edge at 0.5.
    for (int k = 0; k < 4; ++k) {
        const double len = dw * rng.uniform(0.2, 0.45);
        const cv::Point2d start = best + ux * (dw * 0.02) + uy * (dw / ratio * (-0.3 + 0.15 * k));
        cv::line(img, start, start + ux * len, ink, std::max(1, cvRound(dw * 0.02)), cv::LINE_AA);
    }
}

// `colour`, lighter by up to `light` grey levels towards `angle` and darker away from it.
void fillUnevenlyLit(cv::Mat& img, const cv::Scalar& colour, double angle, double light) {
    const double ca = std::cos(angle), sa = std::sin(angle);
    // Only half the diagonal is the divisor here, so t runs between -1 and 1 and the light both
    // adds and takes away. Values outside 0 to 255 are clipped by saturate_cast.
    const double half = 0.5 * std::hypot(img.cols, img.rows);
    for (int y = 0; y < img.rows; ++y) {
        auto* row = img.ptr<cv::Vec3b>(y);
        for (int x = 0; x < img.cols; ++x) {
            const double t = ((x - img.cols / 2.0) * ca + (y - img.rows / 2.0) * sa) / half;
            for (int c = 0; c < 3; ++c) row[x][c] = cv::saturate_cast<uint8_t>(colour[c] + light * t);
        }
    }
}

// A plain sheet 8 to 22 grey levels off the card's paper (lighter or darker), lit a little
// unevenly, with a few faint printed lines.
void drawLightPaper(cv::Mat& img, Rng& rng, int card_paper) {
    const int off = rng.uniformInt(8, 22);
    // A lighter sheet is considered only if it stays at 252 or below. With a card paper of 245 and
    // an offset of 10 it would be 255, so the sheet becomes 235, and the coin is not drawn at all.
    const bool lighter = card_paper + off <= 252 && rng.chance(0.5);
    const int level = std::clamp(lighter ? card_paper + off : card_paper - off, 190, 252);
    const double tint[3] = {rng.uniform(-3, 3), rng.uniform(-3, 3), rng.uniform(-3, 3)};
    const double angle = rng.uniform(0, 2 * kPi), light = rng.uniform(3, 8);
    fillUnevenlyLit(img, cv::Scalar(level + tint[0], level + tint[1], level + tint[2]), angle, light);
    const int blocks = rng.uniformInt(1, 3);
    for (int i = 0; i < blocks; ++i) {
        const double bar = rng.uniform(0.003, 0.006) * img.cols;
        const double ah = rng.uniform(0.1, 0.3) * img.rows, aw = rng.uniform(0.2, 0.4) * img.cols;
        const double ay = rng.uniform(0, 0.7) * img.rows;
        const cv::Rect2d area(rng.uniform(0, 0.7) * img.cols, ay, aw, ah);
        // The level is at least 190 and the ink at most 90 below it, so the grey cannot go under
        // 100.
        const int ink = level - rng.uniformInt(40, 90);
        drawTextBars(img, rng, area, bar, bar * rng.uniform(2.5, 3.5), cv::Scalar(ink, ink, ink));
    }
}

// A wooden desk top: planks across the grain, each a little lighter or darker, with dark seams; the
// grain is a warped stripe pattern. Worked out at half size and enlarged (the grain is wider than that).
void drawWood(cv::Mat& img, Rng& rng) {
    const double shade = rng.uniform(0, 1);  // walnut .. oak
    // One shade moves all three channels (BGR) together from dark to light wood, so no odd hues
    // arise in between.
    const double base[3] = {35 + 115 * shade, 60 + 130 * shade, 95 + 130 * shade};
    const double angle = rng.uniform(0, kPi);
    const double ca = std::cos(angle), sa = std::sin(angle);
    // Lengths below are given for a frame 1280 pixels wide and scaled by this; at 1920 the unit is
    // 1.5, so the grain looks alike at both sizes.
    const double unit = img.cols / 1280.0;
    const double pitch = rng.uniform(5, 12) * unit, plank = rng.uniform(0.15, 0.3) * img.cols;
    const double warp_len = rng.uniform(150, 400) * unit, warp_amp = rng.uniform(4, 14) * unit;
    const double knot_len = rng.uniform(40, 90) * unit, phase = rng.uniform(0, 2 * kPi);
    double plank_shift[64];
    for (double& v : plank_shift) v = rng.uniform(-0.12, 0.12);
    // Rounded up so that an odd size is still covered: 1281 columns need 641.
    const int sw = (img.cols + 1) / 2, sh = (img.rows + 1) / 2;
    cv::Mat small(sh, sw, CV_8UC3);
    for (int y = 0; y < sh; ++y) {
        auto* row = small.ptr<cv::Vec3b>(y);
        for (int x = 0; x < sw; ++x) {
            // u runs along the grain and v across it, both in full-size pixels, hence the factor
            // 2. The added four widths keep v positive for frames less than three times as high as
            // wide, so that the cast to int below rounds down and no plank number is shared by
            // both sides of zero.
            const double u = 2 * x * ca + 2 * y * sa, v = -2 * x * sa + 2 * y * ca + 4 * img.cols;
            const int board = int(v / plank);
            // The board number enters the phases, so the grain breaks off at a seam instead of
            // running on through the next plank.
            const double across = v + warp_amp * std::sin(u / warp_len + phase + board) +
                                  0.4 * warp_amp * std::sin(u / knot_len + 1.7 * board);
            const double grain = 0.5 + 0.5 * std::sin(2 * kPi * across / pitch);
            const double fine = std::sin(2 * kPi * across / (pitch * 0.31) + 0.8 * board);
            // The stripes darken by up to 16 %, the fine grain adds or takes 3 %, and each plank
            // has its own shift of up to 12 %. The mask wraps the board number to the 64 entries
            // of the table.
            double f = 1 - 0.16 * grain * grain + 0.03 * fine + plank_shift[board & 63];
            if (v - board * plank < 1.5 * unit) f *= 0.55;  // the seam between two planks
            for (int c = 0; c < 3; ++c) row[x][c] = cv::saturate_cast<uint8_t>(base[c] * f);
        }
    }
    cv::resize(small, img, img.size(), 0, 0, cv::INTER_LINEAR);
}

// A desk's laminate: one colour, lit a little unevenly.
void drawLaminate(cv::Mat& img, Rng& rng) {
    const cv::Scalar colour = rng.colour(90, 200);
    const double angle = rng.uniform(0, 2 * kPi), light = rng.uniform(6, 18);
    fillUnevenlyLit(img, colour, angle, light);
}

// Of `tries` random centres (shares of the frame, from `lo` to `hi`), the one whose box of `radius`
// hides the least of `keep_clear`.
cv::Point2d placeBeside(Rng& rng, const cv::Size& frame, const cv::Rect2d& keep_clear, double radius, double lo,
                        double hi, int tries = 24) {
    cv::Point2d best;
    double best_overlap = -1;
    for (int i = 0; i < tries; ++i) {
        const double cy = rng.uniform(lo, hi) * frame.height;
        const cv::Point2d c(rng.uniform(lo, hi) * frame.width, cy);
        const double overlap = (cv::Rect2d(c.x - radius, c.y - radius, 2 * radius, 2 * radius) & keep_clear).area();
        // As in drawDistractor, all tries are drawn even after a free place is found, which keeps
        // the number of draws independent of keep_clear.
        if (best_overlap < 0 || overlap < best_overlap) best_overlap = overlap, best = c;
    }
    return best;
}

// A printed sheet (A4 proportions) turned and placed over the desk.
void drawSheet(cv::Mat& img, Rng& rng, const cv::Rect2d& keep_clear) {
    const double sw = rng.uniform(0.25, 0.5) * img.cols, sh = sw * 1.414;
    const bool landscape = rng.chance(0.4);
    const cv::Size size(cvRound(landscape ? sh : sw), cvRound(landscape ? sw : sh));
    const int level = rng.uniformInt(215, 250);
    const int red = level - rng.uniformInt(0, 4), green = level - rng.uniformInt(0, 6);
    // Blue loses up to 10 levels, green up to 6 and red up to 4, so the paper tends to a warm
    // white.
    cv::Mat sheet(size, CV_8UC3, cv::Scalar(level - rng.uniformInt(0, 10), green, red));
    const double bar = rng.uniform(0.008, 0.014) * size.width;
    const int ink = level - rng.uniformInt(90, 170);
    const int blocks = rng.uniformInt(2, 4);
    for (int i = 0; i < blocks; ++i) {
        // The blocks share 85 % of the height, starting at 8 %. Two blocks start at 0.08 and
        // 0.505, and each fills at most 0.9 of its share, so a gap always remains before the next.
        const cv::Rect2d area(size.width * 0.1, size.height * (0.08 + 0.85 * i / blocks), size.width * 0.8,
                              size.height * 0.85 / blocks * rng.uniform(0.5, 0.9));
        drawTextBars(sheet, rng, area, bar, bar * rng.uniform(1.8, 2.6), cv::Scalar(ink, ink, ink));
    }
    if (rng.chance(0.5)) {  // a table's rules
        const int y = cvRound(size.height * rng.uniform(0.3, 0.7));
        cv::rectangle(sheet, cv::Rect(size.width / 10, y, size.width * 8 / 10, size.height / 6),
                      cv::Scalar(ink, ink, ink), std::max(1, cvRound(bar / 3)));
    }
    // The radius is a little under half the shorter side, so the overlap is judged by the sheet's
    // middle part and its outer parts may still reach into keep_clear. Centres may lie up to 5 %
    // outside the frame, which lets sheets run off the desk.
    const cv::Point2d at = placeBeside(rng, img.size(), keep_clear, 0.45 * std::min(sw, sh), -0.05, 1.05);
    const double turned = rng.uniform(-35, 35);
    const double angle = turned + (rng.chance(0.3) ? 90 : 0);
    // The matrix turns the sheet about its own middle; the two additions then move that middle to
    // the chosen place.
    cv::Mat m = cv::getRotationMatrix2D(cv::Point2f(size.width / 2.0f, size.height / 2.0f), angle, 1.0);
    m.at<double>(0, 2) += at.x - size.width / 2.0;
    m.at<double>(1, 2) += at.y - size.height / 2.0;
    // The transparent border leaves the pixels outside the sheet as they are. With the default
    // border mode the rest of the desk would be painted black.
    cv::warpAffine(sheet, img, m, img.size(), cv::INTER_LINEAR, cv::BORDER_TRANSPARENT);
}

// Pens, a phone, a mug and sticky notes around the card.
void drawDeskObjects(cv::Mat& img, Rng& rng, const cv::Rect2d& keep_clear) {
    const double w = img.cols;
    const int pens = rng.uniformInt(2, 4);
    for (int i = 0; i < pens; ++i) {
        const double len = rng.uniform(0.12, 0.25) * w, thick = rng.uniform(0.007, 0.012) * w;
        // Half the length as radius covers the pen at any angle, which is drawn only afterwards.
        const cv::Point2d c = placeBeside(rng, img.size(), keep_clear, len / 2, 0.05, 0.95);
        const double a = rng.uniform(0, kPi);
        const cv::Point2d half(std::cos(a) * len / 2, std::sin(a) * len / 2);
        const cv::Scalar body = rng.chance(0.5) ? rng.colour(10, 60) : rng.colour(60, 200);
        cv::line(img, c - half, c + half, body, std::max(2, cvRound(thick)), cv::LINE_AA);
        // A fifth of the thickness to one side of the axis, so the highlight lies off the middle
        // and the pen looks round.
        const cv::Point2d shine(-std::sin(a) * thick * 0.2, std::cos(a) * thick * 0.2);
        cv::line(img, c - half * 0.9 + shine, c + half * 0.9 + shine, body + cv::Scalar(70, 70, 70),
                 std::max(1, cvRound(thick / 4)), cv::LINE_AA);
        // The tip covers the last eighth of the pen, from 0.75 of the half length to its end, and
        // is slightly thicker than the body.
        cv::line(img, c + half * 0.75, c + half, rng.colour(150, 230), std::max(2, cvRound(thick * 1.1)), cv::LINE_AA);
    }
    const int objects = rng.uniformInt(1, 3);
    for (int i = 0; i < objects; ++i) {
        switch (rng.uniformInt(0, 2)) {
            case 0: {  // a phone, its screen dark or lit
                const double pw = rng.uniform(0.08, 0.12) * w, ph = pw * rng.uniform(1.9, 2.1);
                // The longer side sets the radius, because the angle is not known yet.
                const cv::Point2d c = placeBeside(rng, img.size(), keep_clear, ph / 2, 0.05, 0.95);
                const double a = rng.uniform(0, 180);
                fillRotatedRect(img, c, {pw, ph}, a, rng.colour(15, 45));
                fillRotatedRect(img, c, {pw * 0.88, ph * 0.86}, a,
                                rng.chance(0.5) ? rng.colour(5, 25) : rng.colour(90, 220));
                break;
            }
            case 1: {  // a mug from above
                const double r = rng.uniform(0.04, 0.07) * w;
                const cv::Point2d c = placeBeside(rng, img.size(), keep_clear, r * 1.3, 0.05, 0.95);
                cv::circle(img, c, cvRound(r), rng.colour(40, 230), cv::FILLED, cv::LINE_AA);
                cv::circle(img, c, cvRound(r * 0.82), rng.colour(20, 70), cv::FILLED, cv::LINE_AA);
                const double a = rng.uniform(0, 2 * kPi);
                // The handle's centre lies at 1.15 r and its half axis is 0.3 r, so it reaches
                // from 0.85 r to 1.45 r. Its inner end lies on the rim, which joins it to the mug.
                cv::ellipse(img, c + cv::Point2d(std::cos(a), std::sin(a)) * (r * 1.15), cv::Size2d(r * 0.3, r * 0.12),
                            a * 180 / kPi, 0, 360, rng.colour(40, 230), std::max(2, cvRound(r * 0.1)), cv::LINE_AA);
                break;
            }
            default: {  // sticky notes
                const double side = rng.uniform(0.05, 0.08) * w;
                const cv::Point2d c = placeBeside(rng, img.size(), keep_clear, side, 0.05, 0.95);
                const cv::Scalar note[] = {{90, 230, 245}, {190, 150, 250}, {150, 240, 170}, {240, 200, 120}};
                const cv::Scalar colour = note[rng.uniformInt(0, 3)];
                // Later notes lie on top, each moved by 15 % and 10 % of the side and 12 grey
                // levels darker, so a stack stays visible as separate sheets.
                const int n = rng.uniformInt(1, 3);
                for (int k = 0; k < n; ++k)
                    fillRotatedRect(img, c + cv::Point2d(k * side * 0.15, k * side * 0.1), {side, side},
                                    rng.uniform(-20, 20), colour - cv::Scalar(k * 12, k * 12, k * 12));
                break;
            }
        }
    }
}

// Cloth colours (BGR): purple, green, wine, navy, brown, orange, teal, olive.
constexpr double kClothColours[][3] = {{150, 60, 150}, {60, 150, 60},  {60, 40, 150},  {150, 80, 40},
                                       {40, 80, 130},  {30, 120, 220}, {140, 140, 30}, {40, 130, 120}};

// A plain cloth whose grey matches the card's edge within 6 grey levels while its hue is far from
// the edge's: the card's band (Bands, on most cards) or its paper.
void drawHueCloth(cv::Mat& img, Rng& rng, uint64_t card_seed, const FrameParams& params) {
    // The look comes from the card's own seed and not from rng, because the cloth has to match the
    // very card that seed describes.
    const CardBands look = cardBands(card_seed);
    const double base = cardPaper(card_seed) - 4;
    const cv::Scalar paper = cv::Scalar(base, base, base) * (1 - look.tint_share) + look.tint * look.tint_share;
    // The coin is drawn only for banded cards; about three in ten of those are matched by their
    // paper instead. A plain card has no band, so its paper is the edge.
    const bool band_edge = params.print == CardPrint::Bands && rng.chance(0.7);
    const cv::Scalar edge = band_edge ? look.band : paper;
    const double target = lumaOf(edge) + rng.uniform(-6, 6);
    // The cloth colour farthest in hue (chroma direction) from the edge of a few drawn.
    cv::Scalar best;
    double best_distance = -1;
    for (int i = 0; i < 3; ++i) {
        // The three draws may repeat a colour. The first is always taken, since a distance cannot
        // be below the starting value of -1.
        const auto& c = kClothColours[rng.uniformInt(0, int(std::size(kClothColours)) - 1)];
        const cv::Scalar colour(c[0], c[1], c[2]);
        // Dividing by the grey removes brightness from the comparison: (150, 60, 150) and (75, 30,
        // 75) come out equal, as they differ only in lightness. The lower limit of 1 avoids
        // dividing by zero for a black edge.
        const double ly = lumaOf(colour), le = std::max(1.0, lumaOf(edge));
        double distance = 0;
        for (int k = 0; k < 3; ++k) distance += std::pow(colour[k] / ly - edge[k] / le, 2);
        if (distance > best_distance) best_distance = distance, best = colour;
    }
    // Scaled to the target grey; what clipping at white takes off is made up evenly.
    cv::Scalar cloth = best * (target / lumaOf(best));
    for (int k = 0; k < 3; ++k) cloth[k] = std::min(cloth[k], 255.0);
    const double short_by = target - lumaOf(cloth);
    for (int k = 0; k < 3; ++k) cloth[k] = std::clamp(cloth[k] + short_by, 0.0, 255.0);
    fillUnevenlyLit(img, cloth, rng.uniform(0, 2 * kPi), rng.uniform(3, 8));
}

// Rows and columns of like cells beside the card, turned a little: keyboard keys, tiles, a
// chequerboard or a calendar's grid.
void drawGrid(cv::Mat& img, Rng& rng, const cv::Rect2d& keep_clear) {
    enum Kind { Keys, Tiles, Chequer, Calendar };
    const Kind kind = Kind(rng.uniformInt(0, 3));
    const int cols = rng.uniformInt(5, 12), rows = rng.uniformInt(3, 6);
    double ch = rng.uniform(0.035, 0.07) * img.cols;
    // Keys and calendar days may be up to 1.7 times as wide as high; tiles and chequers are
    // square.
    double cw = ch * (kind == Keys || kind == Calendar ? rng.uniform(1.0, 1.7) : 1.0);
    // The block within about half the frame's width.
    const double fit = std::min(1.0, 0.55 * img.cols / (cols * cw));
    // Both sides shrink by the same factor, so the cells keep their shape. Twelve square cells of
    // 0.07 of the width would take 0.84 of it; the factor 0.55 / 0.84 brings them to 0.55. Gaps
    // and margin are derived afterwards and so shrink along.
    ch *= fit, cw *= fit;
    const double gap = kind == Keys ? rng.uniform(0.15, 0.3) * ch : kind == Tiles ? rng.uniform(0.05, 0.1) * ch : 0;
    const double bw = cols * cw, bh = rows * ch, margin = kind == Chequer ? 0 : rng.uniform(0.2, 0.6) * ch;
    const cv::Point2d at = placeBeside(rng, img.size(), keep_clear, 0.5 * std::max(bw, bh), 0.15, 0.85);
    const double angle = rng.uniform(-25, 25), a = radians(angle);
    const cv::Point2d ux(std::cos(a), std::sin(a)), uy(-std::sin(a), std::cos(a));
    const bool dark = rng.chance(0.5);
    const cv::Scalar body = kind == Calendar ? rng.colour(225, 245) : dark ? rng.colour(25, 60) : rng.colour(160, 200);
    // On a dark keyboard the keys are only 25 levels lighter than the body, on a light one they
    // are nearly white.
    const cv::Scalar cell = kind == Keys    ? (dark ? body + cv::Scalar(25, 25, 25) : rng.colour(225, 245))
                            : kind == Tiles ? rng.colour(60, 230)
                                            : rng.colour(20, 60);
    const cv::Scalar other = rng.colour(200, 240);
    fillRotatedRect(img, at, {bw + 2 * margin, bh + 2 * margin}, angle, body);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            // Cells are placed from the block's middle along its turned axes, so the grid turns as
            // one piece. With 5 columns the centres lie at -2, -1, 0, 1 and 2 cell widths.
            const cv::Point2d centre = at + ux * ((c + 0.5) * cw - bw / 2) + uy * ((r + 0.5) * ch - bh / 2);
            if (kind == Calendar) {
                // A thin frame round each day and its number in the corner.
                cv::Point2f pts[4];
                cv::RotatedRect(cv::Point2f(centre), cv::Size2f(float(cw), float(ch)), float(angle)).points(pts);
                for (int k = 0; k < 4; ++k) cv::line(img, pts[k], pts[(k + 1) % 4], cell, 1, cv::LINE_AA);
                // The number is a small filled bar, 0.3 of a cell left of and above the middle,
                // turned with the grid.
                fillRotatedRect(img, centre - ux * (cw * 0.3) - uy * (ch * 0.3), {cw * 0.18, ch * 0.16}, angle, cell);
            } else {
                // Neighbouring cells differ in the parity of r + c, which gives the chequered
                // pattern; the other kinds use one colour throughout.
                const cv::Scalar colour = kind == Chequer && (r + c) % 2 ? other : cell;
                fillRotatedRect(img, centre, {cw - gap, ch - gap}, angle, colour);
            }
        }
}

// The first matching surface wins, in the order of the branches: wood together with desk clutter
// gives wood, and a light sheet overrides both. rng is shared by the default surfaces, the clutter
// and the single distractor, while the remaining layers use streams mixed from the seed, so
// switching those on does not shift the shared draws.
cv::Mat drawBackground(uint64_t seed, const FrameParams& params, const cv::Rect2d& keep_clear, uint64_t card_seed) {
    const int card_paper = cardPaper(card_seed);
    Rng rng(seed);
    const int w = params.width, h = params.height;
    cv::Mat img(h, w, CV_8UC3);
    if (params.hue_cloth) {
        // From a stream of its own, so that the other scenes stay as they were.
        Rng cloth(mixSeed(seed, 12));
        drawHueCloth(img, cloth, card_seed, params);
    } else if (params.light_paper) {
        drawLightPaper(img, rng, card_paper);
    } else if (params.wood) {
        drawWood(img, rng);
    } else if (params.desk_clutter) {
        drawLaminate(img, rng);
    } else if (params.plain_desk) {
        // A stream of its own leaves rng untouched, unlike the laminate under desk clutter, which
        // draws from the shared one.
        Rng desk(mixSeed(seed, 14));
        drawLaminate(img, desk);
    } else {
        drawGradient(img, rng);
    }
    // Light paper leaves out this clutter but not the desk objects, grid or distractors further
    // down.
    if (params.clutter && !params.light_paper) {
        const int rects = rng.uniformInt(6, 14);
        for (int i = 0; i < rects; ++i) {
            // Heights are drawn ahead of the call that also draws the width, here and in the loops
            // below, to keep the order of draws fixed.
            const double cy = rng.uniform(0, h);
            const cv::Point2d c(rng.uniform(0, w), cy);
            const double sh = rng.uniform(0.03, 0.25) * w;
            const cv::Size2d s(rng.uniform(0.03, 0.25) * w, sh);
            // Half of the rectangles stay parallel to the frame; the others are turned at random.
            const double angle = rng.chance(0.5) ? 0.0 : rng.uniform(0, 180);
            const cv::Scalar colour = rng.colour(20, 190);
            if (rng.chance(0.7)) {
                fillRotatedRect(img, c, s, angle, colour);
            } else {
                cv::Point2f pts[4];
                cv::RotatedRect(cv::Point2f(c), cv::Size2f(s), float(angle)).points(pts);
                const int thickness = rng.uniformInt(1, 4);
                for (int k = 0; k < 4; ++k) cv::line(img, pts[k], pts[(k + 1) % 4], colour, thickness, cv::LINE_AA);
            }
        }
        const int lines = rng.uniformInt(4, 12);
        for (int i = 0; i < lines; ++i) {
            const int py = rng.uniformInt(0, h - 1);
            const cv::Point p(rng.uniformInt(0, w - 1), py);
            const int qy = rng.uniformInt(0, h - 1);
            const cv::Point q(rng.uniformInt(0, w - 1), qy);
            const int thickness = rng.uniformInt(1, 3);
            cv::line(img, p, q, rng.colour(10, 200), thickness, cv::LINE_AA);
        }
        const int blocks = rng.uniformInt(2, 4);
        for (int i = 0; i < blocks; ++i) {
            const double bar = rng.uniform(0.004, 0.012) * w;
            const double ah = rng.uniform(0.05, 0.2) * h, aw = rng.uniform(0.1, 0.3) * w;
            const double ay = rng.uniform(0, 0.8) * h;
            const cv::Rect2d area(rng.uniform(0, 0.8) * w, ay, aw, ah);
            const cv::Scalar ink = rng.colour(10, 190);
            drawTextBars(img, rng, area, bar, bar * rng.uniform(1.8, 2.6), ink);
        }
    }
    if (params.desk_clutter) {
        // From a stream of its own, so that the scenes without desk clutter stay as they were.
        Rng desk(mixSeed(seed, 11));
        const int sheets = desk.uniformInt(1, 3);
        // Sheets come before the objects, so pens and phones lie on the paper and not under it.
        for (int i = 0; i < sheets; ++i) drawSheet(img, desk, keep_clear);
        drawDeskObjects(img, desk, keep_clear);
    }
    if (params.grid) {
        Rng grid(mixSeed(seed, 13));
        drawGrid(img, grid, keep_clear);
    }
    // Drawn from the shared stream after the clutter, so its place and colour also depend on
    // whether clutter was drawn.
    if (params.distractor) drawDistractor(img, rng, keep_clear, 30);
    if (params.extra_distractors > 0) {
        Rng extra(mixSeed(seed, 8));
        // With an empty keep_clear the overlap is 0 anywhere, so a single try is enough and these
        // rectangles may land on the card's area too.
        for (int i = 0; i < params.extra_distractors; ++i) drawDistractor(img, extra, {}, 1);
    }
    return img;
}

}  // namespace framegen::detail
