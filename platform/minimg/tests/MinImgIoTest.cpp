/*
 * Checks how images enter and leave the kit: saving by file extension, JPEG encoding through a
 * writer callback, and decoding from files and from memory. A successful load takes four steps in
 * order: read the properties, copy them into an OwnedImage, allocate, then load the pixels.
 * OwnedImage frees the buffer when the test scope ends. OpenCV is the independent partner that
 * produces encoded input and decodes the kit's own output. Refusals are pinned to particular
 * status codes, so a changed code fails a test just as a changed pixel does.
 */
#include "platform/minimg/MinImg.h"
#include "platform/minimg/tests/MinImgTestUtil.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

std::filesystem::path tempDir() {
    // The process id keeps test processes running side by side out of each other's files. Repeated
    // calls in one process share the directory, since create_directories accepts one that already
    // exists.
    auto dir = std::filesystem::temp_directory_path() / ("minimg-io-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    return dir;
}

// Writer callback for the encoder. Each call appends one block to the vector passed as context, so
// the blocks have to arrive in stream order. Returning 0 accepts the block.
int collect(void* context, const uint8_t* data, int length) {
    auto* out = static_cast<std::vector<uint8_t>*>(context);
    out->insert(out->end(), data, data + length);
    return 0;
}

}  // namespace

TEST(MinImgIo, SavesJpegByExtensionAndRefusesOtherFormats) {
    const auto dir = tempDir();
    OwnedImage img(9, 7, 3, TYP_UINT8);
    const uint8_t px[3] = {200, 30, 40};
    ASSERT_EQ(FillMinImage(img.get(), px), MIN_OK);
    struct Case {
        const char* name;
        int status;
    };
    // The .JPEG and .TIFF rows show that letter case does not matter. The refusals are not
    // interchangeable: .bmp gives the same status as a name without an extension, not the one .png
    // gives.
    const Case cases[] = {{"a.jpg", MIN_OK},
                          {"b.JPEG", MIN_OK},
                          {"c.png", MIN_NOT_SUPPORTED},
                          {"d.TIFF", MIN_NOT_SUPPORTED},
                          {"e.webp", MIN_NOT_SUPPORTED},
                          {"f.txt", MIN_NOT_IMPLEMENTED},
                          {"noext", MIN_FILE_ERROR},
                          {"g.bmp", MIN_FILE_ERROR}};
    for (const auto& c : cases) {
        const auto path = (dir / c.name).string();
        EXPECT_EQ(SaveMinImage(path.c_str(), img.get()), c.status) << c.name;
        // A refused save must not leave a file behind, not even an empty one.
        EXPECT_EQ(std::filesystem::exists(path), c.status == MIN_OK) << c.name;
    }
    EXPECT_EQ(SaveMinImage((dir / "missing" / "x.jpg").string().c_str(), img.get()), MIN_FILE_ERROR);
    // The saved file decodes to the same colour (RGB in, RGB out of the kit's loader).
    MinImg props;
    const auto jpg = (dir / "a.jpg").string();
    ASSERT_EQ(GetMinImageFileProps(jpg.c_str(), &props), MIN_OK);
    EXPECT_EQ(std::vector<int>({props.width, props.height, props.channels}), std::vector<int>({9, 7, 3}));
    OwnedImage loaded;
    loaded.img = props;
    // The & here is OwnedImage's own operator and yields the inner MinImg. The properties have to
    // be copied in first, because they tell the allocation its size.
    ASSERT_EQ(AllocMinImage(&loaded), MIN_OK);
    ASSERT_EQ(LoadMinImage(jpg.c_str(), loaded.get()), MIN_OK);
    // JPEG is lossy, hence the tolerance of 4. Checking channels 0 and 2, at 200 and 40, would
    // expose swapped red and blue.
    EXPECT_NEAR(loaded.at(4, 3, 0), 200, 4);
    EXPECT_NEAR(loaded.at(4, 3, 2), 40, 4);
    std::filesystem::remove_all(dir);
}

TEST(MinImgIo, EncoderHandsOverWholeBlocksAndAValidStream) {
    OwnedImage grey(64, 64, 1, TYP_UINT8);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) grey.at(x, y) = static_cast<uint8_t>((x * 7 + y * 13) & 255);
    std::vector<uint8_t> bytes;
    ASSERT_EQ(EncodeMinImageJpeg(grey.get(), 90, collect, &bytes), MIN_OK);
    // The start and end markers checked below take two bytes each, and the size check also keeps
    // the index size() - 2 in range.
    ASSERT_GT(bytes.size(), 4u);
    EXPECT_EQ(bytes[0], 0xFF);
    EXPECT_EQ(bytes[1], 0xD8);
    EXPECT_EQ(bytes[bytes.size() - 2], 0xFF);
    EXPECT_EQ(bytes.back(), 0xD9);
    // IMREAD_UNCHANGED keeps the stored channel count. The default colour mode would expand grey
    // to three channels and hide a wrongly encoded stream.
    const cv::Mat decoded = cv::imdecode(bytes, cv::IMREAD_UNCHANGED);
    EXPECT_EQ(decoded.channels(), 1);
    EXPECT_EQ(decoded.cols, 64);
    // A writer that refuses makes the encoding fail.
    auto refuse = [](void*, const uint8_t*, int) { return -1; };
    // The null context is fine because this writer never reads it.
    EXPECT_EQ(EncodeMinImageJpeg(grey.get(), 90, refuse, nullptr), MIN_FILE_ERROR);
    OwnedImage wide(4, 4, 1, TYP_UINT16);
    EXPECT_EQ(EncodeMinImageJpeg(wide.get(), 90, collect, &bytes), MIN_NOT_SUPPORTED);
}

