#include "tools/qvkyc-demo/DemoSession.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/av/CaptureOutput.h"
#include "platform/av/DeviceRegistry.h"
#include "platform/av/FrameSource.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/OperationQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/facescan/FaceAnalyzer.h"
#include "platform/facescan/FaceScanSessionVC.h"
#include "platform/facescan/PortraitPlacement.h"
#include "platform/facescan/ScriptedZoomSDK.h"
#include "platform/facescan/ZoomSDKProtocol.h"
#include "platform/foundation/Environment.h"
#include "platform/foundation/FileLocations.h"
#include "platform/runtime/PluginLoader.h"
#include "platform/runtime/Registry.h"
#include "platform/ui/GuiApplication.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/TraitCollection.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"
#include "platform/ui/host/HostWindow.h"
#include "platform/ui/text/AttributedString.h"
#include "sdk/capture/selfie/scripted/QVScriptedFaceTracker.h"
#include "sdk/core/engine/QVEngine.h"
#include "sdk/core/events/QVEventManager.h"
#include "sdk/core/events/QVEventManagerDelegate.h"
#include "sdk/core/facade/QVFacade.h"
#include "sdk/core/models/QVOrphanActionEvent.h"
#include "sdk/core/models/QVOrphanImageEvent.h"
#include "sdk/core/settings/KYCSettings.h"
#include "sdk/core/theme/KYCColorConfig.h"
#include "tools/qvkyc-demo/ScreenRobot.h"
#include "tools/reference-service/DemoVerification.h"
#include "tools/reference-service/ReferenceService.h"

