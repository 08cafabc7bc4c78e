#include "engine/objed/SoftCascadeClassifier.h"

#include "engine/json/Emitter.h"
#include "engine/objed/proto/classifier.pb.h"

namespace objed {

SoftCascadeClassifier::SoftCascadeClassifier(const pb::objed::Classifier& message)
    : stages_(detail::buildChildren(message)), width_(message.width()), height_(message.height()) {
    thresholds_.reserve(static_cast<size_t>(message.values_size()));
    for (double v : message.values()) thresholds_.push_back(static_cast<float>(v));
}

SoftCascadeClassifier::SoftCascadeClassifier(int width, int height, detail::ChildList stages,
                                             std::vector<float> thresholds)
    : stages_(std::move(stages)), thresholds_(std::move(thresholds)), width_(width), height_(height) {}

SoftCascadeClassifier::~SoftCascadeClassifier() = default;

bool SoftCascadeClassifier::prepare(ImagePool* pool) { return detail::prepareAll(stages_, pool); }

bool SoftCascadeClassifier::evaluate(float* score, int x, int y) const {
    if (stages_.size() != thresholds_.size()) return false;
    float sum = 0.f;
    for (size_t i = 0; i < stages_.size(); ++i) {
        float v = 0.f;
        stages_[i]->evaluate(&v, x, y);
        sum += v;
        if (thresholds_[i] > sum) {
            *score = sum;
            return false;
        }
    }
    *score = sum;
    return true;
}

std::set<std::string> SoftCascadeClassifier::preprocs() const { return detail::preprocsOf(stages_); }

bool SoftCascadeClassifier::evaluateFast(CandidateIterator first, CandidateIterator last, UpdateScoreLogic) const {
    const size_t n = stages_.size();
    if (n == 0 || n != thresholds_.size()) return false;
    stages_[0]->evaluateFast(first, last, Set);
    CandidateIterator cur = first;
    for (size_t i = 1; i < n; ++i) {
        const float threshold = thresholds_[i - 1];
        const CandidateIterator split =
            partitionCandidates(cur, last, [threshold](const ObjectCandidate& c) { return threshold > c.score; });
        for (auto c = cur; c != split; ++c) c->stage = static_cast<int32_t>(i - 1);
        stages_[i]->evaluateFast(split, last, Add);
        cur = split;
    }
    for (auto c = cur; c != last; ++c) {
        c->stage = static_cast<int32_t>(n - 1);
        c->active = true;
    }
    return true;
}

int SoftCascadeClassifier::serialize(std::ostream& stream) const { return serializeToStream(*this, stream); }

int SoftCascadeClassifier::serialize(nq::yajl::Emitter& emitter) const {
    nq::yajl::Emitter::MapScope map(emitter);
    emitter.EmitValueString("type", type());
    emitter.EmitValueInt("width", width_);
    emitter.EmitValueInt("height", height_);
    const int status = detail::emitChildList(stages_, emitter);
    if (status < 0) return status;
    emitter.EmitKey("thresholds");
    nq::yajl::Emitter::ArrayScope array(emitter);
    for (float t : thresholds_) emitter.EmitDouble(static_cast<double>(t));
    return 0;
}

pb::objed::Classifier SoftCascadeClassifier::serializeToProtobuf() const {
    pb::objed::Classifier message;
    message.set_type(type());
    message.set_width(width_);
    message.set_height(height_);
    detail::appendChildren(stages_, message);
    for (float t : thresholds_) message.add_values(static_cast<double>(t));
    return message;
}

std::string SoftCascadeClassifier::type() const { return "softCascadeClassifier"; }

Classifier* SoftCascadeClassifier::clone() const {
    return new SoftCascadeClassifier(width(), height(), detail::cloneAll(stages_), thresholds_);
}

}  // namespace objed
