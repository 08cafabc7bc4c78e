/*
 * Walks a classifier tree depth first and stops at the first problem. The entry point checks the
 * root's window size, then a Validator picks the checks for each node by its type name and
 * recurses into the children that would be kept. Rectangles at every level are measured against
 * the root's window, not against the width and height of the node that holds them. The first
 * failure leaves its text in the validator, and the false result travels up unchanged.
 */
#include "engine/objed/ModelValidation.h"

#include <cfloat>
#include <cmath>
#include <cstdint>

#include "engine/objed/Classifier.h"
#include "engine/objed/ModelParser.h"
#include "engine/objed/Rect.h"
#include "engine/objed/detail/PoolNames.h"
#include "engine/objed/proto/classifier.pb.h"

namespace objed {
namespace {

constexpr int kMaxWindow = 32767;
// The sum of 8-bit pixels over a larger rectangle could wrap its 32-bit integral difference.
constexpr int64_t kMaxRectArea = 0xFFFFFFFFLL / 255;
// Likewise for the sum of squares.
constexpr int64_t kMaxSquareSumArea = 0xFFFFFFFFLL / (255 * 255);

// What a Haar kind reads from its message: the number of rectangles, and whether its values are
// the two outputs of a stump or a bin table of free length.
struct HaarShape {
    const char* type;
    int rects;
    bool stump;
};
constexpr HaarShape kHaarShapes[] = {
    {"haar1StumpClassifier", 1, true}, {"haar2StumpClassifier", 2, true}, {"haar3StumpClassifier", 3, true},
    {"haar1PwClassifier", 1, false},   {"haar2PwClassifier", 2, false},   {"haar3PwClassifier", 3, false},
};

// Infinities and NaN pass because a float can hold them; a finite 1e39 is refused because it
// exceeds the float range.
bool fitsFloat(double v) { return !std::isfinite(v) || std::fabs(v) <= static_cast<double>(FLT_MAX); }

// Holds the root's window for the whole walk and the text of the failure. One object serves one
// tree, since fault is not cleared between checks.
class Validator {
public:
    Validator(int windowWidth, int windowHeight) : w_(windowWidth), h_(windowHeight) {}

    // The root has depth 1, so 64 levels pass and a 65th is refused. asTree forces the tree checks
    // whatever the type name says, as needed for the side branches of a tree.
    bool check(const pb::objed::Classifier& m, const std::string& where, int depth, bool asTree) {
        if (depth > kModelNestingLimit) return fail(where, "nesting deeper than the model limit");
        const std::string& type = m.type();
        if (asTree || type == "treeClassifier") return checkTree(m, where, depth);
        for (const auto& shape : kHaarShapes)
            if (type == shape.type) return checkHaar(m, shape, where);
        if (type == "meanClassifier") return checkMean(m, where);
        if (type == "roiClassifier") return checkRoi(m, where);
        if (type == "linearClassifier") {
            if (m.values_size() < m.children_size()) return fail(where, "fewer weights than children");
            // A child of unknown kind is dropped with its weight, so that weight may have any
            // value.
            for (int i = 0; i < m.children_size(); ++i)
                if (Classifier::isKnownType(m.children(i).type()) && !fitsFloat(m.values(i)))
                    return fail(where, "weight out of float range");
        }
        // Passing the deviation checks is not enough: such a cascade still goes on to
        // checkChildren, which examines the rectangles and values inside its stages.
        if (type == "cascadeClassifier" && m.normalize() && m.rects_size() > 0 && !checkDeviationCascade(m, where))
            return false;
        if (type == "softCascadeClassifier") {
            for (double v : m.values())
                if (!fitsFloat(v)) return fail(where, "stage threshold out of float range");
        }
        return checkChildren(m, where, depth);
    }

    std::string fault;

private:
    // Returns false so that a check can record its problem and leave in a single return statement.
    bool fail(const std::string& where, const std::string& what) {
        fault = where + ": " + what;
        return false;
    }

    bool checkChildren(const pb::objed::Classifier& m, const std::string& where, int depth) {
        for (int i = 0; i < m.children_size(); ++i) {
            const auto& child = m.children(i);
            if (!Classifier::isKnownType(child.type())) continue;  // dropped by the parent
            // The path grows by index and type, so a fault in the third stage of a cascade starts
            // with "cascadeClassifier/2:" and the stage's type.
            if (!check(child, where + "/" + std::to_string(i) + ":" + child.type(), depth + 1, false)) return false;
        }
        return true;
    }

