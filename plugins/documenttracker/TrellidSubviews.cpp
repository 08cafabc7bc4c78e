/*
 * Puts a single quadrangle overlay into the host's view and carries engine outlines to it. Each
 * callback posts one main-queue task per outline; the task fetches the quadrangle, maps it through
 * the camera preview where there is one, and otherwise leaves the placing to the overlay's own
 * animation. The view pointers, colour and frame geometry are shared under a mutex held only to
 * copy or swap them. Nothing is drawn until a host view has been configured, and the object must
 * be owned by a shared pointer for its tasks to reach it.
 */
#include "plugins/documenttracker/TrellidSubviews.h"

#include "platform/av/VideoPreviewLayer.h"
#include "platform/dispatch/Queue.h"
#include "plugins/documenttracker/Controller/View/TrellidQuadrangleView.h"
#include "plugins/documenttracker/Implementation/TrellidMatchResult.h"
#include "plugins/documenttracker/Implementation/TrellidProcessingFeedback.h"
#include "plugins/documenttracker/Implementation/TrellidQuadrangle.h"
#include "plugins/documenttracker/Implementation/TrellidSegmentationResult.h"
#include "plugins/documenttracker/TrellidOrientation.h"

#include <algorithm>

namespace {

// Always the landscape form of the region, e.g. (1920, 1080).
ui::Size sourceSizeOf(const ui::Rect& roi) {
    // A portrait region of 1080 x 1920 gives the same 1920 x 1080 as a landscape one, so turning
    // the region leaves the source size unchanged.
    return {std::max(roi.size.width, roi.size.height), std::min(roi.size.width, roi.size.height)};
}

}  // namespace

TrellidSubviews::~TrellidSubviews() {
    // The host view can outlive this object, so the overlay is taken out of it here.
    if (quadrangleView_) quadrangleView_->removeFromSuperview();
}

ui::Color TrellidSubviews::colorQuadrangle() const {
    std::lock_guard lock(mutex_);
    return colorQuadrangle_.value_or(ui::Color::blueColor());
}

void TrellidSubviews::setColorQuadrangle(std::optional<ui::Color> color) {
    std::lock_guard lock(mutex_);
    colorQuadrangle_ = std::move(color);
}

std::shared_ptr<TrellidQuadrangleView> TrellidSubviews::quadrangleView() const {
    std::lock_guard lock(mutex_);
    return quadrangleView_;
}

std::shared_ptr<ui::View> TrellidSubviews::mainView() const {
    std::lock_guard lock(mutex_);
    return mainView_;
}

void TrellidSubviews::configurateQuadrangleViewWithView(const std::shared_ptr<ui::View>& view) {
    {
        // Scoped because the two calls below take the same non-recursive mutex again; holding it
        // across them would deadlock. The view is stored first, as both read it back.
        std::lock_guard lock(mutex_);
        mainView_ = view;
    }
    appendedQuadrangleView();
    makeLayout();
}

void TrellidSubviews::appendedQuadrangleView() {
    // Removing the old overlay first keeps repeated calls from stacking overlays. With no host,
    // the new one is still created and stored, only not attached.
    removeQuadrangleView();
    const auto host = mainView();
    auto overlay = std::make_shared<TrellidQuadrangleView>();
    if (host) {
        // Above the camera preview (index 0), below the host's controls.
        if (host->subviews().size() < 2)
            host->addSubview(overlay);
        else
            host->insertSubview(overlay, 1);
    }
    overlay->configureWithMode(1);
    // Stored last, so a reader of quadrangleView() gets an overlay that has already been
    // configured.
    std::lock_guard lock(mutex_);
    quadrangleView_ = std::move(overlay);
}

void TrellidSubviews::makeLayout() {
    const auto host = mainView();
    const auto overlay = quadrangleView();
    if (!host || !overlay) return;
    // Pinned to the host's four edges.
    overlay->setFrame({0, 0, host->bounds().size.width, host->bounds().size.height});
    overlay->setAutoresizingMask(ui::FlexibleSize);
}

void TrellidSubviews::removeQuadrangleView() {
    std::shared_ptr<TrellidQuadrangleView> overlay;
    {
        std::lock_guard lock(mutex_);
        // The move leaves the member null, so a second call does nothing, and the view call below
        // runs outside the lock.
        overlay = std::move(quadrangleView_);
    }
    if (overlay) overlay->removeFromSuperview();
}

void TrellidSubviews::setFrameGeometry(const FrameGeometry& geometry) {
    std::lock_guard lock(mutex_);
    geometry_ = geometry;
}

