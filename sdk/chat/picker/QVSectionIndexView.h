#pragma once
// The column of section index titles at the right edge of the picker's list; a tap on a title
// asks for its section.
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/Color.h"
#include "platform/ui/View.h"

class QVSectionIndexView : public ui::View {
public:
    static constexpr double kWidth = 20;
    static constexpr double kRowHeight = 16;
    std::string className() const override { return "QVSectionIndexView"; }

    void setTitles(std::vector<std::string> titles);
    const std::vector<std::string>& titles() const { return titles_; }
    ui::Color textColor = ui::Color::blueColor();
    std::function<void(const std::string& title)> onSelectTitle;

    void draw(ui::GraphicsContext& ctx, const ui::Rect& rect) const override;
    bool wantsTouches() const override { return !titles_.empty(); }
    void touchEnded(ui::Point p) override;

private:
    double top() const;
    std::vector<std::string> titles_;
};
