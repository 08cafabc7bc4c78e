#pragma once
// The base of the kinds whose window is scored by a list of child classifiers: it holds the
// window size and the children, and does what every such kind does alike (binding, pool names,
// JSON and model export, clone). Each kind adds its scoring and the fields it exports beyond
// "type", "width", "height" and the children.

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/objed/Classifier.h"

namespace objed {

using ChildList = std::vector<std::unique_ptr<Classifier>>;
namespace detail {
using objed::ChildList;
}

class CompositeClassifier : public Classifier {
public:
    ~CompositeClassifier() override;

    int width() const override { return width_; }
    int height() const override { return height_; }
    // prepare() of every child, also after a false result; the AND (true without children).
    bool prepare(ImagePool* pool) override;
    std::set<std::string> preprocs() const override;
    int serialize(std::ostream& stream) const override;
    // "type", "width", "height", "clList", then the kind's own fields.
    int serialize(nq::yajl::Emitter& emitter) const override;
    // type, width, height, the children, then the kind's own fields.
    pb::objed::Classifier serializeToProtobuf() const override;
    std::string type() const override { return type_; }

    const ChildList& children() const { return children_; }

protected:
    // Builds the children through the factory (children of unknown kind are dropped).
    CompositeClassifier(const char* type, const pb::objed::Classifier& message);
    CompositeClassifier(const char* type, int width, int height, ChildList children);
    // Clones the children: the copy is unbound.
    CompositeClassifier(const CompositeClassifier& other);
    CompositeClassifier& operator=(const CompositeClassifier&) = delete;

    // For the kinds that grow: every child can grow by `scale` >= 1.
    bool canExpandChildren(double scale) const;
    // Grows every child and takes the largest child window as its own.
    void expandChildren(double scale);
    // "clList" alone.
    int emitChildren(nq::yajl::Emitter& emitter) const;
    virtual int emitOwnFields(nq::yajl::Emitter&) const { return 0; }
    virtual void addOwnFields(pb::objed::Classifier&) const {}

    int width_ = 0;
    int height_ = 0;
    ChildList children_;

private:
    const char* type_;
};

// clone() as a copy of the kind itself.
template <class Kind>
class CompositeKind : public CompositeClassifier {
public:
    Classifier* clone() const override { return new Kind(static_cast<const Kind&>(*this)); }

protected:
    using CompositeClassifier::CompositeClassifier;
};

}  // namespace objed
