/*
 * Runs the chat's screens on one navigation stack and turns a tap on a reply option into an
 * answer. start registers the coordinator as the current one, puts an empty root on the stack and
 * opens the chat screen above it. didSelectScenario sorts a tap by scenario type: a message goes
 * straight to the engine, a picker first waits for its sections, and an attachment continues on
 * the global queue, because asking for permissions blocks. Results come back through signals whose
 * handlers hold the claim slots weakly, so work that outlasts the chat finds no slot to update.
 * The mutex in Slots guards the makers and the current coordinator, which are used from more than
 * one thread.
 */
#include "sdk/chat/scene/QVChatSceneCoordinator.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/av/Player.h"
#include "platform/dispatch/Group.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/Queue.h"
#include "platform/rx/Scheduler.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/DeviceProfile.h"
#include "platform/ui/services/Services.h"
#include "platform/ui/services/VideoPlayerController.h"
#include "sdk/chat/kit/QVBaseNavigationController.h"
#include "sdk/chat/kit/QVScreenTheme.h"
#include "sdk/chat/kit/QVUIExtensions.h"
#include "sdk/chat/picker/QVPickViewController.h"
#include "sdk/chat/picker/QVPickerSceneCoordinator.h"
#include "sdk/chat/screen/QVChatViewController.h"
#include "sdk/chat/support/QVSupportViewController.h"
#include "sdk/chat/support/QVWebViewController.h"
#include "sdk/core/datamodel/QVAttachmentScenario.h"
#include "sdk/core/datamodel/QVAttachmentStepScenario.h"
#include "sdk/core/datamodel/QVMessageScenario.h"
#include "sdk/core/datamodel/QVPickerScenario.h"
#include "sdk/core/datamodel/QVTakePhotoStep.h"
#include "sdk/core/datamodel/QVTakeVideoStep.h"
#include "sdk/core/engine/QVEngine.h"
#include "sdk/core/events/QVEventManager.h"
#include "sdk/core/extensions/QVLog.h"
#include "sdk/core/extensions/QVWeak.h"
#include "sdk/core/facade/QVChatSceneCoordinatorProtocol.h"
#include "sdk/core/facade/QVFacade.h"
#include "sdk/core/network/QVSocket.h"
#include "sdk/core/session/QVSessionValues.h"
#include "sdk/core/settings/KYCSettings.h"
#include "sdk/core/texts/QVSectionModel.h"
#include "sdk/core/theme/KYCColorConfig.h"

namespace {

// Shared by all coordinators of the process. A maker is copied out under the mutex and called
// after it is released, so it may itself call current() or a setter without a deadlock. `current`
// is weak, so being registered does not keep a coordinator alive.
struct Slots {
    std::mutex mutex;
    QVChatSceneCoordinator::ChatScreenMaker chatScreen;
    QVCaptureSceneMaker captureScene;
    std::weak_ptr<QVChatSceneCoordinator> current;
};

// Created on first use and never deleted, so no static destructor can take the mutex away from a
// queue thread that is still running at process exit.
Slots& slots() {
    static auto* s = new Slots();  // process-wide, like the facade's slots
    return *s;
}

bool simulateUploadWithoutSocket() {
    // Missing settings count as the flag being off.
    auto settings = QVSessionValues::settings();
    return settings && settings->debugFlag(KYCSettings::kDebugSimulateUploadWithoutSocket);
}

// At once on the main thread, else queued there.
void onMainWithoutWaiting(const std::function<void()>& work) {
    auto main = dispatch::MainQueue::shared();
    // On the main thread the work is finished when this returns; from another queue it may not
    // even have begun.
    if (main->isCurrent())
        work();
    else
        main->async(work);
}

// The facade's view of a chat scene: the coordinator behind QVChatSceneCoordinatorProtocol.
class ChatSceneEntry final : public QVChatSceneCoordinatorProtocol {
public:
    void setChatAttributedTitle(const ui::AttributedString& title) override {
        coordinator_->setChatAttributedTitle(title);
    }
    void start() override { coordinator_->start(); }
    std::shared_ptr<ui::NavigationController> navigationController() override {
        return coordinator_->navigationController();
    }

private:
    // Made together with the entry, so whoever holds the entry keeps the coordinator alive. It
    // becomes the current one only when start runs.
    std::shared_ptr<QVChatSceneCoordinator> coordinator_ = std::make_shared<QVChatSceneCoordinator>();
};

}  // namespace

