#pragma once
// The image pool's preprocessing operations. Destination first; destinations are images the
// caller allocated with the source's width and height (one 8-bit channel, eight for the
// orientation bins). Sources other than those of gray, saturation and channel are read as one
// 8-bit channel: the first `width` bytes of each row. Statuses are 0 or a negative kit status.

struct MinImg;

namespace objed {

// Copy for equal channel counts, else the rounded channel mean.
int PrepareGrayImage(const MinImg* dst, const MinImg* src);
// Largest minus smallest channel (a one-channel source is copied).
int PrepareSaturationImage(const MinImg* dst, const MinImg* src);
// Source channel `channel` of an 8-bit source; a channel the source lacks leaves dst as it was.
void PrepareChannelImage(const MinImg* dst, const MinImg* src, int channel);
// Central-difference gradient codes, variants 0..4 (borders 0 for 0 and 3, 128 for 1, 2, 4);
// another variant fills dst with 0 and returns -3.
int PrepareGradientImageFast(const MinImg* dst, const MinImg* src, int variant);
// Edge images after non-maximum suppression: E0 (255 edge, 0 else), E1 (255 horizontal-gradient
// edge, 0 vertical-gradient edge, 128 else), E2 (255 / 0 for the two diagonals, 128 else).
// dsts holds three destinations, any of them null.
int PrepareCannyImagesAllDirs(const MinImg** dsts, const MinImg* src);
// One of the edge images; a direction outside 0..2 computes nothing.
void PrepareCannyImage(const MinImg* dst, const MinImg* src, int direction);
// Direction codes (1 horizontal, 4 vertical gradient) of the local maxima of the gradient
// magnitude; diagonal gradients and other pixels are 0.
void PrepareRawCannyImageFast(const MinImg* dst, const MinImg* src);
// 255 where the source equals `value`, else 0.
void PrepareFilterImage(const MinImg* dst, const MinImg* src, int value);
// Removes isolated 255 pixels from a binary image (borders 0).
void PrepareNoSaltImage(const MinImg* dst, const MinImg* src);
// Eight orientation bins of 45 degrees: each pixel's |dx| + |dy| split between its two nearest
// bins (stored as the low 8 bits).
int PrepareHog45Image(const MinImg* dst, const MinImg* src);

// Sets the top row and the left column to 0.
void ZeroImageTopLeftBorder(const MinImg* image);
// Sets the top, bottom, left and right borders to 0; the first negative status or 0.
int ZeroImageBorders(const MinImg* image);

}  // namespace objed
