/*
 * Carries a Haar kind through its life: the constructor reads the model, expand rescales it,
 * prepare binds it to a pool, and the serializers and clone hand its fields on. Until prepare has
 * bound an integral, the evaluation methods return false. The family F and rectangle count N are
 * resolved at compile time, so a kind touches only the payload it has.
 */
#pragma once
// Out-of-line members of detail::HaarClassifier; included only by the Haar kinds' sources, each
// of which instantiates its own base explicitly.

#include "engine/objed/detail/HaarSupport.h"
#include "engine/objed/detail/ProtoConvert.h"
#include "engine/objed/proto/classifier.pb.h"

namespace objed::detail {

template <class D, int N, HaarFamily F, Arith A>
HaarClassifier<D, N, F, A>::HaarClassifier(const pb::objed::Classifier& message)
    : width_(message.width()), height_(message.height()), preproc_(message.preprocs(0)) {
    for (int i = 0; i < N; ++i) rects_[i] = protobufToRect<int>(message.rects(i));
    if constexpr (N > 1) normalize_ = message.normalize();
    if constexpr (F == HaarFamily::Stump) {
        for (int i = 0; i < 2; ++i) payload_.values[i] = static_cast<float>(message.values(i));
        payload_.threshold = message.threshold();
    } else {
        payload_.bins.reserve(static_cast<size_t>(message.values_size()));
        for (double v : message.values()) payload_.bins.push_back(static_cast<float>(v));
    }
}

template <class D, int N, HaarFamily F, Arith A>
bool HaarClassifier<D, N, F, A>::expand(double scale) {
    // The window and rectangles change together or not at all. Scale 1.0 is accepted and can still
    // alter the window: an even width of 24 becomes 25.
    if (!canBeExpanded(scale) || !expandWindow(scale, width_, height_, rects_, N)) return false;
    // Rectangle areas have changed, so the old dividers would give wrong means. Calling through
    // self() reaches a version the derived kind may have put in place of the default.
    self().refreshPrecomputed();
    return true;
}

template <class D, int N, HaarFamily F, Arith A>
bool HaarClassifier<D, N, F, A>::prepare(ImagePool* pool) {
    // The normalized formulas read sums only.
    if (!normalize_) self().refreshPrecomputed();
    // Without a pool this unbinds the classifier and returns false. A non-null integral may still
    // have no pixels, which is why each evaluation checks again.
    integral_ = bindIntegral(pool, preproc_);
    return integral_ != nullptr;
}

template <class D, int N, HaarFamily F, Arith A>
int HaarClassifier<D, N, F, A>::serialize(std::ostream& stream) const {
    return serializeToStream(*this, stream);
}

template <class D, int N, HaarFamily F, Arith A>
int HaarClassifier<D, N, F, A>::serialize(nq::yajl::Emitter& emitter) const {
    HaarJson fields;
    fields.type = type();
    fields.width = width_;
    fields.height = height_;
    // The struct only borrows pointers into this object, which is fine because emitHaar finishes
    // before the fields go out of scope.
    fields.normalize = N > 1 ? &normalize_ : nullptr;
    fields.preproc = preproc_;
    if constexpr (F == HaarFamily::Stump) {
        fields.values = payload_.values;
        fields.valueCount = 2;
        fields.threshold = &payload_.threshold;
    } else {
        fields.values = payload_.bins.data();
        fields.valueCount = payload_.bins.size();
    }
    fields.rects = rects_;
    fields.rectCount = N;
    return emitHaar(emitter, fields);
}

template <class D, int N, HaarFamily F, Arith A>
pb::objed::Classifier HaarClassifier<D, N, F, A>::serializeToProtobuf() const {
    pb::objed::Classifier message;
    if constexpr (F == HaarFamily::Stump) {
        haarToProtobuf(message, type(), width_, height_, preproc_, rects_, N, payload_.values, 2);
        message.set_threshold(payload_.threshold);
    } else {
        haarToProtobuf(message, type(), width_, height_, preproc_, rects_, N, payload_.bins.data(),
                       payload_.bins.size());
    }
    // Written under the same N > 1 condition as the constructor reads it, so the two stay in step.
    if constexpr (N > 1) message.set_normalize(normalize_);
    return message;
}

template <class D, int N, HaarFamily F, Arith A>
std::string HaarClassifier<D, N, F, A>::type() const {
    return D::kType;
}

template <class D, int N, HaarFamily F, Arith A>
Classifier* HaarClassifier<D, N, F, A>::clone() const {
    auto* copy = new D(self());
    // The copy constructor also took over the binding and the dividers. Both are reset, so the
    // copy needs its own prepare before it can score; an identity divider would return a sum of
    // 500 as the mean 500. The caller owns the returned object.
    copy->integral_ = nullptr;
    for (auto& d : copy->dividers_) d = MeanDivider();
    return copy;
}

}  // namespace objed::detail