// The capture scenes of the chat while they are open, one per scenario. The chat holds them;
// their own subscriptions hold only this slot's weak side, so a scene nobody ends cannot keep
// itself alive. A scenario is claimed on its tap and free again once its scene's signal ended,
// so a second tap on the same button does nothing while another scenario's tap is never lost to
// a scene that is still finishing.
struct QVChatSceneCoordinator::CaptureSlot {
    struct Open {
        std::shared_ptr<QVScenario> scenario;
        std::shared_ptr<QVCaptureScene> scene;  // null from the tap until the scene is made
    };
    std::mutex mutex;
    std::vector<Open> open;

    // True when `scenario` had no scene open.
    bool claim(const std::shared_ptr<QVScenario>& scenario) {
        std::lock_guard lock(mutex);
        // Scenarios are told apart by pointer, so two objects with equal content can both be open.
        for (const auto& entry : open)
            if (entry.scenario == scenario) return false;
        open.push_back({scenario, nullptr});
        return true;
    }
    // Fills the entry that claim left for the scenario. Without such an entry it adds one, so the
    // scene is held either way.
    void opened(const std::shared_ptr<QVScenario>& scenario, const std::shared_ptr<QVCaptureScene>& capture) {
        std::lock_guard lock(mutex);
        for (auto& entry : open)
            if (entry.scenario == scenario) {
                entry.scene = capture;
                return;
            }
        open.push_back({scenario, capture});
    }
    // The scene of `scenario` ended (or was never made: `capture` null); a newer one stays.
    void ended(const std::shared_ptr<QVScenario>& scenario, const QVCaptureScene* capture) {
        std::lock_guard lock(mutex);
        // Scenario and scene must both match. Say scene A of a scenario has ended and the button
        // was tapped again: a second report of A's end still carries A, while the entry now holds
        // null or scene B, so nothing is removed. A null `capture` removes a claim whose scene was
        // not made.
        std::erase_if(open,
                      [&](const Open& entry) { return entry.scenario == scenario && entry.scene.get() == capture; });
    }
    // Empties the slot and hands the scenes over, so the caller ends them after the mutex is
    // released. Claims still without a scene are dropped.
    std::vector<std::shared_ptr<QVCaptureScene>> take() {
        std::lock_guard lock(mutex);
        std::vector<std::shared_ptr<QVCaptureScene>> scenes;
        for (auto& entry : std::exchange(open, {}))
            if (entry.scene) scenes.push_back(std::move(entry.scene));
        return scenes;
    }
};

// Picker scenarios whose picker is on its way: claimed on the tap, free again once the picker
// screen is on the stack (it covers the chat) or its sections never came.
struct QVChatSceneCoordinator::PickerSlot {
    std::mutex mutex;
    std::vector<std::shared_ptr<QVPickerScenario>> opening;

    // True when `scenario` had no picker on its way.
    bool claim(const std::shared_ptr<QVPickerScenario>& scenario) {
        std::lock_guard lock(mutex);
        if (std::find(opening.begin(), opening.end(), scenario) != opening.end()) return false;
        opening.push_back(scenario);
        return true;
    }
    void release(const std::shared_ptr<QVPickerScenario>& scenario) {
        std::lock_guard lock(mutex);
        // Releasing a scenario that is not listed changes nothing.
        std::erase(opening, scenario);
    }
};

// Read when a scene starts, so a chat that is already open keeps its screen. An empty maker brings
// back QVChatViewController.
void QVChatSceneCoordinator::setChatScreenMaker(ChatScreenMaker maker) {
    std::lock_guard lock(slots().mutex);
    slots().chatScreen = std::move(maker);
}

// Read on the global queue just before a capture scene is needed. With an empty maker no scene
// opens and the tap's claim is given back.
void QVChatSceneCoordinator::setCaptureSceneMaker(QVCaptureSceneMaker maker) {
    std::lock_guard lock(slots().mutex);
    slots().captureScene = std::move(maker);
}

// Hands out factories, not objects: each makeCoordinator call makes a new entry with a coordinator
// of its own.
QVChatScenes QVChatSceneCoordinator::chatScenes() {
    QVChatScenes scenes;
    scenes.makeCoordinator = [] { return std::make_shared<ChatSceneEntry>(); };
    scenes.makeSupportScreen = [](const std::string& email) {
        return std::make_shared<QVSupportViewController>(email);
    };
    return scenes;
}

