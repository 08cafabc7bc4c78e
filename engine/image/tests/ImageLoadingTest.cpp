/*
 * Exercises loading pictures from files and from memory, and resizing them, using small images
 * that OpenCV encodes on the spot. The loaders fill a MinImg that the test releases with
 * FreeMinImage, while the Image constructor runs the same file load and turns a failing status
 * into an exception. Where the content cannot be loaded, the tests also check that the output is
 * left with no pixels.
 */
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "engine/image/Image.h"
#include "engine/image/ImageLoading.h"
#include "engine/image/tests/ImageTestUtil.h"

using nq::trellid::Image;
using namespace image_test;

namespace {

std::filesystem::path LoadingDir() {
    // The process id in the name keeps test processes that run at the same time from deleting each
    // other's files.
    auto dir = std::filesystem::temp_directory_path() / ("nq-image-load-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    return dir;
}

}  // namespace

TEST(ImageLoading, LoadsFilesAsRgbWithAlignedRows) {
    const auto dir = LoadingDir();
    const auto path = (dir / "frame.png").string();
    // OpenCV stores channels as blue, green, red, so reading back 30, 20, 10 below proves that the
    // loader swaps them to RGB.
    cv::Mat bgr(7, 9, CV_8UC3, cv::Scalar(10, 20, 30));
    ASSERT_TRUE(cv::imwrite(path, bgr));
    MinImg img;
    ASSERT_EQ(nq::utils::LoadImage(&img, path.c_str()), 0);
    // A row holds 9 x 3 = 27 bytes and is padded to a stride of 32.
    EXPECT_EQ(std::vector<int>({img.width, img.height, img.channels, img.stride}), std::vector<int>({9, 7, 3, 32}));
    EXPECT_EQ(std::vector<int>({img.data[0], img.data[1], img.data[2]}), std::vector<int>({30, 20, 10}));
    FreeMinImage(&img);

    const Image loaded(path);
    EXPECT_TRUE(loaded.IsMemoryOwner());
    EXPECT_EQ(loaded.GetWidth(), 9);

    struct Case {
        const char* path;
        int status;
    };
    const Case failures[] = {{"/nonexistent/x.png", MIN_FILE_ERROR}, {"mem://0x1000.64.", MIN_FILE_ERROR}};
    for (const auto& c : failures) {
        MinImg none;
        EXPECT_EQ(nq::utils::LoadImage(&none, c.path), c.status) << c.path;
        EXPECT_EQ(none.data, nullptr);
    }
    MinImg none;
    EXPECT_EQ(nq::utils::LoadImage(nullptr, path.c_str()), -1);
    EXPECT_EQ(nq::utils::LoadImage(&none, nullptr), -1);
    const std::string message = MessageOf<std::runtime_error>([] { Image("/nonexistent/x.png"); });
    EXPECT_NE(message.find("Call of [nq::utils::LoadImage(&loaded_image, image_filename.c_str())]"), std::string::npos);
    EXPECT_NE(message.find("FILE_ERROR"), std::string::npos);
    std::filesystem::remove_all(dir);
}

TEST(ImageLoading, LoadsEncodedBytesFromMemory) {
    cv::Mat grey(4, 6, CV_8UC1, cv::Scalar(123));
    std::vector<uint8_t> png;
    ASSERT_TRUE(cv::imencode(".png", grey, png));
    MinImg img;
    ASSERT_EQ(nq::utils::LoadImageData(&img, png.data(), png.size()), 0);
    EXPECT_EQ(img.channels, 1);
    EXPECT_EQ(img.data[5], 123);
    FreeMinImage(&img);
    // Four bytes cut the PNG off inside its 8-byte signature, so there is nothing to decode.
    EXPECT_EQ(nq::utils::LoadImageData(&img, png.data(), 4), MIN_FILE_ERROR);
    EXPECT_EQ(img.data, nullptr);
}

// A small file may declare a huge picture: its size is read from the header and checked before
// any pixel is decoded or allocated.
TEST(ImageLoading, HeadersDeclaringTooManyPixelsAreRefusedBeforeDecoding) {
    struct Case {
        const char* ext;
        int channels;
    };
    for (const Case& c : {Case{".jpg", 3}, Case{".jpg", 1}, Case{".png", 3}, Case{".png", 4}}) {
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(cv::imencode(c.ext, cv::Mat(5, 7, CV_8UC(c.channels), cv::Scalar::all(90)), bytes));
        MinImg img;
        ASSERT_EQ(nq::utils::LoadImageData(&img, bytes.data(), bytes.size()), 0) << c.ext << c.channels;
        EXPECT_EQ(std::vector<int>({img.width, img.height, img.channels}), std::vector<int>({7, 5, c.channels}));
        FreeMinImage(&img);

        // Declared 12545 x 30255: in the JPEG's frame header, in the PNG's IHDR.
        auto put16 = [&](std::size_t at, int v) {
            bytes[at] = static_cast<uint8_t>(v >> 8);
            bytes[at + 1] = static_cast<uint8_t>(v & 0xFF);
        };
        if (std::string(c.ext) == ".jpg") {
            // The search starts after the two-byte start-of-image marker and stops at FF C0, the
            // baseline frame header. Marker, length and precision take 5 bytes, so the height sits
            // at sof + 5 and the width at sof + 7, both big-endian. The bound of sof + 9 keeps the
            // patched bytes inside the buffer.
            std::size_t sof = 2;
            while (sof + 9 < bytes.size() && !(bytes[sof] == 0xFF && bytes[sof + 1] == 0xC0)) ++sof;
            ASSERT_LT(sof + 9, bytes.size());
            put16(sof + 5, 30255);
            put16(sof + 7, 12545);
        } else {
            // PNG stores width at byte 16 and height at byte 20 as four-byte big-endian numbers;
            // both values fit in 16 bits, so the upper halves are zero. The chunk checksum is not
            // recomputed, so the size check has to answer before a decoder rejects the chunk.
            put16(16, 0);
            put16(18, 12545);
            put16(20, 0);
            put16(22, 30255);
        }
        EXPECT_EQ(nq::utils::LoadImageData(&img, bytes.data(), bytes.size()), MIN_NOT_SUPPORTED) << c.ext;
        EXPECT_EQ(img.data, nullptr);
    }
}

TEST(ImageLoading, ResizeAllocatesAndScalesAtPixelQuality) {
    // The step at x = 4 falls between two 2 x 2 source blocks, so halving the size mixes no dark
    // and bright pixels and gives exactly 0, 0, 200, 200.
    const Image src = Make(8, 4, 1, [](int x, int, int) { return x < 4 ? 0 : 200; });
    MinImg wrapped;
    ASSERT_EQ(WrapAlignedBufferWithMinImage(&wrapped, src.data, 8, 4, 1, TYP_UINT8, src.stride), 0);
    MinImg dst;
    EXPECT_EQ(nq::utils::ResizeImage(&dst, &wrapped, {0, 2}), -1);
    EXPECT_EQ(dst.data, nullptr);
    EXPECT_EQ(nq::utils::ResizeImage(nullptr, &wrapped, {4, 2}), -1);
    ASSERT_EQ(nq::utils::ResizeImage(&dst, &wrapped, {4, 2}), 0);
    EXPECT_EQ(std::vector<int>({dst.data[0], dst.data[1], dst.data[2], dst.data[3]}),
              std::vector<int>({0, 0, 200, 200}));
    EXPECT_EQ(nq::utils::ResizeImage(&dst, &wrapped, {4, 2}), -1);  // already holds pixels
    FreeMinImage(&dst);
}
