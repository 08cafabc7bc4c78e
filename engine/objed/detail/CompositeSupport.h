#pragma once
// Shared parts of the composite kinds (internal to the object detector).

#include <set>
#include <string>

#include "engine/objed/CompositeClassifier.h"

namespace objed::detail {

// The factory without model validation: for composites building the children of a tree that
// was validated as a whole. Null for an unknown type.
Classifier* createClassifierUnchecked(const pb::objed::Classifier& message);

// Every child of the message that the factory knows, in order.
ChildList buildChildren(const pb::objed::Classifier& message);

// prepare() of every child, also after a false result; the AND (true without children).
bool prepareAll(const ChildList& children, ImagePool* pool);
std::set<std::string> preprocsOf(const ChildList& children);
ChildList cloneAll(const ChildList& children);
// Appends each child's serializeToProtobuf() to message.children.
void appendChildren(const ChildList& children, pb::objed::Classifier& message);
// "clList": an array of the children's objects; the first negative status ends it.
int emitChildList(const ChildList& children, nq::yajl::Emitter& emitter);

// Four-wide helpers.
void zeroScores(Candidate4Iterator first4, Candidate4Iterator last4, CandidateIterator first, CandidateIterator last);
// First child with `firstLogic`, later ones with `laterLogic`, all on both ranges; the AND.
bool vectorAllChildren(const ChildList& children, Candidate4Iterator first4, Candidate4Iterator& last4,
                       CandidateIterator first, CandidateIterator& last, UpdateScoreLogic firstLogic,
                       UpdateScoreLogic laterLogic);
// The staged four-wide walk of the cascade (stopsAtScoreAboveZero = false: a window stops at a
// score <= 0) and of the parallel kind (true: a window stops at a score > 0).
bool vectorStages(const ChildList& children, Candidate4Iterator first4, Candidate4Iterator& last4,
                  CandidateIterator first, CandidateIterator& last, bool stopsAtScoreAboveZero);

}  // namespace objed::detail
