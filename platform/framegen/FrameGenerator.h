// Seeded synthetic camera frames of an ID-1 card for tests and benchmarks of the
// detection engine. Everything drawn follows from the seed and the parameters, so a
// frame is reproduced exactly on every run; the ground-truth corners come from the
// same pinhole projection that places the card in the frame.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace framegen {

enum class PixelFormat { BGRA, RGB };

// Pixel-centre convention: pixel (x, y) covers [x - 0.5, x + 0.5) x [y - 0.5, y + 0.5).
struct Point {
    double x = 0;
    double y = 0;
};

// Where the card sits. Tilt turns the card plane away from the camera about an axis in
// that plane (tilt_axis_deg is its direction); roll turns it within its own plane.
// coverage is the width of the card's bounding box as a share of the frame width;
// center_x/center_y place the card's (projected) middle in shares of the frame size.
struct Pose {
    double tilt_deg = 0;
    double tilt_axis_deg = 0;
    double roll_deg = 0;
    double coverage = 0.5;
    double center_x = 0.5;
    double center_y = 0.5;
};

// Image degradations, applied in this order: occlusion, glare, motion blur, Gaussian blur,
// brightness/contrast/gamma, noise, JPEG round trip. The defaults change nothing.
struct Degradation {
    double gaussian_sigma = 0;  // pixels; 0 = sharp
    double motion_length = 0;   // pixels of a straight motion-blur kernel; below 2 = none
    double motion_angle_deg = 0;
    double noise_sigma = 0;    // grey levels of additive Gaussian noise
    double brightness = 0;     // grey levels added
    double contrast = 1;       // factor around mid-grey
    double gamma = 1;          // output = input^(1/gamma) on the 0..1 scale
    int jpeg_quality = 0;      // 1..100 for a JPEG round trip; 0 = none
    int occluded_corner = -1;  // card corner 0..3 covered by a thumb-like blob; -1 = none
    double glare = 0;          // peak grey levels of a bright elliptical reflection on the card; 0 = none
    double glare_size = 1;     // the reflection's size as a multiple of its usual one (an eighth to a third of a side)
};

// What the card's front carries. Drawn: a dark photo block with a lighter head and shoulders on
// the left. Portrait: a crop of a real person's photo (from the photographs Debian's
// python3-skimage and libdlib19.1 ship, read from their installed paths), on the left or the
// right, with or without three machine-readable lines along the bottom, all chosen from the seed.
enum class CardStyle { Drawn, Portrait };

// How the card's front is printed. Plain: a header band inset from the edges. Bands: as most ID
// cards and licences, a name band in one of several colours across the card's whole width at its
// top (13 to 19 % of its height), on some cards a footer stripe along the bottom, on some a tinted
// paper; all drawn from the card's seed.
enum class CardPrint { Plain, Bands };

struct FrameParams {
    int width = 1280;
    int height = 720;
    PixelFormat format = PixelFormat::BGRA;
    bool document = true;    // false: background only
    bool card_back = false;  // the card's back side (same paper and outline) instead of its front
    CardStyle card_style = CardStyle::Drawn;
    std::optional<int> portrait;  // Portrait style: this photo (0 .. portraitCount() - 1) instead of the seed's
    CardPrint print = CardPrint::Plain;
    // Ranges of the random pose (ignored when `pose` is set).
    double tilt_min_deg = 0;
    double tilt_max_deg = 35;
    double roll_min_deg = 0;
    double roll_max_deg = 360;
    double coverage_min = 0.2;
    double coverage_max = 0.9;
    std::optional<Pose> pose;   // a fixed pose instead of a random one
    bool clutter = true;        // gradients, rectangles, lines and text bars behind the card
    bool distractor = true;     // one card-like rectangle of similar side ratio
    bool light_paper = false;   // a plain white or light-grey sheet behind the card instead of the scene
    int extra_distractors = 0;  // further card-sized rectangles with printed bars, anywhere
    // A desk top under the card: a wood grain (or, with `desk_clutter`, wood or laminate) instead
    // of the scene's gradient; the scene's own clutter is still drawn on it when `clutter` is set.
    bool wood = false;
    // Things on the desk around the card: sheets of printed paper, pens and a few objects (a phone,
    // a mug, sticky notes), placed from the seed beside the card.
    bool desk_clutter = false;
    // A desk's plain laminate (one colour, lit a little unevenly) instead of the scene's gradient.
    bool plain_desk = false;
    // A plain cloth under the card whose grey matches the card's edge (its band with Bands, else its
    // paper) within a few grey levels while its hue differs: only colour shows that edge.
    bool hue_cloth = false;
    // Rows and columns of like cells beside the card: keyboard keys, tiles, a chequerboard or a
    // calendar's grid, turned a little.
    bool grid = false;
    Degradation degradation;
};

