#pragma once
// Draws a layer tree into a bitmap: a screenshot is a render of the root.
#include <optional>

#include "platform/ui/Color.h"
#include "platform/ui/Image.h"

class QPainter;

namespace ui {

class Layer;
class View;

struct RenderOptions {
    double scale = 1;                 // pixels per point
    std::optional<Color> background;  // fill behind the tree; transparent when empty
};

// The layer's bounds rendered at the scale, sublayers included.
Image render(const Layer& layer, const RenderOptions& options = {});
Image render(const View& view, const RenderOptions& options = {});
// Draws a layer (and its subtree) into a painter whose transform maps the layer's superlayer's
// coordinates to the device.
void renderLayer(QPainter& painter, const Layer& layer);

// Per-channel comparison: the share of pixels whose largest channel difference exceeds
// `channelTolerance`; 1 when the sizes differ.
double imageDifference(const Image& a, const Image& b, int channelTolerance);

}  // namespace ui
