#include "engine/objed/Haar3StumpClassifier.h"

#include "engine/objed/ProtoConvert.h"
#include "engine/objed/proto/classifier.pb.h"

namespace objed {

using detail::Arith;

Haar3StumpClassifier::Haar3StumpClassifier(const pb::objed::Classifier& message)
    : width_(message.width()),
      height_(message.height()),
      preproc_(message.preprocs(0)),
      normalize_(message.normalize()),
      threshold_(message.threshold()) {
    for (int i = 0; i < 3; ++i) rects_[i] = protobufToRect<int>(message.rects(i));
    for (int i = 0; i < 2; ++i) values_[i] = static_cast<float>(message.values(i));
}

Haar3StumpClassifier::~Haar3StumpClassifier() = default;

bool Haar3StumpClassifier::canBeExpanded(double scale) const { return scale >= 1.0; }

bool Haar3StumpClassifier::expand(double scale) {
    if (!canBeExpanded(scale) || !detail::expandWindow(scale, width_, height_, rects_, 3)) return false;
    generateDividers();
    return true;
}

void Haar3StumpClassifier::generateDividers() {
    for (int i = 0; i < 3; ++i) dividers_[i].generate(rects_[i]);
}

bool Haar3StumpClassifier::prepare(ImagePool* pool) {
    if (!normalize_) generateDividers();
    integral_ = detail::bindIntegral(pool, preproc_);
    return integral_ != nullptr;
}

float Haar3StumpClassifier::value(const detail::IntegralView& I, int x, int y, Arith arith) const {
    const uint32_t s0 = detail::rectSum(I, rects_[0], x, y);
    const uint32_t s1 = detail::rectSum(I, rects_[1], x, y);
    const uint32_t s2 = detail::rectSum(I, rects_[2], x, y);
    bool holds;
    if (!normalize_) {
        const uint32_t m0 = dividers_[0].mean(s0), m1 = dividers_[1].mean(s1), m2 = dividers_[2].mean(s2);
        // (m0 - m1 + m2 + 255) / 3 > threshold on the 0..255 scale, in wrapping 32-bit arithmetic.
        holds = static_cast<int32_t>(m0 - m1 + m2) >
                static_cast<int32_t>(3u * static_cast<uint32_t>(threshold_) - 255u);
    } else {
        holds = detail::greater(255u * (s0 + s2), static_cast<uint32_t>(threshold_) * (s0 + s1 + s2 + 1u), arith);
    }
    return holds ? values_[0] : values_[1];
}

bool Haar3StumpClassifier::evaluate(float* score, int x, int y) const {
    const detail::IntegralView I = detail::integralView(integral_);
    if (!I) return false;
    *score = value(I, x, y, Arith::Unsigned);
    return true;
}

std::set<std::string> Haar3StumpClassifier::preprocs() const { return {preproc_}; }

bool Haar3StumpClassifier::evaluateFast(CandidateIterator first, CandidateIterator last, UpdateScoreLogic logic) const {
    const detail::IntegralView I = detail::integralView(integral_);
    if (!I) return false;
    return detail::scoreCandidates(first, last, logic, [&](int x, int y) { return value(I, x, y, Arith::Unsigned); });
}

bool Haar3StumpClassifier::evaluateFastVector(Candidate4Iterator first4, Candidate4Iterator& last4,
                                              CandidateIterator first, CandidateIterator& last,
                                              UpdateScoreLogic logic) const {
    const detail::IntegralView I = detail::integralView(integral_);
    if (!I) return false;
    detail::scoreGroups(first4, last4, logic, [&](int x, int y) { return value(I, x, y, Arith::Signed); });
    return evaluateFast(first, last, logic);
}

pb::objed::Classifier Haar3StumpClassifier::serializeToProtobuf() const {
    pb::objed::Classifier message;
    detail::haarToProtobuf(message, type(), width_, height_, preproc_, rects_, 3, values_, 2);
    message.set_threshold(threshold_);
    message.set_normalize(normalize_);
    return message;
}

std::string Haar3StumpClassifier::type() const { return "haar3StumpClassifier"; }

Classifier* Haar3StumpClassifier::clone() const {
    auto* copy = new Haar3StumpClassifier();
    copy->width_ = width();
    copy->height_ = height();
    for (int i = 0; i < 3; ++i) copy->rects_[i] = rects_[i];
    copy->preproc_ = preproc_;
    for (int i = 0; i < 2; ++i) copy->values_[i] = values_[i];
    copy->normalize_ = normalize_;
    copy->threshold_ = threshold_;
    return copy;
}

int Haar3StumpClassifier::serialize(std::ostream& stream) const { return serializeToStream(*this, stream); }

int Haar3StumpClassifier::serialize(nq::yajl::Emitter& emitter) const {
    detail::HaarJson fields;
    fields.type = type();
    fields.width = width_;
    fields.height = height_;
    fields.normalize = &normalize_;
    fields.preproc = preproc_;
    fields.values = values_;
    fields.valueCount = 2;
    fields.threshold = &threshold_;
    fields.rects = rects_;
    fields.rectCount = 3;
    return detail::emitHaar(emitter, fields);
}

}  // namespace objed
