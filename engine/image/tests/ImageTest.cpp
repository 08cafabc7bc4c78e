/*
 * Checks the life of an Image: construction from packed, padded and NV21 buffers, copying and
 * assignment, and the operations that change it in place. An image either owns its pixels in
 * aligned rows or is a view laid over a caller's buffer, and the tests build views by filling the
 * public fields by hand. Crop and Resize leave the image owning its pixels. Failures are compared
 * by exception type and message, so the wording is part of what is tested. Comparisons go through
 * Pixels, which skips row padding.
 */
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "engine/image/Image.h"
#include "engine/image/tests/ImageTestUtil.h"

using nq::trellid::Image;
using nq::trellid::Point;
using nq::trellid::Quadrangle;
using namespace image_test;

namespace {

// The order of the parts does not matter, and an empty list counts as found.
bool HasAll(const std::string& text, std::initializer_list<const char*> parts) {
    for (const char* p : parts)
        if (text.find(p) == std::string::npos) return false;
    return true;
}

}  // namespace

TEST(EngineImage, DefaultIsEmptyAndOperationsOnItFailAtTheWrap) {
    Image img;
    EXPECT_EQ(img.data, nullptr);
    EXPECT_EQ(img.GetWidth() + img.GetHeight() + img.GetStride() + img.GetChannels(), 0);
    EXPECT_FALSE(img.IsMemoryOwner());
    img.Clear();
    EXPECT_EQ(img.data, nullptr);
    // Each failure names the public operation, not the helper that lays the header.
    struct Case {
        std::function<void()> op;
        const char* operation;
    };
    // The expected texts are full signatures with namespaces, so renaming one of these methods or
    // changing its parameters breaks the match.
    const Case cases[] = {
        {[&] { img.Resize(2, 2); }, "void nq::trellid::Image::Resize(int, int)"},
        {[&] {
             img.Crop(Quadrangle({0, 0}, {1, 0}, {1, 1}, {0, 1}), 1, 1);
         },
         "void nq::trellid::Image::Crop(const nq::trellid::Quadrangle &, int, int)"},
        {[&] { img.FlipVertical(); }, "void nq::trellid::Image::FlipVertical()"},
        {[&] { img.FlipHorizontal(); }, "void nq::trellid::Image::FlipHorizontal()"},
        {[&] { img.ForceMemoryOwner(); }, "void nq::trellid::Image::ForceMemoryOwner()"},
    };
    for (const auto& c : cases) {
        const std::string message = MessageOf<std::runtime_error>(c.op);
        EXPECT_TRUE(
            message.starts_with("Call of [WrapAlignedBufferWithMinImage( &wrapped_minimg, data, width, height, "
                                "channels, TYP_UINT8, stride)] from [" +
                                std::string(c.operation) + ":"))
            << message;
        EXPECT_TRUE(message.ends_with("] failed with error BAD_ARGS")) << message;
        // The wrapped call is spelled WrapAlignedBufferWithMinImage, which does not contain
        // "Wrap(", so a hit here means a helper's name leaked into the message.
        EXPECT_EQ(message.find("Wrap("), std::string::npos) << message;
    }
}

TEST(EngineImage, BufferConstructorCopiesIntoAlignedRows) {
    std::vector<uint8_t> buf(45);
    for (size_t i = 0; i < buf.size(); ++i) buf[i] = static_cast<uint8_t>(i * 3);
    // A row is 5 x 3 = 15 bytes, so stride 15 and stride 0, which means packed rows, describe the
    // same buffer. The copy pads its rows to 16.
    for (int stride : {15, 0}) {
        Image img(buf.data(), buf.size(), 5, 3, stride, 3);
        EXPECT_EQ(img.GetWidth(), 5);
        EXPECT_EQ(img.GetHeight(), 3);
        EXPECT_EQ(img.GetChannels(), 3);
        EXPECT_EQ(img.GetStride(), 16);
        EXPECT_TRUE(img.IsMemoryOwner());
        EXPECT_NE(img.data, buf.data());
        EXPECT_EQ(Pixels(img), buf);
    }
}

