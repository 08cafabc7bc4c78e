/*
 * Runs a searchable list of named rows in sections, with an index column beside it. The full
 * sections stay unchanged in sectionModels_; a search derives displaySectionModels_ and
 * sectionTitles_ from them, and reload() brings the table and the index up to date. The table
 * reads its rows back through the data source methods, so both derived members must be set before
 * a reload. A tap reports one row to the delegate and starts a timer that pops the screen. Layout
 * and reload() call for each other, and reloadedWidth_ ends that exchange.
 */
#include "sdk/chat/picker/QVPickViewController.h"

#include "platform/dispatch/Queue.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/SearchBar.h"
#include "sdk/chat/kit/QVScreenTheme.h"
#include "sdk/chat/kit/QVUIExtensions.h"
#include "sdk/chat/picker/QVPickViewControllerDelegate.h"
#include "sdk/chat/picker/QVPickerFilter.h"
#include "sdk/chat/picker/QVSectionIndexView.h"
#include "sdk/core/theme/KYCColorConfig.h"

namespace {

constexpr double kSearchBarHeight = 56;

std::vector<std::string> namesOf(const std::vector<QVSectionModel>& sections) {
    std::vector<std::string> names;
    for (const auto& s : sections) names.push_back(s.name());
    return names;
}

}  // namespace

// The displayed sections and the titles are built from sectionModels_ and not from models, which
// has been moved from by then. This relies on the header declaring sectionModels_ before the other
// two.
QVPickViewController::QVPickViewController(std::string title, std::vector<QVSectionModel> models)
    : sectionModels_(std::move(models)),
      displaySectionModels_(sectionModels_),
      sectionTitles_(namesOf(sectionModels_)) {
    // Has to come before the next line, which moves the title away.
    setTitle(title);
    navigationItem().title = std::move(title);
}

void QVPickViewController::loadView() {
    ui::ViewController::loadView();
    searchBar_ = std::make_shared<ui::SearchBar>();
    tableView_ = std::make_shared<ui::TableView>();
    indexView_ = std::make_shared<QVSectionIndexView>();
    view()->addSubview(searchBar_);
    view()->addSubview(tableView_);
    view()->addSubview(indexView_);
}

void QVPickViewController::viewDidLoad() {
    ui::ViewController::viewDidLoad();
    setupUI();
}

void QVPickViewController::setupUI() {
    const auto colors = qv_screenColors();
    auto* navigation = navigationController();
    // The screen takes the navigation bar's tint as its background, or white without a navigation
    // controller or a tint.
    const ui::Color background = navigation && navigation->navigationBar().barTintColor
                                     ? *navigation->navigationBar().barTintColor
                                     : ui::Color::whiteColor();
    view()->setBackgroundColor(background);

    searchBar_->setBackgroundColor(background);
    searchBar_->setPlaceholder(qv_screenText("picker_search", "Search"));
    // Optional theme colours are applied only when set; otherwise the control keeps its own.
    if (auto tint = colors->pickerSearchBarTint()) searchBar_->setTintColor(*tint);
    if (auto text = colors->pickerSearchBarText()) searchBar_->setTextColor(*text);
    // The handler captures a plain this: the screen owns the search bar, so a shared pointer
    // stored here would keep both alive for good.
    searchBar_->textDidChange = [this](ui::SearchBar&, const std::string& text) { searchTextDidChange(text); };
    searchBar_->searchButtonClicked = [](ui::SearchBar& bar) { bar.searchField().resignFirstResponder(); };
    // Done closes the keyboard, also with an empty query.
    searchBar_->searchField().shouldReturn = [](ui::TextField&) { return true; };

    tableView_->setBackgroundColor(colors->pickerBackground());
    if (auto tint = colors->pickerItemText()) tableView_->setTintColor(*tint);
    // shared_from_this() needs a shared_ptr that already owns the screen, so the view must not be
    // loaded from the constructor.
    auto self = std::static_pointer_cast<QVPickViewController>(shared_from_this());
    // These pointers share the screen's reference count but point at its data source and delegate
    // bases, so no separate adapter objects are needed.
    tableView_->setDataSource(std::shared_ptr<ui::TableViewDataSource>(self, this));
    tableView_->setDelegate(std::shared_ptr<ui::TableViewDelegate>(self, this));
    tableView_->onScroll = [this](ui::ScrollView& scroll) {
        // Only a drag closes the keyboard; a scroll without one, such as a jump from the index,
        // leaves it open.
        if (scroll.isDragging()) searchBar_->searchField().resignFirstResponder();
    };
    tableView_->registerCell("Cell", [] { return std::make_shared<ui::TableViewCell>("Cell"); });

    indexView_->textColor = qv_or(colors->pickerItemText(), ui::Color::blueColor());
    indexView_->onSelectTitle = [this](const std::string& title) { tableView_->scrollToSectionIndexTitle(title); };
    reload();
}

