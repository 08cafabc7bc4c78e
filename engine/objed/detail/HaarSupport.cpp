/*
 * Supports the Haar feature kinds with the steps that need no template: checking and binding an
 * integral image, scaling a window with its rectangles, and writing the model fields to JSON or
 * protobuf. HaarClassifier passes its own arrays in as pointers with counts, so the same functions
 * serve stumps and bin tables with one to three rectangles.
 */
#include "engine/objed/detail/HaarSupport.h"

#include "engine/json/Emitter.h"
#include "engine/objed/ImagePool.h"
#include "engine/objed/detail/ProtoConvert.h"
#include "engine/objed/proto/classifier.pb.h"
#include "platform/minimg/MinImg.h"

namespace objed::detail {

IntegralView integralView(const MinImg* integral) {
    IntegralView view;
    if (!integral || !integral->data || integral->width <= 0 || integral->height <= 0) return view;
    view.row0 = integral->data;
    view.stride = integral->stride;
    return view;
}

const MinImg* bindIntegral(ImagePool* pool, const std::string& name) { return pool ? pool->integral(name) : nullptr; }

bool expandWindow(double scale, int& width, int& height, Rect<int>* rects, int count) {
    if (!(scale >= 1.0)) return false;
    // Far beyond any image the detectors scan (32767); keeps the growth loop short.
    constexpr double kLimit = 1 << 20;
    bool sane = true;
    // Once one value is out of range, sane stays false and later calls give 0, so no oversized
    // double is cast to int. The negated test also catches NaN, which an infinite scale times a
    // zero coordinate produces.
    const auto scaled = [&](int v) {
        const double t = std::trunc(static_cast<double>(v) * scale);
        if (!(std::fabs(t) <= kLimit)) sane = false;
        return sane ? static_cast<int>(t) : 0;
    };
    // Work happens in copies, so a refusal leaves the caller's window and rectangles untouched;
    // the array size limits count to 3.
    Rect<int> r[3];
    for (int i = 0; i < count; ++i)
        r[i] = {scaled(rects[i].x), scaled(rects[i].y), scaled(rects[i].width), scaled(rects[i].height)};
    int w = scaled(width);
    int h = scaled(height);
    if (!sane) return false;
    if (w % 2 == 0) ++w;
    if (h % 2 == 0) ++h;
    // Truncation can push a rectangle over the edge. Width 4 at scale 1.4 gives 5, with half 2; a
    // rectangle at x -1, width 3 becomes -1 and 4, so its right edge 3 exceeds 2 and the window
    // grows to 7. Steps of 2 keep the size odd.
    for (int i = 0; i < count; ++i) {
        while (r[i].x < -(w / 2) || r[i].x > w / 2 || r[i].x + r[i].width > w / 2) w += 2;
        while (r[i].y < -(h / 2) || r[i].y > h / 2 || r[i].y + r[i].height > h / 2) h += 2;
    }
    for (int i = 0; i < count; ++i) rects[i] = r[i];
    width = w;
    height = h;
    return true;
}

void haarToProtobuf(pb::objed::Classifier& message, const std::string& type, int width, int height,
                    const std::string& preproc, const Rect<int>* rects, int count, const float* values,
                    size_t valueCount) {
    message.set_type(type);
    message.set_width(width);
    message.set_height(height);
    message.add_preprocs(preproc);
    for (int i = 0; i < count; ++i) *message.add_rects() = rectToProtobuf(rects[i]);
    // Float to double loses nothing, so the constructor's cast back to float restores the same
    // values.
    for (size_t i = 0; i < valueCount; ++i) message.add_values(static_cast<double>(values[i]));
}

int emitHaar(nq::yajl::Emitter& emitter, const HaarJson& f) {
    nq::yajl::Emitter::MapScope map(emitter);
    emitter.EmitValueString("type", f.type);
    emitter.EmitValueInt("width", f.width);
    emitter.EmitValueInt("height", f.height);
    if (f.normalize) emitter.EmitValueBoolean("normalize", *f.normalize);
    emitter.EmitValueString("preproc", f.preproc);
    // The threshold pointer alone tells a stump from a piecewise kind, and with it the key names
    // and their order.
    const bool stump = f.threshold != nullptr;
    const auto emitValues = [&](const char* key) {
        emitter.EmitKey(key);
        nq::yajl::Emitter::ArrayScope array(emitter);
        for (size_t i = 0; i < f.valueCount; ++i) emitter.EmitDouble(static_cast<double>(f.values[i]));
    };
    if (stump) {
        emitValues("values");
        emitter.EmitValueInt("threshold", *f.threshold);
    }
    for (int i = 0; i < f.rectCount; ++i) {
        emitter.EmitKey(stump && f.rectCount == 1 ? std::string("rect") : "rect" + std::to_string(i));
        const int status = rectToData<int>(emitter, f.rects[i]);
        if (status < 0) return status;
    }
    if (!stump) emitValues("bins");
    return 0;
}

}  // namespace objed::detail