TEST(EngineImage, BufferConstructorRefusesShortStridesAndShortBuffers) {
    std::vector<uint8_t> buf(45);
    // With stride 14 the buffer is long enough, 2 x 14 + 15 = 43 of 45 bytes, so it is the copy
    // that refuses a stride below the 15 bytes of a row.
    const std::string stride = MessageOf<std::runtime_error>([&] { Image(buf.data(), buf.size(), 5, 3, 14, 3); });
    EXPECT_TRUE(HasAll(stride, {"Call of [CopyMinImage(&wrapped_minimg, &input_minimg)]", "BAD_ARGS"})) << stride;
    // Rows need (height - 1) * stride + width * channels bytes: 2 * 16 + 15 = 47.
    std::vector<uint8_t> padded(47);
    EXPECT_NO_THROW(Image(padded.data(), 47, 5, 3, 16, 3));
    const std::string shortBuffer = MessageOf<std::invalid_argument>([&] { Image(padded.data(), 46, 5, 3, 16, 3); });
    EXPECT_NE(shortBuffer.find("46 bytes is shorter than the 47 bytes"), std::string::npos) << shortBuffer;
    // Sizes whose product overflows 32 bits are still measured correctly.
    EXPECT_THROW(Image(padded.data(), 47, 65536, 65536, 65536, 1), std::invalid_argument);
    // A null buffer of size 0 is reported as a bad argument by the runtime error, not as a short
    // buffer by invalid_argument.
    const std::string nullData = MessageOf<std::runtime_error>([&] { Image(nullptr, 0, 5, 3, 0, 3); });
    EXPECT_NE(nullData.find("BAD_ARGS"), std::string::npos);
}

TEST(EngineImage, Nv21FrameBecomesRgbAndBadGeometryIsRefused) {
    // 4 x 2 frame: 8 luma bytes and 2 chroma pairs, 12 bytes.
    std::vector<uint8_t> frame = {10, 20, 30, 40, 50, 60, 70, 80, 128, 128, 255, 128};
    Image rgb(frame.data(), 12, 4, 2);
    EXPECT_EQ(rgb.GetChannels(), 3);
    EXPECT_TRUE(rgb.IsMemoryOwner());
    // Pixel (0, 1) has luma byte 4, which is 50, and its chroma pair 128, 128 is neutral, so the
    // three channels equal the luma.
    EXPECT_EQ((std::vector<int>{At(rgb, 0, 1, 0), At(rgb, 0, 1, 1), At(rgb, 0, 1, 2)}), (std::vector<int>{50, 50, 50}));
    std::vector<uint8_t> bright = {200, 200, 200, 200, 200, 200, 200, 200, 255, 128, 255, 128};
    Image sat(bright.data(), 12, 4, 2);
    // Luma 200 plus the strong red chroma of 255 goes past the byte range, so red must stop at 255
    // and not wrap round.
    EXPECT_EQ(At(sat, 3, 1, 0), 255);
    struct Case {
        size_t size;
        int w, h;
    };
    // A frame needs w x h x 3 / 2 bytes, 12 for 4 x 2. The two 9-byte cases have the right size
    // but an odd side, and -4 x -2 multiplies to a plausible 8, so the sides need checks of their
    // own. In the last case w x h is 4294967304, which wraps to 8 in 32 bits and would again ask
    // for 12.
    const Case bad[] = {{13, 4, 2},
                        {11, 4, 2},
                        {9, 3, 2},
                        {9, 2, 3},
                        {0, 0, 0},
                        {12, -4, -2},
                        {12, 0, 2},
                        // 12 x 357913942 needs 6442450956 bytes; in 32-bit arithmetic 12 would pass.
                        {12, 12, 357913942}};
    for (const auto& c : bad) {
        EXPECT_EQ(MessageOf<std::runtime_error>([&] { Image(frame.data(), c.size, c.w, c.h); }),
                  "Bad input YUV data format")
            << c.size << " " << c.w << "x" << c.h;
    }
}

TEST(EngineImage, CopiesOfOwnersAreDeepAndCopiesOfViewsShareThePixels) {
    Image owner = Random(6, 4, 3, 1);
    Image deep(owner);
    EXPECT_TRUE(deep.IsMemoryOwner());
    EXPECT_NE(deep.data, owner.data);
    EXPECT_EQ(Pixels(deep), Pixels(owner));

    std::vector<uint8_t> buf(24, 7);
    Image view;
    view.data = buf.data();
    view.width = 4;
    view.height = 2;
    view.stride = 12;
    view.channels = 3;
    Image second(view);
    EXPECT_FALSE(second.IsMemoryOwner());
    EXPECT_EQ(second.data, buf.data());

    Image assigned;
    assigned = owner;
    EXPECT_TRUE(assigned.IsMemoryOwner());
    EXPECT_EQ(Pixels(assigned), Pixels(owner));
    assigned = view;  // releases the owned pixels, becomes a view
    EXPECT_FALSE(assigned.IsMemoryOwner());
    EXPECT_EQ(assigned.data, buf.data());
    const uint8_t* before = owner.data;
    // Assigning an image to itself must keep the same buffer; releasing the old pixels before
    // copying would destroy the source.
    const Image& self = owner;
    owner = self;
    EXPECT_EQ(owner.data, before);

    view.ForceMemoryOwner();
    EXPECT_TRUE(view.IsMemoryOwner());
    EXPECT_NE(view.data, buf.data());
    // Writing to the old buffer must no longer show in the image once it has taken its own copy.
    buf[0] = 99;
    EXPECT_EQ(view.data[0], 7);
}

