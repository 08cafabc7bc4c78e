/*
 * Builds, deletes and exports classifiers through their type strings, and supplies the base
 * class's defaults for optional operations. createFromProtobuf checks the type against kTypes,
 * validates the model, and only then lets createClassifierUnchecked pick the constructor. destroy
 * consults the same table, so a new kind must be entered both there and in the chain of
 * comparisons.
 */
#include "engine/objed/Classifier.h"

#include <ostream>

#include "engine/json/Emitter.h"
#include "engine/objed/AdditiveClassifier.h"
#include "engine/objed/CascadeClassifier.h"
#include "engine/objed/Haar1PwClassifier.h"
#include "engine/objed/Haar1StumpClassifier.h"
#include "engine/objed/Haar2PwClassifier.h"
#include "engine/objed/Haar2StumpClassifier.h"
#include "engine/objed/Haar3PwClassifier.h"
#include "engine/objed/Haar3StumpClassifier.h"
#include "engine/objed/LinearClassifier.h"
#include "engine/objed/MaxClassifier.h"
#include "engine/objed/MeanClassifier.h"
#include "engine/objed/ModelValidation.h"
#include "engine/objed/ParallelClassifier.h"
#include "engine/objed/RoiClassifier.h"
#include "engine/objed/SoftCascadeClassifier.h"
#include "engine/objed/TreeClassifier.h"
#include "engine/objed/detail/CompositeSupport.h"
#include "engine/objed/proto/classifier.pb.h"

namespace objed {
namespace {

// The fifteen kinds, in the order the factory compares them.
constexpr const char* kTypes[] = {
    "maxClassifier",      "linearClassifier",  "additiveClassifier",   "cascadeClassifier",    "softCascadeClassifier",
    "parallelClassifier", "treeClassifier",    "meanClassifier",       "roiClassifier",        "haar1PwClassifier",
    "haar2PwClassifier",  "haar3PwClassifier", "haar1StumpClassifier", "haar2StumpClassifier", "haar3StumpClassifier",
};

}  // namespace

Classifier::~Classifier() = default;

// This and expand belong together: a kind that overrides neither keeps its size, and callers learn
// so from false.
bool Classifier::canBeExpanded(double) const { return false; }

bool Classifier::expand(double) { return false; }

bool Classifier::evaluateFastAndApproximately(CandidateIterator first, CandidateIterator last,
                                              UpdateScoreLogic logic) const {
    return evaluateFast(first, last, logic);
}

bool Classifier::evaluateFastVector(Candidate4Iterator, Candidate4Iterator&, CandidateIterator, CandidateIterator&,
                                    UpdateScoreLogic) const {
    return false;
}

bool Classifier::isKnownType(const std::string& type) {
    // Compares whole strings with case, so "MaxClassifier" is not a known type.
    for (const char* known : kTypes)
        if (type == known) return true;
    return false;
}

Classifier* Classifier::createFromProtobuf(const pb::objed::Classifier& message, const std::string& /*directory*/) {
    // The type test comes first, so an unknown root is refused without being validated, and
    // nothing is allocated until both checks pass.
    if (!isKnownType(message.type()) || !validateClassifierModel(message)) return nullptr;
    return detail::createClassifierUnchecked(message);
}

void Classifier::destroy(Classifier*& classifier) {
    // An object whose type() is not in the table is neither deleted nor nulled, so a pointer still
    // set after the call means the caller still owns it. Only the variable passed in is nulled;
    // other copies of the pointer dangle after the delete.
    if (!classifier || !isKnownType(classifier->type())) return;
    delete classifier;
    classifier = nullptr;
}

int serializeToStream(const Classifier& classifier, std::ostream& stream) {
    nq::yajl::Emitter emitter(stream, true, true);
    // Only negative statuses reach the caller: -2 stays -2, while 3 becomes 0.
    const int status = classifier.serialize(emitter);
    return status < 0 ? status : 0;
}

namespace detail {

// Does no validation of its own, so the message must already have been checked as part of its
// tree. The result is a raw pointer that the caller owns, or null when no comparison matches.
Classifier* createClassifierUnchecked(const pb::objed::Classifier& message) {
    const std::string& t = message.type();
    if (t == "maxClassifier") return new MaxClassifier(message);
    if (t == "linearClassifier") return new LinearClassifier(message);
    if (t == "additiveClassifier") return new AdditiveClassifier(message);
    if (t == "cascadeClassifier") return new CascadeClassifier(message);
    if (t == "softCascadeClassifier") return new SoftCascadeClassifier(message);
    if (t == "parallelClassifier") return new ParallelClassifier(message);
    if (t == "treeClassifier") return new TreeClassifier(message);
    if (t == "meanClassifier") return new MeanClassifier(message);
    if (t == "roiClassifier") return new RoiClassifier(message);
    if (t == "haar1PwClassifier") return new Haar1PwClassifier(message);
    if (t == "haar2PwClassifier") return new Haar2PwClassifier(message);
    if (t == "haar3PwClassifier") return new Haar3PwClassifier(message);
    if (t == "haar1StumpClassifier") return new Haar1StumpClassifier(message);
    if (t == "haar2StumpClassifier") return new Haar2StumpClassifier(message);
    if (t == "haar3StumpClassifier") return new Haar3StumpClassifier(message);
    return nullptr;
}

}  // namespace detail

}  // namespace objed
