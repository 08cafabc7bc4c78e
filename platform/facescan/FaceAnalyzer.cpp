/*
 * Finds one face in a BGRA frame, fits 68 landmark points to it and derives their box and the
 * head's rotation. track() and analyze() share Impl::run(): following starts from the last points
 * and falls back to the detector after a set number of frames or an implausible fit, while
 * analyze() detects each time. findInPhoto() does its own, larger search and then uses the same
 * fit(). The model is loaded once and shared, but the buffers and tracking state belong to one
 * analyzer, so calls on it must not overlap.
 */
#include "platform/facescan/FaceAnalyzer.h"

#include "platform/foundation/Environment.h"

#include <dlib/image_processing.h>
#include <dlib/image_processing/frontal_face_detector.h>
#include <dlib/opencv/cv_image.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>

namespace facescan {

class FaceModel {
public:
    dlib::shape_predictor predictor;
};

namespace {

constexpr const char* kDebianModel = "/usr/share/dlib/shape_predictor_68_face_landmarks.dat";

double clamp01(double v) { return v < 0 ? 0 : (v > 1 ? 1 : v); }

// A generic head (millimetres, y up, z out of the face): nose tip, chin, outer eye corners,
// mouth corners.
const std::array<cv::Point3d, 6> kHeadModel = {
    cv::Point3d{0, 0, 0},         cv::Point3d{0, -63.6, -12.5},     cv::Point3d{-43.3, 32.7, -26},
    cv::Point3d{43.3, 32.7, -26}, cv::Point3d{-28.9, -28.9, -24.1}, cv::Point3d{28.9, -28.9, -24.1}};
// Indices into the 68 points, in the order of kHeadModel. The pose solver pairs the two lists by
// position, so a change to one needs the same change to the other.
constexpr std::array<int, 6> kHeadPoints = {30, 8, 36, 45, 48, 54};

// Solves for the rotation that projects the generic head onto the six fitted points, then stores
// it as a quaternion and as angles in degrees. If the solver fails, the pose fields keep the
// values they came with.
void poseFromPoints(FaceObservation& o, int width, int height) {
    std::vector<cv::Point2d> image;
    for (int i : kHeadPoints)
        image.emplace_back(o.points[static_cast<std::size_t>(i)].x, o.points[static_cast<std::size_t>(i)].y);
    std::vector<cv::Point3d> model(kHeadModel.begin(), kHeadModel.end());
    // No calibration is at hand, so the focal length is taken to be the frame width and the
    // optical centre the middle of the frame. A 640 x 480 frame gives f = 640 and centre (320,
    // 240), a horizontal view of about 53 degrees.
    const double f = width;
    const cv::Matx33d camera(f, 0, width / 2.0, 0, f, height / 2.0, 0, 0, 1);
    cv::Vec3d rvec, tvec;
    if (!cv::solvePnP(model, image, camera, cv::noArray(), rvec, tvec, false, cv::SOLVEPNP_ITERATIVE)) return;
    cv::Matx33d r;
    cv::Rodrigues(rvec, r);
    // Camera axes (x right, y down, z ahead) to the head's own (y up, z towards the camera):
    // a face looking into the camera has no rotation.
    const cv::Matx33d flip(1, 0, 0, 0, -1, 0, 0, 0, -1);
    // For a face looking straight into the camera r is diag(1, -1, -1), so m is the identity: the
    // trace is 3, s is 4, w is 1 and x, y and z are 0.
    const cv::Matx33d m = flip * r;
    // Rotation matrix to quaternion.
    const double trace = m(0, 0) + m(1, 1) + m(2, 2);
    double w, x, y, z;
    // The branches divide by the component that is surely large enough, since a small s would
    // magnify rounding errors. A half turn about x, diag(1, -1, -1), has trace -1 and takes the
    // second branch: s = 4, x = 1, w = 0.
    if (trace > 0) {
        const double s = std::sqrt(trace + 1.0) * 2;
        w = 0.25 * s;
        x = (m(2, 1) - m(1, 2)) / s;
        y = (m(0, 2) - m(2, 0)) / s;
        z = (m(1, 0) - m(0, 1)) / s;
    } else if (m(0, 0) > m(1, 1) && m(0, 0) > m(2, 2)) {
        const double s = std::sqrt(1.0 + m(0, 0) - m(1, 1) - m(2, 2)) * 2;
        w = (m(2, 1) - m(1, 2)) / s;
        x = 0.25 * s;
        y = (m(0, 1) + m(1, 0)) / s;
        z = (m(0, 2) + m(2, 0)) / s;
    } else if (m(1, 1) > m(2, 2)) {
        const double s = std::sqrt(1.0 + m(1, 1) - m(0, 0) - m(2, 2)) * 2;
        w = (m(0, 2) - m(2, 0)) / s;
        x = (m(0, 1) + m(1, 0)) / s;
        y = 0.25 * s;
        z = (m(1, 2) + m(2, 1)) / s;
    } else {
        const double s = std::sqrt(1.0 + m(2, 2) - m(0, 0) - m(1, 1)) * 2;
        w = (m(1, 0) - m(0, 1)) / s;
        x = (m(0, 2) + m(2, 0)) / s;
        y = (m(1, 2) + m(2, 1)) / s;
        z = 0.25 * s;
    }
    // q and -q are the same rotation; keeping w at 0 or above gives one form, so successive frames
    // compare more easily. The angles below use products of two components and do not change with
    // the sign.
    if (w < 0) w = -w, x = -x, y = -y, z = -z;
    o.qw = w, o.qx = x, o.qy = y, o.qz = z;
    constexpr double K = 180.0 / 3.14159265358979323846;
    // The arguments are matrix entries written through the quaternion, here m(1, 0) and m(0, 0). A
    // 30 degree turn about z has w = 0.966 and z = 0.259, so atan2(0.5, 0.866) gives 30 again.
    o.roll = K * std::atan2(2 * (w * z + x * y), w * w + x * x - y * y - z * z);
    o.pitch = K * std::atan2(2 * (w * x + y * z), w * w - x * x - y * y + z * z);
    // Rounding can push the sine just past 1, where asin would return NaN. Yaw stays within -90 to
    // 90 degrees.
    o.yaw = K * std::asin(std::clamp(-2 * (x * z - w * y), -1.0, 1.0));
}

FaceBox boxOfPoints(const std::array<FacePoint, 68>& p) {
    // Starting from the first point needs no sentinel values; if all points coincide, width and
    // height are 0, which callers have to allow for.
    double x0 = p[0].x, x1 = p[0].x, y0 = p[0].y, y1 = p[0].y;
    for (const auto& q : p)
        x0 = std::min(x0, q.x), x1 = std::max(x1, q.x), y0 = std::min(y0, q.y), y1 = std::max(y1, q.y);
    return {x0, y0, x1 - x0, y1 - y0};
}

}  // namespace

std::filesystem::path FaceAnalyzer::defaultModelPath() {
    // An empty variable counts as unset. The path is returned without a check that the file
    // exists.
    if (const char* env = std::getenv("QV_FACE_MODEL"); env && *env) return env;
    return kDebianModel;
}

bool FaceAnalyzer::modelInstalled() {
    // With the error code an unreadable path yields false instead of an exception. A true result
    // says only that the file is there, not that it loads.
    std::error_code ec;
    return std::filesystem::is_regular_file(defaultModelPath(), ec);
}

std::shared_ptr<const FaceModel> FaceAnalyzer::sharedModel(foundation::Error* error) {
    static std::mutex mutex;
    static std::shared_ptr<const FaceModel> model;
    // Held during the load, so callers arriving together wait for one load instead of each doing
    // their own. A failure is not remembered and the next call tries again; after a success the
    // path is not looked at any more.
    std::lock_guard lock(mutex);
    if (model) return model;
    const auto path = defaultModelPath();
    auto loaded = std::make_shared<FaceModel>();
    try {
        dlib::deserialize(path.string()) >> loaded->predictor;
    } catch (const std::exception& e) {
        if (error)
            *error = foundation::Error::withDescription(
                "FaceScan", 10, "Cannot load the face model " + path.string() + ": " + e.what());
        return nullptr;
    }
    // fit() reads parts 0 to 67, so a model with another count must not get through.
    if (loaded->predictor.num_parts() != 68) {
        if (error)
            *error =
                foundation::Error::withDescription("FaceScan", 10, path.string() + " is not a 68-point face model");
        return nullptr;
    }
    // Published only after both checks, so a half-read model is never shared.
    model = loaded;
    return model;
}

namespace {

// The detector is decoded from its packed form once a process (most of a second), then copied.
const dlib::frontal_face_detector& detectorPrototype() {
    static const dlib::frontal_face_detector prototype = dlib::get_frontal_face_detector();
    return prototype;
}

}  // namespace

struct FaceAnalyzer::Impl {
    std::shared_ptr<const FaceModel> model;
    Options options;
    // A copy for each analyzer, because running a dlib detector changes its internal state.
    dlib::frontal_face_detector detector = detectorPrototype();
    // Kept between frames to reuse their memory. When no shrinking is needed, small shares the
    // pixels of gray.
    cv::Mat gray, small;
    bool tracking = false;
    // Frames followed since the last detection. This, lastScore, last and framing have meaning
    // only while tracking is true.
    int sinceDetection = 0;
    double lastScore = 0;
    std::array<FacePoint, 68> last{};
    // The detected box against the box of the points fitted in it: offset and size, in units of
    // the points' box.
    std::array<double, 4> framing{0, 0, 1, 1};

