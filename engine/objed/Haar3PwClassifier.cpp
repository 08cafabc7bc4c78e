#include "engine/objed/Haar3PwClassifier.h"

#include "engine/objed/ProtoConvert.h"
#include "engine/objed/proto/classifier.pb.h"

namespace objed {

using detail::Arith;

Haar3PwClassifier::Haar3PwClassifier(const pb::objed::Classifier& message)
    : width_(message.width()),
      height_(message.height()),
      preproc_(message.preprocs(0)),
      normalize_(message.normalize()) {
    for (int i = 0; i < 3; ++i) rects_[i] = protobufToRect<int>(message.rects(i));
    bins_.reserve(static_cast<size_t>(message.values_size()));
    for (double v : message.values()) bins_.push_back(static_cast<float>(v));
}

Haar3PwClassifier::~Haar3PwClassifier() = default;

bool Haar3PwClassifier::canBeExpanded(double scale) const { return scale >= 1.0; }

bool Haar3PwClassifier::expand(double scale) {
    if (!canBeExpanded(scale) || !detail::expandWindow(scale, width_, height_, rects_, 3)) return false;
    generateDividers();
    return true;
}

void Haar3PwClassifier::generateDividers() {
    for (int i = 0; i < 3; ++i) dividers_[i].generate(rects_[i]);
}

bool Haar3PwClassifier::prepare(ImagePool* pool) {
    if (!normalize_) generateDividers();
    integral_ = detail::bindIntegral(pool, preproc_);
    return integral_ != nullptr;
}

// Shared by every path; only the conversions of the normalized quotient differ.
int64_t Haar3PwClassifier::featureValue(const detail::IntegralView& I, int x, int y, Arith arith) const {
    const uint32_t s0 = detail::rectSum(I, rects_[0], x, y);
    const uint32_t s1 = detail::rectSum(I, rects_[1], x, y);
    const uint32_t s2 = detail::rectSum(I, rects_[2], x, y);
    if (!normalize_) return (dividers_[0].mean(s0) + 255u - dividers_[1].mean(s1) + dividers_[2].mean(s2)) / 3u;
    return detail::truncQuotient(detail::toFloat(255u * (s0 + s2), arith) / detail::toFloat(s0 + s1 + s2 + 1u, arith));
}

float Haar3PwClassifier::value(const detail::IntegralView& I, int x, int y, Arith arith) const {
    return detail::binFor(bins_, featureValue(I, x, y, arith));
}

bool Haar3PwClassifier::evaluate(float* score, int x, int y) const {
    const detail::IntegralView I = detail::integralView(integral_);
    if (!I) return false;
    *score = value(I, x, y, Arith::Unsigned);
    return true;
}

std::set<std::string> Haar3PwClassifier::preprocs() const { return {preproc_}; }

bool Haar3PwClassifier::evaluateFast(CandidateIterator first, CandidateIterator last, UpdateScoreLogic logic) const {
    const detail::IntegralView I = detail::integralView(integral_);
    if (!I) return false;
    return detail::scoreCandidates(first, last, logic, [&](int x, int y) { return value(I, x, y, Arith::Unsigned); });
}

bool Haar3PwClassifier::evaluateFastVector(Candidate4Iterator first4, Candidate4Iterator& last4,
                                              CandidateIterator first, CandidateIterator& last,
                                              UpdateScoreLogic logic) const {
    const detail::IntegralView I = detail::integralView(integral_);
    if (!I) return false;
    detail::scoreGroups(first4, last4, logic, [&](int x, int y) { return value(I, x, y, Arith::Signed); });
    return evaluateFast(first, last, logic);
}

pb::objed::Classifier Haar3PwClassifier::serializeToProtobuf() const {
    pb::objed::Classifier message;
    detail::haarToProtobuf(message, type(), width_, height_, preproc_, rects_, 3, bins_.data(), bins_.size());
    message.set_normalize(normalize_);
    return message;
}

std::string Haar3PwClassifier::type() const { return "haar3PwClassifier"; }

Classifier* Haar3PwClassifier::clone() const {
    auto* copy = new Haar3PwClassifier();
    copy->width_ = width();
    copy->height_ = height();
    for (int i = 0; i < 3; ++i) copy->rects_[i] = rects_[i];
    copy->preproc_ = preproc_;
    copy->bins_ = bins_;
    copy->normalize_ = normalize_;
    return copy;
}

int Haar3PwClassifier::serialize(std::ostream& stream) const { return serializeToStream(*this, stream); }

int Haar3PwClassifier::serialize(nq::yajl::Emitter& emitter) const {
    detail::HaarJson fields;
    fields.type = type();
    fields.width = width_;
    fields.height = height_;
    fields.normalize = &normalize_;
    fields.preproc = preproc_;
    fields.values = bins_.data();
    fields.valueCount = bins_.size();
    fields.threshold = nullptr;
    fields.rects = rects_;
    fields.rectCount = 3;
    return detail::emitHaar(emitter, fields);
}

}  // namespace objed
