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

// The card's paper grey level, the first draw of the card's own stream (see drawCard).
int cardPaper(uint64_t card_seed) {
    Rng rng(card_seed);
    return rng.uniformInt(222, 245);
}

namespace {

// Band colours of ID cards and licences (BGR): blue, red, green, orange, teal, purple, ochre, slate.
constexpr double kBandColours[][3] = {{150, 60, 20},  {40, 40, 200},  {40, 140, 40},  {20, 120, 235},
                                      {130, 120, 20}, {120, 40, 120}, {30, 170, 200}, {90, 60, 60}};
// Pastel tints of a card's paper (BGR): sky, rose, mint, straw.
constexpr double kTints[][3] = {{235, 200, 150}, {190, 170, 240}, {190, 235, 180}, {150, 225, 240}};

cv::Scalar fromTable(const double (&c)[3]) { return {c[0], c[1], c[2]}; }

}  // namespace

double lumaOf(const cv::Scalar& bgr) { return 0.114 * bgr[0] + 0.587 * bgr[1] + 0.299 * bgr[2]; }

CardBands cardBands(uint64_t card_seed) {
    Rng rng(mixSeed(card_seed, 41));
    CardBands b;
    const int band = rng.uniformInt(0, int(std::size(kBandColours)) - 1);
    const double shade = rng.uniform(0.8, 1.1);
    b.band = fromTable(kBandColours[band]) * shade;
    b.band_mm = rng.uniform(7, 10.5);
    b.footer = rng.chance(0.5);
    b.footer_colour = rng.chance(0.5) ? b.band : fromTable(kBandColours[rng.uniformInt(0, 7)]);
    b.footer_mm = rng.uniform(2, 3.5);
    if (rng.chance(0.4)) {
        b.tint_share = rng.uniform(0.25, 0.6);
        b.tint = fromTable(kTints[rng.uniformInt(0, int(std::size(kTints)) - 1)]);
    }
    return b;
}

namespace {

// The tint goes first, under everything printed on the paper.
void tintPaper(const CardBands& b, cv::Mat& card) {
    if (b.tint_share <= 0) return;
    cv::Mat tint(card.size(), card.type(), b.tint);
    cv::addWeighted(card, 1 - b.tint_share, tint, b.tint_share, 0, card);
}

void drawBands(const CardBands& b, cv::Mat& card) {
    const double ppm = card.cols / kCardWidthMm;
    cv::rectangle(card, cv::Rect(0, 0, card.cols, cvRound(b.band_mm * ppm)), b.band, cv::FILLED);
    if (b.footer)
        cv::rectangle(
            card, cv::Rect(cv::Point(0, cvRound((kCardHeightMm - b.footer_mm) * ppm)), cv::Point(card.cols, card.rows)),
            b.footer_colour, cv::FILLED);
}

}  // namespace

// The card's anti-aliased outline with rounded corners.
void drawCardMask(int tw, int th, cv::Mat& mask) {
    const double ppm = tw / kCardWidthMm;
    mask.create(th, tw, CV_8U);
    mask.setTo(0);
    const int r = std::max(1, cvRound(kCornerRadiusMm * ppm));
    cv::rectangle(mask, cv::Rect(r, 0, tw - 2 * r, th), 255, cv::FILLED);
    cv::rectangle(mask, cv::Rect(0, r, tw, th - 2 * r), 255, cv::FILLED);
    for (const cv::Point c :
         {cv::Point(r, r), cv::Point(tw - 1 - r, r), cv::Point(tw - 1 - r, th - 1 - r), cv::Point(r, th - 1 - r)})
        cv::circle(mask, c, r, 255, cv::FILLED, cv::LINE_AA);
}

