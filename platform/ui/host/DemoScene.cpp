/*
 * Builds a fixed chat-like screen, wraps it in a navigation controller and presents an alert over
 * it. buildDemoScene installs the controllers in the window, presents the alert unanimated and
 * then forces layout, so the tree has its frames when it returns. ChatScreen makes its list and
 * photo when its view loads; the list asks Rows for its items, and Rows fills TextCell objects.
 * Two vertical flips cancel out for the content of a row, which leaves the order of the rows
 * reversed and their text upright.
 */
#include "platform/ui/host/DemoScene.h"

#include "platform/ui/AlertController.h"
#include "platform/ui/CollectionView.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Window.h"

namespace ui {
namespace {

// A message bubble whose side depends on the last configure call. Cells are reused, so configure
// has to set every property that differs between the two looks.
class TextCell : public CollectionViewCell {
public:
    TextCell() {
        bubble = std::make_shared<View>();
        bubble->layer()->setCornerRadius(10);
        label = std::make_shared<Label>();
        label->setFont(Font::system(14));
        bubble->addSubview(label);
        contentView().addSubview(bubble);
    }
    void configure(const std::string& text, bool outgoing) {
        label->setText(text);
        label->setTextColor(outgoing ? Color::whiteColor() : Color::blackColor());
        bubble->setBackgroundColor(outgoing ? *Color::fromHex("2a338f") : *Color::fromHex("f0f0f0"));
        outgoing_ = outgoing;
        // A reused cell can keep its size while its text or side changes, so layout has to be
        // asked for.
        setNeedsLayout();
    }
    void layoutSubviews() override {
        CollectionViewCell::layoutSubviews();
        const Rect b = contentView().bounds();
        // The text may take the width less 60: 20 go to the bubble's padding and 8 to its margin,
        // and the rest stays free on the far side.
        const Size s = label->sizeThatFits({b.width() - 60, 0});
        const double w = s.width + 20;
        // The bubble hugs its text. In a content view 240 wide, text 80 wide gives a bubble of
        // 100, at x = 240 - 100 - 8 = 132 when outgoing and at 8 otherwise.
        bubble->setFrame({outgoing_ ? b.width() - w - 8 : 8, 4, w, b.height() - 8});
        label->setFrame({10, 0, s.width, b.height() - 8});
    }
    std::shared_ptr<View> bubble;
    std::shared_ptr<Label> label;

private:
    bool outgoing_ = false;
};

class Rows : public CollectionViewDataSource {
public:
    size_t numberOfItems(CollectionView&) override { return 2; }
    std::shared_ptr<CollectionViewCell> cellForItem(CollectionView& view, size_t item) override {
        // The cast is unchecked; it holds because ChatScreen registers TextCell under this same
        // identifier.
        auto cell = std::static_pointer_cast<TextCell>(view.dequeueReusableCell("TextCell", item));
        // Row 0 is the newest: in the inverted list it sits at the bottom.
        cell->configure(item == 0 ? "Newest row" : "Hello there", item == 0);
        // The list is flipped as a whole; each row's content is flipped back.
        cell->contentView().setTransform(view.transform());
        return cell;
    }
};

class ChatScreen : public ViewController {
public:
    void viewDidLoad() override {
        const auto& root = view();
        root->setBackgroundColor(Color::whiteColor());
        auto layout = std::make_shared<ListLayout>();
        layout->heightForItem = [](size_t, double) { return 36.0; };
        list = std::make_shared<CollectionView>(Rect{0, 0, 240, 100}, layout);
        // Rows copies this transform whenever it hands out a cell, so it is set before the data
        // source is attached.
        list->setTransform(AffineTransform::scale(1, -1));
        list->registerCell<TextCell>("TextCell");
        list->setDataSource(rows);
        root->addSubview(list);

        // A photo stand-in: a gradient square cut by a rounded mask with an even-odd hole.
        auto photo = std::make_shared<ImageView>(Rect{20, 250, 90, 70});
        auto gradient = std::make_shared<GradientLayer>();
        gradient->setFrame({0, 0, 90, 70});
        gradient->colors = {*Color::fromHex("ff3951"), *Color::fromHex("fda91e")};
        gradient->startPoint = {0, 0};
        gradient->endPoint = {1, 1};
        photo->layer()->addSublayer(gradient);
        auto mask = std::make_shared<ShapeLayer>();
        mask->setFrame({0, 0, 90, 70});
        Path p = Path::roundedRect({0, 0, 90, 70}, 15, TopLeft | TopRight | BottomLeft);
        // The ellipse lies inside the rounded rectangle, so its points are enclosed twice. The
        // even-odd rule counts them as outside, which cuts out a circle 20 wide centred at (45,
        // 35).
        p.addPath(Path::ellipse({35, 25, 20, 20}));
        p.setFillRule(FillRule::EvenOdd);
        mask->setPath(p);
        photo->layer()->setMask(mask);
        root->addSubview(photo);
    }
    // The list follows the view's width; the 240 given at creation is a starting value.
    void viewWillLayoutSubviews() override { list->setFrame({0, 0, view()->bounds().width(), 100}); }
    // Held by the screen, so the data source lives as long as the screen does, however the list
    // refers to it.
    std::shared_ptr<Rows> rows = std::make_shared<Rows>();
    std::shared_ptr<CollectionView> list;
};

}  // namespace

DeviceProfile demoSceneProfile() { return {"Scene", {240, 420}, 1, {0, 0, 0, 0}, DeviceIdiom::Phone, "13.0"}; }

void buildDemoScene(Window& window) {
    auto screen = std::make_shared<ChatScreen>();
    screen->setTitle("Verification");
    auto nav = std::make_shared<NavigationController>(screen);
    nav->navigationBar().barTintColor = Color::fromHex("f9f9f9");
    nav->navigationBar().titleColor = Color::fromHex("2a338f");
    window.setBackgroundColor(Color::whiteColor());
    window.setRootViewController(nav);
    auto alert = std::make_shared<AlertController>("Upload failed", "Try again?");
    alert->addAction({"Cancel", AlertActionStyle::Cancel, {}, std::nullopt, true});
    alert->addAction({"Retry", AlertActionStyle::Default, {}, Color::fromHex("2ad3b6"), true});
    nav->presentViewController(alert, false);
    window.layoutIfNeeded();
}

}  // namespace ui
