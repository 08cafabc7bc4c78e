/*
 * Exercises bundle lookup on the built resource folder and on temporary folders made by the tests.
 * The bundle path and the main bundle are process-wide settings, so a test that changes one resets
 * it before it ends. The GIF and default-folder tests need the resources to be present in the
 * build's share folder.
 */
#include "sdk/core/theme/KYCImageConfig.h"
#include "sdk/core/theme/QVBundle.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {
const std::filesystem::path kBundle = std::filesystem::path(QV_BINARY_DIR) / "share" / "quorvane" / "sdk";
}

TEST(QVBundle, DefaultFolderIsTheBuildsShareFolder) {
    // Both sides are canonicalized, so symbolic links or dot segments in either path do not
    // matter.
    EXPECT_EQ(std::filesystem::weakly_canonical(qv_QVBundlePath()), std::filesystem::weakly_canonical(kBundle));
    EXPECT_TRUE(std::filesystem::exists(qv_QVBundlePath() / "Info.json"));
}

TEST(QVBundle, EveryGifOfTheBundleLoadsAsAnAnimatedImage) {
    for (const char* name : {"turn_face_horizontal", "turn_face_vertical", "countdown", "loader", "recording_end"}) {
        SCOPED_TRACE(name);
        const ui::Image gif = qv_gifNamed(name);
        // Stops here on a null image, before the first frame is indexed below.
        ASSERT_FALSE(gif.isNull());
        EXPECT_TRUE(gif.isAnimated());
        EXPECT_GT(gif.frames().size(), 1u);
        EXPECT_EQ(gif.frames()[0].pixelWidth(), 120);
    }
}

TEST(QVBundle, MissingOrEscapingNamesGiveNoImage) {
    EXPECT_TRUE(qv_gifNamed("no_such_animation").isNull());
    // The path would lead back to the bundle's own loader.gif, so a null image shows that the
    // slash is refused, not that the file is missing.
    EXPECT_TRUE(qv_gifNamed("../sdk/loader").isNull());
    EXPECT_TRUE(qv_imageNamed("no_such_image").isNull());
    EXPECT_TRUE(qv_imageNamed("").isNull());
    // Seven bytes pass the length test, so it is the signature test that rejects them.
    const std::vector<std::uint8_t> notGif = {'P', 'N', 'G', 0, 1, 2, 3};
    EXPECT_TRUE(qv_animatedGIFWithData(notGif).isNull());
}

TEST(QVBundle, ImagesComeFromTheChosenFolderAndTheDefaultProvider) {
    // The process id keeps test processes running at the same time out of each other's folder.
    const auto folder = std::filesystem::temp_directory_path() / ("qv-bundle-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    ASSERT_TRUE(ui::Image::solid(ui::Color::redColor(), {4, 4}, 2).writePng(folder / "dot@2x.png"));
    qv_setQVBundlePath(folder);
    // The image has to be loaded while the override is set and the folder still exists; the checks
    // come after the cleanup.
    const ui::Image image = KYCImageConfig().imageForName("dot");
    qv_setQVBundlePath(std::nullopt);
    std::filesystem::remove_all(folder);
    ASSERT_FALSE(image.isNull());
    // 4 points at scale 2 make 8 pixels.
    EXPECT_EQ(image.pixelWidth(), 8);
    EXPECT_EQ(image.scale(), 2);
}

TEST(QVBundle, InfoValuesOfTheSdkBundleAndTheMainBundle) {
    const foundation::Bundle sdk = qv_QVBundle();
    EXPECT_EQ(qv_string("CFBundleName", sdk), "QuorvaneKYC");
    EXPECT_EQ(qv_nsstring("CFBundleShortVersionString", sdk), "1.0.0");
    EXPECT_FALSE(qv_string("NoSuchKey", sdk));

    const auto folder = std::filesystem::temp_directory_path() / ("qv-main-bundle-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    // The version is a JSON number on purpose, to show that a value which is not text is reported
    // as none.
    std::ofstream(folder / "Info.json") << R"({"CFBundleName":"Host","CFBundleVersion":7})";
    foundation::Bundle::setMain(foundation::Bundle::atPath(folder));
    EXPECT_EQ(qv_string("CFBundleName"), "Host");
    EXPECT_FALSE(qv_string("CFBundleVersion"));  // not text
    foundation::Bundle::setMain(std::nullopt);
    std::filesystem::remove_all(folder);
}
