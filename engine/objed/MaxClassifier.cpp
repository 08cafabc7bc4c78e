#include "engine/objed/MaxClassifier.h"

#include <limits>

#include "engine/json/Emitter.h"
#include "engine/objed/proto/classifier.pb.h"

namespace objed {

MaxClassifier::MaxClassifier(const pb::objed::Classifier& message)
    : width_(message.width()), height_(message.height()), children_(detail::buildChildren(message)) {}

MaxClassifier::MaxClassifier(int width, int height, detail::ChildList children)
    : width_(width), height_(height), children_(std::move(children)) {}

MaxClassifier::~MaxClassifier() = default;

bool MaxClassifier::prepare(ImagePool* pool) { return detail::prepareAll(children_, pool); }

bool MaxClassifier::evaluate(float* score, int x, int y) const {
    float s = std::numeric_limits<float>::lowest();
    bool ok = true;
    for (const auto& child : children_) {
        float v = std::numeric_limits<float>::lowest();
        ok = child->evaluate(&v, x, y) && ok;
        if (v > s) s = v;
    }
    *score = s;
    return ok;
}

std::set<std::string> MaxClassifier::preprocs() const { return detail::preprocsOf(children_); }

bool MaxClassifier::evaluateFast(CandidateIterator first, CandidateIterator last, UpdateScoreLogic) const {
    if (children_.empty()) {
        for (auto c = first; c != last; ++c) c->score = 0.f;
        return true;
    }
    bool ok = true;
    for (size_t i = 0; i < children_.size(); ++i) ok = children_[i]->evaluateFast(first, last, i == 0 ? Set : Max) && ok;
    return ok;
}

bool MaxClassifier::evaluateFastVector(Candidate4Iterator first4, Candidate4Iterator& last4, CandidateIterator first,
                                       CandidateIterator& last, UpdateScoreLogic) const {
    if (children_.empty()) {
        detail::zeroScores(first4, last4, first, last);
        return true;
    }
    return detail::vectorAllChildren(children_, first4, last4, first, last, Set, Max);
}

pb::objed::Classifier MaxClassifier::serializeToProtobuf() const {
    pb::objed::Classifier message;
    message.set_type(type());
    message.set_width(width_);
    message.set_height(height_);
    detail::appendChildren(children_, message);
    return message;
}

std::string MaxClassifier::type() const { return "maxClassifier"; }

Classifier* MaxClassifier::clone() const { return new MaxClassifier(width(), height(), detail::cloneAll(children_)); }

int MaxClassifier::serialize(std::ostream& stream) const { return serializeToStream(*this, stream); }

int MaxClassifier::serialize(nq::yajl::Emitter& emitter) const {
    nq::yajl::Emitter::MapScope map(emitter);
    emitter.EmitValueString("type", type());
    emitter.EmitValueInt("width", width_);
    emitter.EmitValueInt("height", height_);
    return detail::emitChildList(children_, emitter);
}

}  // namespace objed
