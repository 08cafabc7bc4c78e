/*
 * Builds up one query through chained calls that return the builder itself, and turns it into a
 * store::FetchRequest at the end. The primary-key match is kept apart from the composed predicate
 * and joined only on reading, so and_, or_ and invertPredicate never alter it.
 */
#include "sdk/core/store/OCDRequestBuilder.h"

OCDRequestBuilder& OCDRequestBuilder::and_(const std::optional<store::Predicate>& p) {
    if (!p) return *this;
    predicate_ = predicate_ ? (*predicate_ && *p) : *p;
    return *this;
}

OCDRequestBuilder& OCDRequestBuilder::or_(const std::optional<store::Predicate>& p) {
    if (!p) return *this;
    predicate_ = predicate_ ? (*predicate_ || *p) : *p;
    return *this;
}

OCDRequestBuilder& OCDRequestBuilder::invertPredicate() {
    if (predicate_) predicate_ = !*predicate_;
    return *this;
}

OCDRequestBuilder& OCDRequestBuilder::synchronously(bool) {
    // Passing false does not undo this; setCallSynchronously(false) does.
    callSynchronously_ = true;
    return *this;
}

OCDRequestBuilder& OCDRequestBuilder::withValueOfPrimaryKey(const store::ObjectID& value) {
    pkv_ = value;
    return *this;
}

std::optional<store::Predicate> OCDRequestBuilder::predicate() const {
    if (!pkv_) return predicate_;
    // With p stored and a key set, a later invertPredicate gives NOT p AND key, not NOT (p AND
    // key).
    auto byKey = store::Predicate::objectIn({*pkv_});
    return predicate_ ? (*predicate_ && byKey) : byKey;
}

OCDRequestBuilder OCDRequestBuilder::copyWithFetchingClass(std::string entityName) const {
    OCDRequestBuilder b = *this;
    b.fetchingClass_ = std::move(entityName);
    return b;
}

store::FetchRequest OCDRequestBuilder::fetchRequest(store::ResultType type) const {
    store::FetchRequest r(fetchingClass_);
    r.predicate = predicate();
    r.sortDescriptors = sortDescriptors_;
    // Zero, the default, sets no limit.
    r.fetchLimit = limit_;
    r.includesSubentities = includesSubentities_;
    r.returnsObjectsAsFaults = allowFaultObject_;
    r.resultType = type;
    return r;
}
