#include "engine/objed/CascadeClassifier.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "engine/json/Emitter.h"
#include "engine/objed/ImagePool.h"
#include "engine/objed/MaxClassifier.h"
#include "engine/objed/RoiClassifier.h"
#include "engine/objed/detail/CompositeSupport.h"
#include "engine/objed/detail/HaarSupport.h"
#include "engine/objed/detail/ProtoConvert.h"
#include "engine/objed/proto/classifier.pb.h"

namespace objed {

namespace {
constexpr const char* kCascadeType = "cascadeClassifier";

bool isRoi(const Classifier* c) { return dynamic_cast<const RoiClassifier*>(c) != nullptr; }

// A test of where the window lies: a region, or the best of several.
bool isRegionStage(const Classifier* stage) {
    if (isRoi(stage)) return true;
    const auto* any = dynamic_cast<const MaxClassifier*>(stage);
    return any && !any->children().empty() &&
           std::all_of(any->children().begin(), any->children().end(),
                       [](const std::unique_ptr<Classifier>& c) { return isRoi(c.get()); });
}

// The windows inside the region stage, as one call evaluates them, and its regions' tests of each
// column and row.
struct InsideBuffer {
    std::vector<ObjectCandidate> windows;
    std::vector<unsigned char> in;  // whether each window of the range is inside
    std::vector<unsigned char> columns, rows;
    bool busy = false;
};

// The region stage's regions when it scores a window 1 inside one of them and -1 elsewhere (a
// region setting the score, or the best of several), all on a prepared pool; else none.
std::vector<const RoiClassifier*> regionLeaves(const Classifier* stage, UpdateScoreLogic logic) {
    std::vector<const RoiClassifier*> leaves;
    if (const auto* roi = dynamic_cast<const RoiClassifier*>(stage)) {
        if (logic != Add && logic != Max) leaves.push_back(roi);
    } else if (const auto* any = dynamic_cast<const MaxClassifier*>(stage)) {
        for (const auto& child : any->children()) {
            const auto* leaf = dynamic_cast<const RoiClassifier*>(child.get());
            if (!leaf) return {};
            leaves.push_back(leaf);
        }
    }
    for (const RoiClassifier* leaf : leaves)
        if (!leaf->prepared()) return {};
    return leaves;
}

size_t countRegionStages(const ChildList& stages) {
    size_t n = 0;
    while (n < stages.size() && isRegionStage(stages[n].get())) ++n;
    return n < stages.size() ? n : 0;
}
}  // namespace

CascadeClassifier::CascadeClassifier(const pb::objed::Classifier& message)
    : CompositeKind(kCascadeType, message), deviation_(message.normalize() && message.rects_size() > 0) {
    if (deviation_) deviationRect_ = protobufToRect<int>(message.rects(0));
    regionStages_ = countRegionStages(children_);
}

CascadeClassifier::CascadeClassifier(int width, int height, ChildList children)
    : CompositeKind(kCascadeType, width, height, std::move(children)), regionStages_(countRegionStages(children_)) {}

// The children are copies: the copy shares their flat layout, to be bound by prepare.
CascadeClassifier::CascadeClassifier(const CascadeClassifier& other)
    : CompositeKind(other),
      flat_(other.flat_.unbound()),
      deviation_(other.deviation_),
      deviationRect_(other.deviationRect_),
      regionStages_(other.regionStages_) {}

void CascadeClassifier::rebuildFlat() {
    if (!deviation_) {
        flat_.build(children_, nullptr, regionStages_);
        return;
    }
    const detail::FlatCascade::Deviation d{deviationRect_, squares_};
    flat_.build(children_, &d, regionStages_);
}

bool CascadeClassifier::prepare(ImagePool* pool) {
    const bool ok = CompositeKind::prepare(pool);
    if (deviation_) {
        const std::set<std::string> names = preprocs();
        squares_ = pool && names.size() == 1 ? pool->squaredIntegral(*names.begin()) : nullptr;
    }
    if (flat_.empty() || !flat_.rebind(pool)) rebuildFlat();
    return ok && (!deviation_ || !flat_.empty());
}

bool CascadeClassifier::canBeExpanded(double scale) const { return canExpandChildren(scale); }

bool CascadeClassifier::expand(double scale) {
    if (!canBeExpanded(scale)) return false;
    if (deviation_) {
        int w = width_, h = height_;
        if (!detail::expandWindow(scale, w, h, &deviationRect_, 1)) return false;
    }
    expandChildren(scale);
    rebuildFlat();
    return true;
}

bool CascadeClassifier::evaluate(float* score, int x, int y) const {
    const size_t n = children_.size();
    if (n == 0) return false;
    if (!flat_.empty()) {
        // The region stages as the walk below runs them, then the layout.
        bool ok = true;
        for (size_t i = 0; i < regionStages_; ++i) {
            const bool done = children_[i]->evaluate(score, x, y);
            if (n <= 5 && !done) return false;
            ok = done && ok;
            if (n <= 5 ? *score <= 0 : !(*score > 0)) return ok;
        }
        if (flat_.evaluateOne(score, x, y, n > 5)) return ok;
    }
    if (deviation_) return false;  // the stumps alone do not normalise
    if (n <= 5) {
        // Short cascades stop at the first failure or rejection.
        for (size_t i = 0; i + 1 < n; ++i) {
            if (!children_[i]->evaluate(score, x, y)) return false;
            if (*score <= 0) return true;
        }
        return children_[n - 1]->evaluate(score, x, y);
    }
    *score = 1e-6f;
    bool ok = true;
    for (const auto& child : children_) {
        ok = child->evaluate(score, x, y) && ok;
        if (!(*score > 0)) break;
    }
    return ok;
}

bool CascadeClassifier::evaluateFast(CandidateIterator first, CandidateIterator last, UpdateScoreLogic logic) const {
    return evaluateFastOn(first, last, logic, nullptr);
}

bool CascadeClassifier::evaluateFastOn(CandidateIterator first, CandidateIterator last, UpdateScoreLogic logic,
                                       const detail::ChunkRunner* rows) const {
    if (!flat_.empty()) {
        bool ok = true;
        if (regionStages_ == 0 ? flat_.evaluate(first, last, rows)
                               : evaluateRegionsThenFlat(first, last, logic, rows, ok))
            return ok;
    }
    if (deviation_) return false;
    return evaluateStaged(first, last, logic);
}

bool CascadeClassifier::evaluateRegionsThenFlat(CandidateIterator first, CandidateIterator last, UpdateScoreLogic logic,
                                                const detail::ChunkRunner* rows, bool& ok) const {
    if (regionStages_ == 1) {
        // The windows inside the region, in the order given (rows of windows stay rows for the
        // layout's lanes), through the layout; then the walk's partitions from the stages.
        // The thread's buffer, kept from call to call (a fresh one cost page faults every call);
        // a call on a thread whose buffer is in use takes one of its own.
        thread_local InsideBuffer kept;
        InsideBuffer own;
        InsideBuffer& buffer = kept.busy ? own : kept;
        buffer.busy = true;
        struct Release {
            InsideBuffer& buffer;
            ~Release() { buffer.busy = false; }
        } release{buffer};
        const size_t n = static_cast<size_t>(last - first);
        // Sized for the range, never shrunk: the first `count` are the windows inside.
        std::vector<ObjectCandidate>& inside = buffer.windows;
        if (inside.size() < n) inside.resize(n);
        std::vector<unsigned char>& in = buffer.in;
        in.resize(n);
        size_t count = 0;
        const std::vector<const RoiClassifier*> leaves = regionLeaves(children_[0].get(), logic);
        if (!leaves.empty() && leaves.size() <= 8 && n > 0) {
            // The region stage scores 1 inside one of its regions and -1 elsewhere: each region's
            // tests once per column and once per row (a bit per region), and the windows inside
            // gathered in the same pass.
            int minX = first->x, maxX = first->x, minY = first->y, maxY = first->y;
            for (auto c = first; c != last; ++c) {
                minX = std::min<int>(minX, c->x);
                maxX = std::max<int>(maxX, c->x);
                minY = std::min<int>(minY, c->y);
                maxY = std::max<int>(maxY, c->y);
            }
            std::vector<unsigned char>& columns = buffer.columns;
            std::vector<unsigned char>& lines = buffer.rows;
            columns.assign(static_cast<size_t>(maxX - minX + 1), 0);
            lines.assign(static_cast<size_t>(maxY - minY + 1), 0);
            for (size_t k = 0; k < leaves.size(); ++k) {
                const auto bit = static_cast<unsigned char>(1u << k);
                for (int x = minX; x <= maxX; ++x)
                    if (leaves[k]->columnInside(x)) columns[static_cast<size_t>(x - minX)] |= bit;
                for (int y = minY; y <= maxY; ++y)
                    if (leaves[k]->rowInside(y)) lines[static_cast<size_t>(y - minY)] |= bit;
            }
            ObjectCandidate* out = inside.data();
            for (size_t i = 0; i < n; ++i) {
                const ObjectCandidate& c = first[static_cast<std::ptrdiff_t>(i)];
                const bool inRegion =
                    (lines[static_cast<size_t>(c.y - minY)] & columns[static_cast<size_t>(c.x - minX)]) != 0;
                in[i] = inRegion;
                out[count] = c;
                out[count].score = 1.f;
                count += inRegion;
            }
            ok = true;
        } else {
            ok = children_[0]->evaluateFast(first, last, logic);
            for (size_t i = 0; i < n; ++i) {
                const ObjectCandidate& c = first[static_cast<std::ptrdiff_t>(i)];
                in[i] = !(c.score <= 0);
                if (in[i]) inside[count++] = c;
            }
        }
        const auto insideEnd = inside.begin() + static_cast<std::ptrdiff_t>(count);
        if (!flat_.evaluate(inside.begin(), insideEnd, rows, false)) return false;
        // Windows outside keep the region stage's score (with the tables: -1) and stop at stage 0.
        auto from = inside.begin();
        const bool tables = !leaves.empty() && leaves.size() <= 8;
        for (size_t i = 0; i < n; ++i) {
            ObjectCandidate& c = first[static_cast<std::ptrdiff_t>(i)];
            if (in[i]) {
                c = *from++;
                c.stage += 1;
            } else {
                if (tables) c.score = -1.f;
                c.stage = 0;
            }
        }
        CandidateIterator cur = first;
        for (size_t i = 1; i < children_.size(); ++i)
            cur = partitionCandidates(cur, last,
                                      [i](const ObjectCandidate& c) { return c.stage < static_cast<int32_t>(i); });
        return true;
    }
    ok = children_[0]->evaluateFast(first, last, logic);
    CandidateIterator cur = first;
    for (size_t i = 1; i <= regionStages_; ++i) {
        const CandidateIterator split =
            partitionCandidates(cur, last, [](const ObjectCandidate& c) { return c.score <= 0; });
        for (auto c = cur; c != split; ++c) c->stage = static_cast<int32_t>(i - 1);
        cur = split;
        if (i < regionStages_) ok = children_[i]->evaluateFast(cur, last, logic) && ok;
    }
    // The layout numbers its stages from the first one after the regions.
    if (!flat_.evaluate(cur, last, rows)) return false;
    for (auto c = cur; c != last; ++c) c->stage += static_cast<int32_t>(regionStages_);
    return true;
}

bool CascadeClassifier::evaluateStaged(CandidateIterator first, CandidateIterator last, UpdateScoreLogic logic) const {
    const size_t n = children_.size();
    if (n == 0) return false;
    bool ok = children_[0]->evaluateFast(first, last, logic);
    CandidateIterator cur = first;
    for (size_t i = 1; i < n; ++i) {
        const CandidateIterator split =
            partitionCandidates(cur, last, [](const ObjectCandidate& c) { return c.score <= 0; });
        for (auto c = cur; c != split; ++c) c->stage = static_cast<int32_t>(i - 1);
        ok = children_[i]->evaluateFast(split, last, logic) && ok;
        cur = split;
    }
    for (auto c = cur; c != last; ++c) {
        c->stage = static_cast<int32_t>(n - 1);
        c->active = true;
    }
    return ok;
}

bool CascadeClassifier::evaluateFastVector(Candidate4Iterator first4, Candidate4Iterator& last4,
                                           CandidateIterator first, CandidateIterator& last, UpdateScoreLogic) const {
    if (deviation_) return false;
    return detail::vectorStages(children_, first4, last4, first, last, false);
}

int CascadeClassifier::emitOwnFields(nq::yajl::Emitter& emitter) const {
    if (!deviation_) return 0;
    emitter.EmitValueBoolean("normalize", true);
    emitter.EmitKey("rect");
    return rectToData<int>(emitter, deviationRect_);
}

void CascadeClassifier::addOwnFields(pb::objed::Classifier& message) const {
    if (!deviation_) return;
    message.set_normalize(true);
    *message.add_rects() = rectToProtobuf(deviationRect_);
}

}  // namespace objed
