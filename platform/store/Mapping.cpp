/*
 * Holds the rules that tie JSON members to object members and applies them in both directions.
 * mapRepresentation checks the input and passes each JSON object to a Mapper, which finds or
 * inserts the stored object, writes its attributes and then recurses into its relationships.
 * Mapper throws on a mapping that does not fit the model, and mapRepresentation turns the
 * exception into an error value. Plain and request mappings need no Mapper and only build JSON.
 */
#include "platform/store/Mapping.h"

#include <algorithm>
#include <stdexcept>

#include "platform/store/Context.h"
#include "platform/store/Model.h"
#include "platform/store/StoreError.h"
#include "platform/store/Values.h"

namespace store {

// The first entry wins when the table repeats a string. The result is never empty, so a member
// that is present, even as null, always writes its attribute; an absent member never gets as far
// as the transformer.
ValueTransformer enumTransformer(std::vector<std::pair<std::string, nlohmann::json>> table, nlohmann::json fallback) {
    return [table = std::move(table),
            fallback = std::move(fallback)](const nlohmann::json& in) -> std::optional<nlohmann::json> {
        if (in.is_string()) {
            for (const auto& [k, v] : table)
                if (k == in.get_ref<const std::string&>()) return v;
        }
        return fallback;
    };
}

EntityMapping& EntityMapping::addAttribute(std::string keyPath, std::string attribute, ValueTransformer t) {
    attributes_.push_back({std::move(keyPath), std::move(attribute), std::move(t)});
    return *this;
}

EntityMapping& EntityMapping::addRelationship(std::string keyPath, std::string relationship, MappingPtr mapping,
                                              AssignmentPolicy policy) {
    relationships_.push_back({std::move(keyPath), std::move(relationship), std::move(mapping), policy});
    return *this;
}

EntityMapping& EntityMapping::setIdentificationAttributes(std::vector<std::string> attributes) {
    identification_ = std::move(attributes);
    return *this;
}

EntityMapping& EntityMapping::setCollectionIndexAttribute(std::string attribute) {
    collectionIndex_ = std::move(attribute);
    return *this;
}

DynamicMapping& DynamicMapping::addMatcher(std::string keyPath, nlohmann::json expected, MappingPtr mapping) {
    matchers_.push_back({std::move(keyPath), std::move(expected), std::move(mapping)});
    return *this;
}

// The first matcher that fits decides. An absent member fits nothing, not even an expected null,
// because the lookup then gives nullptr instead of a JSON null.
MappingPtr DynamicMapping::mappingFor(const nlohmann::json& representation) const {
    for (const auto& m : matchers_) {
        const auto* v = valueAtKeyPath(representation, m.keyPath);
        if (v && *v == m.expected) return m.mapping;
    }
    return nullptr;
}

// Takes one path step per round: for "a.b" on {"a":{"b":5}} the first round moves to the inner
// object and shortens the path to "b", the second finds no dot and returns the 5. A member that
// holds null gives a pointer to that null, which callers treat differently from nullptr. The
// pointer refers into `object`, which must outlive it unchanged.
const nlohmann::json* valueAtKeyPath(const nlohmann::json& object, std::string_view keyPath) {
    const nlohmann::json* cur = &object;
    while (true) {
        if (!cur->is_object()) return nullptr;
        auto dot = keyPath.find('.');
        auto head = keyPath.substr(0, dot);
        auto it = cur->find(std::string(head));
        if (it == cur->end()) return nullptr;
        cur = &*it;
        if (dot == std::string_view::npos) return cur;
        keyPath = keyPath.substr(dot + 1);
    }
}

namespace {

// Without a transformer the value passes through as it is, null included.
std::optional<nlohmann::json> transformed(const EntityMapping::Attribute& a, const nlohmann::json& in) {
    if (a.transformer) return a.transformer(in);
    return in;
}

}  // namespace

PlainMapping& PlainMapping::addAttribute(std::string keyPath, std::string destinationKey, ValueTransformer t) {
    attributes_.push_back({std::move(keyPath), std::move(destinationKey), std::move(t)});
    return *this;
}

std::optional<nlohmann::json> PlainMapping::map(const nlohmann::json& representation) const {
    if (!representation.is_object()) return std::nullopt;
    // Starting from an object makes the result {} and not null when no member is found.
    nlohmann::json out = nlohmann::json::object();
    for (const auto& a : attributes_) {
        const auto* v = valueAtKeyPath(representation, a.keyPath);
        if (!v) continue;
        if (auto t = transformed(a, *v)) out[a.attribute] = *t;
    }
    return out;
}

// Only the path is stored; the value is read from the object at each call of map.
RequestMapping& RequestMapping::addAttribute(std::string sourceKeyPath, std::string destinationKey) {
    entries_.push_back({std::move(destinationKey),
                        [path = std::move(sourceKeyPath)](const ManagedObject& o) { return o.valueForKeyPath(path); }});
    return *this;
}

RequestMapping& RequestMapping::addComputed(Getter getter, std::string destinationKey) {
    entries_.push_back({std::move(destinationKey), std::move(getter)});
    return *this;
}

nlohmann::json RequestMapping::map(const ManagedObject& object) const {
    nlohmann::json out = nlohmann::json::object();
    for (const auto& e : entries_) {
        auto v = e.getter(object);
        if (!v.is_null()) out[e.destinationKey] = std::move(v);
    }
    return out;
}

namespace {

// Works on one context for the length of a mapRepresentation call. A null result means "skip this
// element", while an exception ends the whole mapping.
class Mapper {
public:
    explicit Mapper(Context& ctx) : ctx_(ctx) {}

