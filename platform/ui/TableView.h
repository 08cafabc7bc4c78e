/*
 * Declares the table, its cells and the two interfaces that feed it. The data source supplies
 * counts, titles and cells, while the delegate supplies heights and hears about taps. The table
 * holds both weakly and caches what they answer about structure, so changed data shows up after
 * reloadData.
 */
#pragma once
// A list of sections of rows with header titles, an index of section titles and selection.
// Cells are dequeued by identifier and reused as rows scroll out of view.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/Label.h"
#include "platform/ui/ScrollView.h"

namespace ui {

// Ordered by section, then row, which makes it usable as a map key and lists visible cells from
// top to bottom.
struct IndexPath {
    size_t section = 0;
    size_t row = 0;
    friend auto operator<=>(const IndexPath&, const IndexPath&) = default;
};

class TableViewCell : public View {
public:
    explicit TableViewCell(std::string reuseIdentifier = "Cell");
    std::string className() const override { return "TableViewCell"; }
    const std::string& reuseIdentifier() const { return reuseIdentifier_; }
    Label& textLabel() const { return *text_; }
    Label& detailTextLabel() const { return *detail_; }
    bool isSelected() const { return selected_; }
    // Only stores the flag that draw reads. Overrides should call it, or the selected background
    // will not follow; the table calls it on every layout of a visible row.
    virtual void setSelected(bool s) { selected_ = s; }
    bool showsCheckmark = false;
    // An empty value draws no highlight for selected rows.
    std::optional<Color> selectedBackgroundColor = Color::white(0.85);
    // Called when a cell leaves the pool. Text and checkmark are kept, so the data source has to
    // set them again on a reused cell.
    virtual void prepareForReuse() { selected_ = false; }
    void layoutSubviews() override;
    void draw(GraphicsContext& ctx, const Rect& rect) const override;

private:
    std::string reuseIdentifier_;
    std::shared_ptr<Label> text_;
    std::shared_ptr<Label> detail_;
    bool selected_ = false;
};

class TableView;

class TableViewDataSource {
public:
    virtual ~TableViewDataSource() = default;
    virtual size_t numberOfSections(TableView&) { return 1; }
    virtual size_t numberOfRows(TableView&, size_t section) = 0;
    // Called during layout for rows that come into view; a null result leaves the row without a
    // cell.
    virtual std::shared_ptr<TableViewCell> cellForRow(TableView&, IndexPath path) = 0;
    // No value means no header, and the section's rows follow directly with no header height.
    virtual std::optional<std::string> titleForHeader(TableView&, size_t section) { return std::nullopt; }
    virtual std::vector<std::string> sectionIndexTitles(TableView&) { return {}; }
};

class TableViewDelegate {
public:
    virtual ~TableViewDelegate() = default;
    // Asked for every row whenever the geometry is computed, not just for visible rows, so it
    // should be cheap.
    virtual double heightForRow(TableView&, IndexPath) { return 44; }
    virtual double heightForHeader(TableView&, size_t section) { return 28; }
    virtual void didSelectRow(TableView&, IndexPath) {}
};

class TableView : public ScrollView {
public:
    using ScrollView::ScrollView;
    std::string className() const override { return "TableView"; }

    // Held weakly: the caller must keep the object alive, and once it is gone the next reload
    // yields an empty table.
    void setDataSource(std::weak_ptr<TableViewDataSource> ds) { dataSource_ = std::move(ds); }
    void setDelegate(std::weak_ptr<TableViewDelegate> d) { delegate_ = std::move(d); }
    std::shared_ptr<TableViewCell> dequeueReusableCell(const std::string& identifier);
    // A later registration for the same identifier replaces the earlier one; cells already in the
    // pool are still handed out first.
    void registerCell(const std::string& identifier, std::function<std::shared_ptr<TableViewCell>()> factory) {
        factories_[identifier] = std::move(factory);
    }

    void reloadData();
    size_t numberOfSections() const { return rowCounts_.size(); }
    // Answers from the cached counts, and 0 for a section that does not exist.
    size_t numberOfRows(size_t section) const { return section < rowCounts_.size() ? rowCounts_[section] : 0; }
    std::optional<Rect> rectForRow(IndexPath path) const;
    std::optional<Rect> rectForHeader(size_t section) const;
    // In content coordinates; a point on a header or below the last row gives no value.
    std::optional<IndexPath> indexPathForRowAtPoint(Point p) const;
    // Null for a row that has no cell on screen, even if the row exists.
    std::shared_ptr<TableViewCell> cellForRow(IndexPath path) const;
    std::vector<std::shared_ptr<TableViewCell>> visibleCells() const;
    const std::vector<std::string>& sectionIndexTitles() const { return indexTitles_; }
    // Scrolls to the section of an index title; false for an unknown title.
    bool scrollToSectionIndexTitle(const std::string& title);
    void scrollToRow(IndexPath path, bool animated);

    bool allowsMultipleSelection = false;
    void selectRow(IndexPath path);
    void deselectRow(IndexPath path);
    std::vector<IndexPath> indexPathsForSelectedRows() const;

    void layoutSubviews() override;
    void touchEnded(Point p) override;

private:
    void computeGeometry();
    std::weak_ptr<TableViewDataSource> dataSource_;
    std::weak_ptr<TableViewDelegate> delegate_;
    std::map<std::string, std::function<std::shared_ptr<TableViewCell>()>> factories_;
    // Cells that are off screen, by identifier; a cell is never both here and in visible_.
    std::map<std::string, std::vector<std::shared_ptr<TableViewCell>>> pool_;
    std::vector<size_t> rowCounts_;
    std::vector<Rect> headerRects_;
    std::vector<std::vector<Rect>> rowRects_;
    std::vector<std::shared_ptr<Label>> headers_;
    std::map<IndexPath, std::shared_ptr<TableViewCell>> visible_;
    // In the order of selection, without duplicates.
    std::vector<IndexPath> selected_;
    std::vector<std::string> indexTitles_;
    // Lets the first layout load the data when reloadData was not called before.
    bool loaded_ = false;
    double geometryWidth_ = 0;  // the width the row rectangles were made for
};

}  // namespace ui
