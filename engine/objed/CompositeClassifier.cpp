/*
 * Carries out what all classifiers made of children share: construction, copying, binding to a
 * pool, growing and export. The work on the child list is mostly passed to the detail helpers,
 * while the window size and type are handled here. Both export formats write the shared part first
 * and then call a virtual hook for the kind's own fields.
 */
#include "engine/objed/CompositeClassifier.h"

#include <algorithm>

#include "engine/json/Emitter.h"
#include "engine/objed/detail/CompositeSupport.h"
#include "engine/objed/proto/classifier.pb.h"

namespace objed {

// The type is kept as a bare pointer and copied as such, so the text must outlive the classifier
// and its clones, as a string literal does.
CompositeClassifier::CompositeClassifier(const char* type, const pb::objed::Classifier& message)
    : width_(message.width()), height_(message.height()), children_(detail::buildChildren(message)), type_(type) {}

CompositeClassifier::CompositeClassifier(const char* type, int width, int height, ChildList children)
    : width_(width), height_(height), children_(std::move(children)), type_(type) {}

CompositeClassifier::CompositeClassifier(const CompositeClassifier& other)
    : Classifier(other),
      width_(other.width_),
      height_(other.height_),
      children_(detail::cloneAll(other.children_)),
      type_(other.type_) {}

CompositeClassifier::~CompositeClassifier() = default;

bool CompositeClassifier::prepare(ImagePool* pool) { return detail::prepareAll(children_, pool); }

std::set<std::string> CompositeClassifier::preprocs() const { return detail::preprocsOf(children_); }

// Asks every child before anything is changed, so a refusal leaves all of them at their old size.
// Without children, a scale of 1 or more is accepted.
bool CompositeClassifier::canExpandChildren(double scale) const {
    if (scale < 1.0) return false;
    for (const auto& child : children_)
        if (!child->canBeExpanded(scale)) return false;
    return true;
}

void CompositeClassifier::expandChildren(double scale) {
    int w = 0;
    int h = 0;
    // The size is read back from the grown children, not computed from scale: children of 24x20
    // and 20x24 give a 24x24 window, and an empty list gives 0x0.
    for (const auto& child : children_) {
        child->expand(scale);
        w = std::max(w, child->width());
        h = std::max(h, child->height());
    }
    width_ = w;
    height_ = h;
}

int CompositeClassifier::serialize(std::ostream& stream) const { return serializeToStream(*this, stream); }

int CompositeClassifier::emitChildren(nq::yajl::Emitter& emitter) const {
    return detail::emitChildList(children_, emitter);
}

int CompositeClassifier::serialize(nq::yajl::Emitter& emitter) const {
    nq::yajl::Emitter::MapScope map(emitter);
    emitter.EmitValueString("type", type());
    emitter.EmitValueInt("width", width_);
    emitter.EmitValueInt("height", height_);
    const int status = emitChildren(emitter);
    // A negative status from the children ends the export before the kind's own fields; otherwise
    // the hook's status is the result.
    if (status < 0) return status;
    return emitOwnFields(emitter);
}

pb::objed::Classifier CompositeClassifier::serializeToProtobuf() const {
    pb::objed::Classifier message;
    message.set_type(type());
    message.set_width(width_);
    message.set_height(height_);
    detail::appendChildren(children_, message);
    addOwnFields(message);
    return message;
}

}  // namespace objed