    void toGray(const av::Frame& frame) {
        // Wraps the frame's pixels without copying them; the const_cast is there because cv::Mat
        // takes a mutable pointer, and the pixels are only read. Callers must first check that the
        // buffer holds stride * height bytes.
        const cv::Mat bgra(frame.height, frame.width, CV_8UC4, const_cast<std::uint8_t*>(frame.bgra.data()),
                           static_cast<std::size_t>(frame.stride()));
        cv::cvtColor(bgra, gray, cv::COLOR_BGRA2GRAY);
    }

    // The largest detection (ties: the surer one) in frame pixels, with its score.
    bool detect(dlib::rectangle& best, double& score) {
        // Shrinks wide frames for speed and never enlarges: with a detectWidth of 320, a
        // 1280-pixel frame gets 0.25 and a 300-pixel one 1.0.
        const double scale = gray.cols > options.detectWidth ? double(options.detectWidth) / gray.cols : 1.0;
        if (scale < 1.0)
            cv::resize(gray, small, {}, scale, scale, cv::INTER_AREA);
        else
            small = gray;
        dlib::cv_image<unsigned char> image(small);
        std::vector<dlib::rect_detection> found;
        detector(image, found, 0.0);
        if (found.empty()) return false;
        const dlib::rect_detection* pick = &found.front();
        for (const auto& d : found) {
            const auto a = d.rect.area(), b = pick->rect.area();
            if (a > b || (a == b && d.detection_confidence > pick->detection_confidence)) pick = &d;
        }
        const auto& r = pick->rect;
        // Back to frame pixels: a left edge at 50 found at scale 0.25 is 200 in the frame.
        best = dlib::rectangle(std::lround(r.left() / scale), std::lround(r.top() / scale),
                               std::lround(r.right() / scale), std::lround(r.bottom() / scale));
        // Confidence 0 is the detector's own threshold; about 1.5 is a clear face.
        score = clamp01(0.5 + pick->detection_confidence / 3.0);
        return true;
    }

