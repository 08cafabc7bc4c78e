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
class TrellidQuadrangle;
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

    // The frame the engine read last: its size as the camera gave it, whether its pixels stood
    // upright, and the clockwise quarter turns the engine gave it. Any thread.
    struct FrameGeometry {
        ui::Size size;
        bool upright = false;
        int engineTurns = 0;
    };
    void setFrameGeometry(const FrameGeometry& geometry);
    // The outline of the engine's frame where the host's camera preview shows it, in the overlay's
    // coordinates; none when the host view holds no preview layer or no frame was read yet.
    std::optional<TrellidQuadrangle> quadrangleInPreview(const TrellidQuadrangle& quadrangle) const;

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
    std::optional<FrameGeometry> geometry_;
};
