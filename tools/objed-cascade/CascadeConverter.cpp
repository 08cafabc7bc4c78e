#include "tools/objed-cascade/CascadeConverter.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <opencv2/core.hpp>
#include <random>
#include <vector>

#include "engine/objed/CascadeClassifier.h"
#include "engine/objed/proto/classifier.pb.h"

namespace objedcascade {
namespace {

struct WeightedRect {
    int x, y, w, h;
    double weight;
    long area() const { return long(w) * h; }
    bool inside(const WeightedRect& o) const {
        return x >= o.x && y >= o.y && x + w <= o.x + o.w && y + h <= o.y + o.h;
    }
};

struct Feature {
    std::vector<WeightedRect> rects;
    bool tilted = false;
};

bool readFeatures(const cv::FileNode& node, std::vector<Feature>& out) {
    for (const cv::FileNode& f : node) {
        Feature feature;
        for (const cv::FileNode& r : f["rects"]) {
            std::vector<double> v;
            r >> v;
            if (v.size() != 5) return false;
            feature.rects.push_back({int(v[0]), int(v[1]), int(v[2]), int(v[3]), v[4]});
        }
        feature.tilted = !f["tilted"].empty() && int(f["tilted"]) != 0;
        out.push_back(std::move(feature));
    }
    return true;
}

// Feature differences of means lie in -255 .. 255 (three rectangles: up to 510); a threshold
// far outside only says "always" or "never" and must not wrap the stump's 32-bit arithmetic.
int clampThreshold(double t) { return int(std::clamp(t, -1024.0, 1024.0)); }

void addRect(pb::objed::Classifier& stump, const WeightedRect& r, int width, int height) {
    // Our rectangles are offsets from the window's centre pixel (width / 2, height / 2).
    auto* m = stump.add_rects();
    m->set_x(r.x - width / 2);
    m->set_y(r.y - height / 2);
    m->set_width(r.w);
    m->set_height(r.h);
}

struct Stump {
    pb::objed::Classifier message;
    double right, left;  // leaf values for f >= threshold and f < threshold
};

// The stump for f >= T (T the normalised threshold at the reference deviation), or false for a
// shape that does not map.
bool hasOnePixelRect(const Feature& feature) {
    return std::any_of(feature.rects.begin(), feature.rects.end(), [](const WeightedRect& r) { return r.area() < 2; });
}

// T is the source's threshold times the normalising area; `deviation`: thresholds in parts of the
// window's deviation instead of grey levels at a fixed one.
bool mapFeature(const Feature& feature, double T, bool deviation, int width, int height, Stump& out) {
    const auto& r = feature.rects;
    if (feature.tilted || (r.size() != 2 && r.size() != 3)) return false;
    const WeightedRect& whole = r[0];
    if (whole.weight >= 0 || whole.area() <= 0) return false;
    double partMass = 0;
    for (size_t i = 1; i < r.size(); ++i) {
        if (r[i].weight <= 0 || !r[i].inside(whole) || r[i].area() <= 0) return false;
        partMass += r[i].weight * double(r[i].area());
    }
    const double K = -whole.weight * double(whole.area());
    if (std::fabs(partMass - K) > 1e-6 * K) return false;  // not zero-sum: not a mean difference
    const double u = T / K;

    pb::objed::Classifier& m = out.message;
    m.set_width(width);
    m.set_height(height);
    m.add_preprocs("gray");
    m.set_normalize(false);
    // The deviation test: m_part - m_whole >= u dev (two rectangles); m_b - 2 m_whole + m_c >= 2 u dev.
    const auto deviationThreshold = [&](double factor) {
        const double units = std::round(factor * u * objed::kDeviationThresholdUnits);
        return int(std::clamp(units, -2147483647.0, 2147483647.0));
    };
    if (r.size() == 2) {
        // f = K (m_part - m_whole); the stump holds when m_part - m_whole > 2 t - 255.
        m.set_type("haar2StumpClassifier");
        addRect(m, r[1], width, height);
        addRect(m, whole, width, height);
        m.set_threshold(deviation ? deviationThreshold(1) : clampThreshold(std::round((std::ceil(u) - 1 + 255) / 2.0)));
        return true;
    }
    // The whole and two equal quadrants: f = K ((m_b + m_c) / 2 - m_whole). The stump tests
    // m_b - m_whole + m_c > 3 t - 255, that is m_b + m_c - 2 m_whole > 3 t - 255 - m_whole,
    // taken at m_whole = 128.
    if (r[1].weight != r[2].weight || r[1].area() != r[2].area()) return false;
    m.set_type("haar3StumpClassifier");
    addRect(m, r[1], width, height);
    addRect(m, whole, width, height);
    addRect(m, r[2], width, height);
    m.set_threshold(deviation ? deviationThreshold(2)
                              : clampThreshold(std::round((std::ceil(2 * u) + 127 + 255) / 3.0)));
    return true;
}

}  // namespace

Conversion convertCascade(const std::string& xmlPath, const ConversionOptions& options) {
    Conversion c;
    cv::FileStorage fs;
    try {
        if (!fs.open(xmlPath, cv::FileStorage::READ)) {
            c.error = "cannot read " + xmlPath;
            return c;
        }
    } catch (const cv::Exception&) {
        c.error = "not a storage file: " + xmlPath;
        return c;
    }
    const cv::FileNode root = fs["cascade"];
    if (root.empty() || std::string(root["stageType"]) != "BOOST" || std::string(root["featureType"]) != "HAAR") {
        c.error = "not a boosted Haar cascade";
        return c;
    }
    c.width = int(root["width"]);
    c.height = int(root["height"]);
    if (c.width < 3 || c.height < 3) {
        c.error = "window too small";
        return c;
    }
    std::vector<Feature> features;
    if (!readFeatures(root["features"], features)) {
        c.error = "malformed feature rectangles";
        return c;
    }
    // The source divides each feature by N * deviation over the window shrunk by one pixel.
    const double normArea = double(c.width - 2) * double(c.height - 2);
    const double scale = normArea * (options.windowDeviation ? 1.0 : options.referenceDeviation);

    c.classifier.set_type("cascadeClassifier");
    c.classifier.set_width(c.width);
    c.classifier.set_height(c.height);
    if (options.windowDeviation) {
        c.classifier.set_normalize(true);
        addRect(c.classifier, {1, 1, c.width - 2, c.height - 2, 0}, c.width, c.height);
    }
    for (const cv::FileNode& stageNode : root["stages"]) {
        std::vector<Stump> stumps;
        double leftOut = 0;  // the leaves' means of the stumps twoPixelRectsOnly leaves out
        for (const cv::FileNode& weak : stageNode["weakClassifiers"]) {
            std::vector<double> nodes, leaves;
            weak["internalNodes"] >> nodes;
            weak["leafValues"] >> leaves;
            // One split: left, right, feature index, threshold; two leaves.
            const bool stump = nodes.size() == 4 && leaves.size() == 2;
            const int index = stump ? int(nodes[2]) : -1;
            Stump s;
            if (index < 0 || index >= int(features.size()) ||
                !mapFeature(features[size_t(index)], nodes[3] * scale, options.windowDeviation, c.width, c.height, s)) {
                ++c.dropped;
                continue;
            }
            if (options.twoPixelRectsOnly && hasOnePixelRect(features[size_t(index)])) {
                ++c.dropped;
                leftOut += (leaves[0] + leaves[1]) / 2;
                continue;
            }
            s.left = leaves[0];
            s.right = leaves[1];
            (s.message.type() == "haar2StumpClassifier" ? c.twoRectStumps : c.threeRectStumps) += 1;
            stumps.push_back(std::move(s));
        }
        if (stumps.empty()) continue;
        // The stage passes when its sum reaches the stage threshold; ours when it is above 0, so
        // each stump carries an equal share of the threshold.
        const double share = (double(stageNode["stageThreshold"]) - leftOut) / double(stumps.size());
        pb::objed::Classifier* stage = c.classifier.add_children();
        stage->set_type("additiveClassifier");
        stage->set_width(c.width);
        stage->set_height(c.height);
        for (Stump& s : stumps) {
            s.message.add_values(s.right - share);
            s.message.add_values(s.left - share);
            *stage->add_children() = std::move(s.message);
        }
        ++c.stages;
    }
    if (c.stages == 0) {
        c.error = "no stage with a usable stump";
        return c;
    }
    c.ok = true;
    return c;
}

std::string findOpenCvCascade(const std::string& fileName) {
    for (const char* dir : {"/usr/share/opencv4/haarcascades", "/usr/share/opencv/haarcascades",
                            "/usr/local/share/opencv4/haarcascades"}) {
        const std::filesystem::path p = std::filesystem::path(dir) / fileName;
        std::error_code ec;
        if (std::filesystem::is_regular_file(p, ec)) return p.string();
    }
    return {};
}

pb::objed::Detector simpleDetectorModel(const pb::objed::Classifier& classifier, double scaleFactor, int stepPx,
                                        int shorterSide, int numThreads) {
    pb::objed::Detector d;
    d.set_type("simpleDetector");
    *d.mutable_classifier() = classifier;
    const int window = std::min(classifier.width(), classifier.height());
    d.set_xstep(double(stepPx) / classifier.width());
    d.set_ystep(double(stepPx) / classifier.height());
    d.set_minscale(1);
    d.set_maxscale(double(shorterSide) / window);
    d.set_stpscale(scaleFactor);
    d.set_multiplicativestpscale(true);
    d.set_numthreads(numThreads);
    return d;
}

pb::objed::Classifier handBuiltCascade(int window) {
    std::mt19937 rng(3);
    const auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    pb::objed::Classifier cascade;
    cascade.set_type("cascadeClassifier");
    cascade.set_width(window);
    cascade.set_height(window);
    for (int stage = 0, n = 2; stage < 4; ++stage, n *= 2) {
        pb::objed::Classifier* additive = cascade.add_children();
        additive->set_type("additiveClassifier");
        additive->set_width(window);
        additive->set_height(window);
        for (int i = 0; i < n; ++i) {
            pb::objed::Classifier* s = additive->add_children();
            const int rects = uniform(2, 3);
            s->set_type(rects == 2 ? "haar2StumpClassifier" : "haar3StumpClassifier");
            s->set_width(window);
            s->set_height(window);
            s->add_preprocs("gray");
            for (int r = 0; r < rects; ++r) {
                auto* rect = s->add_rects();
                const int w = uniform(2, 10), h = uniform(2, 10);
                rect->set_x(uniform(-window / 2, window / 2 - w));
                rect->set_y(uniform(-window / 2, window / 2 - h));
                rect->set_width(w);
                rect->set_height(h);
            }
            s->set_threshold(uniform(122, 134));
            s->add_values(0.5 + 0.001 * i);
            s->add_values(-1.5);
        }
    }
    return cascade;
}

}  // namespace objedcascade