void QVChatSceneCoordinator::install() { QVFacade::setChatScenes(chatScenes()); }

QVChatSceneCoordinator::QVChatSceneCoordinator()
    : capture_(std::make_shared<CaptureSlot>()), pickers_(std::make_shared<PickerSlot>()) {}

QVChatSceneCoordinator::~QVChatSceneCoordinator() {
    // The camera, its session and the tracker's hold on it end with the chat.
    for (const auto& capture : capture_->take()) capture->endScene();
    // Inside a destructor the virtual call resolves to this class's own className, even when a
    // derived object is being destroyed.
    QVLogUI("dealloc: %@", className());
}

// Null before the first start and after the coordinator started last is gone. The strong reference
// returned keeps the coordinator alive while the caller uses it.
std::shared_ptr<QVChatSceneCoordinator> QVChatSceneCoordinator::current() {
    std::lock_guard lock(slots().mutex);
    return slots().current.lock();
}

// Themes the bar and takes over the back action. An absent tint, absent title attributes or a null
// back image leave the bar's own value as it was.
void QVChatSceneCoordinator::didSetNavigationController(const std::shared_ptr<QVBaseNavigationController>& navigation) {
    if (!navigation) return;
    if (ui::DeviceProfile::current().idiom == ui::DeviceIdiom::Phone)
        navigation->setModalPresentationStyle(ui::ModalPresentationStyle::FullScreen);
    const auto colors = qv_screenColors();
    auto& bar = navigation->navigationBar();
    if (auto tint = colors->navigationTint()) bar.setTintColor(*tint);
    bar.barTintColor = colors->navigationBarTint();
    if (auto attributes = colors->navigationTitleTextAttributes()) bar.titleColor = attributes->foregroundColor;
    if (const ui::Image back = QVSessionValues::imageNamed("backIndicator"); !back.isNull()) {
        bar.backIndicatorImage = back;
        bar.backIndicatorTransitionMaskImage = back;
    }
    // The handler is stored in the navigation controller; a strong reference in it would let the
    // stack keep the coordinator alive.
    std::weak_ptr<QVSceneCoordinator> weak = weak_from_this();
    navigation->onWillPopViewController = [weak](ui::ViewController& leaving, bool) {
        auto self = qv_lock<QVChatSceneCoordinator>(weak);
        // Only the chat screen's own pop is held back. The support screen and a picker lie on the
        // same stack and pop as usual, and so does everything once the coordinator is gone.
        if (!self || &leaving != self->chatController_.get()) return true;
        // Leaving the chat ends the session: the whole stack is dismissed instead.
        if (auto engine = QVEngine::instance()) engine->shutdown();
        // Refuses the pop even when no engine was there to shut down, so the empty root is not
        // uncovered.
        return false;
    };
}

void QVChatSceneCoordinator::start() {
    {
        // Registered before a screen is built, so code that runs while the chat screen is made
        // already finds this coordinator through current(). shared_from_this needs an owning
        // shared_ptr, so start cannot run from the constructor.
        std::lock_guard lock(slots().mutex);
        slots().current = std::static_pointer_cast<QVChatSceneCoordinator>(shared_from_this());
    }
    QVSceneCoordinator::start();
    // With this root beneath it the chat screen is second on the stack, so it gets a back button,
    // whose pop request the handler above turns into a shutdown.
    navigationController()->pushViewController(std::make_shared<ui::ViewController>(), false);
    openChatController();
}

