/*
 * Adds up stage scores in order and gives up on a window once the running sum drops under the
 * threshold paired with that stage by index. evaluate does this for one window, while evaluateFast
 * takes a whole range and partitions it after each stage, so that later stages touch the survivors
 * alone.
 */
#include "engine/objed/SoftCascadeClassifier.h"

#include "engine/json/Emitter.h"
#include "engine/objed/proto/classifier.pb.h"

namespace objed {

namespace {
constexpr const char* kSoftCascadeType = "softCascadeClassifier";
}

SoftCascadeClassifier::SoftCascadeClassifier(const pb::objed::Classifier& message)
    : CompositeKind(kSoftCascadeType, message) {
    thresholds_.reserve(static_cast<size_t>(message.values_size()));
    for (double v : message.values()) thresholds_.push_back(static_cast<float>(v));
}

SoftCascadeClassifier::SoftCascadeClassifier(int width, int height, ChildList stages, std::vector<float> thresholds)
    : CompositeKind(kSoftCascadeType, width, height, std::move(stages)), thresholds_(std::move(thresholds)) {}

bool SoftCascadeClassifier::evaluate(float* score, int x, int y) const {
    if (children_.size() != thresholds_.size()) return false;
    float sum = 0.f;
    for (size_t i = 0; i < children_.size(); ++i) {
        float v = 0.f;
        // The stage's return value is not used; v starts at 0, so a stage that writes no score
        // adds nothing.
        children_[i]->evaluate(&v, x, y);
        sum += v;
        // A sum equal to the threshold goes on. With thresholds 0.5 and 1.0 and stage scores 0.75
        // and 0.125, the first stage passes and the second stops the window at 0.875.
        if (thresholds_[i] > sum) {
            *score = sum;
            return false;
        }
    }
    *score = sum;
    return true;
}

bool SoftCascadeClassifier::evaluateFast(CandidateIterator first, CandidateIterator last, UpdateScoreLogic) const {
    const size_t n = children_.size();
    if (n == 0 || n != thresholds_.size()) return false;
    // Set replaces old scores; the later stages use Add, which makes c.score the running sum the
    // thresholds are compared with.
    children_[0]->evaluateFast(first, last, Set);
    CandidateIterator cur = first;
    for (size_t i = 1; i < n; ++i) {
        const float threshold = thresholds_[i - 1];
        // Stopped candidates move to the front of [cur, last) and keep the sum they stopped with;
        // moving cur to split hides them from later stages.
        const CandidateIterator split =
            partitionCandidates(cur, last, [threshold](const ObjectCandidate& c) { return threshold > c.score; });
        for (auto c = cur; c != split; ++c) c->stage = static_cast<int32_t>(i - 1);
        children_[i]->evaluateFast(split, last, Add);
        cur = split;
    }
    for (auto c = cur; c != last; ++c) {
        c->stage = static_cast<int32_t>(n - 1);
        c->active = true;
    }
    return true;
}

int SoftCascadeClassifier::emitOwnFields(nq::yajl::Emitter& emitter) const {
    emitter.EmitKey("thresholds");
    nq::yajl::Emitter::ArrayScope array(emitter);
    for (float t : thresholds_) emitter.EmitDouble(static_cast<double>(t));
    return 0;
}

void SoftCascadeClassifier::addOwnFields(pb::objed::Classifier& message) const {
    for (float t : thresholds_) message.add_values(static_cast<double>(t));
}

}  // namespace objed