namespace qvdemo {

namespace {

namespace fs = std::filesystem;

// Whole lines from any thread.
class Console {
public:
    Console(std::ostream& out, std::ostream& err) : out_(out), err_(err) {}
    void line(const std::string& text) {
        std::lock_guard lock(mutex_);
        out_ << text << '\n' << std::flush;
    }
    void error(const std::string& text) {
        std::lock_guard lock(mutex_);
        err_ << "qvkyc-demo: " << text << '\n' << std::flush;
    }
    // A chat row: held back until `release`, so that the rows that arrive with the connection
    // follow its "established" line.
    void row(const std::string& text) {
        std::lock_guard lock(mutex_);
        if (released_)
            out_ << text << '\n' << std::flush;
        else
            held_.push_back(text);
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        for (const auto& text : held_) out_ << text << '\n';
        held_.clear();
        out_ << std::flush;
    }

private:
    std::mutex mutex_;
    bool released_ = false;
    std::vector<std::string> held_;
    std::ostream& out_;
    std::ostream& err_;
};

// A message's HTML as console text: tags dropped, a link's address after its text, the common
// entities decoded.
std::string plainText(const std::string& html) {
    std::string out;
    std::string href;
    for (std::size_t i = 0; i < html.size();) {
        if (html[i] == '<') {
            const auto close = html.find('>', i);
            if (close == std::string::npos) break;
            const std::string tag = html.substr(i + 1, close - i - 1);
            if (tag.rfind("a ", 0) == 0) {
                const auto at = tag.find("href=\"");
                href = at == std::string::npos ? "" : tag.substr(at + 6, tag.find('"', at + 6) - at - 6);
            } else if (tag == "/a" && !href.empty()) {
                out += " (" + href + ")";
                href.clear();
            } else if (tag == "br" || tag == "br/" || tag == "br /") {
                out += ' ';
            }
            i = close + 1;
            continue;
        }
        if (html[i] == '&') {
            bool decoded = false;
            for (const auto& [entity, c] : {std::pair{"&amp;", '&'},
                                            {"&lt;", '<'},
                                            {"&gt;", '>'},
                                            {"&quot;", '"'},
                                            {"&#39;", '\''},
                                            {"&nbsp;", ' '}})
                if (html.compare(i, std::char_traits<char>::length(entity), entity) == 0) {
                    out += c;
                    i += std::char_traits<char>::length(entity);
                    decoded = true;
                    break;
                }
            if (decoded) continue;
        }
        out += html[i++];
    }
    return out;
}

void onMain(std::function<void()> work) {
    auto main = dispatch::MainQueue::shared();
    if (main->isCurrent())
        work();
    else
        main->async(std::move(work));
}

// Follows the chat list as a second event list manager reports it and prints each new or changed
// row; the screens answer, this only reports.
class ChatPrinter final : public QVEventManagerDelegate,
                          public QVScenarioButtonHandler,
                          public std::enable_shared_from_this<ChatPrinter> {
public:
    explicit ChatPrinter(Console& console) : console_(console) {}

    // ---- QVEventManagerDelegate, on the manager's sorting queue ----
    void beginTransaction() override {}
    void commitTransaction() override {}
    void show(const std::vector<QVOrphanEventPtr>& events, std::size_t, bool) override {
        for (const auto& e : events) print(e);
    }
    void update(const QVOrphanEventPtr& event, std::size_t) override { print(event); }
    void replace(const QVOrphanEventPtr& event, std::size_t, const QVOrphanEventPtr&) override { print(event); }
    void insert(const QVOrphanEventPtr& event, std::size_t) override { print(event); }
    void deleteAtIndex(std::size_t) override {}
    void hideEmptyChatStub() override {}
    void showEmptyChatStub() override {}

    // A movie of the applicant's reached the service (on the sorting queue).
    std::function<void()> onApplicantMovie;

    // ---- QVScenarioButtonHandler: this list has no screen, so nothing presses its buttons ----
    void didSelectScenario(const std::shared_ptr<QVScenario>&) override {}
    void didSelectCloseScenario() override {}

private:
    void print(const QVOrphanEventPtr& event) {
        if (!event || event->isTypingStub()) return;
        std::string text;
        if (auto message = std::dynamic_pointer_cast<QVOrphanMessageEvent>(event)) {
            const std::string body = plainText(message->message);
            text = message->title.empty() ? body : message->title + " - " + body;
            if (auto media = std::dynamic_pointer_cast<QVOrphanImageEvent>(event))
                text =
                    "[" + std::to_string(media->images.size()) + " media file(s)]" + (text.empty() ? "" : " " + text);
        }
        if (auto media = std::dynamic_pointer_cast<QVOrphanImageEvent>(event);
            media && event->isOutgoing && !event->isUnsent() && onApplicantMovie)
            for (const auto& item : media->images)
                if (item && item->fileId.ends_with(".mp4")) onApplicantMovie();
        std::string line = (event->isOutgoing ? "you: " : "service: ") + text;
        if (event->isOutgoing) line += event->isUnsent() ? " (sending)" : " (delivered)";
        const std::string key = event->uuid.empty() ? line : event->uuid;
        if (printed_[key] == line) return;
        printed_[key] = line;
        console_.row(line);
        auto action = std::dynamic_pointer_cast<QVOrphanActionEvent>(event);
        if (action && !action->isLocalAction() && action->displaysButtons() && !action->buttons.empty() &&
            optionsShown_.insert(key).second) {
            std::string options = "  options:";
            for (std::size_t i = 0; i < action->buttons.size(); ++i)
                options += " [" + std::to_string(i + 1) + "] " + action->buttons[i]->message;
            console_.row(options);
        }
    }

    Console& console_;
    // Sorting queue only.
    std::map<std::string, std::string> printed_;
    std::set<std::string> optionsShown_;
};

// A folder removed again at the end of the run.
class TemporaryFolder {
public:
    TemporaryFolder() {
        std::string pattern = (foundation::FileLocations::temporaryDirectory() / "qvkyc-demo-XXXXXX").string();
        if (::mkdtemp(pattern.data())) path_ = pattern;
    }
    ~TemporaryFolder() {
        std::error_code ec;
        if (path_.empty()) return;
        if (kept_.empty()) {
            fs::remove_all(path_, ec);
            return;
        }
        for (const auto& entry : fs::directory_iterator(path_, ec))
            if (entry.path() != kept_) fs::remove_all(entry.path(), ec);
    }
    // A subfolder that stays at the end (with the folder around it).
    void keep(const fs::path& sub) { kept_ = sub; }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
    fs::path kept_;
};

// The synthetic document scene with the card turned over on request: the front until the applicant
// is asked to turn the card, its back after that (the same scene, pose and paper).
class CardSidesSource final : public av::FrameSource {
public:
    CardSidesSource(std::uint64_t seed, std::shared_ptr<std::atomic<bool>> showBack) : showBack_(std::move(showBack)) {
        av::SyntheticSceneOptions options;
        options.seed = seed;
        front_ = av::makeSyntheticDocumentSource(options);
        options.cardBack = true;
        back_ = av::makeSyntheticDocumentSource(options);
    }
    av::FramePtr nextFrame() override { return (showBack_->load() ? back_ : front_)->nextFrame(); }
    std::string name() const override { return front_->name() + (showBack_->load() ? " (back)" : ""); }

private:
    std::shared_ptr<std::atomic<bool>> showBack_;
    std::unique_ptr<av::FrameSource> front_, back_;
};

// The host's theme: the SDK's colours, with the tracker's outline in the bright accent so that it
// stands out on the camera picture.
class DemoColors final : public KYCColorConfig {
public:
    OptionalColor detectedDocumentBoundaries() const override { return eucalyptus(); }
};

std::string describe(const foundation::Error& error) {
    const std::string text = error.localizedDescription();
    return text.empty() ? error.description() : text;
}

// One verification: the service (built-in unless an address was given), the SDK set up through
// the facade, the chat presented in `window` and answered by the robot. Main thread.
class DemoRun {
public:
    DemoRun(const DemoOptions& options, Console& console) : options_(options), console_(console) {}

