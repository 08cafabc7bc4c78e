/*
 * Exercises the facade's chat entry points with fake makers that record every coordinator they
 * build and every support address they receive. Tests set up a session, request controllers and
 * then compare pointers and the number of recorded scenes to tell a reused scene from a new one.
 * The facade's slot and makers are static and outlast each fixture, so tear-down empties both
 * before the next test.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include "platform/dispatch/TestRunLoop.h"
#include "platform/foundation/FileLocations.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Window.h"
#include "platform/ui/text/AttributedString.h"
#include "sdk/core/engine/QVEngine.h"
#include "sdk/core/facade/QVChatSceneCoordinatorProtocol.h"
#include "sdk/core/facade/QVFacade.h"

namespace fs = std::filesystem;

namespace {

// Keeps the title and controller in public members so that tests can inspect what the facade
// passed in.
class FakeCoordinator final : public QVChatSceneCoordinatorProtocol {
public:
    void setChatAttributedTitle(const ui::AttributedString& title) override { this->title = title.text(); }
    void start() override {
        // Created only here, so navigationController() is null until start() has run; a facade
        // that skipped start() would hand out nothing.
        navigation = std::make_shared<ui::NavigationController>(std::make_shared<ui::ViewController>());
    }
    std::shared_ptr<ui::NavigationController> navigationController() override { return navigation; }

    std::string title;
    std::shared_ptr<ui::NavigationController> navigation;
};

class FacadeChatSceneTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes that run at the same time in separate directories;
        // remove_all clears what an earlier process with the same id left.
        dir_ = fs::path(QV_BINARY_DIR) / "tmp" / ("facade-chat-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        foundation::FileLocations::setDataDirectory(dir_);
    }
    void TearDown() override {
        // Dismissed first, then the loop runs what is queued, and the data directory goes last, so
        // that queued work still finds its files.
        QVFacade::dismissChatScene();
        // The installed makers capture this fixture, so they have to be replaced before it is
        // destroyed.
        QVFacade::setChatScenes({});
        loop_.runUntilIdle();
        fs::remove_all(dir_);
    }
    // Installs scenes that record what they made.
    void installScenes() {
        QVChatScenes scenes;
        scenes.makeCoordinator = [this] {
            made_.push_back(std::make_shared<FakeCoordinator>());
            // The facade gets the same object that made_ keeps, so a test can compare pointers and
            // read the title.
            return made_.back();
        };
        scenes.makeSupportScreen = [this](const std::string& email) {
            supportEmails_.push_back(email);
            return std::make_shared<ui::ViewController>();
        };
        QVFacade::setChatScenes(std::move(scenes));
    }
    void setUpSession() {
        // The seven-argument overload, so the session gets default settings. A failed assertion
        // leaves only this helper, not the calling test.
        ASSERT_TRUE(QVFacade::setupForApplicant("applicant-1", "token", "en_US", "help@example.org", "127.0.0.1:9",
                                                nullptr, nullptr));
        loop_.runUntilIdle();
    }

    fs::path dir_;
    dispatch::TestRunLoop loop_;
    std::vector<std::shared_ptr<FakeCoordinator>> made_;
    std::vector<std::string> supportEmails_;
};

}  // namespace

// Covers the two reasons for getting none separately: first makers without an engine, then an
// engine without makers. The support screen is none in the second case as well, since its maker is
// empty too.
TEST_F(FacadeChatSceneTest, NoControllerBeforeSetUpOrWithoutAChatModule) {
    installScenes();
    EXPECT_FALSE(QVFacade::getChatControllerWithAttributedTitle(ui::AttributedString("Chat")));
    EXPECT_TRUE(made_.empty()) << "no scene is built without an engine";

    QVFacade::setChatScenes({});
    setUpSession();
    EXPECT_FALSE(QVFacade::getChatControllerWithAttributedTitle(ui::AttributedString("Chat")));
    EXPECT_FALSE(QVFacade::chatSceneCoordinator());
    EXPECT_FALSE(QVFacade::getSupportScreen());
}

TEST_F(FacadeChatSceneTest, OneScenePerSessionTheSecondTitleIsIgnored) {
    installScenes();
    setUpSession();
    // The first request builds, titles and stores the scene. The second returns from the slot
    // check before its title is used, so made_ holds one scene, titled "First".
    auto first = QVFacade::getChatControllerWithAttributedTitle(ui::AttributedString("First"));
    auto second = QVFacade::getChatControllerWithAttributedTitle(ui::AttributedString("Second"));
    ASSERT_TRUE(first);
    EXPECT_EQ(first, second);
    ASSERT_EQ(made_.size(), 1u);
    EXPECT_EQ(made_[0]->title, "First");
    EXPECT_EQ(QVFacade::chatSceneCoordinator(), made_[0]);

    // A new set-up does not dismiss a scene still shown: the next request returns it.
    setUpSession();
    EXPECT_EQ(QVFacade::getChatControllerWithAttributedTitle(ui::AttributedString("Third")), first);
    EXPECT_EQ(made_.size(), 1u);
}

TEST_F(FacadeChatSceneTest, DismissalTakesTheSceneFromItsPresenterAndTheNextRequestBuildsANewOne) {
    installScenes();
    setUpSession();
    auto window = std::make_shared<ui::Window>();
    auto host = std::make_shared<ui::ViewController>();
    window->setRootViewController(host);
    auto navigation = QVFacade::getChatControllerWithAttributedTitle(ui::AttributedString("Chat"));
    ASSERT_TRUE(navigation);
    // Makes host the presenter, which the dismissal later looks up from the navigation controller.
    host->presentViewController(navigation, false);
    loop_.runUntilIdle();
    ASSERT_EQ(host->presentedViewController(), navigation.get());

    QVFacade::dismissChatScene();
    loop_.advance(std::chrono::seconds(2));  // the animated dismissal
    EXPECT_EQ(host->presentedViewController(), nullptr);
    EXPECT_FALSE(QVFacade::chatSceneCoordinator());

    // The slot is empty again, so the maker runs a second time: made_ grows from 1 to 2, and the
    // new title is used.
    auto next = QVFacade::getChatControllerWithAttributedTitle(ui::AttributedString("Again"));
    ASSERT_TRUE(next);
    EXPECT_NE(next, navigation);
    ASSERT_EQ(made_.size(), 2u);
    EXPECT_EQ(made_[1]->title, "Again");
}

// Two paths: an empty slot returns before the main queue is touched, while a scene that was not
// presented has no presenter to dismiss it but leaves the slot all the same.
TEST_F(FacadeChatSceneTest, DismissalWithoutSceneOrPresenterOnlyEmptiesTheSlot) {
    QVFacade::dismissChatScene();  // nothing there: nothing happens
    installScenes();
    setUpSession();
    ASSERT_TRUE(QVFacade::getChatControllerWithAttributedTitle(ui::AttributedString("Chat")));
    QVFacade::dismissChatScene();  // never presented
    EXPECT_FALSE(QVFacade::chatSceneCoordinator());
}

TEST_F(FacadeChatSceneTest, SupportScreenIsMadeForTheConfiguredAddress) {
    installScenes();
    // Configuring alone is enough: the support screen needs the address and a maker, but no
    // engine.
    QVFacade::configureForApplicant("applicant-1", "token", "en_US", "help@example.org", "127.0.0.1:9");
    auto first = QVFacade::getSupportScreen();
    auto second = QVFacade::getSupportScreen();
    ASSERT_TRUE(first);
    EXPECT_NE(first, second) << "a new screen per request";
    EXPECT_EQ(supportEmails_, (std::vector<std::string>{"help@example.org", "help@example.org"}));
}

// The makers stay installed throughout, so the last request gets none because of the missing
// engine and not for want of a chat module.
TEST_F(FacadeChatSceneTest, EngineShutdownDismissesTheScene) {
    installScenes();
    setUpSession();
    ASSERT_TRUE(QVFacade::getChatControllerWithAttributedTitle(ui::AttributedString("Chat")));
    ASSERT_TRUE(QVFacade::chatSceneCoordinator());
    QVEngine::instance()->shutdown();
    loop_.runUntilIdle();
    EXPECT_FALSE(QVFacade::chatSceneCoordinator());
    EXPECT_FALSE(QVFacade::getChatControllerWithAttributedTitle(ui::AttributedString("Chat")))
        << "no engine after shutdown";
}