TEST(EngineImage, CropRectifiesTheQuadrangle) {
    Image src = Random(12, 8, 3, 2);
    Image same(src);
    // Corners are given on pixel edges, so the full 12 x 8 image ends at (12, 8) and not at (11,
    // 7).
    same.Crop(Quadrangle({0, 0}, {12, 0}, {12, 8}, {0, 8}), 12, 8);
    EXPECT_EQ(Pixels(same), Pixels(src));  // the identity warp

    Image sized(src);
    // Without a size, Crop takes it from the sides of the quadrangle and rounds: 10.4 becomes 10
    // and 5.5 becomes 6. A row of 10 x 3 = 30 bytes is padded to 32.
    sized.Crop(Quadrangle({0, 0}, {10.4, 0}, {10.4, 5.5}, {0, 5.5}));
    EXPECT_EQ(sized.GetWidth(), 10);
    EXPECT_EQ(sized.GetHeight(), 6);
    EXPECT_TRUE(sized.IsMemoryOwner());
    EXPECT_EQ(sized.GetStride(), 32);

    struct Case {
        Quadrangle quad;
        const char* message;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // In order: three corners on one line, sides of 0.2 that round to zero, a corner that is not a
    // number, and sides far beyond the range of int.
    const Case cases[] = {
        {Quadrangle({0, 0}, {5, 0}, {10, 0}, {0, 5}),
         "Image::Crop: cannot compute projective transform given the quad and destination size"},
        {Quadrangle({0, 0}, {0.2, 0}, {0.2, 0.2}, {0, 0.2}), "Image::Crop: invalid size"},
        {Quadrangle({0, 0}, {nan, 0}, {5, 5}, {0, 5}),
         "Image::Crop: cannot compute projective transform given the quad and destination size"},
        {Quadrangle({0, 0}, {1e300, 0}, {1e300, 1e300}, {0, 1e300}), "Image::Crop: invalid size"},
    };
    for (const auto& c : cases) {
        Image img(src);
        EXPECT_EQ(MessageOf<std::runtime_error>([&] { img.Crop(c.quad); }), c.message);
        // A failed crop must leave the pixels as they were.
        EXPECT_EQ(Pixels(img), Pixels(src));
    }
    Image img(src);
    EXPECT_EQ(MessageOf<std::runtime_error>([&] {
                  img.Crop(Quadrangle({0, 0}, {1, 0}, {1, 1}, {0, 1}), 0, 3);
              }),
              "Image::Crop: invalid size");
}

TEST(EngineImage, CropOutsideTheImageIsBlack) {
    Image src = Make(4, 4, 1, [](int, int, int) { return 200; });
    // The quadrangle starts at (10, 10), clear of the 4 x 4 image. Zeros prove that the border is
    // filled with black, since repeating the edge pixels would give 200.
    src.Crop(Quadrangle({10, 10}, {14, 10}, {14, 14}, {10, 14}), 4, 4);
    EXPECT_EQ(Pixels(src), std::vector<uint8_t>(16, 0));
}

TEST(EngineImage, FlipsAndResize) {
    Image src = Random(5, 3, 3, 4);
    Image h(src), v(src);
    h.FlipHorizontal();
    // Flipping maps column x to width - 1 - x, so column 0 now holds column 4; in the same way row
    // 0 takes row 2 below. A second flip must restore the picture.
    EXPECT_EQ((std::vector<int>{At(h, 0, 1, 0), At(h, 0, 1, 1), At(h, 0, 1, 2)}),
              (std::vector<int>{At(src, 4, 1, 0), At(src, 4, 1, 1), At(src, 4, 1, 2)}));
    v.FlipVertical();
    EXPECT_EQ(At(v, 2, 0, 1), At(src, 2, 2, 1));
    h.FlipHorizontal();
    v.FlipVertical();
    EXPECT_EQ(Pixels(h), Pixels(src));
    EXPECT_EQ(Pixels(v), Pixels(src));

    std::vector<uint8_t> buf = Pixels(src);
    const std::vector<uint8_t> original = buf;
    Image view;
    view.data = buf.data();
    view.width = 5;
    view.height = 3;
    view.stride = 15;
    view.channels = 3;
    // Resizing to the same size still turns the view into an owner, and the caller's buffer stays
    // unchanged.
    view.Resize(5, 3);
    EXPECT_TRUE(view.IsMemoryOwner());
    EXPECT_EQ(Pixels(view), original);
    EXPECT_EQ(buf, original);
    view.Resize(10, 6);
    EXPECT_EQ(view.GetWidth(), 10);
    EXPECT_EQ(view.GetStride(), 32);
}
