/*
 * Checks generated frames and sequences by measuring their pixels and corners. The helpers turn a
 * frame into a BGR picture, pick points relative to the card's corners and measure brightness or
 * sharpness there. Many tests render one seed twice with a single setting changed, so a difference
 * can be put down to that setting. The sequence tests compare frames of one sequence to see how
 * far the card moves, how the blur runs and what stays still.
 */
#include "platform/framegen/FrameGenerator.h"
#include "platform/framegen/FrameSequence.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <functional>
#include <stdexcept>

namespace framegen {
namespace {

cv::Mat bgr(const Frame& f) {
    // The cast is there because cv::Mat takes a non-const pointer; the view is just read. The
    // picture returned has its own memory, so it may outlive the frame.
    const cv::Mat view(f.height, f.width, CV_8UC(f.channels), const_cast<uint8_t*>(f.pixels.data()));
    cv::Mat out;
    cv::cvtColor(view, out, f.format == PixelFormat::BGRA ? cv::COLOR_BGRA2BGR : cv::COLOR_RGB2BGR);
    return out;
}

double dist(Point a, Point b) { return std::hypot(a.x - b.x, a.y - b.y); }

// A point `inset` pixels inside the card from position t along side i.
Point insideSide(const Frame& f, int i, double t, double inset) {
    // Side i runs from corner i to the next one, with side 3 closing back to corner 0.
    const Point a = f.corners[i], b = f.corners[(i + 1) % 4];
    Point c{0, 0};
    for (const auto& p : f.corners) c.x += p.x / 4, c.y += p.y / 4;
    const Point on{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t};
    const double d = dist(on, c);
    // The step goes towards the card's centre, not square to the side. On a facing card of 640 by
    // 404 an inset of 2 is 2 pixels deep at t = 0.5, but about 1.6 at t = 0.25.
    return {on.x + (c.x - on.x) * inset / d, on.y + (c.y - on.y) * inset / d};
}

int minChannel(const cv::Mat& img, Point p) {
    // cv::Mat::at takes the row first, so y comes before x. The point must lie inside the picture.
    const cv::Vec3b v = img.at<cv::Vec3b>(cvRound(p.y), cvRound(p.x));
    // The lowest channel is high only where all three are, which tells light paper from a bright
    // colour.
    return std::min({v[0], v[1], v[2]});
}

double sharpness(const cv::Mat& img) {
    cv::Mat grey, lap;
    cv::cvtColor(img, grey, cv::COLOR_BGR2GRAY);
    cv::Laplacian(grey, lap, CV_32F);
    // The mean size of the Laplacian falls when edges are blurred but rises with grain, so compare
    // pictures of equal noise.
    return cv::mean(cv::abs(lap))[0];
}

TEST(FrameGenerator, SameSeedGivesSameFrame_OtherSeedDiffers) {
    const Frame a = generate(42), b = generate(42), c = generate(43);
    EXPECT_EQ(a.pixels, b.pixels);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(dist(a.corners[i], b.corners[i]), 0.0);
    EXPECT_NE(a.pixels, c.pixels);
    // Different pixels could come from the background alone; the corner shows that the pose
    // changed with the seed too.
    EXPECT_GT(dist(a.corners[0], c.corners[0]), 1.0);
}

TEST(FrameGenerator, SizesAndFormats_ShowOneScene) {
    struct Case {
        int w, h;
    };
    for (const Case& c : {Case{1280, 720}, Case{1920, 1080}}) {
        FrameParams p;
        p.width = c.w, p.height = c.h;
        p.format = PixelFormat::BGRA;
        const Frame bgra = generate(5, p);
        p.format = PixelFormat::RGB;
        const Frame rgb = generate(5, p);
        ASSERT_EQ(bgra.width, c.w);
        ASSERT_EQ(bgra.height, c.h);
        ASSERT_EQ(bgra.channels, 4);
        ASSERT_EQ(rgb.channels, 3);
        ASSERT_EQ(bgra.pixels.size(), size_t(c.w) * c.h * 4);
        ASSERT_EQ(rgb.pixels.size(), size_t(c.w) * c.h * 3);
        // A step of 997 samples 925 pixels of a 1280 x 720 frame, and being prime it does not keep
        // hitting the same columns.
        for (size_t i = 0, n = size_t(c.w) * c.h; i < n; i += 997) {
            EXPECT_EQ(bgra.pixels[4 * i + 3], 255);
            // Blue and red swap places between the two formats: BGRA byte 0 must equal RGB byte 2,
            // and the other way round below.
            EXPECT_EQ(bgra.pixels[4 * i + 0], rgb.pixels[3 * i + 2]);
            EXPECT_EQ(bgra.pixels[4 * i + 2], rgb.pixels[3 * i + 0]);
        }
    }
}

TEST(FrameGenerator, FacingCard_IsCentredRectangleOfIdOneRatio) {
    FrameParams p;
    p.pose = Pose{0, 0, 0, 0.5, 0.5, 0.5};
    const Frame f = generate(3, p);
    const double w = dist(f.corners[0], f.corners[1]), h = dist(f.corners[1], f.corners[2]);
    // Coverage is a share of the frame's width for a card facing the camera: 0.5 * 1280 = 640.
    EXPECT_NEAR(w, 640, 1e-6);
    EXPECT_NEAR(w / h, kCardWidthMm / kCardHeightMm, 1e-9);
    EXPECT_NEAR(f.corners[0].y, f.corners[1].y, 1e-9);
    EXPECT_NEAR(f.corners[0].x, f.corners[3].x, 1e-9);
    // The tolerance of one pixel also admits 639.5, the middle of pixel columns 0 to 1279.
    EXPECT_NEAR((f.corners[0].x + f.corners[2].x) / 2, 640, 1.0);
}

TEST(FrameGenerator, TiltShortensTheFarSide) {
    FrameParams p;
    p.pose = Pose{30, 0, 0, 0.5, 0.5, 0.5};  // about the card's horizontal axis
    const Frame f = generate(3, p);
    const double top = dist(f.corners[0], f.corners[1]), bottom = dist(f.corners[2], f.corners[3]);
    // Perspective makes the edge farther from the camera shorter. The absolute difference leaves
    // open which of the two that is; 5 percent is well beyond rounding.
    EXPECT_GT(std::abs(top - bottom), 0.05 * std::max(top, bottom));
}

TEST(FrameGenerator, RandomPoses_StayInRangesAndInsideFrame) {
    for (uint64_t seed = 0; seed < 40; ++seed) {
        const Frame f = generate(seed);
        ASSERT_TRUE(f.has_document);
        EXPECT_GE(f.pose.tilt_deg, 0);
        EXPECT_LE(f.pose.tilt_deg, 35);
        EXPECT_LE(f.pose.coverage, 0.9 + 1e-9) << seed;
        // The pose checked here is the fitted one, which may be smaller than the coverage drawn,
        // so the lower bound is loose.
        EXPECT_GT(f.pose.coverage, 0.1) << seed;
        for (const Point& c : f.corners) {
            EXPECT_GE(c.x, 0) << seed;
            // Corners are in pixel centre coordinates, so the last valid value is the width less
            // one, 1279 in a 1280 pixel frame.
            EXPECT_LE(c.x, f.width - 1) << seed;
            EXPECT_GE(c.y, 0) << seed;
            EXPECT_LE(c.y, f.height - 1) << seed;
        }
    }
}

// Ties the reported corners to the painted card: just inside each side the paper must be light in
// all channels. Corners that were off by a few pixels would put some of these points on the
// background. The points keep to the middle half of a side, away from the rounded corners.
TEST(FrameGenerator, CornersMatchThePaintedCard) {
    for (uint64_t seed = 0; seed < 12; ++seed) {
        const Frame f = generate(seed);
        const cv::Mat img = bgr(f);
        for (int side = 0; side < 4; ++side)
            for (double t : {0.25, 0.5, 0.75}) EXPECT_GE(minChannel(img, insideSide(f, side, t, 2.0)), 195) << seed;
    }
}

// Renders seed 11 once plain and once for each effect. Pixels must change while the corners stay
// exactly equal, as an effect has no part in placing the card. Just the two blurs have to lower
// the sharpness; grain and JPEG blocks may add edges of their own.
TEST(FrameGenerator, EachDegradationChangesPixelsNotCorners) {
    FrameParams clean;
    const Frame base = generate(11, clean);
    const double base_sharpness = sharpness(bgr(base));
    struct Case {
        const char* name;
        Degradation d;
        bool blurs;
    };
    Degradation gauss, motion, noise, photo, jpeg, occl;
    gauss.gaussian_sigma = 2;
    motion.motion_length = 7, motion.motion_angle_deg = 30;
    noise.noise_sigma = 6;
    photo.brightness = 20, photo.contrast = 0.8, photo.gamma = 1.3;
    jpeg.jpeg_quality = 40;
    occl.occluded_corner = 2;
    for (const Case& c :
         {Case{"gauss", gauss, true}, Case{"motion", motion, true}, Case{"noise", noise, false},
          Case{"photometric", photo, false}, Case{"jpeg", jpeg, false}, Case{"occlusion", occl, false}}) {
        FrameParams p;
        p.degradation = c.d;
        const Frame f = generate(11, p);
        EXPECT_NE(f.pixels, base.pixels) << c.name;
        for (int i = 0; i < 4; ++i) EXPECT_EQ(dist(f.corners[i], base.corners[i]), 0.0) << c.name;
        if (c.blurs) {
            EXPECT_LT(sharpness(bgr(f)), 0.8 * base_sharpness) << c.name;
        }
    }
    // The thumb covers the inside of its corner.
    FrameParams p;
    p.degradation = occl;
    const Frame f = generate(11, p);
    const Point c = f.corners[2];
    const Point centre{(f.corners[0].x + f.corners[2].x) / 2, (f.corners[0].y + f.corners[2].y) / 2};
    const double d = dist(c, centre);
    // Six pixels from the corner along the diagonal is well within the thumb, which is centred
    // inside the corner.
    const Point in{c.x + (centre.x - c.x) * 6 / d, c.y + (centre.y - c.y) * 6 / d};
    // The thumb's blue is at most 160, so its lowest channel falls below the 195 that light paper
    // reaches in the corner test.
    EXPECT_LT(minChannel(bgr(f), in), 195);
}

// Mean grey level of a small patch around p.
double patchMean(const cv::Mat& img, Point p) {
    // The 7 x 7 patch has to fit inside the picture or OpenCV throws. Averaging 49 pixels brings
    // grain of sigma 9 down to about 1.3 per channel.
    cv::Mat grey;
    cv::cvtColor(img(cv::Rect(cvRound(p.x) - 3, cvRound(p.y) - 3, 7, 7)), grey, cv::COLOR_BGR2GRAY);
    return cv::mean(grey)[0];
}

// Applies each class to default parameters for three seeds and measures the property that sets it
// apart. No pose is fixed here, so these runs go through the range branches of applyHardClass, not
// the ones for a given pose.
TEST(FrameGenerator, HardClasses_MakeWhatTheyName) {
    for (const HardClass c : kHardClasses) {
        // The name must lead back to the same class, so two classes cannot share one.
        EXPECT_EQ(hardClassFromName(hardClassName(c)), c);
        for (uint64_t seed = 1; seed <= 3; ++seed) {
            FrameParams p;
            applyHardClass(c, seed, p);
            const Frame f = generate(seed, p);
            const cv::Mat img = bgr(f);
            // Four pixels inside the middle of side 0, and its mirror image outside.
            const Point in = insideSide(f, 0, 0.5, 4);
            const Point mid{(f.corners[0].x + f.corners[1].x) / 2, (f.corners[0].y + f.corners[1].y) / 2};
            // Reflection through the middle of the side: a point 4 pixels below the top edge gives
            // one 4 pixels above it.
            const Point out{2 * mid.x - in.x, 2 * mid.y - in.y};
            switch (c) {
                case HardClass::LowContrast: {
                    // Two conditions work together: the desk beside the card is light, at least
                    // 180, and the grey step across the edge is at most 30.
                    const double step = std::abs(patchMean(img, in) - patchMean(img, out));
                    EXPECT_LE(step, 30) << "seed " << seed;
                    EXPECT_GE(patchMean(img, out), 180) << "seed " << seed;
                    break;
                }
                case HardClass::SmallCard: {
                    // Half the cross product of the diagonals is the area of a convex quad, tilted
                    // or not. For a 600 x 378 rectangle it is (600 * 378 + 378 * 600) / 2 =
                    // 226800.
                    const double area =
                        std::abs((f.corners[2].x - f.corners[0].x) * (f.corners[3].y - f.corners[1].y) -
                                 (f.corners[2].y - f.corners[0].y) * (f.corners[3].x - f.corners[1].x)) /
                        2;
                    EXPECT_LT(area, 0.25 * f.width * f.height) << "seed " << seed;
                    break;
                }
                case HardClass::Tilted1080p:
                    EXPECT_EQ(f.width, 1920);
                    EXPECT_EQ(f.height, 1080);
                    EXPECT_GE(f.pose.tilt_deg, 30);
                    break;
                case HardClass::Glare:
                case HardClass::MotionBlur:
                case HardClass::Busy: {
                    // These three classes leave pose and ranges alone, so the default frame of the
                    // same seed has its card in the same place and serves as the reference.
                    const Frame plain = generate(seed, FrameParams{});
                    EXPECT_NE(f.pixels, plain.pixels) << hardClassName(c);
                    for (int i = 0; i < 4; ++i) EXPECT_EQ(dist(f.corners[i], plain.corners[i]), 0.0);
                    if (c == HardClass::MotionBlur) {
                        EXPECT_LT(sharpness(img), 0.8 * sharpness(bgr(plain)));
                    }
                    if (c == HardClass::Glare) {
                        // A reflection adds light and takes none away, so the sum over the whole
                        // picture has to rise.
                        EXPECT_GT(cv::sum(img)[0], cv::sum(bgr(plain))[0]);
                    }
                    break;
                }
                case HardClass::DeskSmallCard:
                case HardClass::DeskRefocus: {
                    // The two desk classes share one check and meet at a third: the small card
                    // stays below it, the refocus card above, up to a half.
                    const bool small = c == HardClass::DeskSmallCard;
                    EXPECT_GE(f.pose.coverage, small ? 0.25 : 1.0 / 3 - 1e-9) << "seed " << seed;
                    EXPECT_LE(f.pose.coverage, small ? 1.0 / 3 : 0.5) << "seed " << seed;
                    EXPECT_LE(f.pose.tilt_deg, 30) << "seed " << seed;
                    EXPECT_TRUE(p.desk_clutter);
                    break;
                }
                case HardClass::SteepWoodGlare: {
                    EXPECT_GE(f.pose.tilt_deg, 30) << "seed " << seed;
                    EXPECT_LE(f.pose.tilt_deg, 35) << "seed " << seed;
                    // A copy with the same wood, pose and grain but no reflection, so the extra
                    // light can come from the glare alone.
                    FrameParams dull = p;
                    dull.degradation.glare = 0;
                    EXPECT_GT(cv::sum(img)[0], cv::sum(bgr(generate(seed, dull)))[0]);
                    break;
                }
                case HardClass::NameBand: {
                    // The band along the top is far from the paper below it.
                    const Point centre{(f.corners[0].x + f.corners[2].x) / 2, (f.corners[0].y + f.corners[2].y) / 2};
                    // This is 42 percent of the way from the edge point to the centre. With the
                    // centre 202 pixels below the edge and the first point 4, it lies about 87
                    // pixels down.
                    const Point below{0.58 * in.x + 0.42 * centre.x, 0.58 * in.y + 0.42 * centre.y};
                    EXPECT_EQ(p.print, CardPrint::Bands);
                    EXPECT_GE(std::abs(patchMean(img, in) - patchMean(img, below)), 25) << "seed " << seed;
                    EXPECT_GE(f.pose.coverage, 1.0 / 3 - 1e-9) << "seed " << seed;
                    break;
                }
                case HardClass::HueCloth: {
                    // One side at least steps faintly in grey while its colour steps clearly.
                    bool colour_only = false;
                    for (int k = 0; k < 4; ++k) {
                        const Point a = insideSide(f, k, 0.5, 4);
                        const Point m{(f.corners[k].x + f.corners[(k + 1) % 4].x) / 2,
                                      (f.corners[k].y + f.corners[(k + 1) % 4].y) / 2};
                        const Point b{2 * m.x - a.x, 2 * m.y - a.y};
                        const cv::Scalar ca = cv::mean(img(cv::Rect(cvRound(a.x) - 3, cvRound(a.y) - 3, 7, 7)));
                        const cv::Scalar cb = cv::mean(img(cv::Rect(cvRound(b.x) - 3, cvRound(b.y) - 3, 7, 7)));
                        double colour = 0;
                        for (int ch = 0; ch < 3; ++ch) colour = std::max(colour, std::abs(ca[ch] - cb[ch]));
                        // Grey weighs the channels unevenly: blue counts for about 0.11, so a blue
                        // step of 60 moves grey by just 7. Such a side passes both conditions, and
                        // an edge finder working on grey would see little of it.
                        if (std::abs(patchMean(img, a) - patchMean(img, b)) <= 16 && colour >= 25) colour_only = true;
                    }
                    EXPECT_TRUE(colour_only) << "seed " << seed;
                    break;
                }
                case HardClass::KeyGrid:
                    EXPECT_TRUE(p.grid);
                    EXPECT_GE(f.pose.coverage, 0.25 - 1e-9) << "seed " << seed;
                    EXPECT_LE(f.pose.coverage, 0.4) << "seed " << seed;
                    break;
            }
        }
    }
    // An unknown name must yield a result that tests false, not some default class.
    EXPECT_FALSE(hardClassFromName("sunny"));
}

// Sheets, pens and objects lie around the card, never over it; wood and laminate replace the scene.
TEST(FrameGenerator, DeskClutter_AroundTheCardNotOverIt) {
    // Both surfaces are tried, since wood replaces the plain scene and the clutter has to keep
    // clear of the card on either.
    for (const bool wood : {false, true}) {
        FrameParams bare;
        bare.clutter = false;
        bare.distractor = false;
        bare.wood = wood;
        FrameParams desk = bare;
        desk.desk_clutter = true;
        // Seed 12 is drawn twice with just desk_clutter changed, so each differing pixel belongs
        // to the clutter or its effect.
        const Frame a = generate(12, bare), b = generate(12, desk);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(dist(a.corners[i], b.corners[i]), 0.0);
        // The card's outline and, clear of its rounded corners, the outline shrunk by a tenth.
        Point c{0, 0};
        for (const auto& q : a.corners) c.x += q.x / 4, c.y += q.y / 4;
        std::vector<cv::Point> quad, shrunk;
        for (const auto& q : a.corners) {
            quad.emplace_back(cvRound(q.x), cvRound(q.y));
            // Each corner moves a tenth of its way to the centre: one 300 pixels away ends up 270
            // away.
            shrunk.emplace_back(cvRound(c.x + 0.9 * (q.x - c.x)), cvRound(c.y + 0.9 * (q.y - c.y)));
        }
        cv::Mat card(a.height, a.width, CV_8U, cv::Scalar(0)), inside = card.clone(), outside;
        cv::fillConvexPoly(card, quad, 255);
        cv::fillConvexPoly(inside, shrunk, 255);
        // Three rounds of the default 3 x 3 element widen the card by 3 pixels, which keeps its
        // soft edge out of the count of changed desk pixels.
        cv::dilate(card, outside, cv::Mat(), cv::Point(-1, -1), 3);
        cv::Mat diff;
        cv::absdiff(bgr(a), bgr(b), diff);
        cv::cvtColor(diff, diff, cv::COLOR_BGR2GRAY);
        cv::Mat changed = diff > 0;
        EXPECT_EQ(cv::countNonZero(changed & inside), 0) << "wood " << wood;
        // The clutter must change over a fiftieth of the frame, 18432 pixels at 1280 x 720;
        // without this bound an empty desk would pass the check above.
        EXPECT_GT(cv::countNonZero(changed & ~outside), a.width * a.height / 50) << "wood " << wood;
    }
}

// The back and the front with a real portrait, against the drawn front of the same seed.
TEST(FrameGenerator, CardBackAndPortraitFront_SamePoseAndScene_OtherPicture) {
    const auto back_side = [](FrameParams& p) { p.card_back = true; };
    const auto portrait = [](FrameParams& p) { p.card_style = CardStyle::Portrait; };
    // Each lambda has a type of its own, so both are wrapped in std::function to share one list.
    for (const auto& variant :
         {std::function<void(FrameParams&)>(back_side), std::function<void(FrameParams&)>(portrait)})
        for (uint64_t seed : {1, 7, 30}) {
            FrameParams p;
            // The front has to be rendered before the variant edits p, because both frames use the
            // same parameter object.
            const Frame front = generate(seed, p);
            variant(p);
            const Frame back = generate(seed, p);
            ASSERT_TRUE(back.has_document);
            for (int i = 0; i < 4; ++i) EXPECT_EQ(dist(front.corners[i], back.corners[i]), 0.0) << seed;
            const cv::Mat a = bgr(front), b = bgr(back);
            // The card's light edge holds on the back; inside, the picture is another one.
            for (int side = 0; side < 4; ++side)
                for (double t : {0.25, 0.5, 0.75})
                    EXPECT_GE(minChannel(b, insideSide(back, side, t, 2.0)), 195) << seed;
            std::vector<cv::Point> quad;
            for (const auto& c : back.corners) quad.emplace_back(cvRound(c.x), cvRound(c.y));
            cv::Mat inside = cv::Mat::zeros(a.size(), CV_8U);
            cv::fillConvexPoly(inside, quad, 255);
            cv::Mat diff, grey;
            cv::absdiff(a, b, diff);
            cv::cvtColor(diff, grey, cv::COLOR_BGR2GRAY);
            // The comparison gives a mask of 0 and 255. The threshold of 40 passes over slight
            // shifts in tone and counts plain changes of picture.
            cv::Mat changed = grey > 40;
            const double inCard = cv::countNonZero(changed & inside) / double(cv::countNonZero(inside));
            // At least a twentieth of the card must look different, or the variant would have had
            // no visible effect.
            EXPECT_GT(inCard, 0.05) << seed;
            cv::Mat outside;
            // Eroding the outside by 3 pixels drops the rim where card and background blend;
            // beyond it the scene must match.
            cv::erode(~inside, outside, cv::Mat(), cv::Point(-1, -1), 3);
            EXPECT_EQ(cv::countNonZero(changed & outside), 0) << seed;
        }
}

TEST(FrameGenerator, PortraitFront_EachPhotoReadable_UnknownOneRefused) {
    ASSERT_GT(portraitCount(), 0);
    FrameParams p;
    p.card_style = CardStyle::Portrait;
    // Valid numbers run from 0 to the count less one. The last one must render, while -1 and the
    // count itself, one step past either end, must throw.
    p.portrait = portraitCount() - 1;
    EXPECT_TRUE(generate(1, p).has_document);
    for (const int bad : {-1, portraitCount()}) {
        p.portrait = bad;
        EXPECT_THROW(generate(1, p), std::invalid_argument) << bad;
    }
}

TEST(FrameGenerator, NoDocument_GivesBackgroundOnly) {
    FrameParams p;
    p.document = false;
    const Frame f = generate(9, p);
    EXPECT_FALSE(f.has_document);
    // The buffer keeps its full size without a card: 1280 * 720 * 4 = 3686400 bytes with the
    // default size and four channels.
    EXPECT_EQ(f.pixels.size(), size_t(1280) * 720 * 4);
}

TEST(FrameGenerator, CornersClockwiseFromTopLeft_OrdersOnScreen) {
    // The ring of a card turned by half, starting at its lower right on screen. The result must
    // keep the clockwise order but start at the corner nearest the top left, here index 2 of the
    // input.
    const std::array<Point, 4> rolled{Point{100, 90}, Point{10, 90}, Point{10, 10}, Point{100, 10}};
    const auto c = cornersClockwiseFromTopLeft(rolled);
    EXPECT_EQ(c[0].x, 10);
    EXPECT_EQ(c[0].y, 10);
    EXPECT_EQ(c[1].x, 100);
    EXPECT_EQ(c[1].y, 10);
    EXPECT_EQ(c[2].x, 100);
    EXPECT_EQ(c[2].y, 90);
}

TEST(FrameSequence, Steady_JittersCardOverOneBackground) {
    SequenceParams sp;
    sp.length = 5;
    const FrameSequence seq(21, {}, sp);
    const Frame f0 = seq.frame(0), f1 = seq.frame(1);
    double moved = 0;
    // The largest movement among the four corners stands for the card's; one corner may hardly
    // move when the card rolls.
    for (int i = 0; i < 4; ++i) moved = std::max(moved, dist(f0.corners[i], f1.corners[i]));
    EXPECT_GT(moved, 0.0);
    EXPECT_LT(moved, 15.0);
    // Far from the card the background is the same picture.
    const cv::Mat a = bgr(f0), b = bgr(f1);
    cv::Mat outside(a.size(), CV_8U, cv::Scalar(255));
    std::vector<cv::Point> quad;
    for (const auto& p : f0.corners) quad.emplace_back(cvRound(p.x), cvRound(p.y));
    cv::fillConvexPoly(outside, quad, 0);
    // Thirty rounds clear a band of 30 pixels around the first card. The second moved less than
    // 15, so it lies wholly within the masked part.
    cv::erode(outside, outside, cv::Mat(), cv::Point(-1, -1), 30);
    cv::Mat diff;
    cv::absdiff(a, b, diff);
    cv::cvtColor(diff, diff, cv::COLOR_BGR2GRAY);
    diff.setTo(0, outside == 0);
    EXPECT_EQ(cv::countNonZero(diff), 0);
    // A new sequence asked for frame 3 straight away must match one that has already given frames
    // 0 and 1, so a frame may not depend on earlier calls.
    EXPECT_EQ(seq.frame(3).pixels, FrameSequence(21, {}, sp).frame(3).pixels);
}

TEST(FrameSequence, Focus_BlurredSharpBlurred) {
    SequenceParams sp;
    sp.kind = SequenceKind::Focus;
    sp.length = 9;
    const FrameSequence seq(8, {}, sp);
    EXPECT_DOUBLE_EQ(seq.blurSigma(0), sp.max_blur_sigma);
    // With nine frames the middle index is 4; the blur falls from its maximum to zero there and
    // climbs back by frame 8.
    EXPECT_DOUBLE_EQ(seq.blurSigma(4), 0.0);
    EXPECT_DOUBLE_EQ(seq.blurSigma(8), sp.max_blur_sigma);
    const double s0 = sharpness(bgr(seq.frame(0))), s4 = sharpness(bgr(seq.frame(4))),
                 s8 = sharpness(bgr(seq.frame(8)));
    EXPECT_GT(s4, 2 * s0);
    EXPECT_GT(s4, 2 * s8);
}

// The focus comes and goes in waves; the hand shakes the card by a few pixels a frame and blurs it.
TEST(FrameSequence, DeskRefocus_HuntsForFocusAndShakes) {
    FrameParams fp = nearQuarterTurnParams(3);
    SequenceParams sp = HandHeld(SequenceKind::Steady, 15);
    // This form of the call also takes the sequence parameters and changes their kind, as the next
    // line checks.
    applyHardClass(HardClass::DeskRefocus, 3, fp, sp);
    EXPECT_EQ(sp.kind, SequenceKind::Refocus);
    fp.degradation.noise_sigma = 0;  // the grain would hide the blur from the sharpness measure
    const FrameSequence seq(3, fp, sp);
    // The wave's turning points are searched for by blur, so the test does not depend on the
    // frames where they fall.
    int sharpest = 0, blurriest = 0;
    for (int i = 0; i < seq.size(); ++i) {
        if (seq.blurSigma(i) < seq.blurSigma(sharpest)) sharpest = i;
        if (seq.blurSigma(i) > seq.blurSigma(blurriest)) blurriest = i;
    }
    // The wave must reach both its lower and upper quarter; a constant blur would fail one of the
    // two checks.
    EXPECT_LT(seq.blurSigma(sharpest), 0.25 * sp.max_blur_sigma);
    EXPECT_GT(seq.blurSigma(blurriest), 0.75 * sp.max_blur_sigma);
    const Frame sharp = seq.frame(sharpest), blurred = seq.frame(blurriest);
    EXPECT_GT(sharpness(bgr(sharp)), 1.5 * sharpness(bgr(blurred)));
    double moved = 0;
    // A neighbouring frame: the one before, or frame 1 when the sharpest is the first, so the
    // index stays in range.
    const Frame next = seq.frame(sharpest == 0 ? 1 : sharpest - 1);
    for (int i = 0; i < 4; ++i) moved = std::max(moved, dist(sharp.corners[i], next.corners[i]));
    // Half a pixel shows that the hand shakes at all; 30 keeps it from being a jump.
    EXPECT_GT(moved, 0.5);
    EXPECT_LT(moved, 30.0);
}

TEST(FrameSequence, Jump_MovesTheCardOnce) {
    SequenceParams sp;
    sp.kind = SequenceKind::Jump;
    sp.length = 6;
    sp.jump_frame = 3;
    const FrameSequence seq(4, {}, sp);
    auto moved = [&](int a, int b) {
        const Frame fa = seq.frame(a), fb = seq.frame(b);
        double m = 0;
        for (int i = 0; i < 4; ++i) m = std::max(m, dist(fa.corners[i], fb.corners[i]));
        return m;
    };
    EXPECT_LT(moved(1, 2), 15.0);
    // jump_frame is the first frame at the new place, so the large step lies between 2 and 3, with
    // ordinary hand shake on both sides of it.
    EXPECT_GT(moved(2, 3), 100.0);
    EXPECT_LT(moved(3, 4), 15.0);
}

TEST(FrameSequence, Empty_HasNoDocumentAndOnlyNoiseChanges) {
    SequenceParams sp;
    sp.kind = SequenceKind::Empty;
    sp.length = 3;
    const FrameSequence still(6, {}, sp);
    EXPECT_FALSE(still.frame(0).has_document);
    // Without a card or grain nothing is left to vary, so the first and last frames must be equal
    // byte for byte.
    EXPECT_EQ(still.frame(0).pixels, still.frame(2).pixels);
    FrameParams noisy;
    noisy.degradation.noise_sigma = 4;
    const FrameSequence grainy(6, noisy, sp);
    // Grain is drawn anew for each frame; with one noise seed for the whole sequence these two
    // would be equal.
    EXPECT_NE(grainy.frame(0).pixels, grainy.frame(1).pixels);
}

TEST(FrameSequence, BadLengthOrIndex_Throws) {
    SequenceParams sp;
    sp.length = 0;
    EXPECT_THROW(FrameSequence(1, {}, sp), std::invalid_argument);
    // Two frames have indices 0 and 1, so 2 is the first one past the end. A bad length already
    // fails in the constructor, a bad index when the frame is asked for.
    sp.length = 2;
    const FrameSequence seq(1, {}, sp);
    EXPECT_THROW(seq.frame(2), std::out_of_range);
    EXPECT_THROW(seq.frame(-1), std::out_of_range);
}

}  // namespace
}  // namespace framegen