    // Fits on the full-size gray image even if detection ran on the small one, so `box` must be in
    // frame pixels and gray must hold the current frame. The pose comes last because it reads the
    // points.
    FaceObservation fit(const dlib::rectangle& box, double score, bool detected) {
        FaceObservation o;
        dlib::cv_image<unsigned char> image(gray);
        const auto shape = model->predictor(image, box);
        for (unsigned i = 0; i < 68; ++i) o.points[i] = {double(shape.part(i).x()), double(shape.part(i).y())};
        o.box = boxOfPoints(o.points);
        o.found = true;
        o.detected = detected;
        o.score = score;
        poseFromPoints(o, gray.cols, gray.rows);
        return o;
    }

    bool plausible(const FaceObservation& o) const {
        // Followed points that left the frame or collapsed mean the face is gone.
        const double minSide = 0.05 * std::min(gray.cols, gray.rows);
        // A quarter of the box may hang over an edge. In a 640 x 480 frame the sides must exceed
        // 24, and a box 100 wide needs x above -25 and its right edge below 665.
        return o.box.width > minSide && o.box.height > minSide && o.box.x > -0.25 * o.box.width &&
               o.box.y > -0.25 * o.box.height && o.box.x + o.box.width < gray.cols + 0.25 * o.box.width &&
               o.box.y + o.box.height < gray.rows + 0.25 * o.box.height;
    }

