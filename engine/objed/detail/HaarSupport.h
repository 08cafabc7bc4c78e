#pragma once
// Shared arithmetic of the Haar feature kinds (internal to the object detector): rectangle sums
// over a bound integral image, exact floor means through libdivide, bin lookup, window growth,
// and HaarClassifier, the base that gives the six kinds their common plumbing.

#include <libdivide.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "engine/objed/Classifier.h"
#include "engine/objed/ObjectCandidate.h"
#include "engine/objed/Rect.h"

struct MinImg;

namespace pb::objed {
class Classifier;
}
namespace nq::yajl {
class Emitter;
}

namespace objed {
class ImagePool;
}

namespace objed::detail {

// Rows of 32-bit entries addressed through the stride; empty while the image has no pixels.
struct IntegralView {
    const uint8_t* row0 = nullptr;
    std::ptrdiff_t stride = 0;

    explicit operator bool() const { return row0 != nullptr; }
    uint32_t at(int x, int y) const {
        uint32_t v;
        std::memcpy(&v, row0 + static_cast<std::ptrdiff_t>(y) * stride + static_cast<std::ptrdiff_t>(x) * 4, 4);
        return v;
    }
};

IntegralView integralView(const MinImg* integral);

// Binds the integral of `name` from the pool; null when there is no pool.
const MinImg* bindIntegral(ImagePool* pool, const std::string& name);

// Sum over r around the window centre (cx, cy), in wrapping 32-bit arithmetic.
inline uint32_t rectSum(const IntegralView& I, const Rect<int>& r, int cx, int cy) {
    const int left = cx + r.x, top = cy + r.y, right = left + r.width, bottom = top + r.height;
    return I.at(right, bottom) - I.at(right, top) - I.at(left, bottom) + I.at(left, top);
}

// floor(sum / area) for one rectangle: exact through libdivide; a zero area gives 0.
class MeanDivider {
public:
    MeanDivider() : area_(1), divider_(libdivide::libdivide_u32_gen(1)) {}
    void generate(const Rect<int>& r) {
        area_ = static_cast<uint32_t>(r.width) * static_cast<uint32_t>(r.height);
        divider_ = libdivide::libdivide_u32_gen(area_ == 0 ? 1u : area_);
    }
    uint32_t mean(uint32_t sum) const { return area_ == 0 ? 0u : libdivide::libdivide_u32_do(sum, &divider_); }
    uint32_t area() const { return area_; }

private:
    uint32_t area_;
    libdivide::libdivide_u32_t divider_;
};

// The scalar paths compare and convert 32-bit products as unsigned values, the four-wide path
// as signed ones.
enum class Arith { Unsigned, Signed };

inline bool greater(uint32_t a, uint32_t b, Arith arith) {
    return arith == Arith::Unsigned ? a > b : static_cast<int32_t>(a) > static_cast<int32_t>(b);
}

inline float toFloat(uint32_t v, Arith arith) {
    return arith == Arith::Unsigned ? static_cast<float>(v) : static_cast<float>(static_cast<int32_t>(v));
}

// Truncation toward zero of a single-precision quotient, saturating (NaN gives 0).
inline int64_t truncQuotient(float q) {
    if (!(q == q)) return 0;
    if (q >= 2147483647.f) return 2147483647;
    if (q <= -2147483648.f) return -2147483648LL;
    return static_cast<int64_t>(q);
}

// bins[(count * v) >> 8], the index clamped into the table (feature values outside 0..255 can
// only come from a pool image that is not 8-bit single-channel, or from wrapped sums).
inline float binFor(const std::vector<float>& bins, int64_t v) {
    const int64_t count = static_cast<int64_t>(bins.size());
    int64_t index = (count * v) >> 8;
    if (index < 0) index = 0;
    if (index >= count) index = count - 1;
    return bins[static_cast<size_t>(index)];
}

template <typename Value>  // Value(int x, int y) -> float
bool scoreCandidates(CandidateIterator first, CandidateIterator last, UpdateScoreLogic logic, Value value) {
    for (auto c = first; c != last; ++c) c->score = updateScore(c->score, value(c->x, c->y), logic);
    return true;
}

// Lane k of a group is the window centred at (x + k, y); the group's active flags are not read.
template <typename Value>  // Value(int x, int y) -> float
void scoreGroups(Candidate4Iterator first4, Candidate4Iterator last4, UpdateScoreLogic logic, Value value) {
    for (auto g = first4; g != last4; ++g) {
        float v[4];
        for (int k = 0; k < 4; ++k) v[k] = value(g->x + k, g->y);
        for (int k = 0; k < 4; ++k) g->scores[k] = updateScore(g->scores[k], v[k], logic);
    }
}

// Grows window and rectangles by `scale` (see Haar kinds' expand); false and no change when the
// scale is below 1 (or NaN) or the result would leave a sane size.
bool expandWindow(double scale, int& width, int& height, Rect<int>* rects, int count);

// The JSON export of a Haar kind. Stumps: "type", "width", "height", ["normalize"], "preproc",
// "values", "threshold", then the rectangles ("rect" for the one-rectangle stump, else "rect0"...);
// piecewise kinds: "type", "width", "height", ["normalize"], "preproc", the rectangles, "bins".
struct HaarJson {
    std::string type;
    int width = 0;
    int height = 0;
    const bool* normalize = nullptr;  // absent for the one-rectangle kinds
    std::string preproc;
    const float* values = nullptr;
    size_t valueCount = 0;
    const int32_t* threshold = nullptr;  // stumps only
    const Rect<int>* rects = nullptr;
    int rectCount = 0;
};
int emitHaar(nq::yajl::Emitter& emitter, const HaarJson& fields);

// Appends the common model fields of a Haar kind.
void haarToProtobuf(pb::objed::Classifier& message, const std::string& type, int width, int height,
                    const std::string& preproc, const Rect<int>* rects, int count, const float* values,
                    size_t valueCount);

enum class HaarFamily { Stump, Piecewise };

// Stumps score values[0] when their test holds, else values[1].
struct StumpPayload {
    float values[2] = {0.f, 0.f};
    int32_t threshold = 0;
};
// Piecewise kinds score one entry of the bin table.
struct BinPayload {
    std::vector<float> bins;
};

// The state and plumbing of a Haar kind around its one value function (CRTP):
//   float Derived::value(const IntegralView& I, int x, int y, Arith arith) const
// scores the window centred at (x, y). evaluate runs it with unsigned arithmetic, evaluateFast
// with FastArith, the four-wide path with signed arithmetic. Derived::kType is the kind string;
// a kind may hide refreshPrecomputed (what prepare and expand regenerate; default: the dividers).
// Rectangles with N > 1 carry the normalize switch; the one-rectangle kinds have none.
// Out-of-line members live in HaarSupportImpl.h, which each kind's source instantiates.
template <class Derived, int N, HaarFamily F, Arith FastArith = Arith::Unsigned>
class HaarClassifier : public Classifier {
public:
    using Payload = std::conditional_t<F == HaarFamily::Stump, StumpPayload, BinPayload>;

