#pragma once
// Plays the applicant at the window: looks at the screen on top, photographs every new screen,
// and answers it through its own views (taps on buttons, rows and bar items), as a person would.
// Main thread only; `tick()` is called from the host's loop.
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace ui {
class Button;
class View;
class ViewController;
class Window;
}  // namespace ui

namespace qv {
class CellLayout;
}

namespace qvdemo {

class ScreenRobot {
public:
    struct Options {
        std::filesystem::path screenshots;  // where the PNGs go; none written when empty
        std::vector<int> answers;           // option numbers (1-based) for questions with several options
        // How long a screen must stay unchanged before the robot acts on it (animations end).
        std::chrono::milliseconds settle{400};
        bool interactive = false;  // photograph only; the person at the window answers
        // Beside each PNG, `<NN>-<name>.texts.json`: the texts on the screen with their places and
        // colours (for the tests that measure their contrast); on when QV_SCREEN_TEXTS is set.
        bool recordTexts = false;
    };
    using Log = std::function<void(const std::string&)>;

    ScreenRobot(ui::Window& window, Options options, Log log, Log fail);

    // One look at the window; acts at most once.
    void tick();
    // Photographs the window as `<NN>-<name>.png`; answers the file written (empty on failure).
    std::filesystem::path screenshot(const std::string& name);
    const std::vector<std::filesystem::path>& screenshots() const { return written_; }
    // The last picture of a run, named after the screen it ends on: `<NN>-<screen>-final.png`.
    std::filesystem::path finalScreenshot();

    // The selfie screen's stage (1 face, 2 turn, 4 nod, 8 and on: recording) and its step text;
    // none and empty for another screen.
    static std::optional<int> selfieStage(ui::ViewController& screen);
    static std::string selfieStep(ui::ViewController& screen);
    // The controller a person sees: the top of the navigation stack of the last presented one.
    static ui::ViewController* visibleController(ui::Window& window);
    // Every view under `root` (depth first, hidden ones and their subviews skipped) for which
    // `match` holds.
    static std::vector<ui::View*> findViews(ui::View& root, const std::function<bool(ui::View&)>& match);
    // A tap in the middle of the view, through the window's touch routing.
    bool tap(ui::View& view);

    // Acts on a screen of `className`: answers whether it did something.
    using Handler = std::function<bool(ui::ViewController&)>;
    void setHandler(const std::string& className, Handler handler);
    // Told the class of each screen that comes on top (once it has settled).
    std::function<void(const std::string& className)> onNewScreen;
    // Told the name of each screenshot once it is written ("camera-1", "chat-answer-2").
    std::function<void(const std::string& name)> onScreenshot;
    // Seconds the document camera on screen has shown its picture without the tracker taking the
    // photo and without a shutter to press; none while no such camera is on screen.
    std::optional<long> cameraWithoutCardSeconds() const;
    // The chat is on top and each of its media rows on screen shows its picture.
    bool chatPicturesShown() const;
    // The screen on top and, on the chat, what the robot last found there instead of a question to
    // answer: the state a run that times out ends in.
    std::string describe() const;
    // How long the camera shows frames that hold no card before the robot says so.
    static constexpr std::chrono::seconds kNoCardNotice{15};
    // How long a one-time action (an answer, a pick, an accepted photo) may show no effect before
    // the robot acts again, as a person taps again when a tap changed nothing.
    static constexpr std::chrono::seconds kActAgainAfter{40};
    // Whether to act again on a screen acted on at `actedAt` that has shown, settled, without a
    // break since `shownSince`: the time counts on that screen only. A screen left and shown
    // again (the chat after the camera's screens) gets the whole time anew, in which the service's
    // next question can arrive.
    static bool actsAgain(std::chrono::steady_clock::time_point actedAt,
                          std::chrono::steady_clock::time_point shownSince, std::chrono::steady_clock::time_point now);

    // A screen as the robot remembers it: by its object, never by its address, which a later
    // screen of the same kind may be given once this one has gone.
    using ScreenRef = std::weak_ptr<const ui::ViewController>;
    static ScreenRef refTo(const ui::ViewController* screen);
    // `ref` is `screen`, which is alive.
    static bool refersTo(const ScreenRef& ref, const ui::ViewController* screen);
    // The screens acted on once, with when.
    class ActedOn {
    public:
        struct Act {
            std::chrono::steady_clock::time_point at;
            std::size_t choice = 0;  // the row or option taken
        };
        // The last act on `screen`; none if it was never acted on (or has gone).
        Act* find(const ui::ViewController& screen);
        void mark(const ui::ViewController& screen, Act act);

    private:
        std::vector<std::pair<ScreenRef, Act>> screens_;
    };

private:
    bool actOnChat(ui::ViewController& chat);
    bool actOnPicker(ui::ViewController& picker);
    bool actOnCamera(ui::ViewController& camera);
    void watchCamera(ui::ViewController& camera, std::chrono::steady_clock::time_point now);
    bool actOnPreview(ui::ViewController& preview);
    bool actOnHint(ui::ViewController& hint);
    bool actOnLiveness(ui::ViewController& liveness);
    bool goBack(ui::ViewController& screen);
    bool dismissPresented(ui::ViewController& screen);
    std::string screenName(const ui::ViewController& controller) const;
    void writeTexts(const std::filesystem::path& file);
    int nextAnswer(std::size_t count, const std::string& what);
    void waiting(std::string what);

    ui::Window& window_;
    Options options_;
    Log log_, fail_;
    int livenessRetries_ = 0;  // attempts of the liveness check asked for again
    std::map<std::string, Handler> handlers_;

    ScreenRef lastScreen_;
    ScreenRef settled_;
    std::chrono::steady_clock::time_point settledAt_;  // since when settled_ shows
    std::string lastName_;
    std::chrono::steady_clock::time_point since_;
    std::set<std::string> photographed_;
    std::vector<std::filesystem::path> written_;
    ScreenRef lastShotOf_;  // the screen on top at the last screenshot
    int shots_ = 0;

    // Chat progress.
    struct AnsweredRow {
        std::weak_ptr<qv::CellLayout> row;
        std::string titles;  // the row's usable buttons' titles, one a line
        std::size_t choice;  // which of them was tapped
        std::chrono::steady_clock::time_point at;
    };
    std::vector<AnsweredRow> answeredRows_;
    std::size_t answersGiven_ = 0;
    std::size_t nextAnswer_ = 0;
    bool webOpened_ = false;
    bool supportOpened_ = false;
    bool chatChangedSinceShot_ = false;
    std::string waiting_;

    // Capture progress: the camera waits this long for the tracker before the shutter is pressed.
    std::chrono::milliseconds autoCaptureWait_{8000};
    ScreenRef cameraSeen_;
    std::chrono::steady_clock::time_point cameraSince_;
    // The screen waiting for its camera's picture, since when.
    ScreenRef frontSeen_;
    std::chrono::steady_clock::time_point frontSince_;
    bool cameraShot_ = false;
    bool noCardSaid_ = false;
    std::optional<std::chrono::steady_clock::time_point> pictureSince_;  // the camera's picture showing
    ActedOn accepted_;
    ActedOn picked_;
    int previews_ = 0;
};

}  // namespace qvdemo