    FaceObservation run(const av::Frame& frame, bool follow) {
        // The buffer has to cover all rows before toGray() wraps it. A bad frame also ends
        // tracking, so the next good one is detected afresh.
        if (frame.empty() || frame.bgra.size() < static_cast<std::size_t>(frame.stride()) * frame.height) {
            tracking = false;
            return {};
        }
        toGray(frame);
        // With redetectEvery at 10, the count runs from 0 to 9 over ten followed frames and the
        // eleventh is detected again. At 0 each frame is detected.
        if (follow && tracking && sinceDetection < options.redetectEvery) {
            // The points' box moved into the detector's framing of the face: the shape model fits
            // from a box like the detector's, and the points' own box would make each followed
            // fit drift from the detected one.
            const FaceBox b = boxOfPoints(last);
            // Undoes the division made at detection: with framing {-0.1, ..., 1.2, ...} and a
            // points' box at x = 110, 200 wide, the box starts at 110 - 20 = 90 and is 240 wide.
            const double x = b.x + framing[0] * b.width, y = b.y + framing[1] * b.height;
            const dlib::rectangle box(std::lround(x), std::lround(y), std::lround(x + framing[2] * b.width),
                                      std::lround(y + framing[3] * b.height));
            auto o = fit(box, lastScore, false);
            // An implausible fit is dropped and the same frame goes on to the detector, so a lost
            // face costs no extra frame.
            if (plausible(o)) {
                ++sinceDetection;
                last = o.points;
                return o;
            }
        }
        dlib::rectangle box;
        double score = 0;
        if (!detect(box, score)) {
            tracking = false;
            return {};
        }
        auto o = fit(box, score, true);
        // analyze() passes false, so a call to it between two track() calls ends the following and
        // makes the next track() detect.
        tracking = follow;
        sinceDetection = 0;
        lastScore = score;
        last = o.points;
        // Guards the divisions; a flat points' box keeps the earlier framing. A detected box at
        // 80, 240 wide, around points at 100, 200 wide, gives an offset of -0.1 and a size of 1.2.
        if (o.box.width > 0 && o.box.height > 0)
            framing = {(box.left() - o.box.x) / o.box.width, (box.top() - o.box.y) / o.box.height,
                       box.width() / o.box.width, box.height() / o.box.height};
        return o;
    }
};

FaceAnalyzer::FaceAnalyzer(std::shared_ptr<const FaceModel> model, Options options) : impl_(std::make_unique<Impl>()) {
    // May be null: the public calls then return an empty observation instead of running.
    impl_->model = std::move(model);
    impl_->options = options;
}

FaceAnalyzer::FaceAnalyzer(std::shared_ptr<const FaceModel> model) : FaceAnalyzer(std::move(model), Options{}) {}

FaceAnalyzer::~FaceAnalyzer() = default;

FaceObservation FaceAnalyzer::track(const av::Frame& frame) {
    if (!impl_->model) return {};
    return impl_->run(frame, true);
}

FaceObservation FaceAnalyzer::analyze(const av::Frame& frame) {
    if (!impl_->model) return {};
    return impl_->run(frame, false);
}

// Searches one still picture for its largest face, at up to 1600 pixels on the longer side, and
// tries again at twice the size if nothing turns up. Returns an empty observation if the second
// pass finds nothing either.
FaceObservation FaceAnalyzer::findInPhoto(const av::Frame& photo) {
    if (!impl_->model || photo.empty() || photo.bgra.size() < static_cast<std::size_t>(photo.stride()) * photo.height)
        return {};
    impl_->toGray(photo);
    constexpr int kLongest = 1600;
    const int longest = std::max(impl_->gray.cols, impl_->gray.rows);
    const double scale = longest > kLongest ? double(kLongest) / longest : 1.0;
    cv::Mat searched;
    if (scale < 1.0)
        cv::resize(impl_->gray, searched, {}, scale, scale, cv::INTER_AREA);
    else
        searched = impl_->gray;
    std::vector<dlib::rect_detection> found;
    // The scale of the image the hits come from, needed to map them back. A 3200-pixel photo is
    // searched at 0.5 and then at 1.0; an 800-pixel one at 1 and then at 2, where an edge at 300
    // means 150 in the photo.
    double at = scale;
    impl_->detector(dlib::cv_image<unsigned char>(searched), found, 0.0);
    if (found.empty()) {
        cv::Mat twice;
        // The detector has a smallest face size, so doubling the image lets it find faces half as
        // large. This costs about four times the pixels, hence only after a miss.
        cv::resize(searched, twice, {}, 2, 2, cv::INTER_LINEAR);
        impl_->detector(dlib::cv_image<unsigned char>(twice), found, 0.0);
        at = 2 * scale;
    }
    if (found.empty()) return {};
    // The same choice as in detect(): the larger area wins, then the higher confidence.
    const auto pick = std::max_element(found.begin(), found.end(), [](const auto& a, const auto& b) {
        return a.rect.area() < b.rect.area() ||
               (a.rect.area() == b.rect.area() && a.detection_confidence < b.detection_confidence);
    });
    const auto& r = pick->rect;
    const dlib::rectangle box(std::lround(r.left() / at), std::lround(r.top() / at), std::lround(r.right() / at),
                              std::lround(r.bottom() / at));
    // gray now holds the photo and `last` belongs to another picture, so the next track() must
    // start with a detection.
    impl_->tracking = false;
    return impl_->fit(box, clamp01(0.5 + pick->detection_confidence / 3.0), true);
}

// Clearing the flag is enough, since the other tracking fields are not used for following until a
// detection has set it again.
void FaceAnalyzer::reset() { impl_->tracking = false; }

}  // namespace facescan