struct Frame {
    int width = 0;
    int height = 0;
    int channels = 0;  // 4 for BGRA, 3 for RGB
    PixelFormat format = PixelFormat::BGRA;
    std::vector<uint8_t> pixels;  // rows packed without padding
    bool has_document = false;
    // The card's own corners top-left, top-right, bottom-right, bottom-left (before roll),
    // in frame pixels. After a roll of about 180 degrees corner 0 appears bottom-right.
    std::array<Point, 4> corners{};
    // The pose actually used: coverage and centre are adjusted so the card stays inside
    // the frame with a small margin.
    Pose pose;

    int stride() const { return width * channels; }
    const uint8_t* row(int y) const { return pixels.data() + static_cast<size_t>(y) * stride(); }
};

// Card size in millimetres (ID-1).
inline constexpr double kCardWidthMm = 85.60;
inline constexpr double kCardHeightMm = 53.98;

// The number of portrait photos of the Portrait style; its card throws std::runtime_error when a
// photo's file is missing.
int portraitCount();

// One frame: the scene (background, card content, pose) follows from the seed.
Frame generate(uint64_t seed, const FrameParams& params = {});

// A random mix of mild to strong degradations drawn from the seed.
Degradation randomDegradation(uint64_t seed);

// Random poses of a card lying near one of its four quarter turns (the turn is seed % 4, with
// 20 degrees of roll either way), tilted by up to 30 degrees and 30 to 85 % of the frame wide:
// the range in which a finder of near-horizontal and near-vertical sides works.
FrameParams nearQuarterTurnParams(uint64_t seed);

// Scenes that detectors find hard, each a change of the frame parameters drawn from the seed.
enum class HardClass {
    LowContrast,  // white or light-grey card on white or light paper
    SmallCard,    // far from the camera: under a quarter of the frame
    Tilted1080p,  // strongly tilted card in a 1920 x 1080 frame
    Glare,        // a strong reflection over part of the card
    MotionBlur,   // a long straight motion blur
    Busy,         // a cluttered background with several card-like rectangles
    // Hand-held on a desk. The card a quarter to a third of the frame wide among papers, pens and
    // objects, tilted by up to 30 degrees, a little sensor noise.
    DeskSmallCard,
    // A third to half of the frame wide on a cluttered desk, with sensor noise and a short motion blur;
    // in a sequence the focus hunts (blur comes and goes) and the hand shakes (see FrameSequence.h).
    DeskRefocus,
    // Steeply tilted (30 to 35 degrees) on bare wood, under a lamp's strong, wide glare (over the card's
    // edge onto the wood) and sensor noise.
    SteepWoodGlare,
    // Cards printed with a name band across their top (and some a footer stripe or a tinted paper), a
    // third to 45 % of the frame wide, turned and tilted by up to 30 degrees, on a plain desk or on
    // wood under a lamp's glare: the band's lower edge is a strong line inside the card.
    NameBand,
    // Banded or tinted cards on a cloth whose grey matches the card's edge while its hue differs.
    HueCloth,
    // Banded or plain cards on a desk beside a block of keys, tiles, a chequerboard or a calendar.
    KeyGrid,
};
inline constexpr HardClass kHardClasses[] = {
    HardClass::LowContrast,    HardClass::SmallCard, HardClass::Tilted1080p,   HardClass::Glare,
    HardClass::MotionBlur,     HardClass::Busy,      HardClass::DeskSmallCard, HardClass::DeskRefocus,
    HardClass::SteepWoodGlare, HardClass::NameBand,  HardClass::HueCloth,      HardClass::KeyGrid};

// "low-contrast", "small-card", "tilted-1080p", "glare", "motion-blur", "busy", "desk-small-card",
// "desk-refocus", "steep-wood-glare", "name-band", "hue-cloth", "key-grid".
const char* hardClassName(HardClass c);
// The class of a name above; empty for any other text.
std::optional<HardClass> hardClassFromName(const std::string& name);

// Turns `params` into a frame of the class: a random pose's ranges or a fixed pose are
// narrowed where the class needs it (size, tilt), and the scene and degradation are set.
void applyHardClass(HardClass c, uint64_t seed, FrameParams& params);

// The corners in geometric order around the frame: the corner nearest the top-left
// first, then clockwise on screen. Handy for comparing with finders that report
// outlines top-left first.
std::array<Point, 4> cornersClockwiseFromTopLeft(const std::array<Point, 4>& corners);

// How far an outline lies from the card: the largest corner distance over the card's longer
// diagonal, for the cyclic order of the outline's corners that fits best (either direction).
double outlineError(const std::array<Point, 4>& outline, const std::array<Point, 4>& corners);

// Writes the frame as PNG; throws std::runtime_error when it cannot be written.
void writePng(const Frame& frame, const std::string& path);

}  // namespace framegen
