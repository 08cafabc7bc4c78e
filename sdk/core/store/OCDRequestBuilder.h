#pragma once
// One store query: the entity, a predicate, sort order, limit and how to run it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/store/ObjectID.h"
#include "platform/store/Predicate.h"

class OCDRequestBuilder {
public:
    explicit OCDRequestBuilder(std::string entityName) : fetchingClass_(std::move(entityName)) {}
    static OCDRequestBuilder builderWithEntityClass(std::string entityName) {
        return OCDRequestBuilder(std::move(entityName));
    }
    // For entity classes that name their entity (T::entityName()).
    template <class T>
    static OCDRequestBuilder builderWithEntityClass() {
        return OCDRequestBuilder(T::entityName());
    }

    // No current predicate: the argument becomes it; otherwise the AND (OR) of both.
    // No argument leaves the predicate as it is.
    OCDRequestBuilder& and_(const std::optional<store::Predicate>& predicate);
    OCDRequestBuilder& or_(const std::optional<store::Predicate>& predicate);
    // The predicate becomes its negation; nothing without one.
    OCDRequestBuilder& invertPredicate();
    // Marks the query synchronous whatever the argument (kept as callers rely on it).
    OCDRequestBuilder& synchronously(bool flag);
    // Matches the object with this ID (the primary key of every entity is its object ID).
    OCDRequestBuilder& withValueOfPrimaryKey(const store::ObjectID& value);

    // The stored predicate, AND the primary-key match when a key value is set.
    std::optional<store::Predicate> predicate() const;
    void setPredicate(std::optional<store::Predicate> p) { predicate_ = std::move(p); }

    bool allowFaultObject() const { return allowFaultObject_; }
    void setAllowFaultObject(bool v) { allowFaultObject_ = v; }
    bool includesSubentities() const { return includesSubentities_; }
    void setIncludesSubentities(bool v) { includesSubentities_ = v; }
    bool callSynchronously() const { return callSynchronously_; }
    void setCallSynchronously(bool v) { callSynchronously_ = v; }
    const std::string& fetchingClass() const { return fetchingClass_; }
    const std::vector<store::SortDescriptor>& sortDescriptors() const { return sortDescriptors_; }
    void setSortDescriptors(std::vector<store::SortDescriptor> s) { sortDescriptors_ = std::move(s); }
    std::uint64_t limit() const { return limit_; }
    void setLimit(std::uint64_t v) { limit_ = v; }
    const std::optional<store::ObjectID>& pkv() const { return pkv_; }

    OCDRequestBuilder copy() const { return *this; }
    OCDRequestBuilder copyWithFetchingClass(std::string entityName) const;

    // The fetch request this builder describes.
    store::FetchRequest fetchRequest(store::ResultType type = store::ResultType::Objects) const;

private:
    bool allowFaultObject_ = true;
    bool includesSubentities_ = false;
    bool callSynchronously_ = false;
    std::string fetchingClass_;
    std::optional<store::Predicate> predicate_;
    std::vector<store::SortDescriptor> sortDescriptors_;
    std::uint64_t limit_ = 0;
    std::optional<store::ObjectID> pkv_;
};
