#pragma once

#include <cstddef>
#include <string>

namespace nq::yajl {

struct yajl_val_s;

// A view of one JSON value, valid while its Parser lives; or an absent value that remembers the
// key it was asked for. Failures throw std::invalid_argument "<path>: <message>", where the path
// reads like "[cfg.json][general][threads]".
class Node {
public:
    Node(const yajl_val_s* value, std::string path_element, const yajl_val_s* parent);

    // The member `key` of an object; throws when there is none.
    Node Child(const std::string& key) const;
    // The member, or an absent node; throws only when this node itself is absent.
    Node MaybeChild(const std::string& key) const;
    Node operator[](const std::string& key) const { return MaybeChild(key); }
    bool HasChild(const std::string& key) const;

    bool IsArray() const;
    bool Exists() const { return value_ != nullptr; }

    // The low 32 bits of a number read as an integer (no fraction, no exponent).
    int Int() const;
    // A number read as a double; integers qualify.
    double Double() const;
    // The text up to its first zero character.
    std::string String() const;
    bool Boolean() const;

    // Elements of an array or members of an object.
    std::size_t Length() const;
    // Element `index` of an array, or the value of the member at position `index` of an object.
    Node At(std::size_t index) const;
    Node operator[](std::size_t index) const { return At(index); }

    std::string GetFullPathInfo() const;
    [[noreturn]] void ThrowInvalidArgument(const std::string& message) const;

private:
    const yajl_val_s* value_;
    std::string path_element_;
    const yajl_val_s* parent_;
};

}  // namespace nq::yajl
