/*
 * Declares a screen that is the data source and delegate of its own table. The models and titles
 * can be read as soon as it is constructed, while the accessors for its views need the view to be
 * loaded. A pick is final, as nothing clears it, so each further pick needs a new screen.
 */
#pragma once
// The searchable list of a picker scenario: sections by first letter with an index, a prefix
// search, and one pick, after which the screen pops itself.
#include <memory>
#include <string>
#include <vector>

#include "platform/dispatch/Timer.h"
#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"
#include "sdk/core/texts/QVSectionModel.h"

namespace ui {
class SearchBar;
}
class QVPickViewControllerDelegate;
class QVSectionIndexView;

class QVPickViewController : public ui::ViewController, public ui::TableViewDataSource, public ui::TableViewDelegate {
public:
    static constexpr auto kPopDelay = std::chrono::milliseconds(200);

    QVPickViewController(std::string title, std::vector<QVSectionModel> models);
    std::string className() const override { return "QVPickViewController"; }

    // Kept as long as the screen: the picker's scene lives while its screen does.
    std::shared_ptr<QVPickViewControllerDelegate> delegate;

    const std::vector<QVSectionModel>& sectionModels() const { return sectionModels_; }
    // What the table shows now: all sections, or the filtered ones, possibly none.
    const std::vector<QVSectionModel>& displaySectionModels() const { return displaySectionModels_; }
    const std::vector<std::string>& sectionTitles() const { return sectionTitles_; }
    // This and the next two accessors dereference pointers that loadView() fills; before that they
    // are null.
    ui::SearchBar& searchBar() const { return *searchBar_; }
    ui::TableView& tableView() const { return *tableView_; }
    QVSectionIndexView& indexView() const { return *indexView_; }

    // The search text changed.
    void searchTextDidChange(const std::string& query);

    void loadView() override;
    void viewDidLoad() override;
    void viewWillLayoutSubviews() override;
    void viewWillAppear(bool animated) override;
    void willMoveToParentViewController(ui::ViewController* parent) override;

    size_t numberOfSections(ui::TableView&) override { return displaySectionModels_.size(); }
    size_t numberOfRows(ui::TableView&, size_t section) override;
    std::shared_ptr<ui::TableViewCell> cellForRow(ui::TableView&, ui::IndexPath path) override;
    std::optional<std::string> titleForHeader(ui::TableView&, size_t section) override;
    // The same titles go to indexView_, so a title tapped there is one the table also has.
    std::vector<std::string> sectionIndexTitles(ui::TableView&) override { return sectionTitles_; }
    void didSelectRow(ui::TableView&, ui::IndexPath path) override;

private:
    void setupUI();
    void reload();
    // Has to stay ahead of the next two members, which the constructor builds from it: members are
    // initialised in the order of their declaration.
    std::vector<QVSectionModel> sectionModels_;
    std::vector<QVSectionModel> displaySectionModels_;
    // The names of displaySectionModels_, in the same order and number; whoever changes one must
    // change the other.
    std::vector<std::string> sectionTitles_;
    std::shared_ptr<ui::SearchBar> searchBar_;
    std::shared_ptr<ui::TableView> tableView_;
    std::shared_ptr<QVSectionIndexView> indexView_;
    // The table's width at the last reload. The starting -1 equals no width the layout can
    // compute, as that is at least 0.
    double reloadedWidth_ = -1;
    bool picked_ = false;
    dispatch::Timer popTimer_;
};
