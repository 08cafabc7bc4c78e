#pragma once
// The base of every chat row cell: holds the row's layout and offers the hooks of the animated
// change of a typing stub into its message. Its reuse identifier is its class name.
#include <memory>
#include <string>

#include "platform/ui/CollectionViewCell.h"
#include "sdk/chat/list/CellLayout.h"

namespace qv {

class Cell : public ui::CollectionViewCell {
public:
    std::string className() const override { return "Cell"; }

    const std::shared_ptr<CellLayout>& layout() const { return layout_; }
    virtual void setLayout(const std::shared_ptr<CellLayout>& layout) { layout_ = layout; }
    // Called before an animated replacement with the layout about to be applied.
    virtual void prepareForAnimatedLayoutChange(const std::shared_ptr<CellLayout>& /*newLayout*/) {}
    // Called inside the replacement's animation, after setLayout() with the new layout.
    virtual void finalizeAnimatedLayoutChange() {}

private:
    std::shared_ptr<CellLayout> layout_;
};

}  // namespace qv