// Machine-readable lines: `chars` even glyph bars and "<" fillers per line, 1.3 mm wide and
// 2.6 mm high at a pitch of `pitch_mm`, lines `line_pitch_mm` apart from (x_mm, y_mm).
void drawMachineLines(cv::Mat& card, Rng& rng, double ppm, double x_mm, double y_mm, double line_pitch_mm, int chars,
                      double pitch_mm, const cv::Scalar& ink) {
    auto px = [ppm](double mm) { return mm * ppm; };
    const double glyph = px(1.3), pitch = px(pitch_mm);
    for (int line = 0; line < 3; ++line) {
        const double y = px(y_mm + line * line_pitch_mm);
        for (int c = 0; c < chars; ++c) {
            const double x = px(x_mm) + c * pitch;
            if (rng.chance(0.3)) {
                cv::line(card, cv::Point2d(x + glyph, y), cv::Point2d(x, y + px(1.3)), ink, 1, cv::LINE_AA);
                cv::line(card, cv::Point2d(x, y + px(1.3)), cv::Point2d(x + glyph, y + px(2.6)), ink, 1, cv::LINE_AA);
            } else {
                cv::rectangle(card, cv::Rect(cv::Point2d(x, y), cv::Point2d(x + glyph * 0.8, y + px(2.6))), ink,
                              cv::FILLED);
            }
        }
    }
}

// The card's paper (around the shade `base`), its faint security print and its header band, in a
// `tw` x `th` picture, drawn with `rng`; answers the paper's colour.
cv::Scalar drawCardPaper(Rng& rng, int base, int tw, int th, cv::Mat& card) {
    const double ppm = tw / kCardWidthMm;
    auto px = [ppm](double mm) { return mm * ppm; };
    const int red = base - rng.uniformInt(0, 8), green = base - rng.uniformInt(0, 8);
    const cv::Scalar paper(base - rng.uniformInt(0, 8), green, red);
    card.create(th, tw, CV_8UC3);
    card.setTo(paper);
    // Faint security print.
    const cv::Scalar faint = paper - cv::Scalar(14, 10, 6);
    for (int i = 0; i < 6; ++i) {
        const double y = px(rng.uniform(5, 50));
        cv::line(card, cv::Point2d(px(3), y), cv::Point2d(px(82), y + px(rng.uniform(-6, 6))), faint, 1, cv::LINE_AA);
    }
    // Header band.
    const int band_red = rng.uniformInt(25, 60), band_green = rng.uniformInt(25, 60);
    const cv::Scalar band = paper - cv::Scalar(rng.uniformInt(25, 60), band_green, band_red);
    cv::rectangle(card, cv::Rect(cv::Point2d(px(4), px(4)), cv::Point2d(px(81.6), px(9))), band, cv::FILLED);
    return paper;
}

// The card at `ppm` pixels per millimetre and its anti-aliased outline with rounded corners.
void drawCard(uint64_t seed, const FrameParams& params, int tw, int th, cv::Mat& card, cv::Mat& mask) {
    Rng rng(seed);
    const double ppm = tw / kCardWidthMm;
    auto px = [ppm](double mm) { return mm * ppm; };
    const int base = rng.uniformInt(222, 245);
    drawCardPaper(rng, base, tw, th, card);
    const bool bands = params.print == CardPrint::Bands;
    const CardBands look = bands ? cardBands(seed) : CardBands{};
    if (bands) tintPaper(look, card), drawBands(look, card);
    // Photo on the left third: dark block, a head and shoulders a little lighter.
    const cv::Rect2d photo(px(4.5), px(13), px(23), px(36));
    const cv::Scalar dark = rng.colour(35, 75);
    cv::rectangle(card, cv::Rect(photo), dark, cv::FILLED);
    const int skin_red = rng.uniformInt(30, 55), skin_green = rng.uniformInt(30, 55);
    const cv::Scalar skin = dark + cv::Scalar(rng.uniformInt(30, 55), skin_green, skin_red);
    cv::ellipse(card, cv::Point2d(photo.x + photo.width / 2, photo.y + photo.height * 0.4),
                cv::Size2d(photo.width * 0.24, photo.height * 0.22), 0, 0, 360, skin, cv::FILLED, cv::LINE_AA);
    cv::ellipse(card, cv::Point2d(photo.x + photo.width / 2, photo.y + photo.height),
                cv::Size2d(photo.width * 0.42, photo.height * 0.28), 0, 180, 360, skin * 0.8, cv::FILLED, cv::LINE_AA);
    // Text on the right.
    const cv::Scalar ink = rng.colour(20, 70);
    drawTextBars(card, rng, cv::Rect2d(px(31), px(13.5), px(50), px(36)), px(1.7), px(4.4), ink);
    drawCardMask(tw, th, mask);
}

