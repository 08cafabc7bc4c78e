#pragma once
// The window classifier interface, its factory and deleter.
//
// A classifier decides whether the window of width() x height() pixels centred at (x, y) of an
// image pool's images shows the object; a window is a hit when its score is above 0.
// Calling order: construct (factory or clone), prepare(pool), optionally expand, then any number
// of evaluations. Evaluations are const and write only the score or candidates passed in, so one
// prepared tree may be evaluated by several threads on disjoint candidates while its pool is not
// updated; prepare and expand need the object to themselves.

#include <iosfwd>
#include <set>
#include <string>

#include "engine/objed/ObjectCandidate.h"

namespace pb::objed {
class Classifier;
}
namespace nq::yajl {
class Emitter;
}

namespace objed {

class ImagePool;

class Classifier {
public:
    virtual ~Classifier();

    virtual bool canBeExpanded(double scale) const;
    // Grows the window and the feature rectangles by `scale`; false and no change when it cannot.
    virtual bool expand(double scale);
    virtual int width() const = 0;
    virtual int height() const = 0;
    // Binds the tree to the pool whose images it reads (registering the names it needs).
    virtual bool prepare(ImagePool* pool) = 0;
    // Scores the window centred at (x, y); false when an evaluation failed.
    virtual bool evaluate(float* score, int x, int y) const = 0;
    // Names of the pool images the tree reads.
    virtual std::set<std::string> preprocs() const = 0;
    // Scores every candidate in [first, last) and folds the value into its score by `logic`.
    // Composite kinds may reorder the range (see the kinds' headers).
    virtual bool evaluateFast(CandidateIterator first, CandidateIterator last, UpdateScoreLogic logic) const = 0;
    // Default: evaluateFast.
    virtual bool evaluateFastAndApproximately(CandidateIterator first, CandidateIterator last,
                                              UpdateScoreLogic logic) const;
    // Scores groups of four adjacent windows and single candidates together; composite kinds may
    // move lanes out of groups into single candidates (behind `last`, which needs room for four
    // per group) and move both end iterators. Default: changes nothing, false.
    virtual bool evaluateFastVector(Candidate4Iterator first4, Candidate4Iterator& last4, CandidateIterator first,
                                    CandidateIterator& last, UpdateScoreLogic logic) const;
    // JSON export: a beautified emitter flushing every token on the stream; 0 or a negative status.
    virtual int serialize(std::ostream& stream) const = 0;
    virtual int serialize(nq::yajl::Emitter& emitter) const = 0;
    // The model message that rebuilds this classifier (needs "engine/objed/proto/classifier.pb.h").
    virtual pb::objed::Classifier serializeToProtobuf() const = 0;
    virtual std::string type() const = 0;
    // A new, independent, unbound tree owned by the caller.
    virtual Classifier* clone() const = 0;

    // Builds the kind that message.type() names (exact byte comparison), or null: for an unknown
    // type, and for a tree that fails validateClassifierModel against its root window (a leaf
    // rectangle outside the window, a missing indexed entry, an unusable pool name...). Children of
    // unknown kind are dropped by their parents. `directory` is accepted and used by no kind.
    static Classifier* createFromProtobuf(const pb::objed::Classifier& message, const std::string& directory);
    // Deletes a classifier of one of the fifteen kinds and nulls the pointer; null is left alone.
    static void destroy(Classifier*& classifier);

    // True for the fifteen type strings.
    static bool isKnownType(const std::string& type);
};

// Writes a classifier's JSON export to a stream (the shared body of serialize(std::ostream&)).
int serializeToStream(const Classifier& classifier, std::ostream& stream);

}  // namespace objed
