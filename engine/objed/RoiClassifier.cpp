/*
 * Accepts or rejects a window purely by its position in the image: 1 when the whole window lies in
 * the object region and the midpoint of each side lies in that side's region, else -1. Regions are
 * fractions of the base image's size, so prepare() must supply that image first. evaluate tests
 * one window directly, while evaluateFast splits the same tests into a column part and a row part
 * and reuses their results across candidates.
 */
#include "engine/objed/RoiClassifier.h"

#include <algorithm>
#include <vector>

#include "engine/json/Emitter.h"
#include "engine/objed/ImagePool.h"
#include "engine/objed/detail/EachCandidate.h"
#include "engine/objed/detail/ProtoConvert.h"
#include "engine/objed/proto/classifier.pb.h"
#include "platform/minimg/MinImg.h"

namespace objed {
namespace {

// kRoles, kKeys and regions_ share one index order: object, left, top, right, bottom. Reordering
// one alone would attach regions to the wrong side.
constexpr const char* kRoles[5] = {"o", "l", "t", "r", "b"};
constexpr const char* kKeys[5] = {"objectRoi", "leftBorderRoi", "topBorderRoi", "rightBorderRoi", "bottomBorderRoi"};

bool contains(const Rect<double>& r, double px, double py) {
    // Both bounds are inclusive, so a point exactly on the region's edge counts as inside.
    return r.x <= px && r.y <= py && px <= r.x + r.width && py <= r.y + r.height;
}

}  // namespace

RoiClassifier::RoiClassifier(const pb::objed::Classifier& message)
    : width_(message.width()), height_(message.height()) {
    // Rectangles and roles are paired by position, and surplus entries of the longer list are
    // ignored. An unknown role is skipped, a repeated one overwrites the earlier region, and an
    // absent one leaves its region at the default.
    for (int i = 0; i < message.rects_size() && i < message.roles_size(); ++i)
        for (int k = 0; k < 5; ++k)
            if (message.roles(i) == kRoles[k]) regions_[k] = protobufToRect<double>(message.rects(i));
}

bool RoiClassifier::prepare(ImagePool* pool) {
    // The image is borrowed from the pool and must stay valid while windows are evaluated.
    base_ = pool ? pool->base() : nullptr;
    return base_ != nullptr;
}

bool RoiClassifier::evaluate(float* score, int x, int y) const {
    *score = -1.f;
    // Rejection is told through the score; the return value is true even when unprepared.
    if (!base_) return true;
    const double W = base_->width, H = base_->height;
    // Window edges as fractions of the image. In a 200 x 100 image, a 20 x 20 window centred at
    // (50, 50) has fx = 0.2, fr = 0.3, fy = 0.4 and fb = 0.6, with its middle at cx = 0.25, cy =
    // 0.5.
    const double fx = (x - width_ / 2) / W, fy = (y - height_ / 2) / H;
    const double fr = fx + width_ / W, fb = fy + height_ / H;
    const double cx = fx + (width_ / W) * 0.5, cy = fy + (height_ / H) * 0.5;
    const Rect<double>& o = regions_[0];
    if (!(o.x <= fx && o.y <= fy && fr <= o.x + o.width && fb <= o.y + o.height)) return true;
    if (!contains(regions_[1], fx, cy) || !contains(regions_[2], cx, fy) || !contains(regions_[3], fr, cy) ||
        !contains(regions_[4], cx, fb))
        return true;
    *score = 1.f;
    return true;
}

// Only the base image's size is read, not its pixels, so no preprocessed plane is needed.
std::set<std::string> RoiClassifier::preprocs() const { return {}; }

// Each of evaluate's tests reads the window's column or its row alone, with the same values.
bool RoiClassifier::columnInside(int x) const {
    // base_ is dereferenced unchecked here and in rowInside; evaluateFast handles the null case
    // before calling either.
    const double W = base_->width;
    const double w = width_ / W;
    const Rect<double>& o = regions_[0];
    const double fx = (x - width_ / 2) / W;
    const double fr = fx + w, cx = fx + w * 0.5;
    const auto within = [](double v, double lo, double extent) { return lo <= v && v <= lo + extent; };
    // cx serves both the top and the bottom region, as the midpoints of those sides share the
    // window's middle column. In rowInside, cy does the same for left and right.
    return o.x <= fx && fr <= o.x + o.width && within(fx, regions_[1].x, regions_[1].width) &&
           within(cx, regions_[2].x, regions_[2].width) && within(fr, regions_[3].x, regions_[3].width) &&
           within(cx, regions_[4].x, regions_[4].width);
}

bool RoiClassifier::rowInside(int y) const {
    const double H = base_->height;
    const double h = height_ / H;
    const Rect<double>& o = regions_[0];
    const double fy = (y - height_ / 2) / H;
    const double fb = fy + h, cy = fy + h * 0.5;
    const auto within = [](double v, double lo, double extent) { return lo <= v && v <= lo + extent; };
    return o.y <= fy && fb <= o.y + o.height && within(cy, regions_[1].y, regions_[1].height) &&
           within(fy, regions_[2].y, regions_[2].height) && within(cy, regions_[3].y, regions_[3].height) &&
           within(fb, regions_[4].y, regions_[4].height);
}

// The columns' tests once per column, the rows' once per row.
bool RoiClassifier::evaluateFast(CandidateIterator first, CandidateIterator last, UpdateScoreLogic logic) const {
    if (!base_) {
        for (auto c = first; c != last; ++c) c->score = updateScore(c->score, -1.f, logic);
        return true;
    }
    // Must come before first is dereferenced for the starting bounds and row.
    if (first == last) return true;
    int minX = first->x, maxX = first->x;
    for (auto c = first; c != last; ++c) {
        minX = std::min<int>(minX, c->x);
        maxX = std::max<int>(maxX, c->x);
    }
    // x spans at most 64 Ki values.
    std::vector<unsigned char> columns(static_cast<size_t>(maxX - minX + 1));
    // One entry per column between the extremes, used or not: candidates at x = 10..14 fill five
    // entries, indexed by x - 10.
    for (int x = minX; x <= maxX; ++x) columns[static_cast<size_t>(x - minX)] = columnInside(x);
    int row = first->y;
    bool rowIn = rowInside(row);
    for (auto c = first; c != last; ++c) {
        // The row result is recomputed whenever y changes, so candidates may come in any order;
        // those grouped by row just need fewer calls.
        if (c->y != row) {
            row = c->y;
            rowIn = rowInside(row);
        }
        const bool inside = rowIn && columns[static_cast<size_t>(c->x - minX)];
        c->score = updateScore(c->score, inside ? 1.f : -1.f, logic);
    }
    return true;
}

bool RoiClassifier::evaluateFastVector(Candidate4Iterator first4, Candidate4Iterator& last4, CandidateIterator first,
                                       CandidateIterator& last, UpdateScoreLogic logic) const {
    return detail::evaluateEachCandidate(*this, first4, last4, first, last, logic);
}

int RoiClassifier::serialize(std::ostream& stream) const { return serializeToStream(*this, stream); }

int RoiClassifier::serialize(nq::yajl::Emitter& emitter) const {
    nq::yajl::Emitter::MapScope map(emitter);
    emitter.EmitValueString("type", type());
    emitter.EmitValueInt("width", width_);
    emitter.EmitValueInt("height", height_);
    for (int k = 0; k < 5; ++k) {
        emitter.EmitKey(kKeys[k]);
        const int status = rectToData<double>(emitter, regions_[k]);
        if (status < 0) return status;
    }
    return 0;
}

pb::objed::Classifier RoiClassifier::serializeToProtobuf() const {
    pb::objed::Classifier message;
    message.set_type(type());
    message.set_width(width_);
    message.set_height(height_);
    // All five regions are written, each with its role at the same position, which is the pairing
    // the constructor reads back.
    for (int k = 0; k < 5; ++k) {
        *message.add_rects() = rectToProtobuf<double>(regions_[k]);
        message.add_roles(kRoles[k]);
    }
    return message;
}

std::string RoiClassifier::type() const { return "roiClassifier"; }

Classifier* RoiClassifier::clone() const {
    // base_ is not carried over, so the clone needs its own prepare() before it can accept
    // windows.
    auto* copy = new RoiClassifier();
    copy->width_ = width();
    copy->height_ = height();
    for (int k = 0; k < 5; ++k) copy->regions_[k] = regions_[k];
    return copy;
}

}  // namespace objed
