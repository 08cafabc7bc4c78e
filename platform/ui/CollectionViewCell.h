#pragma once
// A reusable cell of a collection view. Its content view holds what the cell shows; observers
// registered with whenReused() run once when the cell is next prepared for reuse.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/rx/Subject.h"
#include "platform/ui/CollectionViewLayout.h"
#include "platform/ui/View.h"

namespace ui {

class CollectionViewCell : public View {
public:
    CollectionViewCell();
    std::string className() const override { return "CollectionViewCell"; }

    const std::string& reuseIdentifier() const { return reuseIdentifier_; }
    View& contentView() const { return *contentView_; }
    const std::shared_ptr<View>& contentViewPtr() const { return contentView_; }
    size_t item() const { return item_; }
    bool isSelected() const { return selected_; }
    void setSelected(bool s) { selected_ = s; }

    // Called before the cell is handed out again; the base runs and clears the reuse observers.
    virtual void prepareForReuse();
    // The reuse signal: `fn` runs once, at the next reuse.
    void whenReused(std::function<void()> fn) { reuseObservers_.push_back(std::move(fn)); }
    int reuseCount() const { return reuseCount_; }
    // Sends at each reuse: work bound to the row the cell shows ends with `takeUntil` on it.
    rx::Signal<rx::Unit> reuseSignal() const { return reuseSubject_.signal(); }
    virtual void applyLayoutAttributes(const LayoutAttributes& attributes);

    void layoutSubviews() override;

private:
    friend class CollectionView;
    std::shared_ptr<View> contentView_;
    std::string reuseIdentifier_;
    size_t item_ = 0;
    bool selected_ = false;
    int reuseCount_ = 0;
    std::vector<std::function<void()>> reuseObservers_;
    rx::Subject<rx::Unit> reuseSubject_;
};

}  // namespace ui
