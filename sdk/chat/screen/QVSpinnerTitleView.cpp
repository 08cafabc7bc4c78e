/*
 * Lays out a spinning indicator with a one-line title to its right, sharing one row. Both subviews
 * are built on first use by their accessors, which the constructor calls before adding them.
 * Layout and measuring use the same text width, but only layout cuts it to the room available.
 */
#include "sdk/chat/screen/QVSpinnerTitleView.h"

#include <algorithm>
#include <limits>

#include "platform/ui/Window.h"
#include "sdk/core/session/QVSessionValues.h"
#include "sdk/core/theme/KYCColorConfig.h"

namespace {
ui::Rect frameOrDefault(const ui::Rect& frame) {
    // Only an all-zero rectangle is replaced; an empty one with a non-zero origin is kept.
    if (!(frame == ui::Rect{})) return frame;
    const ui::Window* key = ui::Window::keyWindow();
    return {0, 0, key ? key->bounds().width() : 0, 40};
}

// Empty without session colors or a value for the role; callers then keep the control's default
// color.
std::optional<ui::Color> themeColor(std::optional<ui::Color> (KYCColorConfig::*role)() const) {
    auto colors = QVSessionValues::colors();
    return colors ? ((*colors).*role)() : std::nullopt;
}
}  // namespace

QVSpinnerTitleView::QVSpinnerTitleView(const ui::Rect& frame) : ui::View(frameOrDefault(frame)) {
    setAutoresizingMask(ui::FlexibleWidth | ui::FlexibleHeight);
    spinnerView();
    titleLabel();
    addSubview(spinner_);
    addSubview(label_);
}

ui::ActivityIndicatorView& QVSpinnerTitleView::spinnerView() {
    if (!spinner_) {
        spinner_ = std::make_shared<ui::ActivityIndicatorView>();
        if (auto c = themeColor(&KYCColorConfig::networkStateSpinner)) spinner_->color = *c;
        // Sized here because layout only moves the center and reads this width to place the label.
        spinner_->setFrame({{0, 0}, spinner_->sizeThatFits({})});
        spinner_->startAnimating();
    }
    return *spinner_;
}

ui::Label& QVSpinnerTitleView::titleLabel() {
    if (!label_) {
        label_ = std::make_shared<ui::Label>(bounds());
        label_->setFont(ui::Font::system(16));
        if (auto c = themeColor(&KYCColorConfig::networkStateText)) label_->setTextColor(*c);
        label_->setNumberOfLines(1);
    }
    return *label_;
}

double QVSpinnerTitleView::labelIntrinsicWidth() const {
    if (!label_) return 0;
    const double big = std::numeric_limits<double>::max();
    return label_->sizeThatFits({big, big}).width;
}

void QVSpinnerTitleView::layoutSubviews() {
    ui::ActivityIndicatorView& spinner = spinnerView();
    ui::Label& label = titleLabel();
    const ui::Rect b = bounds();
    spinner.setCenter({spinner.bounds().width() / 2, b.midY()});
    const double x = spinner.frame().maxX() + spacing_;
    // With x at 28 in bounds 100 wide, a 90-wide text gets 72; bounds narrower than x give 0, not
    // a negative width.
    const double width = std::max(0.0, std::min(labelIntrinsicWidth(), b.maxX() - x));
    label.setFrame({x, 0, width, b.height()});
}

ui::Size QVSpinnerTitleView::intrinsicContentSize() {
    const ui::Rect spinner = spinnerView().frame();
    const ui::Rect label = titleLabel().frame();
    // The label's frame takes the view's height, so the result follows the current height, not the
    // text's.
    return {spinner.width() + spacing_ + labelIntrinsicWidth(), std::max(spinner.maxY(), label.maxY())};
}

ui::Size QVSpinnerTitleView::sizeThatFits(ui::Size) const {
    return const_cast<QVSpinnerTitleView*>(this)->intrinsicContentSize();
}
