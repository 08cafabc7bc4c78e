#pragma once
// A one-line editable text: typed text arrives while it is the window's first responder;
// editing events go to the control's actions.
#include <functional>
#include <string>

#include "platform/ui/Control.h"
#include "platform/ui/Font.h"
#include "platform/ui/Window.h"

namespace ui {

class TextField : public Control, public TextInputClient {
public:
    using Control::Control;
    std::string className() const override { return "TextField"; }

    const std::string& text() const { return text_; }
    void setText(std::string t) { text_ = std::move(t); }
    const std::string& placeholder() const { return placeholder_; }
    void setPlaceholder(std::string p) { placeholder_ = std::move(p); }
    Font font = Font::system(17);
    Color textColor = Color::blackColor();
    Color placeholderColor = Color::white(0.7);
    EdgeInsets textInsets{0, 8, 0, 8};

    bool isFirstResponder() const;
    bool becomeFirstResponder();
    void resignFirstResponder();
    // Asked when return is pressed; true lets the field resign.
    std::function<bool(TextField&)> shouldReturn;

    void insertText(const std::string& text) override;
    void deleteBackward() override;
    void returnPressed() override;
    void didBecomeFirstResponder() override;
    void didResignFirstResponder() override;

    void touchEnded(Point p) override;
    void draw(GraphicsContext& ctx, const Rect& rect) const override;

private:
    std::string text_;
    std::string placeholder_;
};

}  // namespace ui
