#include "engine/objed/ParallelClassifier.h"

#include "engine/json/Emitter.h"
#include "engine/objed/proto/classifier.pb.h"

namespace objed {

ParallelClassifier::ParallelClassifier(const pb::objed::Classifier& message)
    : width_(message.width()), height_(message.height()), children_(detail::buildChildren(message)) {}

ParallelClassifier::ParallelClassifier(int width, int height, detail::ChildList children)
    : width_(width), height_(height), children_(std::move(children)) {}

ParallelClassifier::~ParallelClassifier() = default;

bool ParallelClassifier::prepare(ImagePool* pool) { return detail::prepareAll(children_, pool); }

bool ParallelClassifier::evaluate(float* score, int x, int y) const {
    const size_t n = children_.size();
    if (n == 0) return false;
    if (n <= 5) {
        // A few alternatives stop at the first failure or acceptance.
        for (size_t i = 0; i + 1 < n; ++i) {
            if (!children_[i]->evaluate(score, x, y)) return false;
            if (*score > 0) return true;
        }
        return children_[n - 1]->evaluate(score, x, y);
    }
    *score = -1e-6f;
    bool ok = true;
    for (const auto& child : children_) {
        ok = child->evaluate(score, x, y) && ok;
        if (!(*score <= 0)) break;  // accepted, or NaN
    }
    return ok;
}

std::set<std::string> ParallelClassifier::preprocs() const { return detail::preprocsOf(children_); }

bool ParallelClassifier::evaluateFast(CandidateIterator first, CandidateIterator last, UpdateScoreLogic logic) const {
    const size_t n = children_.size();
    if (n == 0) return false;
    bool ok = children_[0]->evaluateFast(first, last, logic);
    CandidateIterator cur = first;
    for (size_t i = 1; i < n; ++i) {
        cur = partitionCandidates(cur, last, [](const ObjectCandidate& c) { return c.score > 0; });
        ok = children_[i]->evaluateFast(cur, last, logic) && ok;
    }
    return ok;
}

bool ParallelClassifier::evaluateFastVector(Candidate4Iterator first4, Candidate4Iterator& last4,
                                           CandidateIterator first, CandidateIterator& last, UpdateScoreLogic) const {
    return detail::vectorStages(children_, first4, last4, first, last, true);
}

pb::objed::Classifier ParallelClassifier::serializeToProtobuf() const {
    pb::objed::Classifier message;
    message.set_type(type());
    message.set_width(width_);
    message.set_height(height_);
    detail::appendChildren(children_, message);
    return message;
}

std::string ParallelClassifier::type() const { return "parallelClassifier"; }

Classifier* ParallelClassifier::clone() const {
    return new ParallelClassifier(width(), height(), detail::cloneAll(children_));
}

int ParallelClassifier::serialize(std::ostream& stream) const { return serializeToStream(*this, stream); }

int ParallelClassifier::serialize(nq::yajl::Emitter& emitter) const {
    nq::yajl::Emitter::MapScope map(emitter);
    emitter.EmitValueString("type", type());
    emitter.EmitValueInt("width", width_);
    emitter.EmitValueInt("height", height_);
    return detail::emitChildList(children_, emitter);
}

}  // namespace objed
