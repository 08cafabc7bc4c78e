/*
 * Exercises single controls for their state, geometry, input and drawing. Tests of input put the
 * control in a window and go through tap and typeText, so hit testing and the first responder take
 * part. Geometry is compared with numbers worked out by hand from the sizes given in the test. The
 * label tests go furthest: they take a snapshot of the window and look for dark pixels on a white
 * background.
 */
#include <gtest/gtest.h>

#include "platform/dispatch/TestRunLoop.h"
#include "platform/ui/ActivityIndicatorView.h"
#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "platform/ui/SearchBar.h"
#include "platform/ui/StackView.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TextField.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"
#include "platform/ui/testing/UiTestEnvironment.h"

namespace ui {
namespace {

TEST(Controls, ButtonTitlesAndColoursFallBackToTheNormalState) {
    Button b;
    b.setTitle("Send");
    b.setTitle("Sending", StateDisabled);
    b.setTitleColor(Color::redColor());
    b.setTitleColor(Color::blueColor(), StateHighlighted);
    EXPECT_EQ(b.title(StateHighlighted), "Send");
    EXPECT_EQ(b.title(StateDisabled), "Sending");
    EXPECT_EQ(b.titleColor(StateHighlighted), Color::blueColor());
    // No colour was set for the two states together, so the highlighted one is used before falling
    // back to the normal red.
    EXPECT_EQ(b.titleColor(StateHighlighted | StateSelected), Color::blueColor());
    b.setEnabled(false);
    EXPECT_EQ(b.currentTitle(), "Sending");
    // Red is inherited from the normal state, but with its alpha lowered so the button still looks
    // disabled.
    EXPECT_LT(b.titleColor(b.state()).alpha(), 1) << "dimmed without a disabled colour";
    b.setContentEdgeInsets({0, 10, 0, 10});
    b.setFrame({0, 0, 100, 30});
    EXPECT_EQ(b.titleRect().minX(), 10);
}

TEST(Controls, TextFieldTakesTypedTextWhileFirstResponder) {
    auto window = std::make_shared<Window>(DeviceProfile::phone8());
    auto search = std::make_shared<SearchBar>();
    search->setFrame({0, 0, 300, 50});
    search->setPlaceholder("Find");
    std::vector<std::string> changes;
    search->textDidChange = [&](SearchBar&, const std::string& t) { changes.push_back(t); };
    window->addSubview(search);
    window->layoutIfNeeded();
    window->typeText("x");
    EXPECT_TRUE(changes.empty()) << "nobody is first responder yet";
    // The middle of the 300 by 50 bar, where the text field lies, so the tap makes it first
    // responder.
    window->tap({100, 25});
    EXPECT_TRUE(search->isFirstResponder());
    window->typeText("Пр");
    window->typeText("a");
    window->pressBackspace();
    EXPECT_EQ(search->text(), "Пр");
    // Removes one character, not one byte: the Cyrillic letter takes two bytes in UTF-8, and
    // cutting one would leave broken text.
    window->pressBackspace();
    // One report per typeText call or backspace, so the two letters typed together arrive as a
    // single change.
    EXPECT_EQ(changes, (std::vector<std::string>{"Пр", "Прa", "Пр", "П"}));
    window->pressReturn();
    EXPECT_FALSE(search->isFirstResponder());
    EXPECT_EQ(search->searchField().placeholder(), "Find");
}

TEST(Controls, StackViewFillsAndSpaces) {
    StackView stack(Rect{0, 0, 100, 100});
    stack.spacing = 10;
    auto a = std::make_shared<View>(Rect{0, 0, 50, 20});
    auto b = std::make_shared<View>(Rect{0, 0, 50, 20});
    stack.addArrangedSubview(a);
    stack.addArrangedSubview(b);
    stack.layoutIfNeeded();
    // Both views are widened from 50 to 100. The first keeps its height of 20, and the last takes
    // what is left: it starts at 20 + 10 and gets 100 - 30 = 70.
    EXPECT_EQ(a->frame(), (Rect{0, 0, 100, 20}));
    EXPECT_EQ(b->frame(), (Rect{0, 30, 100, 70}));
    stack.distribution = StackDistribution::FillEqually;
    // The distribution is assigned as a plain member, so a new layout is requested by hand;
    // layoutIfNeeded acts on a pending one.
    stack.setNeedsLayout();
    stack.layoutIfNeeded();
    // Equal heights are (100 - 10) / 2 = 45, so the second view starts at 45 + 10 = 55.
    EXPECT_EQ(b->frame(), (Rect{0, 55, 100, 45}));
}

TEST(Controls, ActivityIndicatorShowsOnlyWhileAnimating) {
    dispatch::TestRunLoop loop;
    ActivityIndicatorView spinner;
    EXPECT_TRUE(spinner.isHidden());
    spinner.startAnimating();
    EXPECT_FALSE(spinner.isHidden());
    EXPECT_TRUE(spinner.layer()->animation("spin"));
    loop.advance(std::chrono::seconds(5));
    EXPECT_TRUE(spinner.layer()->animation("spin")) << "spins until stopped";
    spinner.stopAnimating();
    EXPECT_TRUE(spinner.isHidden());
}

// Serves as data source and delegate at once. Its sections hold 2, 1 and 3 rows, and the expected
// positions in the test below rest on those counts.
class Countries : public TableViewDataSource, public TableViewDelegate {
public:
    std::vector<std::pair<std::string, std::vector<std::string>>> sections = {
        {"A", {"Austria", "Australia"}}, {"B", {"Belgium"}}, {"C", {"Canada", "Chile", "China"}}};
    std::vector<IndexPath> picked;
    size_t numberOfSections(TableView&) override { return sections.size(); }
    size_t numberOfRows(TableView&, size_t s) override { return sections[s].second.size(); }
    std::shared_ptr<TableViewCell> cellForRow(TableView& t, IndexPath p) override {
        // The test registers no class for "Country", so the table has to supply a usable cell
        // itself; the result is used without a null check.
        auto c = t.dequeueReusableCell("Country");
        c->textLabel().setText(sections[p.section].second[p.row]);
        return c;
    }
    std::optional<std::string> titleForHeader(TableView&, size_t s) override { return sections[s].first; }
    std::vector<std::string> sectionIndexTitles(TableView&) override { return {"A", "B", "C"}; }
    void didSelectRow(TableView&, IndexPath p) override { picked.push_back(p); }
};

TEST(Controls, TableViewSectionsHeadersIndexAndSelection) {
    auto window = std::make_shared<Window>(DeviceProfile::phone8());
    auto table = std::make_shared<TableView>(Rect{0, 0, 320, 200});
    auto model = std::make_shared<Countries>();
    table->setDataSource(model);
    table->setDelegate(model);
    window->addSubview(table);
    table->reloadData();
    window->layoutIfNeeded();
    EXPECT_EQ(table->numberOfSections(), 3u);
    // A header is 28 high and a row 44. Section 0 takes 28 + 88 = 116, then the header of section
    // 1 puts its first row at 144.
    EXPECT_EQ(table->rectForRow({1, 0})->minY(), 28 + 88 + 28);
    EXPECT_EQ(table->contentSize().height, 3 * 28 + 6 * 44);
    // The rows start at 28, 72 and 144. The next one starts at 216, below the table's height of
    // 200.
    EXPECT_EQ(table->visibleCells().size(), 3u);
    // y is 82, inside the second row of section 0, which spans 72 to 116.
    window->tap({100, 28 + 44 + 10});
    EXPECT_EQ(model->picked, (std::vector<IndexPath>{{0, 1}}));
    EXPECT_TRUE(table->cellForRow({0, 1})->isSelected());
    EXPECT_TRUE(table->scrollToSectionIndexTitle("C"));
    EXPECT_FALSE(table->scrollToSectionIndexTitle("Z"));
    // Canada's row spans 216 to 260 and was off screen, so its cell exists only after the scroll
    // has been laid out.
    window->layoutIfNeeded();
    ASSERT_TRUE(table->cellForRow({2, 0}));
    EXPECT_EQ(table->cellForRow({2, 0})->textLabel().text(), "Canada");
    table->selectRow({2, 1});
    // The row tapped earlier is no longer in the list: selecting another one replaces it.
    EXPECT_EQ(table->indexPathsForSelectedRows(), (std::vector<IndexPath>{{2, 1}})) << "single selection";
}

TEST(Label, NewlinesBreakLinesAndEveryLineIsDrawn) {
    dispatch::TestRunLoop loop;
    auto label = std::make_shared<Label>();
    // Zero lifts the limit on lines; with a limit of one the second line could not add to the
    // height.
    label->setNumberOfLines(0);
    label->setFont(Font::system(18));
    label->setText("\u2022 A");
    const double line = label->sizeThatFits({400, 0}).height;
    label->setText("\u2022 A\n\u2022 B");
    const auto size = label->sizeThatFits({400, 0});
    EXPECT_DOUBLE_EQ(size.height, 2 * line);
    // Drawn: the second line starts with its bullet.
    Window window(DeviceProfile::phone8());
    auto root = std::make_shared<ViewController>();
    window.setRootViewController(root);
    window.makeKeyAndVisible();
    root->view()->setBackgroundColor(Color::whiteColor());
    label->setTextColor(Color::blackColor());
    // Placed at x 0 so the bullet falls in the first eight columns, the part searched below.
    label->setFrame({0, 100, size.width, size.height});
    root->view()->addSubview(label);
    const auto image = window.snapshot(1);
    bool bullet = false;
    // Starts one pixel under the first line, so that line's own bullet cannot satisfy the check.
    // Reading one colour channel is enough for black text on white.
    for (int y = 100 + static_cast<int>(line) + 1; y < 100 + static_cast<int>(size.height); ++y)
        for (int x = 0; x < 8; ++x) bullet |= ((image.pixel(x, y) >> 16) & 0xFF) < 128;
    EXPECT_TRUE(bullet);
}

// An underlined label has one dark row below its text running under the whole word.
TEST(Label, AnUnderlineRunsUnderTheWholeText) {
    dispatch::TestRunLoop loop;
    Window window(DeviceProfile::phone8());
    auto root = std::make_shared<ViewController>();
    window.setRootViewController(root);
    window.makeKeyAndVisible();
    root->view()->setBackgroundColor(Color::whiteColor());
    // Draws the word once and counts the pixel rows that are dark nearly all the way across. The
    // label is removed after the snapshot, so the next call does not see it.
    const auto darkRows = [&](bool underlined) {
        auto label = std::make_shared<Label>();
        label->setFont(Font::system(20));
        label->setTextColor(Color::blackColor());
        label->setText("mail");
        label->setUnderlined(underlined);
        const Size size = label->sizeThatFits({400, 0});
        label->setFrame({10, 100, size.width, size.height});
        root->view()->addSubview(label);
        const Image image = window.snapshot(1);
        label->removeFromSuperview();
        int rows = 0;  // rows dark across nine tenths of the text's width
        for (int y = 100; y < 100 + static_cast<int>(size.height); ++y) {
            int dark = 0;
            for (int x = 10; x < 10 + static_cast<int>(size.width); ++x)
                dark += ((image.pixel(x, y) >> 16) & 0xFF) < 128;
            // For a text 40 wide more than 36 pixels must be dark. The gaps between letters keep
            // ordinary rows of text below that, which the count of 0 without an underline
            // confirms.
            rows += dark > 0.9 * size.width;
        }
        return rows;
    };
    EXPECT_EQ(darkRows(false), 0);
    // At least one, because the line may be thicker than a pixel row.
    EXPECT_GE(darkRows(true), 1);
}

}  // namespace
}  // namespace ui