    // Looks only at the children that end up holding a role. With roles c, l, c the central child
    // is index 2, and index 0 is not examined.
    bool checkTree(const pb::objed::Classifier& m, const std::string& where, int depth) {
        if (m.roles_size() < m.children_size()) return fail(where, "fewer roles than children");
        int central = -1, left = -1, right = -1;  // a later child of a role replaces an earlier one
        for (int i = 0; i < m.children_size(); ++i) {
            if (m.roles(i) == "c")
                central = i;
            else if (m.roles(i) == "l")
                left = i;
            else if (m.roles(i) == "r")
                right = i;
        }
        if (central < 0 || !Classifier::isKnownType(m.children(central).type()))
            return fail(where, "no central classifier of a known kind");
        const auto sub = [&](int i, const char* role, bool asTree) {
            // A missing side branch has index -1 and passes; the && chain below reports the
            // central child's fault before those of the branches.
            return i < 0 || check(m.children(i), where + "/" + role, depth + 1, asTree);
        };
        return sub(central, "c", false) && sub(left, "l", true) && sub(right, "r", true);
    }

    bool checkPoolName(const std::string& name, const std::string& where) {
        const int channels = poolImageChannels(name);
        if (channels == 0) return fail(where, "unknown pool image name '" + name + "'");
        if (channels != 1)
            return fail(where,
                        "pool image '" + name + "' has " + std::to_string(channels) + " channels where one is needed");
        return true;
    }

    // Offsets from the centre pixel: the root window covers -(W/2) .. W - W/2 - 1.
    static bool insideSpan(int64_t offset, int64_t size, int window) {
        // A window of 5 spans -2 to 2: offset -2 with size 5 ends at 3 and passes, while offset -1
        // with size 5 ends at 4 and fails. The 64-bit sum cannot overflow for rounded int values.
        // Size 0 passes here, so callers that need pixels must test for that themselves.
        return size >= 0 && offset >= -(window / 2) && offset + size <= window - window / 2;
    }

    // The counts are tested first because the later steps index rects, values and preprocs without
    // further checks.
    bool checkHaar(const pb::objed::Classifier& m, const HaarShape& shape, const std::string& where) {
        if (m.rects_size() < shape.rects) return fail(where, "missing rectangles");
        if (m.preprocs_size() < 1) return fail(where, "missing pool image name");
        if (shape.stump && m.values_size() < 2) return fail(where, "missing stump values");
        if (!shape.stump && m.values_size() < 1) return fail(where, "empty bin table");
        // A stump's values past the second are ignored, whereas every entry of a bin table is
        // checked.
        const int nValues = shape.stump ? 2 : m.values_size();
        for (int i = 0; i < nValues; ++i)
            if (!fitsFloat(m.values(i))) return fail(where, "value out of float range");
        for (int i = 0; i < shape.rects; ++i) {
            const auto& r = m.rects(i);
            // The range test has to precede the rounding, whose results are then treated as ints.
            // The span test uses the rounded numbers, since rounding can push an edge out of the
            // window.
            if (!roundsToInt(r.x()) || !roundsToInt(r.y()) || !roundsToInt(r.width()) || !roundsToInt(r.height()))
                return fail(where, "rectangle not finite or out of int range");
            const int64_t x = roundHalfAway(r.x()), y = roundHalfAway(r.y());
            const int64_t rw = roundHalfAway(r.width()), rh = roundHalfAway(r.height());
            if (!insideSpan(x, rw, w_) || !insideSpan(y, rh, h_))
                return fail(where, "rectangle " + std::to_string(i) + " outside the window or of negative size");
            // The product is 64-bit, so it cannot overflow before the comparison: 4104 x 4104
            // pixels pass, 4105 x 4104 do not.
            if (rw * rh > kMaxRectArea) return fail(where, "rectangle too large for exact 32-bit sums");
        }
        return checkPoolName(m.preprocs(0), where);
    }

    // True for a region classifier or for a maximum made up of region classifiers alone. A maximum
    // without children does not count.
    static bool isRegionStage(const pb::objed::Classifier& m) {
        if (m.type() == "roiClassifier") return true;
        if (m.type() != "maxClassifier" || m.children_size() == 0) return false;
        for (const auto& c : m.children())
            if (c.type() != "roiClassifier") return false;
        return true;
    }

