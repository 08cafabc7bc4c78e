#pragma once
// The navigation title shown while the connection is being (re)established: a spinner with a
// text to its right, `spacing` points apart.
#include <memory>

#include "platform/ui/ActivityIndicatorView.h"
#include "platform/ui/Label.h"
#include "platform/ui/View.h"

class QVSpinnerTitleView : public ui::View {
public:
    // An empty frame becomes x 0, y 0, the key window's width (0 without one), height 40.
    explicit QVSpinnerTitleView(const ui::Rect& frame = {});
    std::string className() const override { return "QVSpinnerTitleView"; }

    double spacing() const { return spacing_; }
    void setSpacing(double spacing) { spacing_ = spacing; }
    ui::ActivityIndicatorView& spinnerView();
    ui::Label& titleLabel();

    void layoutSubviews() override;
    ui::Size intrinsicContentSize();
    // Ignores the size asked for.
    ui::Size sizeThatFits(ui::Size) const override;

private:
    double labelIntrinsicWidth() const;

    double spacing_ = 8;
    std::shared_ptr<ui::ActivityIndicatorView> spinner_;
    std::shared_ptr<ui::Label> label_;
};
