// Models that could read outside their images are refused before anything is built.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>

#include "engine/objed/Classifier.h"
#include "engine/objed/ModelValidation.h"
#include "engine/objed/detail/PoolNames.h"
#include "engine/objed/tests/ModelTestSupport.h"

namespace objed {
namespace {

using namespace objed::test;

// A cascade (25 x 25 window) whose second stage is the leaf under test.
pb::objed::Classifier inCascade(const pb::objed::Classifier& leaf) {
    // The first stage is sound, so a refusal has to come from the second, which the edits reach as
    // mutable_children(1).
    pb::objed::Classifier root = node("cascadeClassifier");
    *root.add_children() = haarLeaf("haar1StumpClassifier");
    *root.add_children() = leaf;
    return root;
}

// A 9 by 9 window fits well inside the 25 by 25 cascade, and the single interval has its one pool
// name, so this leaf is valid until a case edits it.
pb::objed::Classifier meanLeaf() {
    pb::objed::Classifier m = node("meanClassifier", 9, 9);
    m.add_preprocs("gray");
    auto* i = m.add_intervals();
    i->set_lower(10);
    i->set_upper(200);
    return m;
}

// Each row takes a sound or nearly complete model, makes one kind of change and states the
// expected verdict. Rows with the verdict true mark the near side of a limit, so a check that is
// too strict fails as well as one that is too lax.
TEST(ModelValidation, RefusesWhatAKindWouldReadOutOfBounds) {
    using Edit = std::function<void(pb::objed::Classifier&)>;
    struct Case {
        const char* name;
        pb::objed::Classifier base;
        Edit edit;
        bool valid;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The inner lambda captures the four numbers by value, since it is called long after rect0 has
    // returned. It needs a model that already has a rectangle.
    const auto rect0 = [](double x, double y, double w, double h) {
        return [=](pb::objed::Classifier& m) { setRect(m.mutable_rects(0), x, y, w, h); };
    };
    const auto haar1 = haarLeaf("haar1PwClassifier");
    const auto stump2 = haarLeaf("haar2StumpClassifier");
    // Rectangles are measured from the window's centre, so a 25 by 25 window has columns -12 to
    // 12. Starting at -12 with width 25 ends on column 12 and passes; width 26 reaches 13 and
    // fails, as do rows 10 to 13. Coordinates are rounded first: -12.4 and 25.4 count as -12 and
    // 25.
    const Case cases[] = {
        {"reference", haar1, [](auto&) {}, true},
        {"rectangle on the window's left and right edges", haar1, rect0(-12, -12, 25, 25), true},
        {"rectangle one column left of the window", haar1, rect0(-13, 0, 2, 2), false},
        {"rectangle one column past the right edge", haar1, rect0(-12, 0, 26, 2), false},
        {"rectangle one row below the window", haar1, rect0(0, 10, 2, 4), false},
        {"negative width", haar1, rect0(0, 0, -2, 2), false},
        {"zero-area rectangle", haar1, rect0(0, 0, 0, 5), true},
        {"rounds into the window", haar1, rect0(-12.4, 0, 25.4, 1), true},
        {"NaN rectangle", haar1, rect0(nan, 0, 1, 1), false},
        {"rectangle beyond int", haar1, rect0(0, 0, 1e300, 1), false},
        {"missing second rectangle", stump2, [](auto& m) { m.mutable_rects()->RemoveLast(); }, false},
        {"missing pool name", haar1, [](auto& m) { m.clear_preprocs(); }, false},
        {"one stump value", stump2, [](auto& m) { m.mutable_values()->RemoveLast(); }, false},
        {"empty bin table", haar1, [](auto& m) { m.clear_values(); }, false},
        {"bin beyond float", haar1, [](auto& m) { m.set_values(1, 1e39); }, false},
        {"infinite bin", haar1, [](auto& m) { m.set_values(1, INFINITY); }, true},
        {"unknown pool name", haar1, [](auto& m) { m.set_preprocs(0, "blur"); }, false},
        {"empty operation", haar1, [](auto& m) { m.set_preprocs(0, "gray|"); }, false},
        {"canny direction 7", haar1, [](auto& m) { m.set_preprocs(0, "canny7"); }, false},
        {"hog 1", haar1, [](auto& m) { m.set_preprocs(0, "hog1"); }, false},
        {"eight-channel image", haar1, [](auto& m) { m.set_preprocs(0, "hog0"); }, false},
        {"unknown link in a chain", haar1, [](auto& m) { m.set_preprocs(0, "blur|gradient1"); }, false},
        {"chain", haar1, [](auto& m) { m.set_preprocs(0, "gray|gradient1"); }, true},
        {"one channel of the orientation bins", haar1, [](auto& m) { m.set_preprocs(0, "hog0|gray"); }, true},
        {"bad leaf deep in a cascade", inCascade(haar1),
         [](auto& m) { setRect(m.mutable_children(1)->mutable_rects(0), 20, 0, 1, 1); }, false},
        {"bad leaf of unknown kind is dropped", inCascade(haar1),
         [](auto& m) {
             // With a known kind the rectangle at column 20 would be refused, as in the row above;
             // under an unknown kind it does not count against the model.
             m.mutable_children(1)->set_type("bogus");
             setRect(m.mutable_children(1)->mutable_rects(0), 20, 0, 1, 1);
         },
         true},
        {"linear without a weight per child", inCascade(haar1),
         [](auto& m) {
             m.mutable_children(1)->set_type("linearClassifier");
             *m.mutable_children(1)->add_children() = haarLeaf("haar1PwClassifier");
             // The former leaf brought four values along, which would be enough weights for its
             // one child, so they have to go for this case to fail.
             m.mutable_children(1)->clear_values();
         },
         false},
        {"mean", inCascade(meanLeaf()), [](auto&) {}, true},
        {"empty mean window", inCascade(meanLeaf()), [](auto& m) { m.mutable_children(1)->set_width(0); }, false},
        {"mean window wider than the window", inCascade(meanLeaf()),
         [](auto& m) { m.mutable_children(1)->set_width(27); }, false},
        {"mean window whose 32-bit sum could wrap",
         [] {
             // 5000 by 5000 pixels of 255 add up to 6,375,000,000, more than the 4,294,967,295 an
             // unsigned 32-bit sum can hold.
             pb::objed::Classifier m = meanLeaf();
             m.set_width(5000);
             m.set_height(5000);
             return m;
         }(),
         [](auto&) {}, false},
        {"mean interval without pool name", inCascade(meanLeaf()),
         [](auto& m) { m.mutable_children(1)->clear_preprocs(); }, false},
        {"NaN interval", inCascade(meanLeaf()),
         [](auto& m) {
             // Ordered comparisons with NaN are false, so a check written as "refuse if lower is
             // above upper" would not catch it.
             m.mutable_children(1)->mutable_intervals(0)->set_lower(std::numeric_limits<double>::quiet_NaN());
         },
         false},
        {"tree without roles", node("treeClassifier"),
         [](auto& m) { *m.add_children() = haarLeaf("haar1PwClassifier"); }, false},
        {"tree without central classifier", node("treeClassifier"),
         [](auto& m) {
             *m.add_children() = haarLeaf("haar1PwClassifier");
             // Roles go with children by position. The only child here is "l", so no child has the
             // central role "c".
             m.add_roles("l");
         },
         false},
        {"tree", node("treeClassifier"),
         [](auto& m) {
             *m.add_children() = haarLeaf("haar1PwClassifier");
             m.add_roles("c");
             auto* right = m.add_children();
             *right = node("whatever");
             *right->add_children() = haarLeaf("haar1PwClassifier");
             right->add_roles("c");
             m.add_roles("r");
         },
         true},
        {"subtree without central classifier", node("treeClassifier"),
         [](auto& m) {
             *m.add_children() = haarLeaf("haar1PwClassifier");
             m.add_roles("c");
             *m.add_children() = node("whatever");
             // The right subtree has neither children nor roles, so the central classifier is
             // absent one level down, though the root has its own.
             m.add_roles("r");
         },
         false},
        {"region without roles", node("roiClassifier"), [](auto& m) { setRect(m.add_rects(), 0, 0, 1, 1); }, false},
        {"rectangle whose sum could wrap", node("haar1PwClassifier", 8193, 8193),
         [](auto& m) {
             // The rectangle lies inside the 8193-wide window, so only its sum is at fault: 8192
             // by 8192 pixels of 255 come to about 17.1 billion.
             setRect(m.add_rects(), -4096, -4096, 8192, 8192);
             m.add_preprocs("gray");
             m.add_values(1);
         },
         false},
        {"largest exact rectangle", node("haar1PwClassifier", 8193, 8193),
         [](auto& m) {
             // 4104 by 4104 pixels of 255 make 4,294,918,080, just within 32 bits; a side of 4105
             // would make 4,297,011,375 and wrap.
             setRect(m.add_rects(), -4096, -4096, 4104, 4104);
             m.add_preprocs("gray");
             m.add_values(1);
         },
         true},
        {"negative window", haar1, [](auto& m) { m.set_width(-1); }, false},
        {"window beyond 32767", haar1, [](auto& m) { m.set_height(40000); }, false},
    };
    for (const auto& c : cases) {
        // The edit works on a copy, as the table is const.
        pb::objed::Classifier model = c.base;
        c.edit(model);
        std::string fault;
        EXPECT_EQ(validateClassifierModel(model, &fault), c.valid) << c.name << ": " << fault;
        if (!c.valid) {
            EXPECT_FALSE(fault.empty()) << c.name;
            // The factory has to refuse the same models by itself, so that callers who skip the
            // validation get null. Valid rows are not built here.
            EXPECT_EQ(Classifier::createFromProtobuf(model, ""), nullptr) << c.name;
        }
    }
}

// Messages put together in memory never pass through the wire parser, so the validation has to
// limit the depth on its own.
TEST(ModelValidation, NestingBeyondTheLimit_IsRefusedForMessagesBuiltInMemory) {
    pb::objed::Classifier leaf = haarLeaf("haar1PwClassifier");
    // Wraps the leaf 64 times, giving 65 levels. That is refused, while the child with 64 levels
    // passes, which pins the limit exactly.
    for (int i = 1; i < 65; ++i) {
        pb::objed::Classifier parent = node("maxClassifier");
        *parent.add_children() = std::move(leaf);
        // After each turn leaf holds the whole tree so far, with the newest parent as its root.
        leaf = std::move(parent);
    }
    EXPECT_FALSE(validateClassifierModel(leaf));
    EXPECT_TRUE(validateClassifierModel(leaf.children(0)));
}

// A channel count of 0 means the name is refused. Words match by prefix, so "grayscale" counts as
// gray, and a missing number is accepted.
TEST(PoolNames, RecognisesPrefixesAndNumbers) {
    struct Case {
        const char* name;
        int channels;
    };
    // In a chain an empty first link is allowed but an empty last one is not. A number outside its
    // word's range, or too large for an int, gives 0 even when the word is known.
    const Case cases[] = {
        {"gray", 1},
        {"grayscale", 1},
        {"saturation", 1},
        {"channel2", 1},
        {"gradient4", 1},
        {"gradient5", 0},
        {"canny", 1},
        {"canny2", 1},
        {"canny-1", 0},
        {"rawCanny", 1},
        {"filter255", 1},
        {"noSalt2", 1},
        {"hog", 8},
        {"hog0", 8},
        {"hog1", 0},
        {"blur", 0},
        {"", 0},
        {"|gray", 1},
        {"gray|", 0},
        {"gray|gradient1|filter128", 1},
        {"hog0|noSalt|hog", 8},
        {"channel 1", 1},
        {"canny 99999999999", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(poolImageChannels(c.name), c.channels) << c.name;
    // The number may follow a space and a sign, stops at the first character that is not a digit,
    // and is 0 when absent.
    EXPECT_EQ(parsePoolOperation("channel -2").n, -2);
    EXPECT_EQ(parsePoolOperation("filter").n, 0);
    EXPECT_EQ(parsePoolOperation("canny+1x").n, 1);
}

}  // namespace
}  // namespace objed
