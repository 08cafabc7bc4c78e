#pragma once
// Checks a classifier tree before it is built, so that no kind can read outside its images.

#include <string>

namespace pb::objed {
class Classifier;
}

namespace objed {

// True when the tree rooted at `root` is safe to build and scan with the root's window
// (width() x height(), each 0..32767). It checks what the kinds index without checking:
// - every Haar rectangle (after rounding) has a non-negative size and lies inside the root
//   window around its centre (x >= -(W/2), x + width <= W - W/2, likewise rows); every mean
//   window is non-empty and lies inside the root window; a Haar rectangle holds at most
//   2^32 / 255 pixels, so its 32-bit sum of 8-bit pixels is exact;
// - the indexed entries exist: rects, preprocs[0] and two stump values of the Haar kinds, a bin
//   table, a weight per kept linear child, a role per tree child and a central classifier of a
//   known kind, a pool name per mean interval, a role per region rectangle;
// - the pool names the Haar and mean kinds read are computable single-channel names;
// - doubles converted to int are finite and in range, and those narrowed to float fit a float;
// - nesting stays within the model nesting limit.
// Children of unknown kind are not checked: their parents drop them. On failure `fault`, when
// given, names the first problem and its place in the tree.
bool validateClassifierModel(const pb::objed::Classifier& root, std::string* fault = nullptr);

}  // namespace objed
