#include "engine/objed/CascadeClassifier.h"

#include <algorithm>

#include "engine/json/Emitter.h"
#include "engine/objed/proto/classifier.pb.h"

namespace objed {

CascadeClassifier::CascadeClassifier(const pb::objed::Classifier& message)
    : width_(message.width()), height_(message.height()), children_(detail::buildChildren(message)) {}

CascadeClassifier::CascadeClassifier(int width, int height, detail::ChildList children)
    : width_(width), height_(height), children_(std::move(children)) {}

CascadeClassifier::~CascadeClassifier() = default;

bool CascadeClassifier::canBeExpanded(double scale) const {
    if (scale < 1.0) return false;
    for (const auto& child : children_)
        if (!child->canBeExpanded(scale)) return false;
    return true;
}

bool CascadeClassifier::expand(double scale) {
    if (!canBeExpanded(scale)) return false;
    int w = 0;
    int h = 0;
    for (const auto& child : children_) {
        child->expand(scale);
        w = std::max(w, child->width());
        h = std::max(h, child->height());
    }
    width_ = w;
    height_ = h;
    return true;
}

bool CascadeClassifier::prepare(ImagePool* pool) { return detail::prepareAll(children_, pool); }

bool CascadeClassifier::evaluate(float* score, int x, int y) const {
    const size_t n = children_.size();
    if (n == 0) return false;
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

std::set<std::string> CascadeClassifier::preprocs() const { return detail::preprocsOf(children_); }

bool CascadeClassifier::evaluateFast(CandidateIterator first, CandidateIterator last, UpdateScoreLogic logic) const {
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
    return detail::vectorStages(children_, first4, last4, first, last, false);
}

pb::objed::Classifier CascadeClassifier::serializeToProtobuf() const {
    pb::objed::Classifier message;
    message.set_type(type());
    message.set_width(width_);
    message.set_height(height_);
    detail::appendChildren(children_, message);
    return message;
}

std::string CascadeClassifier::type() const { return "cascadeClassifier"; }

Classifier* CascadeClassifier::clone() const {
    return new CascadeClassifier(width(), height(), detail::cloneAll(children_));
}

int CascadeClassifier::serialize(std::ostream& stream) const { return serializeToStream(*this, stream); }

int CascadeClassifier::serialize(nq::yajl::Emitter& emitter) const {
    nq::yajl::Emitter::MapScope map(emitter);
    emitter.EmitValueString("type", type());
    emitter.EmitValueInt("width", width_);
    emitter.EmitValueInt("height", height_);
    return detail::emitChildList(children_, emitter);
}

}  // namespace objed