    // Up to the chat on screen and connecting; false when set-up failed (the error is printed).
    bool start(ui::Window& window) {
        dispatch::MainQueue::bindMainThread();
        if (options_.debug) QVEngine::setDebug(true);
        // The folders first: nothing of the SDK may touch the default data folder of a run that keeps
        // its data in a temporary one.
        // A front camera given: followed by the face-tracker plug-in and scanned by the face-scan engine.
        if (!prepareFolders() || !loadFaceTracker() || !startService() || !configureCameras() || !preparePlugins())
            return false;

        if (options_.dark) {
            auto traits = ui::TraitCollection::current();
            traits.userInterfaceStyle = ui::InterfaceStyle::Dark;
            ui::TraitCollection::setCurrent(traits);
        }
        const bool manualShutter = options_.manualShutter;
        engine_ = QVFacade::setupForApplicant(options_.applicantId, options_.token, options_.locale,
                                              "support@example.org", baseUrl_, std::make_shared<DemoColors>(), nullptr,
                                              KYCSettings::create([manualShutter](KYCSettings& s) {
                                                  s.document().setAutoCaptureDisabled(manualShutter);
                                              }));
        if (!engine_) {
            console_.error("set-up failed: no applicant record could be stored in " +
                           foundation::FileLocations::dataDirectory().string());
            return false;
        }
        reportConnection();
        // The host hands the SDK the tracker of the loaded plug-in.
        if (!QVFacade::bindDocumentTracker()) console_.line("note: no document tracker; photos are taken by hand");
        printer_ = std::make_shared<ChatPrinter>(console_);
        // The selfie video is done once its movie reached the service: in this run, or in an
        // earlier one that this run resumes.
        std::weak_ptr<int> running = alive_;
        printer_->onApplicantMovie = [this, running] {
            onMain([this, running] {
                if (!running.expired()) loadLivenessPlugin();
            });
        };
        manager_ = QVEventManager::initWithCoordinator(printer_, engine_->eventSource());
        manager_->setDelegate(printer_);

        // Connected first, then the chat shown, as a host does.
        // The engine keeps these for its life, which may outlast the run: both come on the main
        // thread and check that the run is still there.
        std::weak_ptr<int> alive = alive_;
        engine_->connectWithExpirationHandler(
            [this, alive] {
                if (!alive.expired()) fail("the service refused the access token (HTTP 401)");
            },
            [this, alive](bool accepted) {
                onMain([this, alive, accepted] {
                    if (alive.expired()) return;
                    accepted_ = accepted;
                    finish(accepted ? kExitCompleted : kExitFailed);
                });
            });
        // The chat as a host shows it: presented over the host's own screen.
        host_ = std::make_shared<ui::ViewController>();
        window.setRootViewController(host_);
        window.makeKeyAndVisible();
        ui::TextAttributes titleStyle;  // bold, as the SDK's own screen titles
        titleStyle.font = ui::Font::boldSystem(17);
        auto chat = QVFacade::getChatControllerWithAttributedTitle(ui::AttributedString("Verification", titleStyle));
        if (!chat) {
            console_.error("the SDK gave no chat screen");
            return false;
        }
        host_->presentViewController(chat, false);

        ScreenRobot::Options robotOptions;
        robotOptions.screenshots = screenshots_;
        robotOptions.answers = options_.answers;
        robotOptions.interactive = options_.interactive;
        if (options_.window) robotOptions.settle = std::chrono::milliseconds(1200);
        robot_ = std::make_unique<ScreenRobot>(
            window, robotOptions, [this](const std::string& line) { console_.line(line); },
            [this](const std::string& why) { fail(why); });
        window_ = &window;
        robot_->onNewScreen = [this](const std::string& className) {
            if (className == "QVHintViewController") *cardBack_ = true;  // the card is turned over
            if (className == "QVRLVideoViewController") selfieSeen_ = true;
            if (className == "QVChatViewController" && selfieSeen_) loadLivenessPlugin();
            // Back on the chat, the face's troubles are past.
            if (className == "QVChatViewController") lastCause_.clear(), scanTroubles_.clear();
            // In a desktop window: what the desktop shows of the real window, once.
            if (options_.window && className == "QVChatViewController" && !windowShot_) {
                windowShot_ = true;
                grabWindow("window-chat.png");
            }
        };
        // The document camera as the desktop shows it, its picture in.
        robot_->onScreenshot = [this](const std::string& name) {
            if (options_.window && name == "camera-1") grabWindow("window-camera.png");
        };

        scheduleTick();
        return true;
    }

    bool finished() const { return finished_; }

    void grabWindow(const std::string& name) {
        const fs::path file = screenshots_ / name;
        if (ui::grabHostWindow(file.string()))
            console_.line("window: " + file.string());
        else
            console_.error("cannot grab the desktop window");
    }

    void fail(const std::string& why) {
        onMain([this, why] {
            if (finished_) return;
            // What the face was up against: the cause that blocked the run.
            const std::string cause = blockingCause();
            if (!cause.empty()) console_.line("face: " + cause);
            console_.error(cause.empty() ? why : why + ": " + cause);
            finish(kExitFailed);
        });
    }

