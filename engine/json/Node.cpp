/*
 * Reads typed values out of a parsed tree through small views that point into it without owning
 * it. A lookup by key or index makes a new view and carries the container along as its parent, and
 * each typed reader checks the node's kind before touching its data. An absent view keeps the
 * requested key and that parent, so an error found later can still name the place. Failures go
 * through ThrowInvalidArgument, which puts the path in front of the message.
 */
#include "engine/json/Node.h"

#include <algorithm>
#include <stdexcept>
#include <utility>
#include <vector>

#include "engine/json/YajlTree.h"

namespace nq::yajl {
namespace {

constexpr std::size_t kMaxPathElements = 20;

// Scans in document order, so the first of two equal keys wins. Null and non-objects give null,
// which lets HasChild answer false for them instead of throwing.
const yajl_val_s* FindMember(const yajl_val_s* object, const std::string& key) {
    if (object == nullptr || object->type != yajl_t_object) return nullptr;
    for (std::size_t i = 0; i < object->keys.size(); ++i)
        if (object->keys[i] == key) return object->values[i].get();
    return nullptr;
}

}  // namespace

Node::Node(const yajl_val_s* value, std::string path_element, const yajl_val_s* parent)
    : value_(value), path_element_(std::move(path_element)), parent_(parent) {}

Node Node::Child(const std::string& key) const {
    const yajl_val_s* member = FindMember(value_, key);
    if (member == nullptr) ThrowInvalidArgument("no such child: " + key);
    return Node(member, key, value_);
}

// A present node that is not an object also yields an absent child; the error then surfaces at the
// first typed read of that child.
Node Node::MaybeChild(const std::string& key) const {
    if (value_ == nullptr) ThrowInvalidArgument("calling MaybeChild(" + key + ") from non-existing node");
    return Node(FindMember(value_, key), key, value_);
}

bool Node::HasChild(const std::string& key) const { return FindMember(value_, key) != nullptr; }

bool Node::IsArray() const { return value_ != nullptr && value_->type == yajl_t_array; }

int Node::Int() const {
    if (value_ == nullptr || value_->type != yajl_t_number || !(value_->number.flags & YAJL_NUMBER_INT_VALID))
        ThrowInvalidArgument("node not an int");
    // 4294967301 is 2^32 + 5, so it comes back as 5.
    return static_cast<int>(value_->number.i);
}

double Node::Double() const {
    if (value_ == nullptr || value_->type != yajl_t_number || !(value_->number.flags & YAJL_NUMBER_DOUBLE_VALID))
        ThrowInvalidArgument("node not a double");
    return value_->number.d;
}

std::string Node::String() const {
    if (value_ == nullptr || value_->type != yajl_t_string) ThrowInvalidArgument("node not a string");
    return std::string(value_->string.c_str());
}

bool Node::Boolean() const {
    if (value_ == nullptr || (value_->type != yajl_t_true && value_->type != yajl_t_false))
        ThrowInvalidArgument("node not a boolean");
    return value_->type == yajl_t_true;
}

std::size_t Node::Length() const {
    if (value_ == nullptr) ThrowInvalidArgument("Node::Length(): internal node pointer is null");
    if (value_->type != yajl_t_object && value_->type != yajl_t_array)
        ThrowInvalidArgument("Node::Length(): scalar nodes have no length");
    return value_->values.size();
}

Node Node::At(std::size_t index) const {
    // Length() throws for absent and scalar nodes, so value_ can be dereferenced below.
    if (index >= Length()) ThrowInvalidArgument("incorrect index: " + std::to_string(index));
    return Node(value_->values[index].get(), std::to_string(index), value_);
}

std::string Node::GetFullPathInfo() const {
    std::vector<std::string> elements;
    bool truncated = false;
    auto collect = [&](const std::string& element) {
        elements.push_back(element);
        if (elements.size() >= kMaxPathElements) {
            // Elements are collected innermost first, so the marker added along with the 20th
            // lands at the front of the text once the order is reversed.
            elements.emplace_back("...path is too long...");
            truncated = true;
        }
    };
    const yajl_val_s* current = value_;
    // An absent value has no tree node to take a path from: its requested key goes in first and
    // the walk starts at the container.
    if (current == nullptr) {
        collect(path_element_);
        current = parent_;
    }
    for (; current != nullptr && !truncated; current = current->parent) collect(current->path);

    std::string text;
    for (auto it = elements.rbegin(); it != elements.rend(); ++it) text.append("[").append(*it).append("]");
    return text;
}

void Node::ThrowInvalidArgument(const std::string& message) const {
    throw std::invalid_argument(GetFullPathInfo() + ": " + message);
}

}  // namespace nq::yajl
