/*
 * A container that keeps an ordered list of arranged views beside the ordinary subviews; a view
 * added as a plain subview is left out of the layout.
 */
#pragma once
// Lays its arranged subviews out in a row or a column with spacing.
#include <memory>
#include <vector>

#include "platform/ui/View.h"

namespace ui {

enum class StackAxis { Horizontal, Vertical };
// Fill keeps natural lengths and lets the last view absorb the difference; FillEqually ignores
// natural lengths.
enum class StackDistribution { Fill, FillEqually };
enum class StackAlignment { Fill, Leading, Center, Trailing };

class StackView : public View {
public:
    using View::View;
    std::string className() const override { return "StackView"; }

    // Plain fields: changing one does not request layout by itself.
    StackAxis axis = StackAxis::Vertical;
    StackDistribution distribution = StackDistribution::Fill;
    StackAlignment alignment = StackAlignment::Fill;
    double spacing = 0;

    void addArrangedSubview(std::shared_ptr<View> v);
    void removeArrangedSubview(const View* v);
    const std::vector<std::shared_ptr<View>>& arrangedSubviews() const { return arranged_; }

    void layoutSubviews() override;
    Size sizeThatFits(Size size) const override;

private:
    std::vector<std::shared_ptr<View>> arranged_;
};

}  // namespace ui