    // After the loop: the result, the last screenshot, then everything closed. Answers the exit
    // status.
    int end(bool timedOut) {
        if (ticker_) ticker_->cancel();
        console_.release();
        if (timedOut) {
            std::string why = "timed out after " + std::to_string(options_.timeout.count()) + " s";
            if (const auto seconds = robot_ ? robot_->cameraWithoutCardSeconds() : std::nullopt)
                why += " on the document camera: the tracker found no card in " + std::to_string(*seconds) +
                       " s of frames (--manual-shutter offers the shutter)";
            else if (robot_)
                why += " on " + robot_->describe();
            if (const std::string cause = blockingCause(); !cause.empty()) why += ": " + cause;
            console_.error(why);
            // The run ends within 5 s of its line, however busy the machine or whatever the
            // closing screens wait for.
            std::thread([] {
                std::this_thread::sleep_for(std::chrono::milliseconds(4500));
                std::fflush(nullptr);
                std::_Exit(kExitFailed);
            }).detach();
        }
        if (manager_) {
            // Rows still on their way through the list (the result overtakes the last message)
            // are printed before the result: the sorting queue is serial.
            auto listed = std::make_shared<std::atomic<bool>>(false);
            manager_->sortingQueue()->addOperation(
                [listed] { dispatch::MainQueue::shared()->async([listed] { *listed = true; }); });
            dispatch::RunLoop::main().runUntil([&listed] { return listed->load(); },
                                               std::chrono::seconds(timedOut ? 1 : 2));
        }
        if (accepted_) console_.line(std::string("verification complete: ") + (*accepted_ ? "accepted" : "declined"));
        if (robot_ && window_) {
            // The chat as the applicant last sees it: back on top, its last rows in and their
            // pictures (a movie's first frame among them) shown.
            // Looked at in short slices: the loop wakes only for work, and a chat whose pictures
            // are all there (a resumed run's) gives it none.
            const auto since = std::chrono::steady_clock::now();
            const auto limit = since + std::chrono::seconds(timedOut ? 1 : 20);
            const auto shown = [this, since] {
                return robot_->chatPicturesShown() &&
                       std::chrono::steady_clock::now() - since > std::chrono::milliseconds(1500);
            };
            while (!dispatch::RunLoop::main().runUntil(shown, std::chrono::milliseconds(100)) &&
                   std::chrono::steady_clock::now() < limit) {
            }
            lastScreenshot();
        }
        if (robot_) {
            if (!robot_->screenshots().empty())
                console_.line("screenshots: " + std::to_string(robot_->screenshots().size()) + " in " +
                              screenshots_.string());
        }
        if (verification_) {
            for (const auto& check : verification_->uploadChecks()) {
                std::string files;
                for (const auto& f : check.files) files += (files.empty() ? "" : ", ") + f;
                console_.line("upload " + check.scenarioCode + ": " + files +
                              (check.problem.empty() ? " (checked)" : " (refused: " + check.problem + ")"));
            }
        }
        if (engine_) engine_->shutdown();
        manager_.reset();
        robot_.reset();
        // The shutdown dismisses the chat with an animation: let it end before the screens go.
        dispatch::RunLoop::main().runUntil(
            [this] {
                return (!host_ || !host_->presentedViewController()) && !dispatch::MainQueue::shared()->hasPending();
            },
            std::chrono::seconds(3));
        if (window_) window_->setRootViewController(nullptr);
        host_.reset();
        dispatch::RunLoop::main().runUntil([] { return !dispatch::MainQueue::shared()->hasPending(); },
                                           std::chrono::seconds(2));
        if (verification_) verification_->stop();
        if (service_) service_->stop();
        // Nothing the process-wide engine keeps may reach this run once it has ended.
        alive_.reset();
        if (engine_) {
            engine_->setOnConnecting({});
            engine_->setOnConnectionEstablished({});
            engine_->setOnConnectionDropped({});
            engine_->setOnConnectionFailed({});
            engine_->setOnConnectionShutdown({});
        }
        QVScriptedFaceTracker::unregisterClass();
        return timedOut ? kExitFailed : status_;
    }

    // Called when the run ends by itself; the window host quits its loop here.
    std::function<void()> onFinished;

    void lastScreenshot() {
        if (robot_ && window_ && !lastShotTaken_) {
            lastShotTaken_ = true;
            robot_->finalScreenshot();
        }
    }
    // The desktop host has closed its window (and the view tree with it).
    void windowClosed() {
        if (ticker_) ticker_->cancel();
        window_ = nullptr;
        host_.reset();
    }

private:
    bool startService() {
        if (options_.baseUrl) {
            baseUrl_ = *options_.baseUrl;
        } else {
            refservice::ReferenceService::Options serviceOptions;
            serviceOptions.lifetime = options_.timeout + std::chrono::seconds(30);
            service_ = std::make_unique<refservice::ReferenceService>(serviceOptions);
            if (!service_->start()) {
                console_.error("cannot start the built-in verification service on 127.0.0.1");
                return false;
            }
            refservice::DemoVerification::Options verificationOptions;
            verificationOptions.applicantId = options_.applicantId;
            verificationOptions.withCapture = true;
            // The face-scan engine's face maps are judged; the scripted scan's are passed.
            verificationOptions.judgeFaceMaps = realFace_;
            verification_ = std::make_unique<refservice::DemoVerification>(*service_, verificationOptions);
            verification_->start();
            ::setenv("QV_IGNORE_SSL_KEY", "1", 1);
            baseUrl_ = service_->baseAddress();
        }
        console_.line(std::string("service: ") + baseUrl_ + (service_ ? " (built-in verification)" : ""));
        return true;
    }

    bool prepareFolders() {
        if (options_.dataDir) {
            foundation::FileLocations::setDataDirectory(options_.dataDir);
        } else if (!options_.baseUrl) {  // the built-in service
            scratch_.emplace();
            if (scratch_->path().empty()) {
                console_.error("cannot make a temporary data folder");
                return false;
            }
            foundation::FileLocations::setDataDirectory(scratch_->path() / "data");
        }
        if (!foundation::FileLocations::ensureDirectory(foundation::FileLocations::dataDirectory())) {
            console_.error("cannot use the data folder " + foundation::FileLocations::dataDirectory().string());
            return false;
        }
        // Beside the temporary store (which goes at the end), else under the data folder.
        screenshots_ = options_.screenshots ? *options_.screenshots
                       : scratch_           ? scratch_->path() / "screenshots"
                                            : foundation::FileLocations::dataDirectory() / "screenshots";
        std::error_code ec;
        fs::create_directories(screenshots_, ec);
        if (ec || !fs::is_directory(screenshots_)) {
            console_.error("cannot make the screenshot folder " + screenshots_.string());
            return false;
        }
        if (scratch_) scratch_->keep(screenshots_);
        return true;
    }

