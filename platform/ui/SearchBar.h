/*
 * A view that owns a single TextField and passes text, placeholder and colour straight through to
 * it, so the field holds the state and the bar keeps no copy.
 */
#pragma once
// A rounded search field with a placeholder; tells its owner when the text changes.
#include <functional>
#include <memory>

#include "platform/ui/TextField.h"

namespace ui {

class SearchBar : public View {
public:
    SearchBar();
    std::string className() const override { return "SearchBar"; }

    TextField& searchField() const { return *field_; }
    const std::string& text() const { return field_->text(); }
    // Stores the text without sending EditingChanged, so textDidChange does not run for text set
    // from code.
    void setText(std::string t) { field_->setText(std::move(t)); }
    void setPlaceholder(std::string p) { field_->setPlaceholder(std::move(p)); }
    void setTextColor(const Color& c) { field_->textColor = c; }
    bool isFirstResponder() const { return field_->isFirstResponder(); }
    std::function<void(SearchBar&, const std::string&)> textDidChange;
    std::function<void(SearchBar&)> searchButtonClicked;

    void layoutSubviews() override;

private:
    std::shared_ptr<TextField> field_;
};

}  // namespace ui
