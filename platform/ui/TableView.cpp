/*
 * Turns the data source's sections and rows into stacked rectangles, then keeps cells only for
 * rows that meet the visible bounds. reloadData recycles the cells and rebuilds the geometry;
 * scrolling merely requests layout, where layoutSubviews keeps, fetches or recycles cells.
 * Selection is held by index path in the table, not in the cells, so it outlives a cell's reuse.
 * Hit testing and scrolling to a row or section work on the stored rectangles, so they answer for
 * rows without a cell too.
 */
#include "platform/ui/TableView.h"

#include <algorithm>

#include "platform/ui/GraphicsContext.h"

namespace ui {

namespace {

// Shared by cells and section headers so that their text starts at the same x.
constexpr double kTextInset = 16;

// A section header: its title lines up with the rows' text.
class SectionHeaderLabel final : public Label {
public:
    using Label::Label;
    void draw(GraphicsContext& ctx, const Rect& rect) const override {
        Label::draw(ctx, rect.inset({0, kTextInset, 0, kTextInset}));
    }
};

}  // namespace

TableViewCell::TableViewCell(std::string id)
    : reuseIdentifier_(std::move(id)), text_(std::make_shared<Label>()), detail_(std::make_shared<Label>()) {
    detail_->setFont(Font::system(13));
    detail_->setTextColor(Color::grayColor());
    addSubview(text_);
    addSubview(detail_);
}

void TableViewCell::layoutSubviews() {
    // The wider right inset keeps text clear of the checkmark, which draw places 30 to 16 points
    // from the right edge.
    const Rect b = bounds().inset({0, kTextInset, 0, showsCheckmark ? 40.0 : kTextInset});
    if (detail_->text().empty()) {
        text_->setFrame(b);
        detail_->setFrame({});
    } else {
        // The row splits at 55% of its height, with 4 points of padding at top and bottom. A row
        // 44 high puts the text at 4 to 24.2 and the detail at 24.2 to 40.
        text_->setFrame({b.minX(), b.minY() + 4, b.width(), b.height() * 0.55 - 4});
        detail_->setFrame({b.minX(), b.minY() + b.height() * 0.55, b.width(), b.height() * 0.45 - 4});
    }
}

void TableViewCell::draw(GraphicsContext& ctx, const Rect& rect) const {
    if (selected_ && selectedBackgroundColor) ctx.fillRect(rect, *selectedBackgroundColor);
    // A half-point separator along the bottom edge, starting where the text starts.
    ctx.fillRect({rect.minX() + 16, rect.maxY() - 0.5, rect.width() - 16, 0.5}, Color::white(0.8));
    if (showsCheckmark) {
        Path check;
        check.moveTo({rect.maxX() - 30, rect.midY()});
        check.lineTo({rect.maxX() - 25, rect.midY() + 5});
        check.lineTo({rect.maxX() - 16, rect.midY() - 6});
        ctx.strokePath(check, tintColor(), 2);
    }
}

// Tries a recycled cell first, then the registered factory, then a plain TableViewCell carrying
// the identifier. The result is therefore a fresh cell whenever the pool for this identifier is
// empty.
std::shared_ptr<TableViewCell> TableView::dequeueReusableCell(const std::string& id) {
    if (auto& p = pool_[id]; !p.empty()) {
        auto c = std::move(p.back());
        p.pop_back();
        // Runs for recycled cells only; a new cell has no old state to clear.
        c->prepareForReuse();
        return c;
    }
    if (auto it = factories_.find(id); it != factories_.end()) return it->second();
    return std::make_shared<TableViewCell>(id);
}

// Walks all sections from top to bottom with a running y, recording a rectangle for each header
// and row. Without a data source the table becomes empty. Header labels are rebuilt here, so the
// old ones must leave the view first.
void TableView::computeGeometry() {
    auto ds = dataSource_.lock();
    auto d = delegate_.lock();
    rowCounts_.clear();
    headerRects_.clear();
    rowRects_.clear();
    indexTitles_ = ds ? ds->sectionIndexTitles(*this) : std::vector<std::string>{};
    for (auto& h : headers_) h->removeFromSuperview();
    headers_.clear();
    const size_t sections = ds ? ds->numberOfSections(*this) : 0;
    const double w = bounds().width();
    geometryWidth_ = w;
    double y = 0;
    for (size_t s = 0; s < sections; ++s) {
        const auto title = ds->titleForHeader(*this, s);
        // An untitled section still gets a rectangle, of zero height, so headerRects_ stays
        // indexed by section. The fallbacks 28 and 44 equal the delegate's defaults.
        const double hh = title ? (d ? d->heightForHeader(*this, s) : 28) : 0;
        headerRects_.push_back({0, y, w, hh});
        if (title) {
            auto label = std::make_shared<SectionHeaderLabel>(Rect{0, y, w, hh});
            label->setText(*title);
            label->setFont(Font::system(13));
            label->setTextColor(Color::grayColor());
            label->setBackgroundColor(Color::white(0.95));
            headers_.push_back(label);
            addSubview(label);
        }
        y += hh;
        const size_t rows = ds->numberOfRows(*this, s);
        rowCounts_.push_back(rows);
        rowRects_.emplace_back();
        for (size_t r = 0; r < rows; ++r) {
            const double rh = d ? d->heightForRow(*this, {s, r}) : 44;
            rowRects_.back().push_back({0, y, w, rh});
            y += rh;
        }
    }
    setContentSize({w, y});
}

void TableView::reloadData() {
    for (auto& [p, c] : visible_) {
        c->removeFromSuperview();
        // Cells are pooled under their own identifier, which is the one dequeueReusableCell has to
        // be asked for.
        pool_[c->reuseIdentifier()].push_back(c);
    }
    visible_.clear();
    computeGeometry();
    // Must follow computeGeometry, since numberOfRows reads the new counts. If a section shrinks
    // to 3 rows, rows 3 and up lose their selection; a vanished section counts as 0 rows and loses
    // all of them.
    selected_.erase(std::remove_if(selected_.begin(), selected_.end(),
                                   [this](const IndexPath& p) { return p.row >= numberOfRows(p.section); }),
                    selected_.end());
    loaded_ = true;
    setNeedsLayout();
}

// Builds the new visible set in next. Cells still needed are moved out of visible_, so whatever
// remains there after the loop has scrolled away and can be recycled.
void TableView::layoutSubviews() {
    if (!loaded_) reloadData();
    // Rows span the table's width: a table that got its width after loading lays them out again.
    if (bounds().width() != geometryWidth_) computeGeometry();
    auto ds = dataSource_.lock();
    const Rect visibleRect = bounds();
    std::map<IndexPath, std::shared_ptr<TableViewCell>> next;
    for (size_t s = 0; s < rowRects_.size(); ++s)
        for (size_t r = 0; r < rowRects_[s].size(); ++r) {
            if (!rowRects_[s][r].intersects(visibleRect)) continue;
            const IndexPath p{s, r};
            auto it = visible_.find(p);
            std::shared_ptr<TableViewCell> cell;
            if (it != visible_.end()) {
                cell = it->second;
                visible_.erase(it);
            } else if (ds) {
                cell = ds->cellForRow(*this, p);
                // A row without a cell stays blank and is asked for again on the next layout.
                if (!cell) continue;
                addSubview(cell);
            }
            cell->setFrame(rowRects_[s][r]);
            // Selection is applied again each time because a recycled cell arrives with it
            // cleared.
            cell->setSelected(std::find(selected_.begin(), selected_.end(), p) != selected_.end());
            next[p] = cell;
        }
    for (auto& [p, c] : visible_) {
        c->removeFromSuperview();
        // Pooled only after the loop, so a row that appears in this pass cannot take a cell that
        // leaves in it.
        pool_[c->reuseIdentifier()].push_back(c);
    }
    visible_ = std::move(next);
    // Cells added above were placed on top of the headers.
    for (auto& h : headers_) bringSubviewToFront(h.get());
}

std::optional<Rect> TableView::rectForRow(IndexPath p) const {
    if (p.section >= rowRects_.size() || p.row >= rowRects_[p.section].size()) return std::nullopt;
    return rowRects_[p.section][p.row];
}

std::optional<Rect> TableView::rectForHeader(size_t s) const {
    if (s >= headerRects_.size()) return std::nullopt;
    return headerRects_[s];
}

std::optional<IndexPath> TableView::indexPathForRowAtPoint(Point pt) const {
    for (size_t s = 0; s < rowRects_.size(); ++s)
        for (size_t r = 0; r < rowRects_[s].size(); ++r)
            if (rowRects_[s][r].contains(pt)) return IndexPath{s, r};
    return std::nullopt;
}

std::shared_ptr<TableViewCell> TableView::cellForRow(IndexPath p) const {
    auto it = visible_.find(p);
    return it == visible_.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<TableViewCell>> TableView::visibleCells() const {
    std::vector<std::shared_ptr<TableViewCell>> out;
    for (const auto& [p, c] : visible_) out.push_back(c);
    return out;
}

bool TableView::scrollToSectionIndexTitle(const std::string& title) {
    auto it = std::find(indexTitles_.begin(), indexTitles_.end(), title);
    if (it == indexTitles_.end()) return false;
    // Titles match sections by position, and surplus titles go to the last section: with 5 titles
    // and 3 sections, the fifth title leads to section 2.
    const size_t section =
        std::min(static_cast<size_t>(it - indexTitles_.begin()), headerRects_.empty() ? 0 : headerRects_.size() - 1);
    if (section >= headerRects_.size()) return false;
    const Point hi = maximumContentOffset();
    setContentOffset({contentOffset().x, std::clamp(headerRects_[section].minY(), minimumContentOffset().y, hi.y)});
    return true;
}

void TableView::scrollToRow(IndexPath path, bool animated) {
    // An unknown path does nothing. The clamp keeps rows near the end from scrolling past the
    // content.
    if (auto r = rectForRow(path))
        setContentOffset({contentOffset().x, std::clamp(r->minY(), minimumContentOffset().y, maximumContentOffset().y)},
                         animated);
}

void TableView::selectRow(IndexPath p) {
    // A path is accepted only if the current geometry has that row, so selecting before the first
    // load has no effect.
    if (!rectForRow(p)) return;
    if (!allowsMultipleSelection) {
        // Only cells on screen need their flag cleared; the others pick it up from selected_ when
        // they are laid out.
        for (auto& s : selected_)
            if (auto c = cellForRow(s)) c->setSelected(false);
        selected_.clear();
    }
    if (std::find(selected_.begin(), selected_.end(), p) == selected_.end()) selected_.push_back(p);
    if (auto c = cellForRow(p)) c->setSelected(true);
}

void TableView::deselectRow(IndexPath p) {
    selected_.erase(std::remove(selected_.begin(), selected_.end(), p), selected_.end());
    if (auto c = cellForRow(p)) c->setSelected(false);
}

std::vector<IndexPath> TableView::indexPathsForSelectedRows() const { return selected_; }

void TableView::touchEnded(Point p) {
    // Read first, because ScrollView::touchEnded resets the dragging flag.
    const bool dragged = isDragging();
    ScrollView::touchEnded(p);
    if (dragged) return;
    if (auto path = indexPathForRowAtPoint(p)) {
        selectRow(*path);
        // The delegate hears of taps only, after the selection is updated; selectRow called from
        // code does not notify it.
        if (auto d = delegate_.lock()) d->didSelectRow(*this, *path);
    }
}

}  // namespace ui