    bool configureCameras() {
        std::string source = "synthetic:1";
        if (options_.camera) source = "v4l2:" + options_.camera->substr(10);
        if (options_.video) source = "video:" + options_.video->string();
        if (options_.frames.size() == 1 && fs::is_directory(options_.frames.front()))
            source = "folder:" + options_.frames.front().string();
        else if (!options_.frames.empty()) {
            source = "files:";
            for (std::size_t i = 0; i < options_.frames.size(); ++i)
                source += (i ? "," : "") + options_.frames[i].string();
        }
        auto& devices = av::DeviceRegistry::shared();
        devices.removeAll();
        foundation::Error error;
        if (source == "synthetic:1") {
            devices.addDevice(av::CaptureDevice::camera(
                "back:synthetic:1", "Back Camera", av::DevicePosition::Back,
                [back = cardBack_](foundation::Error*) { return std::make_unique<CardSidesSource>(1, back); }));
        } else if (!devices.addCamera(av::DevicePosition::Back, source, &error)) {
            console_.error("the camera source " + source + " cannot be used: " + describe(error));
            return false;
        }
        if (realFace_) {
            std::string source = *options_.frontCamera;
            // A photo: its face placed and sized as a held phone would show it.
            if (source.rfind("portrait:", 0) == 0 && source.find('@') == std::string::npos)
                source = facescan::portraitSourceFor(source.substr(9));
            frontSource_ = source;
            if (!devices.addCamera(av::DevicePosition::Front, source, &error)) {
                console_.error("the front camera " + source + " cannot be used: " + describe(error));
                return false;
            }
            console_.line("face: " + source + ", the face tracker and the face-scan engine");
            return configureMicrophone();
        }
        // The selfie: a drawn face that looks ahead, turns sideways and nods, and the scripted face
        // tracker reporting the same poses at the same pace (both 30 a second) for frames of the
        // camera's size, so the landmark dots sit on the drawn face.
        const std::pair<double, double> turns[] = {{0, 0},   {0, 0}, {12, 0}, {24, 0}, {12, 0}, {0, 0},  {-12, 0},
                                                   {-24, 0}, {0, 0}, {0, 8},  {0, 16}, {0, 8},  {0, -8}, {0, 0}};
        constexpr int kFramesPerPose = 4;
        auto script = std::make_shared<QVScriptedFaceTracker::Script>();
        script->autoRun = true;
        const av::SyntheticFaceOptions face;
        script->width = face.width;
        script->height = face.height;
        std::string yaws;
        for (const auto& [yaw, pitch] : turns)
            for (int i = 0; i < kFramesPerPose; ++i) {
                script->results.push_back(QVScriptedFaceTracker::pose(true, yaw, pitch, script->width, script->height));
                if (!yaws.empty()) yaws.push_back(',');
                yaws.append(std::to_string(static_cast<int>(yaw)));
            }
        if (!devices.addCamera(av::DevicePosition::Front, "face:" + yaws, &error)) {
            console_.error("the synthetic face camera cannot be used: " + describe(error));
            return false;
        }
        QVScriptedFaceTracker::registerClass(script);
        return configureMicrophone();
    }

    // espeak-ng run without a shell: the path and the words are arguments, never parsed.
    static bool speak(const std::string& words, const fs::path& wav) {
        std::vector<std::string> args{"espeak-ng", "-v", "en-us", "-s", "140", "-w", wav.string(), words};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) return false;
        int status = 0;
        while (waitpid(pid, &status, 0) < 0)
            if (errno != EINTR) return false;
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    // A device or file given, else the selfie's words spoken into a WAV file that the microphone
    // plays at each recording (a tone without espeak-ng).
    bool configureMicrophone() {
        auto& devices = av::DeviceRegistry::shared();
        foundation::Error error;
        std::string microphone = options_.microphone.value_or("");
        if (microphone.empty()) {
            const fs::path speech =
                (scratch_ ? scratch_->path() : foundation::FileLocations::dataDirectory()) / "speech.wav";
            microphone = speak(refservice::DemoVerification::kSelfieWords, speech) && fs::exists(speech)
                             ? "wav:" + speech.string()
                             : "tone:440";
            if (microphone.rfind("tone", 0) == 0) console_.line("note: no espeak-ng; the microphone gives a tone");
        }
        if (!devices.addMicrophone(microphone, &error)) {
            console_.error("the microphone " + microphone + " cannot be used: " + describe(error));
            return false;
        }
        return true;
    }

    // A folder of this run's own for the plug-in folders: runs at the same time (of other builds
    // too) must not replace each other's links. Empty (and the error printed) when none can be made.
    fs::path pluginBase() {
        if (!scratch_ && !links_) links_.emplace();
        const fs::path base = scratch_ ? scratch_->path() : links_->path();
        if (base.empty()) console_.error("cannot make a temporary folder for the plug-ins");
        return base;
    }