void QVChatSceneCoordinator::openChatController() {
    auto engine = QVEngine::instance();
    // Without an engine the manager gets a default event source, so the screen is built all the
    // same.
    manager_ = QVEventManager::initWithCoordinator(std::static_pointer_cast<QVChatSceneCoordinator>(shared_from_this()),
                                                   engine ? engine->eventSource() : QVEventSource{});
    ChatScreenMaker make;
    {
        std::lock_guard lock(slots().mutex);
        make = slots().chatScreen;
    }
    if (make)
        chatController_ = make(manager_, chatAttributedTitle_);
    else
        chatController_ = QVChatViewController::create(manager_, chatAttributedTitle_);
    // chatController_ is set before the push, since the pop handler recognises the chat screen by
    // it.
    push(chatController_, false);
    auto support = std::make_shared<ui::BarButtonItem>();
    support->image = QVSessionValues::imageNamed("supportIcon");
    // assign(count, char): GCC 12 warns falsely (-Wrestrict) on assigning this literal.
    if (support->image.isNull()) support->title.assign(1, '?');
    support->identifier = "support";
    // The button belongs to the chat screen, which chatController_ owns. A strong capture would
    // close a cycle from coordinator to screen to button and back, and none of them would be
    // freed.
    std::weak_ptr<QVSceneCoordinator> weak = weak_from_this();
    support->action = [weak] {
        if (auto self = qv_lock<QVChatSceneCoordinator>(weak)) self->showSupportScreen();
    };
    chatController_->navigationItem().rightBarButtonItems = {support};
    // The button was added after the push, so the bar has to take up the item again.
    navigationController()->refreshBar();
}

void QVChatSceneCoordinator::showSupportScreen() {
    if (auto screen = QVFacade::getSupportScreen()) navigationController()->pushViewController(screen, true);
}

void QVChatSceneCoordinator::didSelectCloseScenario() {
    // The same way out as the chat's back button: both end in the engine's shutdown.
    if (auto engine = QVEngine::instance()) engine->shutdown();
}

// Asks and records in one call, so it belongs right before the reply. Taps on scenarios S, S, T
// answer false, true, false.
bool QVChatSceneCoordinator::wasReplied(const std::shared_ptr<QVScenario>& scenario) {
    // Dropped first, so the list does not grow with scenarios that no longer exist.
    std::erase_if(replied_, [](const std::weak_ptr<QVScenario>& weak) { return weak.expired(); });
    for (const auto& weak : replied_)
        if (weak.lock() == scenario) return true;
    replied_.push_back(scenario);
    return false;
}

void QVChatSceneCoordinator::didSelectScenario(const std::shared_ptr<QVScenario>& scenario) {
    // A scenario of none of the three types below is ignored.
    if (auto message = qv_cast<QVMessageScenario>(scenario)) {
        if (wasReplied(message)) return;
        if (auto engine = QVEngine::instance()) engine->replyToScenarioMessageScenario(message);
    } else if (auto picker = qv_cast<QVPickerScenario>(scenario)) {
        // No claim here: presentPickerFor takes it itself, after its own checks.
        presentPickerFor(picker);
    } else if (auto attachment = qv_cast<QVAttachmentScenario>(scenario)) {
        // Claimed here, on the tap, so a second tap before the scene is made does nothing.
        if (capture_->claim(attachment)) presentPhotoFor(attachment);
    }
}

// Two checks follow each other in time: the claim covers the wait for the sections, and once the
// picker is on the stack the search of the stack takes over.
void QVChatSceneCoordinator::presentPickerFor(const std::shared_ptr<QVPickerScenario>& scenario) {
    auto engine = QVEngine::instance();
    if (!engine || !scenario) return;
    auto navigation = navigationController();
    // One picker at a time: a second tap while this one is on its way or shown opens nothing.
    const auto& stack = navigation->viewControllers();
    // Any picker on the stack counts, also one opened for another scenario.
    if (std::any_of(stack.begin(), stack.end(),
                    [](const auto& c) { return dynamic_cast<QVPickViewController*>(c.get()) != nullptr; }))
        return;
    if (!pickers_->claim(scenario)) return;
    std::weak_ptr<PickerSlot> slot = pickers_;
    // Needed on each way out: after the picker started, on an error, and on completion without
    // sections.
    auto release = [slot, scenario] {
        if (const auto pickers = slot.lock()) pickers->release(scenario);
    };
    // Lets the completion handler tell two cases apart. take(1) completes right after the
    // sections, while the picker's start may still be queued for the main thread, so the claim
    // must stay. Only a completion without sections releases at once.
    auto arrived = std::make_shared<std::atomic<bool>>(false);
    std::string title;
    // The text is read inside performAndWait and copied out, so the later callback need not go
    // back to the scenario for it.
    scenario->performAndWait([&] { title = scenario->displayText(); });
    // The sections arrive once, on the store's background queue.
    engine->getModelForPicking(scenario).take(1).subscribe(
        [navigation, scenario, title, release, arrived](const std::vector<QVSectionModel>& sections) {
            *arrived = true;
            auto picker = QVSceneCoordinator::sceneOn<QVPickerSceneCoordinator>(navigation);
            picker->title = title;
            picker->sectionModels = sections;
            // In place before the screen can be tapped; the picker's screen keeps its coordinator.
            picker->pickerSignal().subscribeNext([scenario](const QVCellModel& item) {
                if (auto engine = QVEngine::instance()) engine->replyToPickerScenario(scenario, item);
            });
            // Not waited for: the picker screen reads its texts through this very store queue.
            onMainWithoutWaiting([picker, release] {
                // Start comes first: when the claim is freed, the picker must already be where the
                // search of the stack finds it.
                picker->start();
                release();
            });
        },
        [release](const foundation::Error&) { release(); },
        [release, arrived] {
            if (!*arrived) release();
        });
}

