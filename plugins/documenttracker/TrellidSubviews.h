#pragma once
// The overlay controller: puts a TrellidQuadrangleView into the host's camera view and turns the
// pipeline's match, segmentation and feedback callbacks into one drawing request per outline.
// Main thread only; make it with std::make_shared.
#include "platform/ui/Color.h"
#include "platform/ui/Geometry.h"

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace ui {
class View;
}
class TrellidMatchResult;
class TrellidProcessingFeedback;
class TrellidQuadrangleView;
class TrellidSegmentationResult;

class TrellidSubviews : public std::enable_shared_from_this<TrellidSubviews> {
public:
    static constexpr double kQuadranglesWidth = 1.5;
    static constexpr double kQuadranglesAlpha = 1.0;

    TrellidSubviews() = default;
    ~TrellidSubviews();
    TrellidSubviews(const TrellidSubviews&) = delete;
    TrellidSubviews& operator=(const TrellidSubviews&) = delete;

    // Blue until a colour is set; setting none returns to blue.
    ui::Color colorQuadrangle() const;
    void setColorQuadrangle(std::optional<ui::Color> color);
    double quadranglesWidth() const { return kQuadranglesWidth; }
    double quadranglesAlpha() const { return kQuadranglesAlpha; }

    void configurateQuadrangleViewWithView(const std::shared_ptr<ui::View>& view);
    void appendedQuadrangleView();
    void makeLayout();
    void removeQuadrangleView();

    std::shared_ptr<TrellidQuadrangleView> quadrangleView() const;
    std::shared_ptr<ui::View> mainView() const;

    void trellidVideoProcessingEngineDidMatchResult(const std::vector<TrellidMatchResult>& results,
                                                    const ui::Rect& roi);
    void trellidVideoProcessingEngineDidSegmentResult(const std::vector<TrellidSegmentationResult>& results,
                                                      const ui::Rect& roi);
    void trellidVideoProcessingEngineDidReceiveFeedback(const TrellidProcessingFeedback& feedback, const ui::Rect& roi);

private:
    template <class Fetch>
    void postDrawing(Fetch fetch, ui::Size source);

    mutable std::mutex mutex_;
    std::optional<ui::Color> colorQuadrangle_;
    std::shared_ptr<TrellidQuadrangleView> quadrangleView_;
    std::shared_ptr<ui::View> mainView_;
};