    // A folder of its own that links to `library` in the plug-in folder; none without the library.
    std::optional<fs::path> pluginFolderWith(const std::string& library, const fs::path& from = {}) {
        const fs::path real = (from.empty() ? pluginDirectory_ : from) / library;
        if (!fs::exists(real)) return std::nullopt;
        const fs::path dir = pluginBase() / ("plugin-" + real.stem().string());
        std::error_code ec;
        fs::create_directories(dir, ec);
        fs::remove(dir / library, ec);
        fs::create_symlink(real, dir / library, ec);
        if (ec) return std::nullopt;
        return dir;
    }

    // With a front camera, the face-tracker plug-in: it registers "TrackingImpl" where the shape
    // model is installed. Without a front camera the scripted tracker plays the selfie instead.
    bool loadFaceTracker() {
        if (!options_.frontCamera) return true;
        if (pluginBase().empty()) return false;
        constexpr const char* kLibrary = "libQuorvaneKYC_FaceTracker.so";
        auto folder = pluginFolderWith(kLibrary);
#ifdef QV_DEMO_FACE_TRACKER_DIR
        // The build tree keeps it out of its plug-in folder (the tests load that one).
        if (!folder) folder = pluginFolderWith(kLibrary, QV_DEMO_FACE_TRACKER_DIR);
#endif
        if (!folder) {
            console_.error(std::string("no face-tracker plug-in (") + kLibrary + ") in " + pluginDirectory_.string());
            return false;
        }
        const auto loaded = runtime::PluginLoader::loadDirectory(*folder);
        for (const auto& [path, why] : loaded.failed) console_.error("plug-in " + path.string() + ": " + why);
        realFace_ = std::dynamic_pointer_cast<QVFaceTrackerImplClass>(
                        runtime::Registry::shared().find(kQVFaceTrackerClassName)) != nullptr;
        if (!realFace_) {
            console_.error("the face tracker's shape model is not installed (libdlib-data)");
            return false;
        }
        std::error_code ec;
        console_.line("face tracker plug-in loaded: " + fs::canonical(*folder / kLibrary, ec).string());
        return true;
    }

    // The document tracker now; the liveness plug-in once the selfie video is done, so that the
    // video step before it records the plain selfie video (with --liveness-from-start: now). Each from a folder of its
    // own that links to the library in the plug-in folder.
    bool preparePlugins() {
        const fs::path plugins = pluginDirectory_;
        const fs::path base = pluginBase();
        if (base.empty()) return false;
        const auto tracker = pluginFolderWith("libQuorvaneKYC_DocumentTracker.so");
        livenessPlugins_ = pluginFolderWith("libQuorvaneKYC_Liveness3D.so");
        if (!tracker) console_.line("note: no document tracker plug-in in " + plugins.string() + "; photos are manual");
        if (!livenessPlugins_) console_.line("note: no liveness plug-in in " + plugins.string());
        runtime::PluginLoader::setDirectory(tracker.value_or(base / "no-plugins"));
        const auto loaded = runtime::PluginLoader::loadDirectory(runtime::PluginLoader::directory());
        for (const auto& [path, why] : loaded.failed) console_.error("plug-in " + path.string() + ": " + why);
        if (options_.livenessFromStart) loadLivenessPlugin();
        return true;
    }

    void loadLivenessPlugin() {
        if (!livenessPlugins_ || livenessLoaded_) return;
        livenessLoaded_ = true;
        const auto loaded = runtime::PluginLoader::loadDirectory(*livenessPlugins_);
        for (const auto& [path, why] : loaded.failed) console_.error("plug-in " + path.string() + ": " + why);
        if (!loaded.loaded.empty()) console_.line("liveness plug-in loaded");
        if (realFace_) {
            facescan::Zoom::installEngine();
            return;
        }
        // The face scan: ready at once, one live face after a short look into the camera.
        auto scan = facescan::ScriptedZoomSDK::shared();
        scan->reset();
        scan->makeReady();
        scan->setResultDelay(std::chrono::milliseconds(options_.window ? 3000 : 1200));
        scan->queueResult({.sessionId = "demo-session"});
        // Loaded from the start, the selfie step scans too.
        if (options_.livenessFromStart) scan->queueResult({.sessionId = "demo-session-2"});
    }

    void reportConnection() {
        engine_->setOnConnecting([this] { console_.line("connection: connecting"); });
        engine_->setOnConnectionEstablished([this] {
            console_.line("connection: established");
            console_.release();
        });
        engine_->setOnConnectionDropped(
            [this](std::int64_t code, const std::string& reason, std::function<void(bool)> reply) {
                console_.line("connection: dropped (code " + std::to_string(code) +
                              (reason.empty() ? "" : ", " + reason) + ")");
                reply(true);
            });
        engine_->setOnConnectionFailed([this](const foundation::Error& error, std::int64_t attempt, bool,
                                              std::int64_t delay, std::function<void(bool, std::int64_t)> reply) {
            console_.line("connection: failed (" + describe(error) + "); attempt " + std::to_string(attempt) +
                          ", retry in " + std::to_string(delay) + " s");
            reply(true, delay);
        });
        engine_->setOnConnectionShutdown([this] { console_.line("connection: shut down"); });
    }

    void finish(int status) {
        if (finished_) return;
        finished_ = true;
        status_ = status;
        if (onFinished) onFinished();
    }

    // The robot looks at the window ten times a second.
    void scheduleTick() {
        ticker_ = dispatch::Clock::shared()->scheduleAfter(std::chrono::milliseconds(100), [this] {
            dispatch::MainQueue::shared()->async([this] {
                if (finished_ || !robot_ || !window_) return;
                robot_->tick();
                watchFace();
                scheduleTick();
            });
        });
    }