// Maps the four corners from the engine's turned frame to the preview's picture, then to the
// overlay. An empty result sends postDrawing to its fallback.
std::optional<TrellidQuadrangle> TrellidSubviews::quadrangleInPreview(const TrellidQuadrangle& quadrangle) const {
    std::optional<FrameGeometry> geometry;
    std::shared_ptr<ui::View> host;
    std::shared_ptr<TrellidQuadrangleView> overlay;
    {
        // One lock for all three, so they form a consistent snapshot.
        std::lock_guard lock(mutex_);
        geometry = geometry_;
        host = mainView_;
        overlay = quadrangleView_;
    }
    if (!geometry || !host || !overlay || geometry->size.width <= 0 || geometry->size.height <= 0) return std::nullopt;
    std::shared_ptr<av::VideoPreviewLayer> preview;
    // Only direct sublayers are searched and the first preview layer wins; a failed cast resets
    // the pointer to null, which the check below relies on.
    for (const auto& l : host->layer()->sublayers())
        if ((preview = std::dynamic_pointer_cast<av::VideoPreviewLayer>(l))) break;
    if (!preview) return std::nullopt;
    // The engine's frame is the camera's turned by engineTurns; the preview shows the camera's
    // turned by its own connection: the difference turns one into the other.
    const ui::Size raw = geometry->size;
    // An odd number of turns swaps the sides: a 1280 x 720 frame turned once is 720 wide and 1280
    // high for the engine.
    const bool engineSideways = geometry->engineTurns % 2 != 0;
    const double ew = engineSideways ? raw.height : raw.width, eh = engineSideways ? raw.width : raw.height;
    const int shownTurns =
        av::quarterTurns(geometry->upright ? av::PixelStanding::Upright : av::PixelStanding::SensorLandscapeRight,
                         preview->connection()->videoOrientation());
    const ui::Size shown = shownTurns % 2 != 0 ? ui::Size{raw.height, raw.width} : raw;
    // Goes up from the preview to the root, then down into the overlay, which needs both layers to
    // hang under the same root.
    const ui::AffineTransform toOverlay =
        preview->transformToRoot().concat(overlay->layer()->transformToRoot().inverted());
    TrellidQuadrangle out = quadrangle;
    for (unsigned i = 0; i < 4; ++i) {
        // With the preview at 0 turns and the engine at 1, the difference is -1: the point is
        // turned back once.
        const ui::Point p = av::turnedPoint(quadrangle.getPointAtIndex(i), ew, eh, shownTurns - geometry->engineTurns);
        out.setPoint(toOverlay.apply(preview->layerPointForPicturePoint(p, shown)), i);
    }
    return out;
}

template <class Fetch>
void TrellidSubviews::postDrawing(Fetch fetch, ui::Size source) {
    // Weak, so a waiting task doesn't keep the controller alive; if the controller or its overlay
    // is gone by then, the drawing is dropped.
    std::weak_ptr<TrellidSubviews> weak = weak_from_this();
    dispatch::mainQueue()->async([weak, fetch = std::move(fetch), source] {
        const auto self = weak.lock();
        if (!self) return;
        const auto overlay = self->quadrangleView();
        if (!overlay) return;
        const std::optional<TrellidQuadrangle> quadrangle = fetch();
        // Where the host shows the camera through a preview layer, the outline follows that
        // layer's turn and gravity, so it lies on the document whatever the picture's standing.
        if (quadrangle)
            if (auto shown = self->quadrangleInPreview(*quadrangle)) {
                // Colour is read when the task runs, so a change also reaches outlines already
                // queued.
                overlay->drawQuadrangle(shown, self->colorQuadrangle(), self->quadranglesWidth(),
                                        self->quadranglesAlpha());
                return;
            }
        // Also reached with an empty quadrangle, which is passed on as it is.
        overlay->animateQuadrangle(quadrangle, self->colorQuadrangle(), self->quadranglesWidth(),
                                   self->quadranglesAlpha(), 0, 0, TrellidOrientation::deviceOrientation(), source);
    });
}

void TrellidSubviews::trellidVideoProcessingEngineDidMatchResult(const std::vector<TrellidMatchResult>& results,
                                                                 const ui::Rect& roi) {
    const ui::Size source = sourceSizeOf(roi);
    // Each task captures its own copy, since the results are only borrowed for this call.
    for (const auto& match : results)
        postDrawing([match]() -> std::optional<TrellidQuadrangle> { return match.quadrangle(); }, source);
}

void TrellidSubviews::trellidVideoProcessingEngineDidSegmentResult(
    const std::vector<TrellidSegmentationResult>& results, const ui::Rect& roi) {
    const ui::Size source = sourceSizeOf(roi);
    // Two results with three named fields each post six drawings.
    for (const auto& result : results)
        for (const auto& [name, quad] : result.rawFieldQuadrangles())
            postDrawing(
                [result, name]() -> std::optional<TrellidQuadrangle> { return result.rawFieldQuadrangleFor(name); },
                source);
}

void TrellidSubviews::trellidVideoProcessingEngineDidReceiveFeedback(const TrellidProcessingFeedback& feedback,
                                                                     const ui::Rect& roi) {
    const ui::Size source = sourceSizeOf(roi);
    // The lookup by name can't miss: the key comes from the same feedback the task has copied.
    for (const auto& [name, quad] : feedback.quadrangles())
        postDrawing([feedback, name]() -> std::optional<TrellidQuadrangle> { return feedback.quadrangles().at(name); },
                    source);
}