void QVPickViewController::viewWillLayoutSubviews() {
    const ui::Rect b = view()->bounds();
    const double top = view()->safeAreaInsets().top;
    searchBar_->setFrame({0, top, b.width(), kSearchBarHeight});
    const double tableTop = top + kSearchBarHeight;
    // The section index stands in a column of its own beside the rows, centred from top to bottom.
    const double index = sectionTitles_.empty() ? 0 : QVSectionIndexView::kWidth;
    // With a width of 320 and some titles, the list gets 300 and the index the last 20; without
    // titles the list takes all 320. The lower bound of 0 keeps a very small view from giving
    // negative sizes.
    const ui::Rect list{0, tableTop, std::max(0.0, b.width() - index), std::max(0.0, b.height() - tableTop)};
    tableView_->setFrame(list);
    indexView_->setFrame({list.maxX(), list.minY(), index, list.height()});
    // The list lays its rows out for its width at reload: a new width needs a new reload.
    if (list.width() != reloadedWidth_) reload();
}

void QVPickViewController::viewWillAppear(bool animated) {
    ui::ViewController::viewWillAppear(animated);
    if (auto* navigation = navigationController()) qv_hideShadow(navigation->navigationBar());
}

// The parent is not looked at, so the shadow is asked for when the screen is added as well as when
// it leaves; viewWillAppear() hides it again after an addition. On removal this runs before the
// move, while the navigation controller can still be reached.
void QVPickViewController::willMoveToParentViewController(ui::ViewController* parent) {
    ui::ViewController::willMoveToParentViewController(parent);
    if (auto* navigation = navigationController()) qv_showShadow(navigation->navigationBar());
}

void QVPickViewController::searchTextDidChange(const std::string& query) {
    // Filters the full sections each time, not the ones on display, so that shortening or clearing
    // the query brings rows back.
    displaySectionModels_ = qv_filterSections(sectionModels_, query);
    sectionTitles_ = namesOf(displaySectionModels_);
    reload();
}

void QVPickViewController::reload() {
    // A search made before the view is loaded changes only the models; setupUI() reloads from them
    // later.
    if (!isViewLoaded()) return;
    reloadedWidth_ = tableView_->bounds().width();
    tableView_->reloadData();
    indexView_->setTitles(sectionTitles_);
    view()->setNeedsLayout();  // the index column comes and goes with its titles
    // The platform list draws its own section headers: give them the theme's colours.
    const auto colors = qv_screenColors();
    const auto pane = colors->pickerHeaderPaneBackground();
    const auto headerBackground = colors->pickerHeaderBackground();
    const auto headerText = colors->pickerHeaderText();
    // Follows reloadData() so that the labels coloured are those of the new contents. A label
    // found directly under the table is taken for a section header.
    for (const auto& v : tableView_->subviews()) {
        auto* label = dynamic_cast<ui::Label*>(v.get());
        if (!label) continue;
        // The pane colour goes before the header colour; with neither, the label keeps its
        // background.
        if (pane || headerBackground) label->setBackgroundColor(pane ? pane : headerBackground);
        if (headerText) label->setTextColor(*headerText);
    }
}

size_t QVPickViewController::numberOfRows(ui::TableView&, size_t section) {
    // A section beyond the displayed ones counts as empty instead of being read out of range.
    return section < displaySectionModels_.size() ? displaySectionModels_[section].cellModels().size() : 0;
}

std::optional<std::string> QVPickViewController::titleForHeader(ui::TableView&, size_t section) {
    if (section >= displaySectionModels_.size()) return std::nullopt;
    return displaySectionModels_[section].name();
}

std::shared_ptr<ui::TableViewCell> QVPickViewController::cellForRow(ui::TableView& table, ui::IndexPath path) {
    auto cell = table.dequeueReusableCell("Cell");
    if (!cell) cell = std::make_shared<ui::TableViewCell>("Cell");
    const auto colors = qv_screenColors();
    // The colours are set on each request, so a reused cell also takes on the current theme.
    cell->setBackgroundColor(colors->pickerItemBackground());
    cell->textLabel().setTextColor(qv_or(colors->pickerItemText(), ui::Color::blackColor()));
    if (path.section < displaySectionModels_.size() &&
        path.row < displaySectionModels_[path.section].cellModels().size())
        cell->textLabel().setText(displaySectionModels_[path.section].cellModels()[path.row].name());
    if (auto selected = colors->pickerItemSelectedBackground()) cell->selectedBackgroundColor = *selected;
    return cell;
}

void QVPickViewController::didSelectRow(ui::TableView&, ui::IndexPath path) {
    // One pick per screen: a second quick tap must neither reply again nor pop a second screen.
    if (picked_) return;
    if (path.section >= displaySectionModels_.size() ||
        path.row >= displaySectionModels_[path.section].cellModels().size())
        return;
    // Set after the range check, so a tap on a missing row does not use up the pick, and before
    // the delegate is called, so a second tap during that call is already ignored.
    picked_ = true;
    // The delegate gets a reference into the displayed sections, which a later search replaces, so
    // it has to copy whatever it keeps.
    if (delegate) delegate->pick(displaySectionModels_[path.section].cellModels()[path.row]);
    std::weak_ptr<ui::ViewController> weak = weak_from_this();
    popTimer_ = dispatch::Timer::once(kPopDelay, dispatch::mainQueue(), [weak] {
        // The timer holds the screen weakly: a screen that goes away within the delay is not kept
        // alive for it, and nothing is popped.
        auto self = weak.lock();
        if (!self) return;
        // Only while the picker is still on top; otherwise the pop would take another screen.
        auto* navigation = self->navigationController();
        if (navigation && navigation->topViewController() == self.get()) navigation->popViewController(true);
    });
}
