#pragma once
// A control that draws a background image, an image and a title chosen by its state.
#include <map>
#include <optional>
#include <string>

#include "platform/ui/Control.h"
#include "platform/ui/Font.h"
#include "platform/ui/Image.h"

namespace ui {

class Button : public Control {
public:
    using Control::Control;
    std::string className() const override { return "Button"; }

    // Per-state values fall back to the normal state's, as the platform does.
    void setTitle(std::string title, unsigned state = StateNormal) { titles_[state] = std::move(title); }
    std::string title(unsigned state) const;
    std::string currentTitle() const { return title(state()); }
    void setTitleColor(const Color& c, unsigned state = StateNormal) { titleColors_[state] = c; }
    Color titleColor(unsigned state) const;
    void setImage(const Image& img, unsigned state = StateNormal) { images_[state] = img; }
    Image image(unsigned state) const;
    void setBackgroundImage(const Image& img, unsigned state = StateNormal) { backgrounds_[state] = img; }
    Image backgroundImage(unsigned state) const;

    const Font& titleFont() const { return font_; }
    void setTitleFont(const Font& f) { font_ = f; }
    EdgeInsets contentEdgeInsets() const { return contentInsets_; }
    void setContentEdgeInsets(const EdgeInsets& i) { contentInsets_ = i; }
    EdgeInsets titleEdgeInsets() const { return titleInsets_; }
    void setTitleEdgeInsets(const EdgeInsets& i) { titleInsets_ = i; }
    EdgeInsets imageEdgeInsets() const { return imageInsets_; }
    void setImageEdgeInsets(const EdgeInsets& i) { imageInsets_ = i; }
    // Dims the title when disabled without a disabled colour (system-style buttons).
    bool adjustsWhenDisabled = true;

    // The title's rectangle inside the bounds (after insets and the image).
    Rect titleRect() const;
    Size sizeThatFits(Size size) const override;
    void draw(GraphicsContext& ctx, const Rect& rect) const override;

private:
    template <typename T>
    static std::optional<T> pick(const std::map<unsigned, T>& m, unsigned state);
    std::map<unsigned, std::string> titles_;
    std::map<unsigned, Color> titleColors_;
    std::map<unsigned, Image> images_;
    std::map<unsigned, Image> backgrounds_;
    Font font_ = Font::system(15);
    EdgeInsets contentInsets_;
    EdgeInsets titleInsets_;
    EdgeInsets imageInsets_;
};

}  // namespace ui