// The card's back over its front's texture (same paper, same outline): a grey ghost portrait
// where the front has its photo (so a tracker that keys on that block finds the back too), a
// barcode, a few printed lines and three machine-readable lines on the right, no coloured print.
// From its own stream of the card's seed, so the front is drawn unchanged.
void drawCardBack(uint64_t seed, cv::Mat& card) {
    Rng rng(mixSeed(seed, 21));
    const int tw = card.cols;
    const double ppm = tw / kCardWidthMm;
    auto px = [ppm](double mm) { return mm * ppm; };
    const cv::Scalar paper = card.at<cv::Vec3b>(0, 0);  // the corner is plain paper
    card.setTo(paper);
    // Fine guilloche waves across the back.
    const cv::Scalar faint = paper - cv::Scalar(10, 14, 8);
    for (int i = 0; i < 5; ++i) {
        std::vector<cv::Point> wave;
        const double y0 = px(6 + i * 10), amplitude = px(rng.uniform(1, 2.5)), period = px(rng.uniform(14, 24));
        for (double x = px(2); x <= px(83.6); x += px(0.8))
            wave.emplace_back(cvRound(x), cvRound(y0 + amplitude * std::sin(2 * kPi * x / period)));
        cv::polylines(card, wave, false, faint, 1, cv::LINE_AA);
    }
    // The ghost portrait: a laser-engraved grey copy of the photo, in the photo's place.
    const cv::Rect2d ghost(px(4.5), px(13), px(23), px(36));
    const int grey = rng.uniformInt(55, 80);
    cv::rectangle(card, cv::Rect(ghost), cv::Scalar(grey, grey, grey), cv::FILLED);
    const cv::Scalar head(grey + 40, grey + 40, grey + 40);
    cv::ellipse(card, cv::Point2d(ghost.x + ghost.width / 2, ghost.y + ghost.height * 0.4),
                cv::Size2d(ghost.width * 0.24, ghost.height * 0.22), 0, 0, 360, head, cv::FILLED, cv::LINE_AA);
    cv::ellipse(card, cv::Point2d(ghost.x + ghost.width / 2, ghost.y + ghost.height),
                cv::Size2d(ghost.width * 0.42, ghost.height * 0.28), 0, 180, 360, head * 0.9, cv::FILLED, cv::LINE_AA);
    // A barcode along the top right, the issuing details under it.
    const cv::Scalar ink = rng.colour(15, 50);
    for (double x = px(32); x < px(81.5);) {
        const double w = px(rng.uniform(0.25, 0.9));
        cv::rectangle(card, cv::Rect(cv::Point2d(x, px(4.5)), cv::Point2d(x + w, px(13))), ink, cv::FILLED);
        x += w + px(rng.uniform(0.25, 0.8));
    }
    drawTextBars(card, rng, cv::Rect2d(px(32), px(16), px(49), px(12)), px(1.4), px(3.6), ink);
    // The machine-readable lines: even, dense glyph bars and "<" fillers on a lighter band.
    cv::rectangle(card, cv::Rect(cv::Point2d(px(31), px(31)), cv::Point2d(px(83), px(51))), paper + cv::Scalar(8, 8, 8),
                  cv::FILLED);
    drawMachineLines(card, rng, ppm, 32.5, 33, 6, 28, 1.75, ink);
}

