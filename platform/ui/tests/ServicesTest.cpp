/*
 * Drives the shared service objects and the video player controller through their public calls and
 * checks the state they record. Services::reset() brackets the service test: it starts from a
 * fresh set, and the empty URL list after the last reset shows that earlier calls are forgotten.
 * Permission answers arrive by callback, so that test pumps a run loop until a counter says they
 * have come.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "platform/dispatch/TestRunLoop.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/services/Services.h"
#include "platform/ui/services/VideoPlayerController.h"
#include "platform/ui/services/WebPageController.h"
#include "platform/ui/testing/UiTestEnvironment.h"

namespace ui {
namespace {

TEST(Services, AuthorizationAnswersAsScriptedAndRemembers) {
    dispatch::TestRunLoop loop;
    Services::reset();
    auto& auth = *Services::shared().authorization;
    auth.script(MediaType::Video, false);
    std::atomic<int> answers{0};
    // Each flag starts as the opposite of the answer expected, so a callback that left it
    // unwritten would fail the checks.
    bool video = true, audio = false;
    auth.requestAccess(MediaType::Video, [&](bool g) {
        video = g;
        ++answers;
    });
    auth.requestAccess(MediaType::Audio, [&](bool g) {
        audio = g;
        ++answers;
    });
    ASSERT_TRUE(loop.runUntil([&] { return answers == 2; }));
    EXPECT_FALSE(video);
    EXPECT_TRUE(audio);
    EXPECT_EQ(auth.status(MediaType::Video), AuthorizationStatus::Denied);
    auth.script(MediaType::Video, true);  // a later script does not change a given answer
    auth.requestAccess(MediaType::Video, [&](bool g) {
        video = g;
        ++answers;
    });
    ASSERT_TRUE(loop.runUntil([&] { return answers == 3; }));
    EXPECT_FALSE(video);
    // The remembered answer still counts as a request: two calls for video, with the audio one
    // left out.
    EXPECT_EQ(auth.requests(MediaType::Video), 2);

    Services::shared().urlOpener->open("mailto:support@service.test");
    Services::shared().pasteboard->setString("code");
    Services::shared().sound->play(SystemSound::kVibrate);
    EXPECT_EQ(Services::shared().urlOpener->opened.size(), 1u);
    EXPECT_EQ(Services::shared().pasteboard->string(), "code");
    EXPECT_FALSE(Services::shared().mail->canSendMail());
    Services::reset();
    EXPECT_TRUE(Services::shared().urlOpener->opened.empty());
}

TEST(Services, VideoPlayerPlaysWhileShown) {
    auto window = std::make_shared<Window>(DeviceProfile::phone8());
    auto root = std::make_shared<ViewController>();
    window->setRootViewController(root);
    auto player = std::make_shared<VideoPlayerController>("file:///cache/v.mp4");
    // No run loop turns here, so playback has to start and stop within the present and dismiss
    // calls themselves.
    root->presentViewController(player, false);
    EXPECT_TRUE(player->isPlaying());
    root->dismissViewController(false);
    EXPECT_FALSE(player->isPlaying());
    EXPECT_EQ(player->playCount(), 1);
}

}  // namespace
}  // namespace ui
