#pragma once
// The base of every chat row cell: holds the row layout it draws and the two hooks of the
// animated change of a typing stub into its message. Registered under its className().
#include <memory>

#include "platform/ui/CollectionViewCell.h"
#include "sdk/chat/list/CellLayout.h"

namespace qv {

class Cell : public ui::CollectionViewCell {
public:
    std::string className() const override { return "Cell"; }

    const std::shared_ptr<CellLayout>& layout() const { return layout_; }
    virtual void setLayout(std::shared_ptr<CellLayout> layout) { layout_ = std::move(layout); }

    // Just before the cell is animated to `layout`.
    virtual void prepareForAnimatedLayoutChange(const std::shared_ptr<CellLayout>& layout) {}
    // Inside the animation, after layout() became the new layout.
    virtual void finalizeAnimatedLayoutChange() {}

private:
    std::shared_ptr<CellLayout> layout_;
};

}  // namespace qv
