/*
 * Drives a session's input methods with raw frames, image views, NV21 frames, encoded bytes, files
 * and Base64 text, and checks the single raw call each should end in. A recording subclass
 * overrides that raw operation and keeps its arguments and pixels, so a test makes a call and then
 * inspects the latest record. Refused input must leave the record list unchanged. The closing
 * tests use an abstract session, whose input methods must throw their own names, and a watcher,
 * which must see sessions come and go.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "engine/image/Image.h"
#include "engine/trellid/detail/RecognitionSessionImpl.h"
#include "engine/trellid/detail/SessionStateImpl.h"
#include "engine/trellid/detail/SessionsWatcher.h"
#include "engine/utils/Base64.h"

namespace nq::trellid {
namespace {

// Records what reaches the raw operation, pixels included (rows without padding).
class RecordingSession : public RecognitionSessionImpl {
public:
    // The pointer is kept only to compare addresses, because a converted or decoded buffer may be
    // gone once the call returns. Pixel values must be read from the copied vector instead.
    struct Call {
        std::size_t size = 0;
        int width = 0, height = 0, stride = 0, channels = 0;
        Rectangle roi;
        ImageOrientation orientation = ImageOrientation::Landscape;
        const std::uint8_t* data = nullptr;
        std::vector<std::uint8_t> pixels;
    };

    using RecognitionSessionImpl::ProcessSnapshot;
    using RecognitionSessionImpl::RecognitionSessionImpl;

    // This override would hide the base overloads of the same name, so the using-declaration above
    // keeps the form without a region callable on this class.
    RecognitionResult ProcessSnapshot(std::uint8_t* data, std::size_t size, int width, int height, int stride,
                                      int channels, const Rectangle& roi, ImageOrientation orientation) override {
        const std::lock_guard lock(process_mutex_);
        Call call{size, width, height, stride, channels, roi, orientation, data, {}};
        for (int y = 0; y < height; ++y) {
            // The row offset is widened before multiplying, so it is not limited to int. Dropping
            // the padding puts pixel (x, y) at (y * width + x) * channels in the copy.
            const std::uint8_t* row = data + static_cast<std::ptrdiff_t>(y) * stride;
            call.pixels.insert(call.pixels.end(), row, row + static_cast<std::ptrdiff_t>(width) * channels);
        }
        calls.push_back(std::move(call));
        // Thrown after the push, so a failing call is still recorded. The type differs from the
        // runtime_error used for load failures, which lets a test tell the two apart.
        if (fail) throw std::logic_error("from the session");
        return {};
    }
    SessionState* GetSessionState() const override { return new SessionStateImpl(-1); }
    void Reset() override {}

    std::vector<Call> calls;
    bool fail = false;
};

// The watcher must stay declared before the session: members are initialised in declaration order,
// and the session's initialiser reads it.
struct Fixture : ::testing::Test {
    std::shared_ptr<SessionsWatcher> watcher = std::make_shared<SessionsWatcher>();
    RecordingSession session{watcher};
    // Needs at least one recorded call, since back() on an empty vector is undefined. The
    // reference may dangle after the next call, because the vector can reallocate.
    const RecordingSession::Call& Last() const { return session.calls.back(); }
};

void ExpectRegion(const Rectangle& r, int x, int y, int w, int h) {
    EXPECT_EQ(r.x, x);
    EXPECT_EQ(r.y, y);
    EXPECT_EQ(r.width, w);
    EXPECT_EQ(r.height, h);
}

// The caller names E and the compiler deduces F. An exception of another type is not caught here
// and fails the test, while a normal return gives a marker text that matches no expected message.
template <typename E, typename F>
std::string MessageOf(F&& f) {
    try {
        f();
    } catch (const E& e) {
        return e.what();
    }
    return "<no exception>";
}

// The length test must come first: with a longer tail the unsigned subtraction would wrap and
// compare would throw std::out_of_range.
bool EndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

using Fronts = Fixture;

TEST_F(Fronts, WholeFrameRegionsFollowTheQuarterTurn) {
    std::vector<std::uint8_t> frame(1280 * 720 * 4);
    struct Case {
        ImageOrientation orientation;
        int w, h;
    };
    // The expected region is given in turned coordinates: the two portrait cases swap the sides,
    // so a 1280 x 720 frame yields 720 x 1280. The frame's own width is still passed on as 1280.
    const Case cases[] = {{ImageOrientation::Landscape, 1280, 720},
                          {ImageOrientation::Portrait, 720, 1280},
                          {ImageOrientation::InvertedLandscape, 1280, 720},
                          {ImageOrientation::InvertedPortrait, 720, 1280}};
    for (const auto& c : cases) {
        session.ProcessSnapshot(frame.data(), frame.size(), 1280, 720, 1280 * 4, 4, c.orientation);
        ExpectRegion(Last().roi, 0, 0, c.w, c.h);
        EXPECT_EQ(Last().orientation, c.orientation);
        EXPECT_EQ(Last().data, frame.data());  // no copy
        EXPECT_EQ(Last().width, 1280);
        EXPECT_EQ(Last().channels, 4);
    }

    std::vector<std::uint8_t> pixels(800 * 600 * 3);
    Image view;
    view.data = pixels.data();
    view.width = 800;
    view.height = 600;
    view.stride = 2400;
    view.channels = 3;
    session.ProcessImage(view, ImageOrientation::InvertedPortrait);
    // The view is 800 wide and 600 high, so the quarter turn gives 600 x 800. The size passed on
    // equals stride times height, 2400 * 600 = 1440000 bytes.
    ExpectRegion(Last().roi, 0, 0, 600, 800);
    EXPECT_EQ(Last().data, pixels.data());
    EXPECT_EQ(Last().size, pixels.size());
    // A region given by the caller goes through unchanged even in a portrait orientation; only the
    // default whole-frame region is swapped.
    session.ProcessImage(view, Rectangle(1, 2, 3, 4), ImageOrientation::Portrait);
    ExpectRegion(Last().roi, 1, 2, 3, 4);
    view.data = nullptr;  // a view: the destructor must not free the vector's memory
}

TEST_F(Fronts, Nv21ConvertsWithTheKitFormula) {
    // 4 x 2 frame: two 2x2 blocks with their own chroma.
    const std::uint8_t y[8] = {0, 50, 128, 255, 16, 100, 200, 235};
    const std::uint8_t vu[4] = {200, 60, 90, 240};  // block 0: V=200 U=60; block 1: V=90 U=240
    std::vector<std::uint8_t> frame(y, y + 8);
    frame.insert(frame.end(), vu, vu + 4);
    session.ProcessYUVSnapshot(frame.data(), frame.size(), 4, 2, ImageOrientation::Landscape);
    // An ASSERT, because every later check reads the last record and would be undefined on an
    // empty list.
    ASSERT_EQ(session.calls.size(), 1U);
    EXPECT_EQ(Last().channels, 3);
    EXPECT_EQ(Last().size, static_cast<std::size_t>(Last().stride) * 2);
    ExpectRegion(Last().roi, 0, 0, 4, 2);
    for (int i = 0; i < 8; ++i) {
        // The column i % 4 selects the chroma pair and both rows share it: pixel 6 is in column 2
        // and so uses block 1.
        const int block = (i % 4) / 2;
        const int v = vu[block * 2] - 128;
        const int u = vu[block * 2 + 1] - 128;
        const auto clamp = [](int value) { return std::clamp(value, 0, 255); };
        // The casts drop the fraction towards zero before the sum is clamped. For pixel 0, Y = 0,
        // v = 72 and u = -68: r is 98, g is 0 - 27 and b is 0 - 117, so the last two clamp to 0.
        const int r = clamp(y[i] + static_cast<int>(1.370705 * v));
        const int g = clamp(y[i] - static_cast<int>(0.698001 * v + 0.337633 * u));
        const int b = clamp(y[i] + static_cast<int>(1.732446 * u));
        EXPECT_EQ(Last().pixels[i * 3 + 0], r) << i;
        EXPECT_EQ(Last().pixels[i * 3 + 1], g) << i;
        EXPECT_EQ(Last().pixels[i * 3 + 2], b) << i;
    }
}

TEST_F(Fronts, Nv21RefusesBadSizesBeforeAnything) {
    std::vector<std::uint8_t> frame(460801);
    // NV21 takes width * height * 3 / 2 bytes, here 640 * 480 * 3 / 2 = 460800. This accepted call
    // is the single record that the count at the end expects.
    EXPECT_NO_THROW(session.ProcessYUVSnapshot(frame.data(), 460800, 640, 480, ImageOrientation::Portrait));
    ExpectRegion(Last().roi, 0, 0, 480, 640);
    struct Case {
        std::size_t size;
        int width, height;
    };
    // Several entries have a size that fits the formula and must fail on the dimensions alone: 641
    // x 480 gives 461520 but has an odd width, and -2 x -2 gives 6. A product of 65536 * 65536 is
    // 0 in 32 bits. The last size becomes 6 when cut to 32 bits, and doubling it in 64 bits wraps
    // to 12, which is 2 * 2 * 3.
    const Case bad[] = {
        {460801, 640, 480},
        {460799, 640, 480},
        {461520, 641, 480},
        {0, 0, 0},
        {6, -2, -2},
        {0, -2, 0},
        {6, 2, -2},
        // 32-bit products would wrap to a matching size; 64-bit ones do not.
        {0, 65536, 65536},
        {(std::size_t{1} << 63) + 6, 2, 2},
    };
    for (const auto& c : bad) {
        EXPECT_EQ(MessageOf<std::invalid_argument>([&] {
                      session.ProcessYUVSnapshot(frame.data(), c.size, c.width, c.height, ImageOrientation::Landscape);
                  }),
                  "Bad input YUV data format")
            << c.size << " " << c.width << "x" << c.height;
    }
    // Still one, so none of the refused frames reached the raw operation.
    EXPECT_EQ(session.calls.size(), 1U);
}

// PNG is lossless, so exact pixel values can be compared after decoding. EXPECT is used because
// the ASSERT macros work only in functions returning void.
std::vector<std::uint8_t> EncodePng(const cv::Mat& mat) {
    std::vector<std::uint8_t> bytes;
    EXPECT_TRUE(cv::imencode(".png", mat, bytes));
    return bytes;
}

TEST_F(Fronts, DecodedImagesKeepTheirFirstThreeChannels) {
    // Stored as B, G, R, A; loaded as R, G, B, A.
    const cv::Mat bgra(3, 5, CV_8UC4, cv::Scalar(10, 20, 30, 40));
    auto png = EncodePng(bgra);
    session.ProcessImageData(png.data(), png.size(), ImageOrientation::Portrait);
    EXPECT_EQ(Last().channels, 3);
    // The matrix has 3 rows and 5 columns, so the image is 5 wide and 3 high, and portrait turns
    // the region into 3 x 5.
    ExpectRegion(Last().roi, 0, 0, 3, 5);
    EXPECT_EQ(Last().size, static_cast<std::size_t>(Last().stride) * 3);
    EXPECT_EQ(std::vector<std::uint8_t>(Last().pixels.begin(), Last().pixels.begin() + 3),
              (std::vector<std::uint8_t>{30, 20, 10}));

    const cv::Mat grey(4, 6, CV_8UC1, cv::Scalar(77));
    // The process id keeps test processes running at the same time from sharing one file.
    const auto path = (std::filesystem::temp_directory_path() / ("nq-trellid-" + std::to_string(::getpid()) + ".png"));
    ASSERT_TRUE(cv::imwrite(path.string(), grey));
    session.ProcessImageFile(path.string(), Rectangle(1, 1, 2, 2), ImageOrientation::Landscape);
    std::filesystem::remove(path);
    EXPECT_EQ(Last().channels, 1);
    ExpectRegion(Last().roi, 1, 1, 2, 2);
    // The raw call gets the whole 6 x 4 image, 24 one-channel bytes, and not just the 2 x 2
    // region. Grey input is not widened to three channels.
    EXPECT_EQ(Last().pixels, std::vector<std::uint8_t>(24, 77));

    const std::string text = nq::utils::EncodeBase64(png.data(), png.size());
    session.ProcessImageDataBase64(text, ImageOrientation::InvertedLandscape);
    ExpectRegion(Last().roi, 0, 0, 5, 3);
    session.ProcessImageDataBase64(text, Rectangle(0, 1, 2, 1), ImageOrientation::Landscape);
    ExpectRegion(Last().roi, 0, 1, 2, 1);
    EXPECT_EQ(session.calls.size(), 4U);
}

TEST_F(Fronts, LoadFailuresNameTheirInput) {
    const std::string missing = "/nonexistent/frame.png";
    // Only the end of the message is fixed, so text in front of it may change without breaking
    // this test.
    EXPECT_TRUE(
        EndsWith(MessageOf<std::runtime_error>([&] { session.ProcessImageFile(missing, ImageOrientation::Landscape); }),
                 "Failed to load image from file " + missing));
    // A path is only ever a file: the memory form names no process memory.
    std::vector<std::uint8_t> png = EncodePng(cv::Mat(2, 2, CV_8UC1, cv::Scalar(1)));
    // The text names a live buffer holding a valid PNG, so a failure cannot be blamed on the image
    // content.
    std::ostringstream memory_path;
    memory_path << "mem://" << static_cast<const void*>(png.data()) << "." << png.size() << ".";
    EXPECT_THROW(session.ProcessImageFile(memory_path.str(), ImageOrientation::Landscape), std::runtime_error);

    std::vector<std::uint8_t> junk(1234, 0x5A);
    const std::string message = MessageOf<std::runtime_error>(
        [&] { session.ProcessImageData(junk.data(), junk.size(), ImageOrientation::Landscape); });
    std::ostringstream expected;
    // The address goes through the same stream insertion as a pointer, since its printed form
    // depends on the standard library. The number after it is the buffer's 1234 bytes.
    expected << "Failed to load image data from address mem://" << static_cast<const void*>(junk.data()) << ".1234.";
    EXPECT_TRUE(EndsWith(message, expected.str())) << message;

    EXPECT_THROW(session.ProcessImageDataBase64("not base64!", ImageOrientation::Landscape), std::runtime_error);
    EXPECT_TRUE(session.calls.empty());
}

// Both a converted and a decoded input are tried, as each holds a temporary image while the raw
// operation throws. The logic_error must arrive without being turned into a load error.
TEST_F(Fronts, SessionFailuresPassThrough) {
    session.fail = true;
    std::vector<std::uint8_t> frame(6);
    EXPECT_THROW(session.ProcessYUVSnapshot(frame.data(), 6, 2, 2, ImageOrientation::Landscape), std::logic_error);
    auto png = EncodePng(cv::Mat(2, 2, CV_8UC4, cv::Scalar(1, 2, 3, 4)));
    EXPECT_THROW(session.ProcessImageData(png.data(), png.size(), ImageOrientation::Landscape), std::logic_error);
}

TEST(AbstractSession, InputFormsNameThemselves) {
    // Implements just the members needed to create an object, so the calls below land in the base
    // class's own versions.
    struct Bare : RecognitionSession {
        using RecognitionSession::ProcessSnapshot;
        RecognitionResult ProcessSnapshot(std::uint8_t*, std::size_t, int, int, int, int, const Rectangle&,
                                          ImageOrientation) override {
            return {};
        }
        SessionState* GetSessionState() const override { return nullptr; }
        void Reset() override {}
    } bare;
    const auto o = ImageOrientation::Landscape;
    const Rectangle r;
    // One byte is enough because the base versions are expected to throw their name rather than
    // process the input.
    std::uint8_t byte = 0;
    const Image image;
    // The lambdas capture by reference, so the locals above must outlive the loop that runs them.
    // Paired entries cover the overloads with and without a region.
    const std::vector<std::pair<std::string, std::function<void()>>> calls = {
        {"ProcessSnapshot", [&] { bare.ProcessSnapshot(&byte, 1, 1, 1, 1, 1, o); }},
        {"ProcessYUVSnapshot", [&] { bare.ProcessYUVSnapshot(&byte, 1, 1, 1, r, o); }},
        {"ProcessYUVSnapshot", [&] { bare.ProcessYUVSnapshot(&byte, 1, 1, 1, o); }},
        {"ProcessImage", [&] { bare.ProcessImage(image, r, o); }},
        {"ProcessImage", [&] { bare.ProcessImage(image, o); }},
        {"ProcessImageFile", [&] { bare.ProcessImageFile("x", r, o); }},
        {"ProcessImageFile", [&] { bare.ProcessImageFile("x", o); }},
        {"ProcessImageData", [&] { bare.ProcessImageData(&byte, 1, r, o); }},
        {"ProcessImageData", [&] { bare.ProcessImageData(&byte, 1, o); }},
        {"ProcessImageDataBase64", [&] { bare.ProcessImageDataBase64("", r, o); }},
        {"ProcessImageDataBase64", [&] { bare.ProcessImageDataBase64("", o); }},
    };
    for (const auto& [name, call] : calls) {
        EXPECT_EQ(MessageOf<std::runtime_error>(call), "Calling " + name + " method of an abstract RecognitionSession");
    }
}

TEST(SessionRegistry, SessionsEnterAndLeaveTheirWatcher) {
    auto watcher = std::make_shared<SessionsWatcher>();
    std::weak_ptr<SessionsWatcher> weak = watcher;
    auto session = std::make_unique<RecordingSession>(watcher);
    EXPECT_TRUE(watcher->IsRegistered(session.get()));
    // The constructor has already registered the session, so this second registration must not
    // raise the count.
    watcher->RegisterSession(session.get());
    EXPECT_EQ(watcher->SessionCount(), 1U);
    watcher->UnregisterSession(nullptr);  // absent: ignored
    EXPECT_EQ(watcher->SessionCount(), 1U);
    watcher.reset();  // the session keeps its share
    ASSERT_FALSE(weak.expired());
    EXPECT_TRUE(weak.lock()->IsRegistered(session.get()));
    // The session held the last share, so destroying it must also destroy the watcher.
    session.reset();
    EXPECT_TRUE(weak.expired());

    EXPECT_THROW(RecordingSession(nullptr), std::invalid_argument);
}

}  // namespace
}  // namespace nq::trellid