// Only JPEG and PNG reach a decoder; other formats are refused before any codec sees them.
TEST(MinImgIo, DecodesJpegAndPngAloneChosenByTheirSignature) {
    // Only the first four of PNG's eight signature bytes match, so a test of those four alone
    // would take this buffer for a PNG.
    std::vector<uint8_t> dicomLike(142, 0);  // starts like a PNG, with a DICOM tag at 128
    std::memcpy(dicomLike.data(), "\x89PNG", 4);
    std::memcpy(dicomLike.data() + 128, "DICM", 4);
    std::vector<uint8_t> jpeg2000 = {0x00, 0x00, 0x00, 0x0C, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};
    // Padding rules out shortness as the reason for refusal; too few bytes give MIN_FILE_ERROR
    // instead.
    jpeg2000.resize(200, 0);
    std::vector<uint8_t> bmp;
    // This is a complete BMP written by OpenCV, so it is refused for its format and not for
    // damage.
    ASSERT_TRUE(cv::imencode(".bmp", cv::Mat(4, 4, CV_8UC3, cv::Scalar(1, 2, 3)), bmp));
    const auto file = std::filesystem::temp_directory_path() / ("minimg-" + std::to_string(::getpid()) + ".png");
    for (const auto* bytes : {&dicomLike, &jpeg2000, &bmp}) {
        MinImg props;
        EXPECT_EQ(GetMinImageMemoryProps(bytes->data(), bytes->size(), &props), MIN_NOT_SUPPORTED);
        EXPECT_EQ(LoadMinImageFromMemory(bytes->data(), bytes->size(), &props), MIN_NOT_SUPPORTED);
        // A file name's extension changes nothing.
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
        MinImg fileProps;
        EXPECT_EQ(GetMinImageFileProps(file.c_str(), &fileProps), MIN_NOT_SUPPORTED);
    }
    std::vector<uint8_t> jpeg;
    ASSERT_TRUE(cv::imencode(".jpg", cv::Mat(4, 6, CV_8UC3, cv::Scalar(1, 2, 3)), jpeg));
    // Opening the stream truncates the BMP left by the loop, and the temporary closes at the end
    // of the statement, so the bytes are on disk before they are read. JPEG data under a .png name
    // must still be accepted.
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::streamsize>(jpeg.size()));
    MinImg props;
    ASSERT_EQ(GetMinImageFileProps(file.c_str(), &props), MIN_OK);
    EXPECT_EQ(props.width, 6);
    EXPECT_EQ(props.height, 4);
    std::filesystem::remove(file);
}

TEST(MinImgIo, LoadsFromMemoryAndTreatsPathsAsFileNamesOnly) {
    cv::Mat bgr(5, 6, CV_8UC3, cv::Scalar(10, 20, 30));  // B, G, R
    std::vector<uint8_t> png;
    ASSERT_TRUE(cv::imencode(".png", bgr, png));
    MinImg props;
    ASSERT_EQ(GetMinImageMemoryProps(png.data(), png.size(), &props), MIN_OK);
    OwnedImage img;
    img.img = props;
    ASSERT_EQ(AllocMinImage(&img), MIN_OK);
    ASSERT_EQ(LoadMinImageFromMemory(png.data(), png.size(), img.get()), MIN_OK);
    // PNG is lossless, so the match is exact. The kit returns RGB, which reverses OpenCV's 10, 20,
    // 30.
    EXPECT_EQ(std::vector<int>({img.at(5, 4, 0), img.at(5, 4, 1), img.at(5, 4, 2)}), std::vector<int>({30, 20, 10}));
    MinImg none;
    EXPECT_EQ(GetMinImageMemoryProps(png.data(), 3, &none), MIN_FILE_ERROR);  // too few bytes to tell the format
    // An in-memory path form is not honoured by the file functions.
    char path[64];
    // The path names a live buffer holding a valid PNG, so a loader that understood this form
    // would succeed and fail the test.
    std::snprintf(path, sizeof path, "mem://%p.%lu.", static_cast<void*>(png.data()),
                  static_cast<unsigned long>(png.size()));
    EXPECT_EQ(GetMinImageFileProps(path, &none), MIN_FILE_ERROR);
    EXPECT_EQ(GetMinImageFileProps("/nonexistent/file.png", &none), MIN_FILE_ERROR);
}