// Photographs of people that Debian packages ship, with a face box in the source's pixels (the
// boxes are ours, checked by eye). A portrait is cut around the face at the photo's aspect.
struct PortraitSource {
    const char* path;
    int x, y, size;
};
#define QV_FACES "/usr/share/doc/libdlib19.1/examples/faces/"
constexpr PortraitSource kPortraits[] = {
    {"/usr/lib/python3/dist-packages/skimage/data/astronaut.png", 176, 66, 95},
    {QV_FACES "bald_guys.jpg", 848, 369, 207},
    {QV_FACES "bald_guys.jpg", 545, 412, 194},
    {QV_FACES "bald_guys.jpg", 324, 441, 148},
    {QV_FACES "bald_guys.jpg", 313, 217, 131},
    {QV_FACES "bald_guys.jpg", 1102, 1051, 167},
    {QV_FACES "bald_guys.jpg", 867, 92, 178},
    {QV_FACES "bald_guys.jpg", 500, 64, 240},
    {QV_FACES "bald_guys.jpg", 1428, 59, 335},
    {QV_FACES "bald_guys.jpg", 372, 779, 261},
    {QV_FACES "bald_guys.jpg", 1033, 716, 223},
    {QV_FACES "bald_guys.jpg", 761, 790, 201},
    {QV_FACES "2008_001009.jpg", 143, 74, 82},
    {QV_FACES "2008_001009.jpg", 124, 205, 89},
    {QV_FACES "2008_001322.jpg", 97, 148, 91},
    {QV_FACES "2008_001322.jpg", 224, 205, 76},
    {QV_FACES "2008_002506.jpg", 221, 91, 94},
    {QV_FACES "2008_002506.jpg", 319, 63, 134},
    {QV_FACES "2008_002506.jpg", 112, 49, 114},
    {QV_FACES "2009_004587.jpg", 144, 31, 95},
    {QV_FACES "2009_004587.jpg", 264, 272, 72},
};
#undef QV_FACES

// Each source scaled so the face is kPortraitFace pixels, cut kPortraitFace * 3 wide and * 4 high
// around it (the face's centre kPortraitFace * 1.6 from the top), the outside replicated.
constexpr int kPortraitFace = 96;

const std::vector<cv::Mat>& portraitImages() {
    static const std::vector<cv::Mat> images = [] {
        std::vector<cv::Mat> out;
        for (const PortraitSource& p : kPortraits) {
            const cv::Mat source = cv::imread(p.path, cv::IMREAD_COLOR);
            if (source.empty())
                throw std::runtime_error(std::string("framegen: cannot read the portrait photo ") + p.path +
                                         " (scripts/bootstrap.sh installs it)");
            const double s = double(kPortraitFace) / p.size;
            const double cx = (p.x + p.size / 2.0) * s, cy = (p.y + p.size / 2.0) * s;
            // Source pixel centres at integers: the destination pixel (u, v) reads ((u - tx) / s, (v - ty) / s).
            const double tx = 1.5 * kPortraitFace - cx, ty = 1.6 * kPortraitFace - cy;
            cv::Mat scaled;
            cv::resize(source, scaled, cv::Size(), s, s, cv::INTER_AREA);
            const cv::Matx23d shift(1, 0, tx, 0, 1, ty);
            cv::Mat cut;
            cv::warpAffine(scaled, cut, shift, cv::Size(3 * kPortraitFace, 4 * kPortraitFace), cv::INTER_LINEAR,
                           cv::BORDER_REPLICATE);
            out.push_back(cut);
        }
        return out;
    }();
    return images;
}

// The portrait cut at the photo's aspect, the face 38 % of the photo's height, its centre at
// 42 % from the top, resized into `photo` of the card.
void pastePortrait(cv::Mat& card, const cv::Rect& photo, int index) {
    const cv::Mat& cut = portraitImages().at(size_t(index));
    const double h = kPortraitFace / 0.38, w = h * photo.width / photo.height;
    const cv::Rect region(cvRound(1.5 * kPortraitFace - w / 2), cvRound(1.6 * kPortraitFace - 0.42 * h), cvRound(w),
                          cvRound(h));
    cv::Mat resized;
    cv::resize(cut(region & cv::Rect(0, 0, cut.cols, cut.rows)), resized, photo.size(), 0, 0, cv::INTER_AREA);
    resized.copyTo(card(photo));
}

