#pragma once
// The row-layout interface every chat row layout implements: a plain object that knows one row's
// content and computes its geometry for a width. (Named without the leading underscores of its
// original name: those are reserved in C++.)
#include <memory>
#include <string>

namespace qv {

class CellLayout {
public:
    virtual ~CellLayout() = default;
    // Reuse identifier of the cell class that draws this row.
    virtual std::string reuseCellIdentifier() const = 0;
    // Computes the row's frames and height for the current width.
    virtual void calculateLayout() = 0;
    virtual double height() const = 0;
    virtual void setHeight(double height) = 0;
    virtual double width() const = 0;
    virtual void setWidth(double width) = 0;
    // For a typing stub: the layout of the message it stands for (not owned).
    virtual std::shared_ptr<CellLayout> predictedLayout() const { return predicted_.lock(); }
    virtual void setPredictedLayout(const std::shared_ptr<CellLayout>& layout) { predicted_ = layout; }
    virtual std::string description() const { return "CellLayout"; }

private:
    std::weak_ptr<CellLayout> predicted_;
};

}  // namespace qv
