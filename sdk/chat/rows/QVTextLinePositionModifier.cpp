/*
 * Computes baselines and heights by arithmetic on the point size, so bubble sizes can be known
 * before drawing.
 */
#include "sdk/chat/rows/QVTextLinePositionModifier.h"

namespace {
// Single-precision factors widened to double, so heights match the float arithmetic of the bubble sizes.
constexpr float kAscentFactor = 0.86f;
constexpr float kDescentFactor = 0.14f;
}  // namespace

double QVTextLinePositionModifier::ascent() const { return font.pointSize * static_cast<double>(kAscentFactor); }
double QVTextLinePositionModifier::descent() const { return font.pointSize * static_cast<double>(kDescentFactor); }

void QVTextLinePositionModifier::modifyLines(std::vector<ui::TextLine>& lines, ui::Size) const {
    // With 15 points and a top padding of 2, row 0 lies at about 14.9 and row 1 at 32.9.
    for (auto& line : lines) line.position.y = paddingTop + ascent() + static_cast<double>(line.row) * lineHeight();
}

double QVTextLinePositionModifier::heightForLineCount(size_t lineCount) const {
    // Also keeps the unsigned lineCount - 1 below from wrapping round.
    if (lineCount == 0) return 0;
    return paddingTop + paddingBottom + ascent() + descent() + static_cast<double>(lineCount - 1) * lineHeight();
}
