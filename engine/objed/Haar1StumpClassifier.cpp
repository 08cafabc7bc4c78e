#include "engine/objed/Haar1StumpClassifier.h"

#include "engine/objed/ProtoConvert.h"
#include "engine/objed/proto/classifier.pb.h"

namespace objed {

using detail::Arith;

Haar1StumpClassifier::Haar1StumpClassifier(const pb::objed::Classifier& message)
    : width_(message.width()),
      height_(message.height()),
      preproc_(message.preprocs(0)),
      rect_(protobufToRect<int>(message.rects(0))),
      threshold_(message.threshold()) {
    for (int i = 0; i < 2; ++i) values_[i] = static_cast<float>(message.values(i));
}

Haar1StumpClassifier::~Haar1StumpClassifier() = default;

bool Haar1StumpClassifier::canBeExpanded(double scale) const { return scale >= 1.0; }

bool Haar1StumpClassifier::expand(double scale) {
    if (!canBeExpanded(scale) || !detail::expandWindow(scale, width_, height_, &rect_, 1)) return false;
    computeArea();
    return true;
}

void Haar1StumpClassifier::computeArea() {
    area_ = static_cast<int32_t>(static_cast<uint32_t>(rect_.width) * static_cast<uint32_t>(rect_.height));
}

bool Haar1StumpClassifier::prepare(ImagePool* pool) {
    computeArea();
    integral_ = detail::bindIntegral(pool, preproc_);
    return integral_ != nullptr;
}

float Haar1StumpClassifier::value(const detail::IntegralView& I, int x, int y, Arith arith) const {
    const uint32_t s = detail::rectSum(I, rect_, x, y);
    const uint32_t bound = static_cast<uint32_t>(threshold_) * static_cast<uint32_t>(area_);
    return detail::greater(s, bound, arith) ? values_[0] : values_[1];
}

bool Haar1StumpClassifier::evaluate(float* score, int x, int y) const {
    const detail::IntegralView I = detail::integralView(integral_);
    if (!I) return false;
    *score = value(I, x, y, Arith::Unsigned);
    return true;
}

std::set<std::string> Haar1StumpClassifier::preprocs() const { return {preproc_}; }

bool Haar1StumpClassifier::evaluateFast(CandidateIterator first, CandidateIterator last, UpdateScoreLogic logic) const {
    const detail::IntegralView I = detail::integralView(integral_);
    if (!I) return false;
    return detail::scoreCandidates(first, last, logic, [&](int x, int y) { return value(I, x, y, Arith::Signed); });
}

bool Haar1StumpClassifier::evaluateFastVector(Candidate4Iterator first4, Candidate4Iterator& last4,
                                              CandidateIterator first, CandidateIterator& last,
                                              UpdateScoreLogic logic) const {
    const detail::IntegralView I = detail::integralView(integral_);
    if (!I) return false;
    detail::scoreGroups(first4, last4, logic, [&](int x, int y) { return value(I, x, y, Arith::Signed); });
    return evaluateFast(first, last, logic);
}

pb::objed::Classifier Haar1StumpClassifier::serializeToProtobuf() const {
    pb::objed::Classifier message;
    detail::haarToProtobuf(message, type(), width_, height_, preproc_, &rect_, 1, values_, 2);
    message.set_threshold(threshold_);
    return message;
}

std::string Haar1StumpClassifier::type() const { return "haar1StumpClassifier"; }

Classifier* Haar1StumpClassifier::clone() const {
    auto* copy = new Haar1StumpClassifier();
    copy->width_ = width();
    copy->height_ = height();
    copy->preproc_ = preproc_;
    for (int i = 0; i < 2; ++i) copy->values_[i] = values_[i];
    copy->rect_ = rect_;
    copy->threshold_ = threshold_;
    return copy;
}

int Haar1StumpClassifier::serialize(std::ostream& stream) const { return serializeToStream(*this, stream); }

int Haar1StumpClassifier::serialize(nq::yajl::Emitter& emitter) const {
    detail::HaarJson fields;
    fields.type = type();
    fields.width = width_;
    fields.height = height_;
    fields.normalize = nullptr;
    fields.preproc = preproc_;
    fields.values = values_;
    fields.valueCount = 2;
    fields.threshold = &threshold_;
    fields.rects = &rect_;
    fields.rectCount = 1;
    return detail::emitHaar(emitter, fields);
}

}  // namespace objed