void QVChatSceneCoordinator::presentPhotoFor(const std::shared_ptr<QVAttachmentScenario>& scenario) {
    if (!scenario) return;
    bool photo = false, video = false;
    scenario->performAndWait([&] {
        // One matching step is enough to set a flag. Steps photo, photo, video set both, and the
        // video branch below then decides.
        for (const auto& step : scenario->orderedSteps()) {
            photo = photo || qv_cast<QVTakePhotoStep>(step);
            video = video || qv_cast<QVTakeVideoStep>(step);
        }
    });
    auto navigation = navigationController();
    std::weak_ptr<CaptureSlot> slot = capture_;
    // The result is not used. After didSelectScenario the claim exists and this adds nothing; a
    // direct call gets its claim here.
    capture_->claim(scenario);
    // Off the main thread, because ensureAVPermissions blocks until the answers are in. The slot
    // is captured weakly, so a long wait does not keep it beyond the chat.
    dispatch::globalQueue()->async([navigation, scenario, photo, video, slot] {
        // Video goes first because its request includes the camera. With neither kind of step
        // nothing is asked. The answer is not used: after a refusal the alert is shown and the
        // scene opens as well.
        if (video)
            ensureAVPermissions({ui::MediaType::Video, ui::MediaType::Audio});
        else if (photo)
            ensureAVPermissions({ui::MediaType::Video});
        QVCaptureSceneMaker make;
        {
            std::lock_guard lock(slots().mutex);
            make = slots().captureScene;
        }
        auto capture = make ? make(navigation) : nullptr;
        const auto open = slot.lock();
        if (!capture || !open) {
            // Null matches the bare claim from the tap, so the scenario can be tapped again when
            // no scene was made.
            if (open) open->ended(scenario, nullptr);
            return;
        }
        // Stored before the start, because the handlers below hold the scene only weakly and the
        // destructor reaches open scenes through this slot.
        open->opened(scenario, capture);
        capture->setPhotoScenario(scenario);
        // Subscribed before the start, so no accepted list can come before the subscription.
        // The chat's slot keeps the capture coordinator until its signal ends or the chat closes.
        std::weak_ptr<QVCaptureScene> weak = capture;
        // Only compared, never dereferenced: it names the entry to remove without holding the
        // scene.
        const QVCaptureScene* key = capture.get();
        auto ended = [slot, scenario, key] {
            if (const auto open = slot.lock()) open->ended(scenario, key);
        };
        // An error and a completion both run `ended`, so a cancelled scene frees its scenario too.
        // A delivered list does not: the scene stays open and can send the list again after a
        // failed upload.
        capture->photoSignal()
            .deliverOn(rx::Scheduler::background("qv.chat.upload"))
            .subscribe(
                [weak, scenario](const QVAttachmentList& attachments) {
                    auto capture = weak.lock();
                    auto engine = QVEngine::instance();
                    // A list that arrives after the scene or the session has gone is dropped.
                    if (!capture || !engine) return;
                    if (simulateUploadWithoutSocket())
                        if (auto socket = engine->socket()) socket->shutdown();
                    auto progress = engine->replyToPhotoScenario(scenario, attachments);
                    displayProgressBarWithProgress(progress.signal(), capture);
                },
                [ended](const foundation::Error&) { ended(); }, ended);
        capture->start();
    });
}