    // While the selfie or the face-scan screen cannot use the front camera's face: why, printed
    // once it has lasted a few seconds (the cause is named again at a time-out). The scan names
    // its own problem; for the selfie the host looks at the camera's picture itself, once a second.
    void watchFace() {
        if (!realFace_) return;
        ui::ViewController* top = ScreenRobot::visibleController(*window_);
        std::string cause;
        bool watching = false;
        if (const auto* scan = dynamic_cast<facescan::FaceScanSessionVC*>(top)) {
            using Phase = facescan::FaceScanSessionVC::Phase;
            watching = scan->phase() == Phase::Far || scan->phase() == Phase::Near;
            if (watching) {
                cause = facescan::FaceScanSessionVC::describe(scan->problem());
                // What kept the scan from completing, looked at ten times a second: a trouble
                // that comes and goes (a face that holds still now and then) lasts no 8 s at a
                // stretch but is the cause all the same.
                if (!cause.empty())
                    ++scanTroubles_[cause + (scan->phase() == Phase::Near ? " (close by)" : " (from afar)")];
            }
        } else if (top && top->className() == "QVRLVideoViewController") {
            watching = true;
            cause = selfieCause();
            watchSelfie(*top, cause);
        }
        const auto now = dispatch::Clock::shared()->now();
        // A face that gets past its trouble leaves no cause behind.
        if (watching && cause.empty()) lastCause_.clear();
        if (cause != watchedCause_) {
            watchedCause_ = cause;
            causeSince_ = now;
            return;
        }
        // Kept, not printed: a cause is named only when it blocks the run (at a failure or a
        // time-out); a passing run's passing troubles are none of its output.
        if (cause.empty() || now - causeSince_ < kCauseAfter) return;
        lastCause_ = cause;
    }

    // The selfie has no time limit of its own: a face stage that does not pass while its cause
    // lasts (or, with no cause to see, for longer than the portrait's turns and nods take) blocks
    // the run, which ends at once naming it.
    void watchSelfie(ui::ViewController& selfie, const std::string& cause) {
        constexpr int kFace = 1, kTurn = 2, kNod = 4;  // the selfie's stages that need the face
        const auto now = dispatch::Clock::shared()->now();
        const int stage = ScreenRobot::selfieStage(selfie).value_or(0);
        if (stage != selfieStage_) {
            selfieStage_ = stage;
            selfieStageSince_ = now;
            return;
        }
        if (stage != kFace && stage != kTurn && stage != kNod) return;
        const auto waited = now - selfieStageSince_;
        const bool causeLasted = !cause.empty() && cause == watchedCause_ && now - causeSince_ >= kCauseAfter;
        if (!causeLasted && waited < kSelfieStuckAfter) return;
        if (causeLasted && waited < kCauseAfter) return;
        const std::string step = ScreenRobot::selfieStep(selfie);
        std::string unmet = !cause.empty()   ? cause
                            : stage == kFace ? "the face is not held in the frame"
                            : stage == kTurn ? "no turn of the head is seen"
                                             : "no nod is seen";
        if (cause.empty())
            if (const auto width = portraitFaceWidth(); width && *width < kDetailedFace)
                unmet += " (the photo's face is " + std::to_string(static_cast<int>(*width)) +
                         " px wide: too little detail to follow)";
        lastCause_ = unmet;
        fail("the selfie does not pass \"" + step + "\"");
    }

    // The face's trouble that lasted, else the scans' most frequent one; empty when the face had
    // none (or got past it).
    std::string blockingCause() const {
        if (!lastCause_.empty() || scanTroubles_.empty()) return lastCause_;
        return std::max_element(scanTroubles_.begin(), scanTroubles_.end(),
                                [](const auto& a, const auto& b) { return a.second < b.second; })
            ->first;
    }

