/*
 * Checks the path from pixels to exported bytes: the JPEG encoder with its sinks, then raw copies,
 * Base64 text and files written by the engine image. Encoder tests wrap an image in a kit header
 * and inspect what the sink received, while export tests call the image's methods and compare
 * exact error messages. OpenCV serves as an independent decoder, so the encoder is not judged by
 * the kit's own reader. Tests that write files share one directory per process and remove it when
 * they finish.
 */
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "engine/image/ExtensibleBufferOutputStream.h"
#include "engine/image/FileOutputStream.h"
#include "engine/image/FixedBufferOutputStream.h"
#include "engine/image/Image.h"
#include "engine/image/ImageEncoder.h"
#include "engine/image/tests/ImageTestUtil.h"
#include "engine/utils/Base64.h"

using nq::image_io::EncodeImage;
using nq::image_io::ExtensibleBufferOutputStream;
using nq::image_io::FileOutputStream;
using nq::image_io::FixedBufferOutputStream;
using nq::image_io::ImageFormat;
using nq::trellid::Image;
using namespace image_test;

namespace {

// The header only points at img's pixels, so the image must outlive it.
MinImg Wrap(const Image& img) {
    MinImg m;
    WrapAlignedBufferWithMinImage(&m, img.data, img.width, img.height, img.channels, TYP_UINT8, img.stride);
    return m;
}

// The process id keeps test processes running at the same time apart. Creating an existing
// directory is no error, so repeated calls are fine.
std::filesystem::path TempDir() {
    auto dir = std::filesystem::temp_directory_path() / ("nq-image-export-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    return dir;
}

// Records every write; refuses empty ones as the file sink does.
class RecordingSink : public nq::image_io::OutputStreamInterface {
public:
    // The length is recorded before the refusal, so an empty write leaves a trace as well as
    // making the encoder fail.
    int WriteBytes(const unsigned char* data, int length) override {
        lengths.push_back(length);
        if (length <= 0) return -1;
        bytes.insert(bytes.end(), data, data + length);
        return 0;
    }
    std::vector<int> lengths;
    std::vector<uint8_t> bytes;
};

}  // namespace

TEST(ImageEncoder, JpegStreamsForOneThreeAndFourChannels) {
    for (int ch : {1, 3, 4}) {
        Image img = Random(40, 30, ch, 10 + ch);
        ExtensibleBufferOutputStream sink;
        ASSERT_EQ(EncodeImage(Wrap(img), ImageFormat::Jpeg, sink), 0) << ch;
        const uint8_t* b = sink.GetBuffer();
        const int n = sink.WrittenBytes();
        ASSERT_GT(n, 4);
        // A JPEG stream opens with the marker FF D8 and ends with FF D9.
        EXPECT_EQ((std::vector<int>{b[0], b[1], b[n - 2], b[n - 1]}), (std::vector<int>{0xFF, 0xD8, 0xFF, 0xD9}));
        // The four-component stream is checked by its markers only.
        if (ch != 4) {
            const cv::Mat decoded = cv::imdecode(std::vector<uint8_t>(b, b + n), cv::IMREAD_UNCHANGED);
            EXPECT_EQ(decoded.channels(), ch);
            EXPECT_EQ(decoded.cols, 40);
        }
    }
}

TEST(ImageEncoder, RefusalsAndSinkFailures) {
    Image img = Random(64, 64, 3, 3);
    ExtensibleBufferOutputStream sink;
    // The format is tested first, so the sink stays untouched and has not even allocated a buffer.
    EXPECT_EQ(EncodeImage(Wrap(img), static_cast<ImageFormat>(1), sink), -1);
    EXPECT_EQ(sink.WrittenBytes(), 0);
    EXPECT_EQ(sink.GetBuffer(), nullptr);
    // Only the header's type changes; the encoder refuses it before any pixel is read.
    MinImg wide = Wrap(img);
    wide.type = TYP_UINT16;
    EXPECT_EQ(EncodeImage(wide, ImageFormat::Jpeg, sink), -2);
    EXPECT_EQ(EncodeImage(MinImg{}, ImageFormat::Jpeg, sink), -2);

    // Two blocks of 1024 fit into 3000 bytes, but a third would need 3072. The fixed sink refuses
    // it and the encoder reports -3. The image is noise so that its JPEG is long enough to reach
    // that third block.
    std::vector<unsigned char> room(3000);
    FixedBufferOutputStream fixed;
    ASSERT_EQ(fixed.Bind(room.data(), static_cast<int>(room.size())), 0);
    EXPECT_EQ(EncodeImage(Wrap(img), ImageFormat::Jpeg, fixed), -3);
    EXPECT_EQ(fixed.WrittenBytes(), 2048);  // the whole blocks that fitted
}

TEST(ImageEncoder, StreamEndingOnABlockBoundaryNeedsNoEmptyFinalWrite) {
    // Look for an image whose JPEG is a whole number of 1024-byte blocks.
    std::mt19937 rng(1);
    // The generator's seed is fixed, so each run tries the same images. Sizes vary from 32 to 79
    // by 24 to 52 to spread the stream lengths.
    for (int attempt = 0; attempt < 4000; ++attempt) {
        Image img = Random(32 + attempt % 48, 24 + attempt % 29, 1, rng());
        ExtensibleBufferOutputStream probe;
        ASSERT_EQ(EncodeImage(Wrap(img), ImageFormat::Jpeg, probe), 0);
        if (probe.WrittenBytes() % 1024 != 0) continue;
        // Encoding the same image again must give the same length. An empty final write would be
        // refused, turning the result into -3, and would also show up as a length other than 1024.
        RecordingSink sink;
        EXPECT_EQ(EncodeImage(Wrap(img), ImageFormat::Jpeg, sink), 0);
        EXPECT_EQ(static_cast<int>(sink.bytes.size()), probe.WrittenBytes());
        for (int length : sink.lengths) EXPECT_EQ(length, 1024);
        return;
    }
    GTEST_SKIP() << "no image with a block-aligned stream found";
}

TEST(ImageSinks, FixedBufferBindingAndFileClosing) {
    unsigned char a[8], b[4];
    FixedBufferOutputStream fixed;
    const unsigned char bytes[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(fixed.WriteBytes(bytes, 1), -1);  // unbound
    ASSERT_EQ(fixed.Bind(a, 8), 0);
    EXPECT_EQ(fixed.WriteBytes(bytes, 6), 0);
    // 6 bytes are in use, so 3 more would make 9 in a buffer of 8.
    EXPECT_EQ(fixed.WriteBytes(bytes, 3), -1);  // does not fit whole: nothing written
    // An empty write succeeds here, whereas the file sink below refuses it.
    EXPECT_EQ(fixed.WriteBytes(bytes, 0), 0);
    EXPECT_EQ(fixed.WrittenBytes(), 6);
    EXPECT_EQ(fixed.Bind(nullptr, 4), -1);
    EXPECT_EQ(fixed.Bind(b, 0), -1);
    EXPECT_EQ(fixed.WrittenBytes(), 6);  // the earlier binding stays
    // A successful new binding starts counting from 0 again.
    ASSERT_EQ(fixed.Bind(b, 4), 0);
    EXPECT_EQ(fixed.WrittenBytes(), 0);

    const auto path = (TempDir() / "sink.bin").string();
    {
        // The inner scope runs the sink's destructor before the file's size is read. Writes before
        // Open and after Close must fail, so only the 6 accepted bytes reach the file.
        FileOutputStream file;
        EXPECT_EQ(file.WriteBytes(bytes, 2), -1);
        EXPECT_EQ(file.Open(nullptr), -1);
        ASSERT_EQ(file.Open(path.c_str()), 0);
        EXPECT_EQ(file.WriteBytes(bytes, 0), -1);
        EXPECT_EQ(file.WriteBytes(bytes, 6), 0);
        EXPECT_EQ(file.Close(), 0);
        EXPECT_EQ(file.WriteBytes(bytes, 2), -1);
    }  // destruction after Close closes nothing twice
    EXPECT_EQ(std::filesystem::file_size(path), 6u);
    std::filesystem::remove_all(TempDir());
}

TEST(ImageExport, RawCopyKeepsTheRowLayout) {
    // Three packed rows of 5 pixels with 3 channels take 45 bytes. The image's own rows are
    // aligned to 16, so its copy spans 48.
    std::vector<uint8_t> buf(45);
    for (size_t i = 0; i < buf.size(); ++i) buf[i] = static_cast<uint8_t>(i);
    const Image img(buf.data(), buf.size(), 5, 3, 15, 3);
    EXPECT_EQ(img.GetRequiredBufferLength(), 48);
    // The null pointer is passed on purpose: at 47 the length error must win, and at 48 the
    // pointer error appears.
    EXPECT_EQ(MessageOf<std::invalid_argument>([&] { img.CopyToBuffer(nullptr, 47); }),
              "Image::CopyToBuffer: buffer_length is not large enough");
    EXPECT_EQ(MessageOf<std::invalid_argument>([&] { img.CopyToBuffer(nullptr, 48); }),
              "Image::CopyToBuffer: out_buffer is null");
    std::vector<char> out(48, 0);
    EXPECT_EQ(img.CopyToBuffer(out.data(), 48), 48);
    EXPECT_EQ(static_cast<uint8_t>(out[16]), 15);  // row 1 starts at the image's stride
    // An empty image needs 0 bytes, so it passes the length test and the kit's wrap is what fails.
    const Image empty;
    const std::string message = MessageOf<std::runtime_error>([&] { empty.CopyToBuffer(out.data(), 48); });
    EXPECT_NE(message.find("BAD_ARGS. Extra info: error while wrapping my image"), std::string::npos) << message;
}

TEST(ImageExport, Base64OfTheJpegFitsExactlyAndDecodes) {
    // A smooth gradient survives JPEG with little loss: the pixel at x = 20, y = 8 has red 20 * 8
    // = 160 and blue 90, compared below with a tolerance of 12.
    const Image img = Make(32, 16, 3, [](int x, int y, int c) { return c == 0 ? x * 8 : (c == 1 ? y * 16 : 90); });
    const int length = img.GetRequiredBase64BufferLength();
    ASSERT_GT(length, 0);
    EXPECT_EQ(length % 4, 0);
    // The extra byte is a sentinel that reveals a write past the announced length.
    std::vector<char> out(static_cast<size_t>(length) + 1, '#');
    EXPECT_EQ(img.CopyBase64ToBuffer(out.data(), length), length);
    EXPECT_EQ(out[length], '#');  // no terminating zero
    EXPECT_EQ(MessageOf<std::invalid_argument>([&] { img.CopyBase64ToBuffer(out.data(), length - 1); }),
              "Image::CopyBase64ToBuffer: buffer_length is not large enough");
    EXPECT_EQ(MessageOf<std::invalid_argument>([&] { img.CopyBase64ToBuffer(nullptr, length); }),
              "Image::CopyBase64ToBuffer: out_buffer is null");
    const auto jpeg = nq::utils::DecodeBase64(std::string(out.data(), length));
    const cv::Mat decoded = cv::imdecode(jpeg, cv::IMREAD_COLOR);
    ASSERT_EQ(decoded.cols, 32);
    ASSERT_EQ(decoded.rows, 16);
    EXPECT_NEAR(decoded.at<cv::Vec3b>(8, 20)[2], 160, 12);  // red channel (OpenCV orders B, G, R)
    EXPECT_NEAR(decoded.at<cv::Vec3b>(8, 20)[0], 90, 12);
    const Image empty;
    EXPECT_NE(MessageOf<std::runtime_error>([&] { empty.GetRequiredBase64BufferLength(); }).find("BAD_ARGS"),
              std::string::npos);
}

TEST(ImageExport, SaveWritesJpegAndRefusesOtherFormats) {
    const auto dir = TempDir();
    const Image img = Random(20, 10, 3, 9);
    // The upper-case extension shows that letter case does not matter when the format is chosen.
    const auto jpg = (dir / "doc.JPG").string();
    img.Save(jpg);
    const cv::Mat decoded = cv::imread(jpg, cv::IMREAD_UNCHANGED);
    EXPECT_EQ(decoded.cols, 20);
    const std::string png = MessageOf<std::runtime_error>([&] { img.Save((dir / "doc.png").string()); });
    // The message quotes the call as spelled in Image::Save, so renaming a variable or changing
    // the spacing there breaks this check.
    EXPECT_NE(png.find("Call of [SaveMinImage(image_filename.c_str(), &wrapped_minimg)]"), std::string::npos) << png;
    EXPECT_NE(png.find("failed with error NOT_SUPPORTED"), std::string::npos) << png;
    // The empty image is refused before the file name is used.
    EXPECT_EQ(MessageOf<std::runtime_error>([&] { Image().Save(jpg); }), "Image::Save: trying to save empty image");
    std::filesystem::remove_all(dir);
}