bool QVChatSceneCoordinator::ensureAVPermissions(const std::vector<ui::MediaType>& types) {
    auto authorization = ui::Services::shared().authorization;
    // Starts as true and can only turn false, so one refusal decides. The answers may come on
    // different threads, hence the atomic.
    auto granted = std::make_shared<std::atomic<bool>>(true);
    auto group = std::make_shared<dispatch::Group>();
    for (auto type : types) {
        // Only an authorised type is skipped; one refused earlier is requested again.
        if (authorization->status(type) == ui::AuthorizationStatus::Authorized) continue;
        // Entered before the request, so an answer that comes at once cannot leave the group too
        // early.
        group->enter();
        authorization->requestAccess(type, [granted, group](bool answer) {
            if (!answer) *granted = false;
            group->leave();
        });
    }
    // Returns at once when nothing was requested. With the camera authorised and the microphone
    // not, it waits for a single answer.
    group->wait();
    if (!*granted) presentPermissionAlert();
    return *granted;
}

void QVChatSceneCoordinator::presentPermissionAlert() {
    // The caller waits on a background queue, so the alert is queued for the main thread. The
    // coordinator is looked up only when the block runs; if the chat has closed by then, no alert
    // appears.
    dispatch::mainQueue()->async([] {
        auto coordinator = current();
        if (!coordinator) return;
        const auto colors = qv_screenColors();
        auto alert = std::make_shared<ui::AlertController>("", qv_screenText("alert_permissions_error_video"));
        ui::AlertAction settings;
        settings.title = qv_screenText("alert_open_settings");
        settings.style = ui::AlertActionStyle::Default;
        settings.handler = [](const ui::AlertAction&) { ui::Services::shared().urlOpener->open("app-settings:"); };

        if (auto c = colors->alertPositive()) qv_setTitleTextColor(settings, *c);
        ui::AlertAction cancel;
        cancel.title = qv_screenText("alert_cancel");
        cancel.style = ui::AlertActionStyle::Cancel;

        if (auto c = colors->alertNegative()) qv_setTitleTextColor(cancel, *c);
        alert->addAction(std::move(settings));
        alert->addAction(std::move(cancel));
        coordinator->navigationController()->presentViewController(alert, true);
    });
}

void QVChatSceneCoordinator::displayProgressBarWithProgress(const rx::Signal<double>& progress,
                                                            const std::shared_ptr<QVCaptureScene>& target) {
    // A scene that is not also a QVUploadProgress shows nothing: this returns before subscribing.
    auto shown = std::dynamic_pointer_cast<QVUploadProgress>(target);
    if (!shown) return;
    // Queued ahead of the subscription, so the scene hears of the start before the first fraction.
    dispatch::mainQueue()->async([shown] { shown->uploadStarted(); });
    progress.deliverOn(rx::Scheduler::main())
        .subscribe([shown](double fraction) { shown->uploadProgress(fraction); },
                   [shown](const foundation::Error&) { shown->uploadFailed({}); },
                   [shown] {
                       shown->uploadCompleted();
                       // In the debug mode the socket was shut before this upload, so it is opened
                       // again here. A failed upload does not reach this handler.
                       if (simulateUploadWithoutSocket())
                           if (auto engine = QVEngine::instance()) engine->forceReconnect();
                   });
}

void QVChatSceneCoordinator::openVideoByUrl(const std::string& url) {
    auto coordinator = current();
    if (!coordinator) return;
    auto* top = coordinator->navigationController()->topViewController();
    if (!top) return;
    auto player = std::make_shared<ui::VideoPlayerController>(url, av::Player::open(url));
    // Playback waits for the presentation to complete; the captured pointer keeps the player alive
    // until then.
    top->presentViewController(player, true, [player] { player->play(); });
}

// The page gets a navigation controller of its own and is presented, not pushed, so closing it
// does not pass through the chat's pop handler.
void QVChatSceneCoordinator::openWebView(const std::optional<foundation::Url>& link, const std::string& title) {
    auto coordinator = current();
    if (!coordinator) return;
    auto web = std::make_shared<QVWebViewController>(title, link);
    // The page's navigation controller answers the page's status bar.
    auto navigation = std::make_shared<QVBaseNavigationController>(web);
    navigation->setModalPresentationStyle(ui::ModalPresentationStyle::OverFullScreen);
    coordinator->navigationController()->presentViewController(navigation, true);
}