    // The width of the face in the portrait's photo ("portrait:PATH@X,Y,W"), when the front camera
    // is one.
    std::optional<double> portraitFaceWidth() const {
        if (frontSource_.rfind("portrait:", 0) != 0) return std::nullopt;
        const auto comma = frontSource_.rfind(',');
        const auto at = frontSource_.rfind('@');
        if (at == std::string::npos || comma == std::string::npos || comma < at) return std::nullopt;
        try {
            return std::stod(frontSource_.substr(comma + 1));
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }

    // What the selfie screen's face finder is up against in the front camera's picture: a copy of
    // the camera's source (a photo or a folder; a real camera is not opened twice).
    std::string selfieCause() {
        const auto now = dispatch::Clock::shared()->now();
        if (now - selfieLooked_ < std::chrono::seconds(1)) return selfieCause_;
        selfieLooked_ = now;
        if (!frontCopy_ && frontSource_.rfind("v4l2", 0) != 0) frontCopy_ = av::makeFrameSource(frontSource_);
        const auto frame = frontCopy_ ? frontCopy_->nextFrame() : nullptr;
        if (!frame) return selfieCause_ = {};
        if (!frontAnalyzer_)
            if (auto model = facescan::FaceAnalyzer::sharedModel())
                frontAnalyzer_ = std::make_unique<facescan::FaceAnalyzer>(std::move(model));
        if (!frontAnalyzer_) return selfieCause_ = {};
        const auto upright = av::orientedFrame(*frame, av::VideoOrientation::Portrait);
        const auto face = frontAnalyzer_->analyze(upright);
        selfieCause_ = !face.found                             ? "no face in the front camera's picture"
                       : face.box.width < 0.15 * upright.width ? "the face is too small"
                                                               : "";
        return selfieCause_;
    }

    static constexpr auto kCauseAfter = std::chrono::seconds(8);
    // Twice the portrait's cycle of turns and nods: a stage that has seen neither is stuck.
    static constexpr auto kSelfieStuckAfter = std::chrono::seconds(30);
    // A face this many pixels wide in its photo, or less, holds little detail once scaled up.
    static constexpr double kDetailedFace = 60;
    int selfieStage_ = 0;
    dispatch::TimePoint selfieStageSince_{};
    std::string watchedCause_;
    dispatch::TimePoint causeSince_{};
    std::string lastCause_;
    std::map<std::string, int> scanTroubles_;  // the scans' troubles, how often each was seen
    std::string frontSource_;
    std::unique_ptr<av::FrameSource> frontCopy_;
    std::unique_ptr<facescan::FaceAnalyzer> frontAnalyzer_;
    dispatch::TimePoint selfieLooked_{};
    std::string selfieCause_;

    const DemoOptions& options_;
    Console& console_;
    std::unique_ptr<refservice::ReferenceService> service_;
    std::unique_ptr<refservice::DemoVerification> verification_;
    std::string baseUrl_;
    std::optional<TemporaryFolder> scratch_;
    std::optional<TemporaryFolder> links_;  // the plug-in folders, when there is no scratch_
    // Where the plug-ins are: the folder QV_PLUGIN_DIR names, else lib/plugins.
    const fs::path pluginDirectory_ = [] {
        const auto env = foundation::env::get("QV_PLUGIN_DIR");
        return env && !env->empty() ? fs::path(*env) : runtime::PluginLoader::defaultDirectory();
    }();
    fs::path screenshots_;
    std::shared_ptr<QVEngine> engine_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);  // while the run has not ended
    std::shared_ptr<ChatPrinter> printer_;
    std::shared_ptr<QVEventManager> manager_;
    std::shared_ptr<ui::ViewController> host_;
    std::unique_ptr<ScreenRobot> robot_;
    ui::Window* window_ = nullptr;
    dispatch::ScheduledCallPtr ticker_;
    std::optional<fs::path> livenessPlugins_;
    bool realFace_ = false;
    bool livenessLoaded_ = false;
    bool selfieSeen_ = false;
    std::shared_ptr<std::atomic<bool>> cardBack_ = std::make_shared<std::atomic<bool>>(false);
    bool windowShot_ = false;
    bool lastShotTaken_ = false;
    bool finished_ = false;
    int status_ = kExitFailed;
    std::optional<bool> accepted_;
};

}  // namespace

int runDemo(const DemoOptions& options, std::ostream& out, std::ostream& err) {
    Console console(out, err);
    DemoRun run(options, console);
    if (options.window) {
        // The desktop host owns the loop; the run quits it when it ends or times out.
        bool started = false;
        // At the end the result stays on screen a moment; the last picture is taken just before
        // the window closes.
        run.onFinished = [&run] {
            dispatch::Clock::shared()->scheduleAfter(std::chrono::seconds(2), [&run] {
                dispatch::MainQueue::shared()->async([&run] {
                    run.lastScreenshot();
                    ui::quitHostApplication();
                });
            });
        };
        auto timeout = dispatch::Clock::shared()->scheduleAfter(options.timeout, [] { ui::quitHostApplication(); });
        char name[] = "qvkyc-demo";
        char* argv[] = {name, nullptr};
        ui::runHostApplication(1, argv, [&](ui::Window& window) {
            window.setProfile(ui::DeviceProfile::phone8());
            started = run.start(window);
            if (!started) ui::quitHostApplication();
        });
        timeout->cancel();
        run.windowClosed();
        return run.end(started && !run.finished());
    }
    ui::ensureGuiApplication();
    auto window = std::make_shared<ui::Window>(ui::DeviceProfile::phone8());
    if (!run.start(*window)) return run.end(false);
    const bool ended = dispatch::RunLoop::main().runUntil([&run] { return run.finished(); }, options.timeout);
    return run.end(!ended);
}

// The desktop libraries want a private runtime folder; without one they warn on every run.
void ensureRuntimeDirectory() {
    if (const char* set = std::getenv("XDG_RUNTIME_DIR"); set && *set) return;
    const fs::path dir = fs::temp_directory_path() / ("qvkyc-demo-runtime-" + std::to_string(::getuid()));
    std::error_code ec;
    fs::create_directory(dir, ec);
    struct stat info {};
    if (::lstat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid()) return;
    if (::chmod(dir.c_str(), 0700) != 0) return;
    ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
}

int demoMain(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    auto parsed = parseDemoOptions(args);
    if (auto* usage = std::get_if<UsageError>(&parsed)) {
        err << "qvkyc-demo: " << usage->message << "\n" << demoUsage();
        return kExitUsage;
    }
    const auto& options = std::get<DemoOptions>(parsed);
    if (options.help) {
        out << demoUsage();
        return kExitCompleted;
    }
    ensureRuntimeDirectory();
    return runDemo(options, out, err);
}

}  // namespace qvdemo