    // A cascade normalised by the window's deviation: its rectangle inside the window with pixels and
    // at most 66051 of them (exact 32-bit square sums), stages of plain two- and three-rectangle stumps.
    bool checkDeviationCascade(const pb::objed::Classifier& m, const std::string& where) {
        const auto& r = m.rects(0);
        if (!roundsToInt(r.x()) || !roundsToInt(r.y()) || !roundsToInt(r.width()) || !roundsToInt(r.height()))
            return fail(where, "deviation rectangle not finite or out of int range");
        const int64_t x = roundHalfAway(r.x()), y = roundHalfAway(r.y());
        const int64_t rw = roundHalfAway(r.width()), rh = roundHalfAway(r.height());
        // Unlike a Haar rectangle, this one may not be empty, because a deviation needs at least
        // one pixel.
        if (rw < 1 || rh < 1 || !insideSpan(x, rw, w_) || !insideSpan(y, rh, h_))
            return fail(where, "deviation rectangle empty or outside the window");
        // For example, 257 x 257 is 66049 pixels and passes, while 258 x 257 is 66306 and is
        // refused.
        if (rw * rh > kMaxSquareSumArea) return fail(where, "deviation rectangle too large for exact square sums");
        // Region stages may come first (see CascadeClassifier.h), when a Haar stage follows.
        int i = 0;
        while (i < m.children_size() && isRegionStage(m.children(i))) ++i;
        // i is the number of leading region stages. Stages of region, region, additive stop at 2
        // and go on; two region stages alone are refused. A cascade without stages has i = 0 and
        // passes.
        if (i > 0 && i == m.children_size()) return fail(where, "a deviation cascade of region stages only");
        // From here on every stage must be additive, so a region stage after a Haar stage is
        // refused.
        for (; i < m.children_size(); ++i) {
            const auto& stage = m.children(i);
            if (stage.type() != "additiveClassifier") return fail(where, "a deviation cascade's stage is not additive");
            for (const auto& stump : stage.children())
                if ((stump.type() != "haar2StumpClassifier" && stump.type() != "haar3StumpClassifier") ||
                    stump.normalize())
                    return fail(where, "a deviation cascade's stages hold other than plain Haar stumps");
        }
        return true;
    }

    bool checkMean(const pb::objed::Classifier& m, const std::string& where) {
        if (m.width() < 1 || m.height() < 1) return fail(where, "empty mean window");
        // The offset is derived from the mean window's own size. In a root of width 4, spanning -2
        // to 1, a width of 3 starts at -1 and fits, while 5 starts at -2 and runs past the end.
        if (!insideSpan(-(m.width() / 2), m.width(), w_) || !insideSpan(-(m.height() / 2), m.height(), h_))
            return fail(where, "mean window larger than the window");
        if (static_cast<int64_t>(m.width()) * m.height() > kMaxRectArea)
            return fail(where, "mean window too large for its 32-bit sum");
        // Guards the loop below, which reads preprocs at each interval's index. Names beyond the
        // last interval are not checked.
        if (m.preprocs_size() < m.intervals_size()) return fail(where, "fewer pool image names than intervals");
        for (int i = 0; i < m.intervals_size(); ++i) {
            if (!roundsToInt(m.intervals(i).lower()) || !roundsToInt(m.intervals(i).upper()))
                return fail(where, "interval not finite or out of int range");
            if (!checkPoolName(m.preprocs(i), where)) return false;
        }
        return true;
    }

    // Regions need finite numbers but may reach outside the window, as no span test is applied to
    // them.
    bool checkRoi(const pb::objed::Classifier& m, const std::string& where) {
        if (m.roles_size() < m.rects_size()) return fail(where, "fewer roles than rectangles");
        for (const auto& r : m.rects())
            if (!std::isfinite(r.x()) || !std::isfinite(r.y()) || !std::isfinite(r.width()) ||
                !std::isfinite(r.height()))
                return fail(where, "region not finite");
        return true;
    }

    int w_;
    int h_;
};

}  // namespace

bool validateClassifierModel(const pb::objed::Classifier& root, std::string* fault) {
    const auto refuse = [&](const std::string& what) {
        if (fault) *fault = what;
        return false;
    };
    // Comes before the walk because the span tests take their limits from these sizes. Zero is
    // allowed, and then only rectangles of zero size fit.
    if (root.width() < 0 || root.height() < 0 || root.width() > kMaxWindow || root.height() > kMaxWindow)
        return refuse(root.type() + ": window size outside 0..32767");
    Validator validator(root.width(), root.height());
    // The caller's string is written on failure only; after success it keeps its old content.
    if (!validator.check(root, root.type(), 1, false)) return refuse(validator.fault);
    return true;
}

}  // namespace objed
