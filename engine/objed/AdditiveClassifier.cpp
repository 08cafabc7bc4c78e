#include "engine/objed/AdditiveClassifier.h"

#include <algorithm>

#include "engine/json/Emitter.h"
#include "engine/objed/proto/classifier.pb.h"

namespace objed {

AdditiveClassifier::AdditiveClassifier(const pb::objed::Classifier& message)
    : width_(message.width()), height_(message.height()), children_(detail::buildChildren(message)) {}

AdditiveClassifier::AdditiveClassifier(int width, int height, detail::ChildList children)
    : width_(width), height_(height), children_(std::move(children)) {}

AdditiveClassifier::~AdditiveClassifier() = default;

bool AdditiveClassifier::canBeExpanded(double scale) const {
    if (scale < 1.0) return false;
    for (const auto& child : children_)
        if (!child->canBeExpanded(scale)) return false;
    return true;
}

bool AdditiveClassifier::expand(double scale) {
    if (children_.empty() || !canBeExpanded(scale)) return false;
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

bool AdditiveClassifier::prepare(ImagePool* pool) { return detail::prepareAll(children_, pool); }

bool AdditiveClassifier::evaluate(float* score, int x, int y) const {
    float s = 0.f;
    bool ok = true;
    for (const auto& child : children_) {
        float v = 0.f;
        ok = child->evaluate(&v, x, y) && ok;
        s += v;
    }
    *score = s;
    return ok;
}

std::set<std::string> AdditiveClassifier::preprocs() const { return detail::preprocsOf(children_); }

bool AdditiveClassifier::evaluateFast(CandidateIterator first, CandidateIterator last, UpdateScoreLogic) const {
    if (children_.empty()) {
        for (auto c = first; c != last; ++c) c->score = 0.f;
        return true;
    }
    bool ok = true;
    for (size_t i = 0; i < children_.size(); ++i) ok = children_[i]->evaluateFast(first, last, i == 0 ? Set : Add) && ok;
    return ok;
}

bool AdditiveClassifier::evaluateFastVector(Candidate4Iterator first4, Candidate4Iterator& last4,
                                            CandidateIterator first, CandidateIterator& last, UpdateScoreLogic) const {
    if (children_.empty()) {
        detail::zeroScores(first4, last4, first, last);
        return true;
    }
    return detail::vectorAllChildren(children_, first4, last4, first, last, Set, Add);
}

pb::objed::Classifier AdditiveClassifier::serializeToProtobuf() const {
    pb::objed::Classifier message;
    message.set_type(type());
    message.set_width(width_);
    message.set_height(height_);
    detail::appendChildren(children_, message);
    return message;
}

std::string AdditiveClassifier::type() const { return "additiveClassifier"; }

Classifier* AdditiveClassifier::clone() const {
    return new AdditiveClassifier(width(), height(), detail::cloneAll(children_));
}

int AdditiveClassifier::serialize(std::ostream& stream) const { return serializeToStream(*this, stream); }

int AdditiveClassifier::serialize(nq::yajl::Emitter& emitter) const {
    nq::yajl::Emitter::MapScope map(emitter);
    const int status = detail::emitChildList(children_, emitter);
    if (status < 0) return status;
    emitter.EmitValueString("type", type());
    emitter.EmitValueInt("width", width_);
    emitter.EmitValueInt("height", height_);
    return 0;
}

}  // namespace objed
