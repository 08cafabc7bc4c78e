/*
 * Accepts or rejects a window by its mean brightness in several integral images. prepare looks up
 * one integral per pool name, and evaluate then walks them in that order, comparing each mean with
 * the interval at the same index. The batch forms hand each candidate to the shared helper
 * together with this object. prepare has to run before evaluate, because an empty integral list
 * gives +1 for any window.
 */
#include "engine/objed/MeanClassifier.h"

#include "engine/objed/ImagePool.h"
#include "engine/objed/detail/EachCandidate.h"
#include "engine/objed/detail/HaarSupport.h"
#include "engine/objed/detail/ProtoConvert.h"
#include "engine/objed/proto/classifier.pb.h"
#include "platform/minimg/MinImg.h"

namespace objed {

MeanClassifier::MeanClassifier(const pb::objed::Classifier& message)
    : width_(message.width()), height_(message.height()) {
    // Stopping at the shorter list keeps intervals_ and names_ paired by index.
    for (int i = 0; i < message.intervals_size() && i < message.preprocs_size(); ++i) {
        intervals_.push_back(protobufToInterval<int>(message.intervals(i)));
        names_.push_back(message.preprocs(i));
    }
}

// Takes both lists as given; names_ must not be longer than intervals_, which is indexed by name
// position.
MeanClassifier::MeanClassifier(int width, int height, std::vector<Interval<int>> intervals,
                               std::vector<std::string> names)
    : width_(width), height_(height), intervals_(std::move(intervals)), names_(std::move(names)) {}

bool MeanClassifier::prepare(ImagePool* pool) {
    // Clearing first lets prepare run again for another pool without stale pointers from the
    // previous one.
    integrals_.clear();
    for (const auto& name : names_) integrals_.push_back(detail::bindIntegral(pool, name));
    return true;
}

bool MeanClassifier::evaluate(float* score, int x, int y) const {
    // The halves are integer divisions: width 5 at x = 10 covers columns 8 to 12, width 4 covers 8
    // to 11.
    const int left = x - width_ / 2;
    const int top = y - height_ / 2;
    const int32_t area = width_ * height_;
    for (size_t i = 0; i < integrals_.size(); ++i) {
        const detail::IntegralView I = detail::integralView(integrals_[i]);
        // An integral without pixels cannot be read: like the other leaves, fail and leave the score.
        if (!I || area <= 0) return false;
        const uint32_t s =
            I.at(left + width_, top + height_) - I.at(left + width_, top) - I.at(left, top + height_) + I.at(left, top);
        const int32_t mean = static_cast<int32_t>(s) / area;
        // Both bounds belong to the interval: a sum of 1003 over 100 pixels gives 10, which passes
        // 10..20. The first miss settles the score, so later images are not read.
        if (mean < intervals_[i].lower || mean > intervals_[i].upper) {
            *score = -1.f;
            return true;
        }
    }
    *score = 1.f;
    return true;
}

std::set<std::string> MeanClassifier::preprocs() const { return {names_.begin(), names_.end()}; }

bool MeanClassifier::evaluateFast(CandidateIterator first, CandidateIterator last, UpdateScoreLogic logic) const {
    return detail::evaluateEachCandidate(*this, first, last, logic);
}

bool MeanClassifier::evaluateFastVector(Candidate4Iterator first4, Candidate4Iterator& last4, CandidateIterator first,
                                        CandidateIterator& last, UpdateScoreLogic logic) const {
    return detail::evaluateEachCandidate(*this, first4, last4, first, last, logic);
}

int MeanClassifier::serialize(std::ostream&) const { return -3; }

int MeanClassifier::serialize(nq::yajl::Emitter&) const { return -3; }

pb::objed::Classifier MeanClassifier::serializeToProtobuf() const {
    pb::objed::Classifier message;
    message.set_type(type());
    message.set_width(width_);
    message.set_height(height_);
    for (size_t i = 0; i < names_.size(); ++i) {
        message.add_preprocs(names_[i]);
        *message.add_intervals() = intervalToProtobuf<int>(intervals_[i]);
    }
    return message;
}

std::string MeanClassifier::type() const { return "meanClassifier"; }

// The bound integrals are not handed over, so a clone needs its own prepare call.
Classifier* MeanClassifier::clone() const { return new MeanClassifier(width(), height(), intervals_, names_); }

}  // namespace objed
