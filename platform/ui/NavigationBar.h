#pragma once
// The bar on top of a navigation controller: background, title (or title view), back button and
// bar button items of the top controller.
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/ui/Button.h"
#include "platform/ui/Font.h"
#include "platform/ui/Image.h"
#include "platform/ui/Label.h"
#include "platform/ui/View.h"

namespace ui {

struct NavigationItem;

class NavigationBar : public View {
public:
    NavigationBar();
    std::string className() const override { return "NavigationBar"; }

    static constexpr double kHeight = 44;

    std::optional<Color> barTintColor;  // background; white when empty
    Font titleFont = Font::boldSystem(17);
    std::optional<Color> titleColor;  // black when empty
    // The back button's image in place of the chevron (tinted as a template), and the mask of its
    // transition (kept; transitions are not animated here).
    Image backIndicatorImage;
    Image backIndicatorTransitionMaskImage;
    bool translucent = false;
    bool showsShadow = true;

    // Shows an item; the back button appears when `backTitle` is given.
    void showItem(const NavigationItem& item, const std::optional<std::string>& backTitle);
    std::function<void()> onBack;

    Button* backButton() const { return back_.get(); }
    Label* titleLabel() const { return title_.get(); }
    View* titleView() const { return titleView_.get(); }
    const std::vector<std::shared_ptr<Button>>& leftButtons() const { return left_; }
    const std::vector<std::shared_ptr<Button>>& rightButtons() const { return right_; }

    void layoutSubviews() override;
    void draw(GraphicsContext& ctx, const Rect& rect) const override;

private:
    std::shared_ptr<Button> makeButton(const class BarButtonItem& item);
    std::shared_ptr<Button> back_;
    std::shared_ptr<Label> title_;
    std::shared_ptr<View> titleView_;
    std::vector<std::shared_ptr<Button>> left_, right_;
    std::vector<std::shared_ptr<View>> customs_;
};

}  // namespace ui
