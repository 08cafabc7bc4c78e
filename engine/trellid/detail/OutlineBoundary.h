#pragma once

#include "engine/geometry/Geometry.h"

struct MinImg;

namespace nq::trellid {

// What the sides of an outline show in the frame (8-bit, one to four channels; the largest step
// over the channels counts, so an edge that only colour shows counts as well).
struct OutlineSideReport {
    double edge = 0;    // share of the side's samples stepping clearly from inside to outside
    double run_on = 0;  // share of the extensions past its corners where the sides beside it go on (the less)
};

// Whether `outline` (frame pixels, corners in order around it) bounds a card as a photograph of it
// must: every side steps from the inside to the outside over most of its length (inside the frame),
// and no side lies inside a larger object, which it does when the edges of both sides beside it run
// on past its two corners (a printed band's line inside the card, one cell of a grid), or when the
// card-shaped outline sharing its other three sides and ending at a line farther out bounds a card
// (a band's line, a photo block's edge: a part of the card), or when a side's edge runs on just past
// one of its corners and ends there (the outline's corner short of the card's).
bool OutlineBoundsADocument(const MinImg& image, const nq::quad2<double>& outline);

// The measurement behind it, side k running from corner k to corner k + 1.
OutlineSideReport MeasureOutlineSide(const MinImg& image, const nq::quad2<double>& outline, int k);

}  // namespace nq::trellid
