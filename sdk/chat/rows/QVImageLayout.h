#pragma once
// One media item of an image row: its frame, and a signal of its preview then its full image
// (delivered on the main thread, replaying the latest) that the cell's image view follows.
#include <memory>

#include "platform/rx/Disposable.h"
#include "platform/rx/Signal.h"
#include "platform/rx/Subject.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Image.h"
#include "sdk/core/models/QVOrphanMedia.h"

namespace ui {
class ImageView;
class View;
}  // namespace ui

class QVImageLayout {
public:
    // Builds the image signal at once, so the full-image request starts now.
    QVImageLayout(std::shared_ptr<QVOrphanMedia> image, const ui::Rect& frame);
    ~QVImageLayout();
    QVImageLayout(const QVImageLayout&) = delete;
    QVImageLayout& operator=(const QVImageLayout&) = delete;

    // Binds the item to the view until `reuse` sends: frame, bubble mask, image, and the play
    // button (the view's first subview) once the movie URL is known. Main thread.
    void setLayoutTo(ui::ImageView& view, const rx::Signal<rx::Unit>& reuse) const;
    static void setupTapRecognizerOnView(ui::View& view, const std::filesystem::path& url,
                                         const rx::Signal<rx::Unit>& reuse);

    std::shared_ptr<QVOrphanMedia> image;
    ui::Rect frame;  // in the cell's content view
    rx::Signal<ui::Image> imageSignal() const { return images_.signal(); }

private:
    rx::ReplaySubject<ui::Image> images_{1};
    rx::DisposablePtr feed_;
};
