#include "engine/objed/Haar1PwClassifier.h"

#include "engine/objed/ProtoConvert.h"
#include "engine/objed/proto/classifier.pb.h"

namespace objed {

using detail::Arith;

Haar1PwClassifier::Haar1PwClassifier(const pb::objed::Classifier& message)
    : width_(message.width()),
      height_(message.height()),
      preproc_(message.preprocs(0)),
      rect_(protobufToRect<int>(message.rects(0))) {
    bins_.reserve(static_cast<size_t>(message.values_size()));
    for (double v : message.values()) bins_.push_back(static_cast<float>(v));
}

Haar1PwClassifier::~Haar1PwClassifier() = default;

bool Haar1PwClassifier::canBeExpanded(double scale) const { return scale >= 1.0; }

bool Haar1PwClassifier::expand(double scale) {
    if (!canBeExpanded(scale) || !detail::expandWindow(scale, width_, height_, &rect_, 1)) return false;
    divider_.generate(rect_);
    return true;
}

bool Haar1PwClassifier::prepare(ImagePool* pool) {
    divider_.generate(rect_);
    integral_ = detail::bindIntegral(pool, preproc_);
    return integral_ != nullptr;
}

int64_t Haar1PwClassifier::featureValue(const detail::IntegralView& I, int x, int y, Arith) const {
    return divider_.mean(detail::rectSum(I, rect_, x, y));
}

float Haar1PwClassifier::value(const detail::IntegralView& I, int x, int y, Arith arith) const {
    return detail::binFor(bins_, featureValue(I, x, y, arith));
}

bool Haar1PwClassifier::evaluate(float* score, int x, int y) const {
    const detail::IntegralView I = detail::integralView(integral_);
    if (!I) return false;
    *score = value(I, x, y, Arith::Unsigned);
    return true;
}

std::set<std::string> Haar1PwClassifier::preprocs() const { return {preproc_}; }

bool Haar1PwClassifier::evaluateFast(CandidateIterator first, CandidateIterator last, UpdateScoreLogic logic) const {
    const detail::IntegralView I = detail::integralView(integral_);
    if (!I) return false;
    return detail::scoreCandidates(first, last, logic, [&](int x, int y) { return value(I, x, y, Arith::Unsigned); });
}

bool Haar1PwClassifier::evaluateFastVector(Candidate4Iterator first4, Candidate4Iterator& last4,
                                              CandidateIterator first, CandidateIterator& last,
                                              UpdateScoreLogic logic) const {
    const detail::IntegralView I = detail::integralView(integral_);
    if (!I) return false;
    detail::scoreGroups(first4, last4, logic, [&](int x, int y) { return value(I, x, y, Arith::Signed); });
    return evaluateFast(first, last, logic);
}

pb::objed::Classifier Haar1PwClassifier::serializeToProtobuf() const {
    pb::objed::Classifier message;
    detail::haarToProtobuf(message, type(), width_, height_, preproc_, &rect_, 1, bins_.data(), bins_.size());
    return message;
}

std::string Haar1PwClassifier::type() const { return "haar1PwClassifier"; }

Classifier* Haar1PwClassifier::clone() const {
    auto* copy = new Haar1PwClassifier();
    copy->width_ = width();
    copy->height_ = height();
    copy->preproc_ = preproc_;
    copy->bins_ = bins_;
    copy->rect_ = rect_;
    return copy;
}

int Haar1PwClassifier::serialize(std::ostream& stream) const { return serializeToStream(*this, stream); }

int Haar1PwClassifier::serialize(nq::yajl::Emitter& emitter) const {
    detail::HaarJson fields;
    fields.type = type();
    fields.width = width_;
    fields.height = height_;
    fields.normalize = nullptr;
    fields.preproc = preproc_;
    fields.values = bins_.data();
    fields.valueCount = bins_.size();
    fields.threshold = nullptr;
    fields.rects = &rect_;
    fields.rectCount = 1;
    return detail::emitHaar(emitter, fields);
}

}  // namespace objed
