/*
 * Feeds one media item's images into a replay subject and binds them to whichever view shows the
 * item. The feed lives as long as this object, while a binding lasts until the view's reuse
 * signal. A view bound late still gets the latest image at once.
 */
#include "sdk/chat/rows/QVImageLayout.h"

#include <atomic>

#include "platform/rx/Scheduler.h"
#include "platform/ui/ImageView.h"
#include "sdk/chat/rows/QVRowActions.h"
#include "sdk/core/image/QVImageWorker.h"

QVImageLayout::QVImageLayout(std::shared_ptr<QVOrphanMedia> media, const ui::Rect& itemFrame)
    : image(std::move(media)), frame(itemFrame) {
    // Without media there is no feed, and the subject sends nothing.
    if (!image) return;
    auto full = image->requestFullsizeImage();
    auto values = rx::Signal<ui::Image>::merge({rx::Signal<ui::Image>::just(image->preview), full});
    // The subscription holds the subject rather than `this`, so it does not depend on the layout's
    // lifetime.
    auto subject = images_;
    feed_ =
        values.deliverOn(rx::Scheduler::main()).subscribeNext([subject](const ui::Image& i) { subject.sendNext(i); });
}

QVImageLayout::~QVImageLayout() {
    if (feed_) feed_->dispose();
}

void QVImageLayout::setLayoutTo(ui::ImageView& view, const rx::Signal<rx::Unit>& reuse) const {
    view.setFrame(frame);
    // The mask is cut from the bounds, so the frame has to be set before.
    view.layer()->setMask(QVImageWorker::qvCornerRadiusMask(view.bounds()));
    std::shared_ptr<ui::View> play = view.subviews().empty() ? nullptr : view.subviews().front();
    if (play) {
        const auto* playImage = dynamic_cast<const ui::ImageView*>(play.get());
        const ui::Size size = playImage ? playImage->image().size() : ui::Size{};
        play->setFrame({0, 0, size.width, size.height});
        play->setCenter({view.bounds().width() / 2, view.bounds().height() / 2});
        // A reused view may still show the previous item's button; it stays hidden until a movie
        // URL arrives.
        play->setHidden(true);
    }
    std::weak_ptr<ui::View> weakView = view.shared_from_this();
    // The weak pointer keeps the subscription from extending the view's life.
    images_.signal().takeUntil(reuse).subscribeNext([weakView](const ui::Image& i) {
        if (auto v = std::dynamic_pointer_cast<ui::ImageView>(weakView.lock())) v->setImage(i);
    });
    if (!image || !play) return;
    std::weak_ptr<ui::View> weakPlay = play;
    // `takeUntil` comes after the hop to the main thread, so a URL still queued when the view is
    // reused is dropped.
    image->requestVideoURL()
        .deliverOn(rx::Scheduler::main())
        .takeUntil(reuse)
        .subscribeNext([weakPlay, reuse](const std::filesystem::path& url) {
            if (auto p = weakPlay.lock()) setupTapRecognizerOnView(*p, url, reuse);
        });
}

void QVImageLayout::setupTapRecognizerOnView(ui::View& view, const std::filesystem::path& url,
                                             const rx::Signal<rx::Unit>& reuse) {
    view.setHidden(false);
    // Drops the recognizer of an earlier binding, so one tap opens one movie.
    view.removeAllGestureRecognizers();
    // Shared by the two closures: once reuse sends, a recognizer still attached ignores taps.
    auto live = std::make_shared<std::atomic<bool>>(true);
    reuse.take(1).subscribeNext([live](const rx::Unit&) { live->store(false); });
    view.addGestureRecognizer(std::make_shared<ui::GestureRecognizer>([live, url](ui::GestureRecognizer&) {
        if (live->load()) QVRowActions::openVideoByUrl(url);
    }));
}
