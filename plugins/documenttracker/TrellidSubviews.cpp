#include "plugins/documenttracker/TrellidSubviews.h"

#include "platform/dispatch/Queue.h"
#include "plugins/documenttracker/Controller/View/TrellidQuadrangleView.h"
#include "plugins/documenttracker/Implementation/TrellidMatchResult.h"
#include "plugins/documenttracker/Implementation/TrellidProcessingFeedback.h"
#include "plugins/documenttracker/Implementation/TrellidSegmentationResult.h"
#include "plugins/documenttracker/TrellidOrientation.h"

#include <algorithm>

namespace {

// Always the landscape form of the region, e.g. (1920, 1080).
ui::Size sourceSizeOf(const ui::Rect& roi) {
    return {std::max(roi.size.width, roi.size.height), std::min(roi.size.width, roi.size.height)};
}

}  // namespace

TrellidSubviews::~TrellidSubviews() {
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
        std::lock_guard lock(mutex_);
        mainView_ = view;
    }
    appendedQuadrangleView();
    makeLayout();
}

void TrellidSubviews::appendedQuadrangleView() {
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
        overlay = std::move(quadrangleView_);
    }
    if (overlay) overlay->removeFromSuperview();
}

template <class Fetch>
void TrellidSubviews::postDrawing(Fetch fetch, ui::Size source) {
    std::weak_ptr<TrellidSubviews> weak = weak_from_this();
    dispatch::mainQueue()->async([weak, fetch = std::move(fetch), source] {
        const auto self = weak.lock();
        if (!self) return;
        const auto overlay = self->quadrangleView();
        if (!overlay) return;
        overlay->animateQuadrangle(fetch(), self->colorQuadrangle(), self->quadranglesWidth(), self->quadranglesAlpha(),
                                   0, 0, TrellidOrientation::deviceOrientation(), source);
    });
}

void TrellidSubviews::trellidVideoProcessingEngineDidMatchResult(const std::vector<TrellidMatchResult>& results,
                                                                 const ui::Rect& roi) {
    const ui::Size source = sourceSizeOf(roi);
    for (const auto& match : results)
        postDrawing([match]() -> std::optional<TrellidQuadrangle> { return match.quadrangle(); }, source);
}

void TrellidSubviews::trellidVideoProcessingEngineDidSegmentResult(
    const std::vector<TrellidSegmentationResult>& results, const ui::Rect& roi) {
    const ui::Size source = sourceSizeOf(roi);
    for (const auto& result : results)
        for (const auto& [name, quad] : result.rawFieldQuadrangles())
            postDrawing(
                [result, name]() -> std::optional<TrellidQuadrangle> { return result.rawFieldQuadrangleFor(name); },
                source);
}

void TrellidSubviews::trellidVideoProcessingEngineDidReceiveFeedback(const TrellidProcessingFeedback& feedback,
                                                                     const ui::Rect& roi) {
    const ui::Size source = sourceSizeOf(roi);
    for (const auto& [name, quad] : feedback.quadrangles())
        postDrawing([feedback, name]() -> std::optional<TrellidQuadrangle> { return feedback.quadrangles().at(name); },
                    source);
}