    bool canBeExpanded(double scale) const override { return scale >= 1.0; }
    bool expand(double scale) override;
    int width() const override { return width_; }
    int height() const override { return height_; }
    bool prepare(ImagePool* pool) override;
    // False (score untouched) while the bound integral has no pixels.
    bool evaluate(float* score, int x, int y) const override {
        const IntegralView I = integralView(integral_);
        if (!I) return false;
        *score = self().value(I, x, y, Arith::Unsigned);
        return true;
    }
    std::set<std::string> preprocs() const override { return {preproc_}; }
    bool evaluateFast(CandidateIterator first, CandidateIterator last, UpdateScoreLogic logic) const override {
        const IntegralView I = integralView(integral_);
        if (!I) return false;
        return scoreCandidates(first, last, logic, [&](int x, int y) { return self().value(I, x, y, FastArith); });
    }
    bool evaluateFastVector(Candidate4Iterator first4, Candidate4Iterator& last4, CandidateIterator first,
                            CandidateIterator& last, UpdateScoreLogic logic) const override {
        const IntegralView I = integralView(integral_);
        if (!I) return false;
        scoreGroups(first4, last4, logic, [&](int x, int y) { return self().value(I, x, y, Arith::Signed); });
        return evaluateFast(first, last, logic);
    }
    int serialize(std::ostream& stream) const override;
    int serialize(nq::yajl::Emitter& emitter) const override;
    pb::objed::Classifier serializeToProtobuf() const override;
    std::string type() const override;
    // A copy of the model fields, unbound and with identity dividers.
    Classifier* clone() const override;

    // What a flattened evaluation of a whole tree reads (see FlatCascade.h).
    const MinImg* boundIntegral() const { return integral_; }
    const Rect<int>& rect(int i) const { return rects_[i]; }
    const MeanDivider& divider(int i) const { return dividers_[i]; }
    bool normalized() const { return normalize_; }
    const std::string& preproc() const { return preproc_; }
    const Payload& payload() const { return payload_; }

protected:
    // Reads rects[0..N-1], preprocs[0], normalize (N > 1) and the payload; the factory has checked
    // that they exist.
    explicit HaarClassifier(const pb::objed::Classifier& message);
    HaarClassifier(const HaarClassifier&) = default;

    void refreshPrecomputed() {
        for (int i = 0; i < N; ++i) dividers_[i].generate(rects_[i]);
    }

    const MinImg* integral_ = nullptr;
    int width_ = 0;
    int height_ = 0;
    Rect<int> rects_[N];
    MeanDivider dividers_[N];
    std::string preproc_;
    bool normalize_ = false;
    Payload payload_;

private:
    const Derived& self() const { return static_cast<const Derived&>(*this); }
    Derived& self() { return static_cast<Derived&>(*this); }
};

}  // namespace objed::detail
