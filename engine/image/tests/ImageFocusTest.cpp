#include <stdexcept>

#include <gtest/gtest.h>

#include "engine/image/Image.h"
#include "engine/image/tests/ImageTestUtil.h"
#include "platform/minimg/MinImg.h"

namespace nq::trellid {
double get_quantile(const MinImg& img, const double& q);
}

using nq::trellid::Image;
using namespace image_test;

TEST(ImageFocus, FlatAndStripedImagesScoreTheQuantileOfTheFirstBin) {
    const Image flat = Make(20, 10, 1, [](int, int, int) { return 77; });
    EXPECT_NEAR(flat.EstimateFocusScore(0.95), 0.95 / 255, 1e-12);
    EXPECT_NEAR(flat.EstimateFocusScore(0.95), 0.003725, 1e-6);
    EXPECT_EQ(flat.EstimateFocusScore(1.5), 0.0);
    EXPECT_EQ(flat.EstimateFocusScore(0.0), 0.0);
    // Vertical stripes: sharp across, flat down, so the weaker direction decides.
    const Image stripes = Make(20, 10, 1, [](int x, int, int) { return x % 2 ? 255 : 0; });
    EXPECT_NEAR(stripes.EstimateFocusScore(0.95), 0.95 / 255, 1e-12);
    // An RGB image scores as its channel mean.
    const Image rgb = Random(16, 12, 3, 21);
    Image grey = Make(16, 12, 1, [&](int x, int y, int) {
        Image& r = const_cast<Image&>(rgb);
        const int s = At(r, x, y, 0) + At(r, x, y, 1) + At(r, x, y, 2);
        return (2 * s + 3) / 6;
    });
    EXPECT_DOUBLE_EQ(rgb.EstimateFocusScore(0.9), grey.EstimateFocusScore(0.9));
    EXPECT_GT(rgb.EstimateFocusScore(0.9), 0.1);
}

TEST(ImageFocus, QuantileOfALineSitsInTheTopBin) {
    // A bright column at x = 5: horizontal differences of 255 in columns 4 and 6 only.
    float values[40] = {};
    for (int y = 0; y < 4; ++y) {
        values[y * 10 + 4] = 255;
        values[y * 10 + 6] = -255;
    }
    MinImg dx;
    ASSERT_EQ(WrapAlignedBufferWithMinImage(&dx, values, 10, 4, 1, TYP_REAL32, 0), MIN_OK);
    // Bins: 0 holds 0.8 of the pixels, 255 holds 0.2; q = 0.95 lies a quarter below the top.
    EXPECT_NEAR(nq::trellid::get_quantile(dx, 0.95), (256 - 0.05 / 0.2) / 255, 1e-12);
    EXPECT_NEAR(nq::trellid::get_quantile(dx, 0.0), 0.0, 1e-12);
}

TEST(ImageFocus, EmptyImagesAreRefused) {
    EXPECT_EQ(MessageOf<std::runtime_error>([] { Image().EstimateFocusScore(0.95); }),
              "Image::EstimateFocusScore: bad image state");
}
