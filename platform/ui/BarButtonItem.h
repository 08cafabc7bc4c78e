#pragma once
// An item of a navigation bar: a title or an image, or a custom view, with an action.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/ui/Color.h"
#include "platform/ui/Image.h"

namespace ui {

class View;

class BarButtonItem {
public:
    BarButtonItem() = default;
    BarButtonItem(std::string title, std::function<void()> action)
        : title(std::move(title)), action(std::move(action)) {}

    std::string title;
    Image image;
    std::shared_ptr<View> customView;
    std::optional<Color> tintColor;
    bool enabled = true;
    std::function<void()> action;
    std::string identifier;

    void trigger() const {
        if (enabled && action) action();
    }
};

}  // namespace ui
