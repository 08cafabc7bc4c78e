/*
 * Checks that an ImageField keeps a copy of the picture it is built from and accepts only a
 * confidence from 0 to 1, by building fields and reading them back through their getters.
 */
#include <limits>
#include <memory>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "engine/image/tests/ImageTestUtil.h"
#include "engine/trellid/values/ImageField.h"

using nq::trellid::Image;
using nq::trellid::ImageField;
using namespace image_test;

TEST(ImageField, KeepsItsOwnPixelsAfterTheFrameIsGone) {
    auto frame = std::make_unique<std::vector<uint8_t>>(24);
    for (size_t i = 0; i < frame->size(); ++i) (*frame)[i] = static_cast<uint8_t>(i + 1);
    Image view;
    view.data = frame->data();
    view.width = 4;
    view.height = 2;
    view.stride = 12;
    view.channels = 3;
    const ImageField field("document", view, true, 1.0);
    frame.reset();  // the frame buffer is released; ASan reports any read of it
    view = Image();
    EXPECT_TRUE(field.GetValue().IsMemoryOwner());
    // Byte i was filled with i + 1, so the last of the 4 x 2 x 3 = 24 bytes must read 24.
    EXPECT_EQ(Pixels(field.GetValue())[23], 24);
    const ImageField copy = field;
    EXPECT_NE(copy.GetValue().data, field.GetValue().data);
    EXPECT_EQ(Pixels(copy.GetValue()), Pixels(field.GetValue()));
    EXPECT_EQ(copy.GetName(), "document");
    EXPECT_TRUE(copy.IsAccepted());
}

TEST(ImageField, ConfidenceMustLieInTheUnitRange) {
    const Image img = Random(2, 2, 1, 1);
    EXPECT_NO_THROW(ImageField("a", img, false, 0.0));
    EXPECT_NO_THROW(ImageField("a", img, false, 1.0));
    // NaN compares false with both bounds, so a check written as "below 0 or above 1" would let it
    // through; 1.0000001 pins that the upper bound has no tolerance.
    for (double bad : {-0.1, 1.0000001, std::numeric_limits<double>::quiet_NaN()}) {
        EXPECT_EQ(MessageOf<std::invalid_argument>([&] { ImageField("a", img, false, bad); }),
                  "ImageField ctor: confidence is not in range [0..1]");
    }
    const ImageField empty;
    EXPECT_EQ(empty.GetValue().data, nullptr);
    EXPECT_EQ(empty.GetConfidence(), 0.0);
}