    // `index` is set only for elements of a JSON array and is empty for a single object.
    ManagedObjectPtr mapObject(const nlohmann::json& rep, const Mapping& mapping, std::optional<std::size_t> index) {
        if (!rep.is_object()) return nullptr;
        if (const auto* dyn = dynamic_cast<const DynamicMapping*>(&mapping)) {
            // The chosen mapping may be dynamic again, so the choice is repeated until an entity
            // mapping is reached.
            auto chosen = dyn->mappingFor(rep);
            return chosen ? mapObject(rep, *chosen, index) : nullptr;
        }
        const auto* em = dynamic_cast<const EntityMapping*>(&mapping);
        if (!em) throw std::invalid_argument("only entity and dynamic mappings map into a store");
        const auto* entity = ctx_.persistentStore()->model().find(em->entityName());
        if (!entity) throw std::invalid_argument("mapping of unknown entity " + em->entityName());

        // Null covers three cases that all lead to an insert: no identification attributes, an
        // incomplete identity, and no match in the store.
        auto object = findExisting(rep, *em, *entity);
        if (!object) object = ctx_.insert(entity->name());
        for (const auto& a : em->attributes()) {
            const auto* v = valueAtKeyPath(rep, a.keyPath);
            // An absent member leaves the attribute alone, so a partial JSON object updates just
            // what it carries.
            if (!v) continue;
            if (auto t = transformed(a, *v)) object->setValue(a.attribute, *t);
        }
        if (index && !em->collectionIndexAttribute().empty())
            object->setValue(em->collectionIndexAttribute(), static_cast<std::int64_t>(*index));
        for (const auto& r : em->relationships()) mapRelationship(rep, r, object);
        return object;
    }

private:
    // The stored object with the same identifying values, when every one is present.
    ManagedObjectPtr findExisting(const nlohmann::json& rep, const EntityMapping& em, const EntityDescription& entity) {
        if (em.identificationAttributes().empty()) return nullptr;
        Predicate p;
        bool first = true;
        for (const auto& name : em.identificationAttributes()) {
            const auto* attr = entity.attribute(name);
            if (!attr) throw std::invalid_argument("identification attribute " + name + " is not in " + entity.name());
            // The identifying value comes through the attribute's own key path and transformer and
            // is then coerced to the attribute's type, so the query compares the value in its
            // typed form. An identity that is unmapped, absent or null ends the search, and the
            // caller inserts a new object.
            auto m = std::find_if(em.attributes().begin(), em.attributes().end(),
                                  [&](const auto& a) { return a.attribute == name; });
            if (m == em.attributes().end()) return nullptr;
            const auto* v = valueAtKeyPath(rep, m->keyPath);
            if (!v) return nullptr;
            auto t = transformed(*m, *v);
            if (!t) return nullptr;
            auto value = coerce(*t, attr->type);
            if (value.is_null()) return nullptr;
            auto term = Predicate::equal(name, value);
            // The first term replaces the default predicate instead of being joined to it; two
            // names then give (first = x) && (second = y).
            p = first ? term : (p && term);
            first = false;
        }
        FetchRequest req;
        req.entityName = entity.name();
        req.predicate = p;
        req.fetchLimit = 1;
        std::optional<foundation::Error> error;
        auto found = ctx_.execute(req, error);
        // Reporting a failed fetch as "not found" would make the caller insert a duplicate, so it
        // is thrown.
        if (error) throw std::runtime_error(error->localizedDescription());
        return found.empty() ? nullptr : found.front();
    }

