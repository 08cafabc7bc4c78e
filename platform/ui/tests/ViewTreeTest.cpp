/*
 * Checks the view and layer trees together: view order mirrored in layers, hit testing, resizing,
 * touch delivery, scrolling, drawing and animation. Touch tests go through a Window, which passes
 * taps and scrolls given in its own coordinates to the views below. Drawing tests render a layer
 * tree to an image and compare single ARGB pixels. The animation test moves the clock of a
 * TestRunLoop by hand, so the loop has to exist before animations are added.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "platform/dispatch/TestRunLoop.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Control.h"
#include "platform/ui/Layer.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"
#include "platform/ui/testing/UiTestEnvironment.h"

namespace ui {
namespace {

// The identifier is what the hit tests compare, so a failure names the view that was hit.
std::shared_ptr<View> box(const Rect& f, const char* id) {
    auto v = std::make_shared<View>(f);
    v->setIdentifier(id);
    return v;
}

TEST(ViewTree, SubviewLayersFollowViewOrderAroundLooseSublayers) {
    auto root = box({0, 0, 100, 100}, "root");
    auto a = box({0, 0, 10, 10}, "a"), b = box({0, 0, 10, 10}, "b"), c = box({0, 0, 10, 10}, "c");
    root->addSubview(a);
    auto loose = std::make_shared<Layer>();
    root->layer()->addSublayer(loose);
    root->addSubview(c);
    // b goes directly before c in both lists, so its layer lands after the loose one, which keeps
    // its place behind a. Counting views alone would give the wrong layer index here.
    root->insertSubviewBelow(b, c.get());
    ASSERT_EQ(root->subviews().size(), 3u);
    EXPECT_EQ(root->subviews()[1], b);
    const auto& subs = root->layer()->sublayers();
    ASSERT_EQ(subs.size(), 4u);
    EXPECT_EQ(subs[0], a->layer());
    EXPECT_EQ(subs[1], loose);
    EXPECT_EQ(subs[2], b->layer());
    EXPECT_EQ(subs[3], c->layer());
    root->bringSubviewToFront(a.get());
    EXPECT_EQ(root->subviews().back(), a);
    // The layer has to move past the loose sublayer as well, not just past the layers of the other
    // views.
    EXPECT_EQ(root->layer()->sublayers().back(), a->layer());
    b->removeFromSuperview();
    EXPECT_EQ(b->superview(), nullptr);
    EXPECT_EQ(b->layer()->superlayer(), nullptr);
    // Four layers less b's leave the loose one, c's and a's.
    EXPECT_EQ(root->layer()->sublayers().size(), 3u);
}

TEST(ViewTree, HitTestingHonoursTransformsHiddenAndPassThrough) {
    auto root = box({0, 0, 200, 200}, "root");
    auto flipped = box({0, 100, 200, 100}, "flipped");
    // The flip is about the view's centre, so its frame stays at y 100 to 200 and a root y maps to
    // 200 - y inside it. Root (10, 190) becomes y = 10, within the row's 0 to 20; root (10, 110)
    // becomes y = 90, below the row, and hits the flipped view itself.
    flipped->setTransform(AffineTransform::scale(1, -1));  // an inverted list
    auto row = box({0, 0, 200, 20}, "row");                // drawn at the bottom of the flipped view
    flipped->addSubview(row);
    auto overlay = box({0, 0, 200, 200}, "overlay");
    // The overlay covers everything and lies on top, but only its subviews catch touches: (160,
    // 20) hits the badge, while (10, 10) falls through to the root.
    overlay->setPassesThroughTouches(true);
    auto badge = box({150, 10, 20, 20}, "badge");
    overlay->addSubview(badge);
    root->addSubview(flipped);
    root->addSubview(overlay);

    struct Case {
        Point p;
        const char* expected;
    } cases[] = {{{10, 190}, "row"}, {{10, 110}, "flipped"}, {{160, 20}, "badge"}, {{10, 10}, "root"}};
    for (const auto& c : cases) {
        View* hit = root->hitTest(c.p);
        ASSERT_NE(hit, nullptr);
        EXPECT_EQ(hit->identifier(), c.expected) << c.p.x << "," << c.p.y;
    }
    badge->setHidden(true);
    // With the badge hidden, nothing in the overlay takes the touch, so it goes through to the
    // root and not to the overlay.
    EXPECT_EQ(root->hitTest({160, 20})->identifier(), "root");
    // A null target converts up to the top of the tree. The row's origin is its upper edge before
    // the flip, hence y = 200 at the bottom; in the other direction, 195 becomes 200 - 195 = 5.
    EXPECT_EQ(row->convertPoint({0, 0}, nullptr), (Point{0, 200}));
    EXPECT_EQ(row->convertPointFrom({5, 195}, root.get()), (Point{5, 5}));
}

TEST(ViewTree, AutoresizingFollowsTheSuperviewSize) {
    auto root = box({0, 0, 100, 100}, "root");
    auto fill = box({10, 10, 80, 80}, "fill");
    fill->setAutoresizingMask(FlexibleSize);
    auto pinnedRight = box({80, 0, 20, 20}, "right");
    pinnedRight->setAutoresizingMask(FlexibleLeftMargin);
    root->addSubview(fill);
    root->addSubview(pinnedRight);
    // The root grows by 100 across and 50 down. The first view keeps its margins of 10 and takes
    // up all the growth, 80 + 100 by 80 + 50; the second keeps its size and its left margin grows
    // from 80 to 180.
    root->setFrame({0, 0, 200, 150});
    EXPECT_EQ(fill->frame(), (Rect{10, 10, 180, 130}));
    EXPECT_EQ(pinnedRight->frame(), (Rect{180, 0, 20, 20}));
}

TEST(ViewTree, WindowTapsReachControlsAndRecognizers) {
    auto window = std::make_shared<Window>(DeviceProfile::phone8());
    auto control = std::make_shared<Control>(Rect{0, 0, 100, 50});
    int taps = 0, recognized = 0;
    control->addAction(ControlEvent::TouchUpInside, [&](Control&) { ++taps; });
    auto label = box({10, 10, 20, 20}, "label");  // takes no touches: the control gets them
    control->addSubview(label);
    auto tappable = box({0, 100, 100, 50}, "tappable");
    tappable->addGestureRecognizer(std::make_shared<GestureRecognizer>([&](GestureRecognizer& g) {
        ++recognized;
        // The location is in the coordinates of the recognizer's view: window (5, 105) less the
        // view's origin (0, 100).
        EXPECT_EQ(g.location(), (Point{5, 5}));
    }));
    window->addSubview(control);
    window->addSubview(tappable);
    window->tap({15, 15});
    window->tap({5, 105});
    // A disabled control must ignore the next tap, so the count stays at one from the first.
    control->setEnabled(false);
    window->tap({15, 15});
    EXPECT_EQ(taps, 1);
    EXPECT_EQ(recognized, 1);
    // A touch that leaves the control before it ends is no tap.
    control->setEnabled(true);
    window->touchDown({15, 15});
    window->touchMove({300, 300});
    window->touchUp({300, 300});
    EXPECT_EQ(taps, 1);
}

TEST(ViewTree, ScrollViewKeepsUserScrollingInsideContentAndInsets) {
    auto window = std::make_shared<Window>(DeviceProfile::phone8());
    auto scroll = std::make_shared<ScrollView>(Rect{0, 0, 100, 100});
    scroll->setContentSize({100, 300});
    // The insets widen the range of offsets: the lowest is -10 from the top inset, the highest 300
    // + 20 - 100 = 220. Both scrolls of 1000 go past these ends and must stop there.
    scroll->setContentInset({10, 0, 20, 0});
    window->addSubview(scroll);
    EXPECT_TRUE(window->scroll({50, 50}, 0, 1000));
    EXPECT_EQ(scroll->contentOffset().y, 220);
    window->scroll({50, 50}, 0, -1000);
    EXPECT_EQ(scroll->contentOffset().y, -10);
    EXPECT_EQ(scroll->zoomScaleToFit({0, 0}), 1) << "empty content must not divide by zero";
    // The smaller ratio wins, so that all the content fits: 100 / 200 = 0.5 across against 100 /
    // 50 = 2 down.
    EXPECT_EQ(scroll->zoomScaleToFit({200, 50}), 0.5);
}

TEST(Render, TransformAlphaCornerRadiusAndEvenOddMask) {
    auto root = std::make_shared<Layer>();
    root->setFrame({0, 0, 40, 40});
    root->setBackgroundColor(Color::whiteColor());
    auto square = std::make_shared<Layer>();
    square->setFrame({0, 0, 40, 40});
    square->setBackgroundColor(Color::blueColor());
    // A ring: outer square and inner square, filled even-odd, leaves the middle out.
    auto mask = std::make_shared<ShapeLayer>();
    mask->setFrame({0, 0, 40, 40});
    mask->setPath(Path().addRect({0, 0, 40, 40}).addRect({10, 10, 20, 20}).setFillRule(FillRule::EvenOdd));
    square->setMask(mask);
    root->addSublayer(square);
    auto half = std::make_shared<Layer>();
    half->setFrame({0, 0, 10, 10});
    half->setBackgroundColor(Color::redColor());
    half->setOpacity(0.5);
    // Added after the blue square, so it is drawn over it. Half red on blue gives about 128 red
    // and 127 blue at (5, 5), which lies in the ring and not in its hole.
    root->addSublayer(half);

    const Image img = render(*root, {1, std::nullopt});
    EXPECT_EQ(img.pixel(20, 20), 0xffffffffu) << "the even-odd hole shows the white below";
    EXPECT_EQ(img.pixel(35, 35), 0xff0000ffu);
    const std::uint32_t blended = img.pixel(5, 5);
    EXPECT_NEAR((blended >> 16) & 0xff, 128, 2);
    EXPECT_NEAR(blended & 0xff, 127, 2);

    // A quarter turn about the centre moves a top bar to the right side.
    auto bar = std::make_shared<Layer>();
    // The bar covers y 15 to 25 over the full width, so after the quarter turn about (20, 20) it
    // covers x 15 to 25 over the full height. (20, 5) becomes green, and (5, 20), which the bar
    // covered before, stays transparent because no layer here has a background behind it.
    bar->setFrame({0, 15, 40, 10});
    bar->setBackgroundColor(Color::greenColor());
    auto turnedRoot = std::make_shared<Layer>();
    turnedRoot->setFrame({0, 0, 40, 40});
    auto holder = std::make_shared<Layer>();
    holder->setFrame({0, 0, 40, 40});
    holder->setTransform(AffineTransform::rotation(std::numbers::pi / 2));
    holder->addSublayer(bar);
    turnedRoot->addSublayer(holder);
    const Image turned = render(*turnedRoot, {1, std::nullopt});
    EXPECT_EQ(turned.pixel(20, 5), 0xff00ff00u);
    EXPECT_EQ(turned.pixel(5, 20) >> 24, 0u);

    auto rounded = std::make_shared<Layer>();
    rounded->setFrame({0, 0, 40, 40});
    rounded->setBackgroundColor(Color::redColor());
    // Half the side length, so the square becomes a circle. At scale 2 it is 80 pixels wide: (1,
    // 1) lies outside the curve and (40, 40) in the middle.
    rounded->setCornerRadius(20);
    const Image disc = render(*rounded, {2, std::nullopt});
    EXPECT_EQ(disc.pixelWidth(), 80);
    EXPECT_EQ(disc.pixel(1, 1) >> 24, 0u);
    EXPECT_EQ(disc.pixel(40, 40), 0xffff0000u);
}

TEST(Render, ContentsGravityPlacesTheImage) {
    auto layer = std::make_shared<Layer>();
    layer->setFrame({0, 0, 40, 20});
    layer->setContents(Image::solid(Color::redColor(), {10, 10}));
    // The image is 10x10 in a 40x20 layer. ResizeAspect takes the smaller factor, 2, and centres
    // 20x20 at x = 10; ResizeAspectFill takes the larger, 4, and the 40x40 result overhangs by 10
    // above and below. Center and BottomRight leave the size alone.
    struct Case {
        ContentsGravity g;
        Rect expected;
    } cases[] = {{ContentsGravity::Resize, {0, 0, 40, 20}},
                 {ContentsGravity::ResizeAspect, {10, 0, 20, 20}},
                 {ContentsGravity::ResizeAspectFill, {0, -10, 40, 40}},
                 {ContentsGravity::Center, {15, 5, 10, 10}},
                 {ContentsGravity::BottomRight, {30, 10, 10, 10}}};
    for (const auto& c : cases) {
        layer->setContentsGravity(c.g);
        EXPECT_EQ(layer->contentsRect(), c.expected) << static_cast<int>(c.g);
    }
}

TEST(Animation, RecordedAnimationsShowByTheClockAndCompleteOnTheMainQueue) {
    dispatch::TestRunLoop loop;
    auto layer = std::make_shared<Layer>();
    layer->setFrame({0, 0, 10, 10});
    layer->setBackgroundColor(Color::redColor());
    auto fade = std::make_shared<Animation>();
    fade->keyPath = "opacity";
    fade->values = {1.0, 0.0};
    fade->duration = 1;
    std::vector<bool> done;
    fade->completion = [&](bool finished) { done.push_back(finished); };
    layer->addAnimation("fade", fade);
    // Half of the one-second fade has passed, so opacity is 0.5 in the presentation and in the
    // rendered alpha, and completion must not have run yet.
    loop.advance(std::chrono::milliseconds(500));
    EXPECT_NEAR(layer->presentation(animationTimeNow()).opacity, 0.5, 1e-9);
    EXPECT_NEAR(render(*layer).pixel(5, 5) >> 24, 128, 2);
    EXPECT_TRUE(done.empty());
    // Now 1.1 seconds in, past the end: completion runs once, during this call, and the animation
    // is removed from its layer.
    loop.advance(std::chrono::milliseconds(600));
    EXPECT_EQ(done, (std::vector<bool>{true}));
    EXPECT_TRUE(layer->animationKeys().empty());
    EXPECT_EQ(layer->presentation(animationTimeNow()).opacity, 1) << "back to the model value";

    // Keyframes with autoreverse, and finishing at once.
    auto spin = std::make_shared<Animation>();
    spin->keyPath = "position.y";
    spin->values = {0.0, 10.0, 40.0};
    // Key times are fractions of the duration, here 0, 1 and 2 seconds. At 1.5 the value is
    // halfway from 10 to 40, so 25. With the way back a cycle lasts 4 seconds, and 3.5 mirrors
    // 0.5, halfway from 0 to 10, so 5.
    spin->keyTimes = {0, 0.5, 1};
    spin->duration = 2;
    spin->autoreverses = true;
    spin->repeatCount = Animation::kRepeatForever;
    EXPECT_DOUBLE_EQ(std::get<double>(spin->valueAt(1.5)), 25);
    EXPECT_DOUBLE_EQ(std::get<double>(spin->valueAt(3.5)), 5);  // on the way back
    bool finished = false;
    spin->completion = [&](bool f) { finished = f; };
    auto child = std::make_shared<Layer>();
    layer->addSublayer(child);
    child->addAnimation("spin", spin);
    // Called on the parent, it must also reach the child's animation, which repeats forever and
    // would not end by the clock. Completion runs before the call returns, as the loop is not
    // advanced again.
    finishAnimations(*layer);
    EXPECT_TRUE(finished);
    EXPECT_TRUE(child->animationKeys().empty());
}

}  // namespace
}  // namespace ui
