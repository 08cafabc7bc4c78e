/*
 * Wraps one text field and forwards its editing and return events to the bar's callbacks, passing
 * the bar itself as the sender.
 */
#include "platform/ui/SearchBar.h"

namespace ui {

SearchBar::SearchBar() : field_(std::make_shared<TextField>()) {
    field_->setBackgroundColor(Color::white(0.93));
    field_->layer()->setCornerRadius(10);
    field_->setPlaceholder("Search");
    field_->addAction(ControlEvent::EditingChanged, [this](Control&) {
        // The callback is looked up when the event fires, so an owner may set it after
        // construction.
        if (textDidChange) textDidChange(*this, field_->text());
    });
    field_->addAction(ControlEvent::PrimaryActionTriggered, [this](Control&) {
        if (searchButtonClicked) searchButtonClicked(*this);
    });
    addSubview(field_);
}

void SearchBar::layoutSubviews() { field_->setFrame(bounds().inset({8, 8, 8, 8})); }

}  // namespace ui