    void mapRelationship(const nlohmann::json& rep, const EntityMapping::Relationship& r,
                         const ManagedObjectPtr& owner) {
        const auto* v = valueAtKeyPath(rep, r.keyPath);
        // An absent member leaves the relationship as it is; a null member is handled below, since
        // it can clear it.
        if (!v || !r.mapping) return;
        const auto* rel = owner->entity().relationship(r.relationship);
        if (!rel)
            throw std::invalid_argument("relationship " + r.relationship + " is not in " + owner->entity().name());
        if (!rel->toMany) {
            if (v->is_null()) {
                if (r.policy != AssignmentPolicy::Union) owner->setToOne(r.relationship, nullptr);
                return;
            }
            auto target = mapObject(*v, *r.mapping, std::nullopt);
            // A target that was skipped does not clear the relationship; only an explicit null
            // does.
            if (target) owner->setToOne(r.relationship, target);
            return;
        }
        // A single object counts as a list of one and null as an empty list, so null empties the
        // relationship under Set and Replace and changes nothing under Union. Other scalars leave
        // it untouched.
        std::vector<ManagedObjectPtr> mapped;
        if (v->is_array()) {
            // Skipped elements still use up a position: if the second of three is skipped, the
            // third keeps index 2.
            for (std::size_t i = 0; i < v->size(); ++i)
                if (auto o = mapObject((*v)[i], *r.mapping, i)) mapped.push_back(std::move(o));
        } else if (v->is_object()) {
            if (auto o = mapObject(*v, *r.mapping, std::nullopt)) mapped.push_back(std::move(o));
        } else if (!v->is_null()) {
            return;
        }
        switch (r.policy) {
            case AssignmentPolicy::Union:
                for (const auto& o : mapped) owner->addToMany(r.relationship, o);
                break;
            case AssignmentPolicy::Set:
                owner->setToMany(r.relationship, mapped);
                break;
            case AssignmentPolicy::Replace: {
                // The old members must be read before setToMany overwrites them. With 1, 2, 3
                // related before and 2, 3, 4 mapped, object 1 is the one deleted.
                auto previous = owner->toMany(r.relationship);
                owner->setToMany(r.relationship, mapped);
                for (const auto& p : previous) {
                    bool kept = std::any_of(mapped.begin(), mapped.end(),
                                            [&](const auto& m) { return m->objectID() == p->objectID(); });
                    if (!kept) ctx_.deleteObject(p);
                }
                break;
            }
        }
    }

    Context& ctx_;
};

}  // namespace

std::vector<ManagedObjectPtr> mapRepresentation(const nlohmann::json& representation, const MappingPtr& mapping,
                                                Context& context, std::optional<foundation::Error>& error) {
    error.reset();
    if (!mapping) {
        error = storeError(kStoreMappingFailed, "no mapping");
        return {};
    }
    if (!representation.is_object() && !representation.is_array()) {
        error = storeError(kStoreMappingFailed,
                           "no mappable object representation: " + std::string(representation.type_name()));
        return {};
    }
    std::vector<ManagedObjectPtr> out;
    try {
        Mapper mapper(context);
        if (representation.is_array()) {
            for (std::size_t i = 0; i < representation.size(); ++i)
                if (auto o = mapper.mapObject(representation[i], *mapping, i)) out.push_back(std::move(o));
        } else if (auto o = mapper.mapObject(representation, *mapping, std::nullopt)) {
            out.push_back(std::move(o));
        }
    } catch (const std::exception& e) {
        // The empty list returned here does not undo objects inserted or changed before the
        // exception.
        error = storeError(kStoreMappingFailed, e.what());
        return {};
    }
    return out;
}

}  // namespace store
