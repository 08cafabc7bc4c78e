#pragma once
// The root of every class that is looked up by name, and the class objects themselves.
// Contract interfaces derive virtually from Object, so an instance made by a plug-in converts to
// any contract it implements with dynamic_cast (the conformance test). The destructors are
// defined in the runtime's shared library so the type information is the same in every module.
#include <memory>
#include <string>
#include <type_traits>

namespace runtime {

class Object {
public:
    virtual ~Object();
};

// A class known by name. Its class-side operations are contracts that the class object itself
// implements (see classConformingTo); create() is the plain "new" of the class.
class Class : public virtual Object {
public:
    ~Class() override;
    virtual const std::string& name() const = 0;
    // A new instance, or empty when the class cannot be made this way.
    virtual std::shared_ptr<Object> create() const = 0;
};

// The class object of a type T whose instances come from T's default constructor. Classes with
// class-side operations derive from it and from their class-side contract as well.
template <class T>
class ClassOf : public Class {
public:
    explicit ClassOf(std::string name) : name_(std::move(name)) {}
    const std::string& name() const override { return name_; }
    std::shared_ptr<Object> create() const override {
        if constexpr (std::is_default_constructible_v<T>)
            return std::make_shared<T>();
        else
            return nullptr;
    }

private:
    std::string name_;
};

}  // namespace runtime
