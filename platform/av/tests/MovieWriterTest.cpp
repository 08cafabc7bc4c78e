// The movie writer on a disk that fills up while it records.
#include <gtest/gtest.h>

#include "platform/av/detail/MovieCodec.h"
#include "platform/foundation/testing/FileSizeLimit.h"

#include <filesystem>

#include <unistd.h>

namespace av {
namespace {

namespace fs = std::filesystem;

// With the sound behind the pictures, finish() pads the sound track to the movie's length; when
// the disk is full the encoder's first frame fails and the padded tail was then copied whole
// into a frame of 1,024 samples (a heap overrun). It reports the write error instead.
TEST(MovieWriter, AWriteErrorWithSoundPendingIsReportedWithoutOverrun) {
    const fs::path file = fs::temp_directory_path() / ("qv-full-" + std::to_string(::getpid()) + ".mov");
    foundation::Error error;
    std::optional<foundation::Error> finished;
    {
        auto writer = detail::MovieWriter::open(file, {.width = 320, .height = 240, .audio = true}, &error);
        ASSERT_TRUE(writer) << error.localizedDescription();
        const foundation::testing::FileSizeLimit full(16 * 1024);
        Frame frame;
        frame.width = 320;
        frame.height = 240;
        frame.bgra.resize(320 * 240 * 4);
        std::uint32_t noise = 1;  // pictures that do not compress, so the limit is met early
        for (int i = 0; i < 30; ++i) {
            for (auto& byte : frame.bgra)
                byte = static_cast<std::uint8_t>((noise = noise * 1664525u + 1013904223u) >> 24);
            writer->write(frame, i * 33'333, &error);  // the limit is met inside the muxer's buffer
        }
        finished = writer->finish();
    }
    fs::remove(file);
    ASSERT_TRUE(finished.has_value()) << "a movie that did not fit is reported";
    EXPECT_NE(finished->localizedDescription().find("File too large"), std::string::npos)
        << finished->localizedDescription();
}

}  // namespace
}  // namespace av
