/*
 * Checks photo and video attachments against generated JPEGs and movies: their types, upload
 * bytes, picture and preview, and what remains of these when the input is empty, too short or
 * unreadable. The fixture gives each test a scratch folder for its movies. The last test swaps the
 * process-wide frame grabber and puts the default back itself.
 */
#include "sdk/core/image/QVBase64.h"
#include "sdk/core/upload/QVMediaAttachment.h"
#include "sdk/core/upload/QVVideoFrameGrabber.h"
#include "sdk/core/upload/tests/UploadFixtures.h"

#include <gtest/gtest.h>

#include <fstream>

#include <unistd.h>

namespace {

class QVMediaAttachmentTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes that run side by side from deleting each other's
        // movies in TearDown.
        dir = std::filesystem::path(QV_BINARY_DIR) / "tmp" / ("attachment-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::filesystem::path dir;
};

// Blue, green and red of a 0xAARRGGBB pixel.
std::array<int, 3> bgr(std::uint32_t argb) {
    // For 0xFF102030 this gives {0x30, 0x20, 0x10}; the alpha byte is dropped.
    return {static_cast<int>(argb & 0xff), static_cast<int>((argb >> 8) & 0xff), static_cast<int>((argb >> 16) & 0xff)};
}

}  // namespace

TEST_F(QVMediaAttachmentTest, PhotoUploadsItsBytesWithAThumbnailThatFits80By60) {
    const auto jpeg = uploadtest::photoJpeg(320, 240);
    const auto photo = QVMediaAttachment::attachWithDataImage(jpeg);
    EXPECT_FALSE(photo->playable());
    EXPECT_EQ(photo->data(), jpeg);
    EXPECT_EQ(photo->mimeType(), "image/jpeg");
    EXPECT_EQ(photo->contentType(), "IMAGE");
    EXPECT_EQ(photo->image().pixelWidth(), 320);

    // The preview travels as base64 text, so it is decoded back into an image before its size is
    // measured.
    const auto preview = qv_base64Decode(photo->compressedPreviewString());
    const auto thumbnail = ui::Image::fromData(preview);
    ASSERT_FALSE(thumbnail.isNull());
    // The 320 by 240 photo has the same 4:3 shape as the 80 by 60 box; upper bounds are checked,
    // not an exact size.
    EXPECT_LE(thumbnail.size().width, 80);
    EXPECT_LE(thumbnail.size().height, 60);

    const QVMediaAttachment empty(QVMediaAttachment::Bytes{});
    EXPECT_TRUE(empty.image().isNull());
    EXPECT_EQ(empty.compressedPreviewString(), "");
}

TEST_F(QVMediaAttachmentTest, VideoTakesItsPictureAtTwoSecondsAndUploadsTheMovie) {
    const auto movie = dir / "selfie.mp4";
    // Thirty frames at 10 a second last 3 s, so a frame exists at the 2 s mark.
    ASSERT_TRUE(uploadtest::writeMovie(movie, 30));
    const auto video = QVMediaAttachment::attachWithVideoUrl(movie);
    EXPECT_TRUE(video->playable());
    EXPECT_EQ(video->mimeType(), "video/mp4");
    EXPECT_EQ(video->contentType(), "VIDEO");
    ASSERT_TRUE(video->data());
    EXPECT_EQ(video->data()->size(), std::filesystem::file_size(movie));

    const ui::Image picture = video->image();
    ASSERT_FALSE(picture.isNull());
    EXPECT_EQ(picture.pixelWidth(), 64);
    EXPECT_EQ(picture.pixelHeight(), 48);
    // The middle of the 64 by 48 picture is sampled, away from its edges. Blue and red together
    // identify the frame index.
    const auto colour = bgr(picture.pixel(32, 24));
    EXPECT_EQ(uploadtest::frameIndexOf(colour[0], colour[2]), 20)  // 2 s at 10 frames a second
        << colour[0] << " " << colour[1] << " " << colour[2];
    EXPECT_FALSE(video->compressedPreviewString().empty());
}

TEST_F(QVMediaAttachmentTest, MovieWithoutAPictureAtTwoSecondsHasNoImageOrPreview) {
    const auto shortMovie = dir / "short.mp4";
    ASSERT_TRUE(uploadtest::writeMovie(shortMovie, 10));  // 1 s
    std::ofstream(dir / "garbage.mp4") << "not a movie";
    struct Case {
        const char* what;
        std::filesystem::path movie;
        bool readable;
    };
    // "readable" is about the file's bytes, not its pictures: a short movie and plain text still
    // have data to upload, while a missing file and a folder have none. None of the four gives an
    // image.
    const Case cases[] = {
        {"shorter than 2 s", shortMovie, true},
        {"not a movie", dir / "garbage.mp4", true},
        {"missing", dir / "missing.mp4", false},
        {"a folder", dir, false},
    };
    for (const auto& c : cases) {
        const QVMediaAttachment video(c.movie);
        EXPECT_TRUE(video.playable()) << c.what;
        EXPECT_TRUE(video.dataImage().empty()) << c.what;
        EXPECT_EQ(video.compressedPreviewString(), "") << c.what;
        EXPECT_EQ(video.data().has_value(), c.readable) << c.what;
    }
}

TEST_F(QVMediaAttachmentTest, AnInstalledGrabberReplacesTheDefaultOne) {
    struct Fixed final : QVVideoFrameGrabber {
        ui::Image frameAt(const std::filesystem::path&, double seconds) const override {
            // A picture at exactly 2.0 s and none at other times makes the test fail if the
            // attachment asks for another moment.
            return seconds == 2.0 ? ui::Image::solid(ui::Color::rgba(1, 0, 0), {8, 6}) : ui::Image();
        }
    };
    QVVideoFrameGrabber::setShared(std::make_shared<Fixed>());
    const QVMediaAttachment video(dir / "any.mp4");
    // The default is put back before the image is read, so a width of 8 shows that the attachment
    // turned to the installed grabber while it was being constructed. It also keeps the fake out
    // of later tests.
    QVVideoFrameGrabber::setShared(nullptr);
    EXPECT_EQ(video.image().pixelWidth(), 8);
    EXPECT_NE(QVVideoFrameGrabber::shared(), nullptr);
}