// A front with a real portrait (see CardStyle::Portrait). The paper is the first draw of the card's
// stream, as for the drawn front; the rest comes from a stream of its own.
void drawPortraitCard(uint64_t seed, const FrameParams& params, int tw, int th, cv::Mat& card, cv::Mat& mask) {
    Rng first(seed);
    const int base = first.uniformInt(222, 245);
    Rng rng(mixSeed(seed, 31));
    const double ppm = tw / kCardWidthMm;
    auto px = [ppm](double mm) { return mm * ppm; };
    cv::Scalar paper = drawCardPaper(rng, base, tw, th, card);
    const bool bands = params.print == CardPrint::Bands;
    const CardBands look = bands ? cardBands(seed) : CardBands{};
    if (bands) {
        tintPaper(look, card);
        paper = paper * (1 - look.tint_share) + look.tint * look.tint_share;
        drawBands(look, card);
    }
    const bool right = rng.chance(0.5);
    const bool machine_lines = rng.chance(0.5);
    int index = rng.uniformInt(0, portraitCount() - 1);
    if (params.portrait) {
        if (*params.portrait < 0 || *params.portrait >= portraitCount())
            throw std::invalid_argument("framegen: no portrait " + std::to_string(*params.portrait));
        index = *params.portrait;
    }
    // Without machine-readable lines the photo is 23 x 36 mm, as the drawn front's; with them
    // 20 x 25 mm above the lines.
    const double pw = machine_lines ? 20 : 23, ph = machine_lines ? 25 : 36, py = machine_lines ? 11.5 : 13;
    const double pxl = right ? kCardWidthMm - 4.5 - pw : 4.5;
    const cv::Rect photo(cv::Point(cvRound(px(pxl)), cvRound(px(py))),
                         cv::Point(cvRound(px(pxl + pw)), cvRound(px(py + ph))));
    pastePortrait(card, photo, index);
    const cv::Scalar ink = rng.colour(20, 70);
    const double text_x = right ? 4.5 : pxl + pw + 3.5, text_w = kCardWidthMm - 4.5 - pw - 3.5 - 4.5;
    drawTextBars(card, rng, cv::Rect2d(px(text_x), px(py + 0.5), px(text_w), px(ph)), px(1.7), px(4.4), ink);
    if (machine_lines) {
        cv::rectangle(card, cv::Rect(cv::Point2d(px(4), px(38)), cv::Point2d(px(81.6), px(51.5))),
                      paper + cv::Scalar(8, 8, 8), cv::FILLED);
        drawMachineLines(card, rng, ppm, 5, 39.5, 4.2, 30, 2.55, ink);
    }
    if (bands && look.footer) drawBands(look, card);
    drawCardMask(tw, th, mask);
}

void composeCard(cv::Mat& img, const Quad& corners, uint64_t seed, const FrameParams& params) {
    const bool back = params.card_back;
    double longest = 0;
    for (int i = 0; i < 4; ++i) longest = std::max(longest, cv::norm(corners[i] - corners[(i + 1) % 4]));
    const int tw = std::clamp(cvRound(longest * 1.25), 64, 4096);
    const int th = cvRound(tw * kCardHeightMm / kCardWidthMm);
    cv::Mat card, mask;
    if (params.card_style == CardStyle::Portrait)
        drawPortraitCard(seed, params, tw, th, card, mask);
    else
        drawCard(seed, params, tw, th, card, mask);
    if (back) drawCardBack(seed, card);
    // Texture pixel centres sit at integers, so the card's outer edge is half a pixel out.
    const cv::Point2f src[4] = {{-0.5f, -0.5f}, {tw - 0.5f, -0.5f}, {tw - 0.5f, th - 0.5f}, {-0.5f, th - 0.5f}};
    cv::Point2f dst[4];
    for (int i = 0; i < 4; ++i) dst[i] = cv::Point2f(corners[i]);
    const cv::Mat homography = cv::getPerspectiveTransform(src, dst);
    cv::Mat warped, warped_mask, alpha;
    cv::warpPerspective(card, warped, homography, img.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT);
    cv::warpPerspective(mask, warped_mask, homography, img.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT);
    warped_mask.convertTo(alpha, CV_32F, 1.0 / 255);
    cv::Mat rest = 1.0 - alpha;
    cv::Mat out;
    cv::blendLinear(warped, img, alpha, rest, out);
    img = out;
}

}  // namespace framegen::detail

namespace framegen {

int portraitCount() { return int(std::size(detail::kPortraits)); }

}  // namespace framegen
