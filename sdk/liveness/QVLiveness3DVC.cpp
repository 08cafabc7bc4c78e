/*
 * Runs the liveness check from the first scan to the report to the delegate. An attempt starts in
 * showZoom(), which makes a session token and waits until the scan library is ready;
 * presentZoomVC() then puts up the library's screen. The result arrives in
 * processZoomSessionResultWhileZoomWaits() and leads to success, retry or failure. Outcomes that
 * end the attempt go through sessionComplete(): while the library still waits for a verdict, the
 * follow-up block is held back until onZoomSessionComplete(). The status views and the retry panel
 * show what happens between scans.
 */
#include "sdk/liveness/QVLiveness3DVC.h"

#include "contracts/QVLiveness3DDelegate.h"
#include "contracts/QVLiveness3DThemeProtocol.h"
#include "contracts/QVZoomAdaptorProtocol.h"
#include "platform/dispatch/Queue.h"
#include "platform/facescan/ZoomSessionResult.h"
#include "platform/net/Reachability.h"
#include "platform/runtime/Registry.h"
#include "platform/ui/ActivityIndicatorView.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/Layer.h"
#include "platform/ui/NavigationController.h"
#include "sdk/core/extensions/QVErrorReport.h"
#include "sdk/core/extensions/QVErrors.h"
#include "sdk/core/extensions/QVLog.h"
#include "sdk/core/image/QVImageWorker.h"
#include "sdk/core/session/QVSessionValues.h"
#include "sdk/core/settings/KYCSettings.h"
#include "sdk/core/theme/QVColorAddons.h"
#include "sdk/liveness/QVLiveness3DTexts.h"

#include <atomic>
#include <mutex>

using namespace std::chrono_literals;

namespace {

// Serves two waits: the one before the scan screen is presented and the one before the status
// views beneath it are hidden.
constexpr auto kPresentationDelay = 250ms;

// While set, showZoom() ends the attempt as a failure and presents no scan screen.
std::atomic<bool> gSimulator{false};

// Process-wide cache for the run-time lookup of the adaptor. The looked flag is separate from the
// pointer so that an unsuccessful lookup is remembered too: looked with a null adaptor means
// "searched, none found", and the search is not repeated until the slot is reset.
struct AdaptorSlot {
    std::mutex mutex;
    bool looked = false;
    std::shared_ptr<QVZoomAdaptorProtocol> adaptor;
};
// A function-local static is built on first use, so the slot is ready even for a caller that runs
// during static initialisation.
AdaptorSlot& adaptorSlot() {
    static AdaptorSlot slot;
    return slot;
}

ui::Color hex(const char* text, double alpha) { return qv_argbHex(text).withAlpha(alpha); }

// Falls back both when there is no theme and when the theme's getter returns none. The result type
// comes from the fallback, so the fallback must be of the type the caller needs, such as a vector
// for a gradient.
template <class T, class F>
auto themed(const std::shared_ptr<QVLiveness3DThemeProtocol>& theme, F member, T fallback) {
    if (theme)
        if (auto value = ((*theme).*member)()) return T(*value);
    return fallback;
}

// The class side of "QVLiveness3DVC", found by the capture flow at run time.
class QVLiveness3DVCClass final : public runtime::ClassOf<QVLiveness3DVC>, public QVLiveness3DProtocolClass {
public:
    QVLiveness3DVCClass() : ClassOf<QVLiveness3DVC>(kQVLiveness3DVCClassName) {}
    bool canProcess() override { return QVLiveness3DVC::canProcess(); }
    std::shared_ptr<QVLiveness3DProtocol> controllerWithDelegate(
        std::weak_ptr<QVLiveness3DDelegate> delegate) override {
        return QVLiveness3DVC::controllerWithDelegate(std::move(delegate));
    }
};

const runtime::Registrar kClass{std::make_shared<QVLiveness3DVCClass>()};

}  // namespace

// ---- Class side ----

void QVLiveness3DVC::registerClass() {
    runtime::Registry::shared().registerClass(std::make_shared<QVLiveness3DVCClass>());
}

// The delegate is held weakly, so the caller must keep it alive. Once it is gone, done() and
// cancel() end the attempt without a report, and stopWithError() shows a failure on the screen
// instead.
std::shared_ptr<QVLiveness3DVC> QVLiveness3DVC::controllerWithDelegate(std::weak_ptr<QVLiveness3DDelegate> delegate) {
    auto screen = std::make_shared<QVLiveness3DVC>();
    screen->delegate_ = std::move(delegate);
    screen->setModalPresentationStyle(ui::ModalPresentationStyle::FullScreen);
    return screen;
}

std::shared_ptr<QVZoomAdaptorProtocol> QVLiveness3DVC::zoomAdaptor() {
    auto& slot = adaptorSlot();
    // The lock stays held during the creation, so two first callers cannot create two adaptors.
    // The adaptor's creation must not call back into zoomAdaptor(), because std::mutex is not
    // recursive.
    std::lock_guard lock(slot.mutex);
    if (!slot.looked) {
        slot.looked = true;
        slot.adaptor = runtime::createInstance<QVZoomAdaptorProtocol>(kQVZoomAdaptorClassName);
    }
    return slot.adaptor;
}

// Drops only the cache's reference: code that already holds the old adaptor keeps it, and the next
// zoomAdaptor() call searches again.
void QVLiveness3DVC::resetZoomAdaptorForTesting() {
    auto& slot = adaptorSlot();
    std::lock_guard lock(slot.mutex);
    slot.looked = false;
    slot.adaptor.reset();
}

std::shared_ptr<facescan::ZoomSDKProtocol> QVLiveness3DVC::zoomSDK() {
    auto adaptor = zoomAdaptor();
    return adaptor ? adaptor->sdk() : nullptr;
}

// Tells only that the library is there. Whether it is ready is checked for each attempt in
// showZoom() and again in presentZoomVC().
bool QVLiveness3DVC::canProcess() { return zoomSDK() != nullptr; }

void QVLiveness3DVC::preload() {
    if (auto sdk = zoomSDK()) sdk->preload();
}

void QVLiveness3DVC::setSimulatorForTesting(bool simulator) { gSimulator = simulator; }

// ---- Instance ----

QVLiveness3DVC::QVLiveness3DVC() = default;

QVLiveness3DVC::~QVLiveness3DVC() {
    QVLogUI("dealloc: %@", className());
    cancellableTimer_.cancel();
    hideTimer_.cancel();
}

// Needs the screen to be owned by a shared_ptr: shared_from_this() throws otherwise, so neither
// the constructor nor the destructor may use it.
std::weak_ptr<QVLiveness3DVC> QVLiveness3DVC::weakSelf() {
    return std::static_pointer_cast<QVLiveness3DVC>(shared_from_this());
}

std::shared_ptr<QVLiveness3DProtocol> QVLiveness3DVC::selfAsProtocol() {
    return std::static_pointer_cast<QVLiveness3DVC>(shared_from_this());
}

// The block has finished on return in both cases, which is why callers can capture locals by
// reference. The thread check is needed because a sync onto the main queue from the main thread
// would wait for itself. A caller on another thread is blocked meanwhile and must not hold a lock
// that the main thread wants.
void QVLiveness3DVC::onMain(const std::function<void()>& block) {
    if (dispatch::isMainThread())
        block();
    else
        dispatch::mainQueue()->sync(block);
}

// Chooses the built-in blue look for the scan screen and the retry panel; without session settings
// it is false. Colours from the theme still win over it.
bool QVLiveness3DVC::setting1() const {
    auto settings = QVSessionValues::settings();
    return settings && settings->liveness().liveness3dTheme() == 1;
}

std::string QVLiveness3DVC::descriptedZoomStatus() {
    auto sdk = zoomSDK();
    return sdk ? sdk->descriptionForSDKStatus(sdk->getStatus()) : std::string("(null)");
}

// ---- Texts and images ----

void QVLiveness3DVC::setLocale(const std::string& locale) {
    if (locale == locale_) return;
    locale_ = locale;
    lang_ = qv_languageCode(locale);
    // Matters for a locale without a language code: no new bundle is loaded then, and the previous
    // language would go on answering.
    langBundle_.reset();
    if (!lang_.empty()) langBundle_ = qv_languageBundle(foundation::Bundle::main(), lang_);
}

const QVLiveness3DVC::Loc& QVLiveness3DVC::loc() {
    if (!loc_) {
        // Tries the host's text handler, then the language bundle, then the fallback; a handler
        // that returns none passes the key on. The function is built once but reads handler,
        // locale and bundle at each call, so later changes take effect for texts fetched
        // afterwards. It captures the screen weakly because the screen stores it; a strong capture
        // would be a cycle that keeps both alive.
        loc_ = [weak = weakSelf()](const std::string& key, const std::string& fallback) -> std::string {
            auto self = weak.lock();
            if (!self) return fallback;
            if (self->textHandler_)
                if (auto text = self->textHandler_(key, self->locale_)) return *text;
            if (self->langBundle_)
                if (auto text = qv_localizedString(*self->langBundle_, key, kQVZoomStringsTable)) return *text;
            return fallback;
        };
    }
    return loc_;
}

// The first source with a picture wins: the host's handler, the theme for three of the names, then
// the adaptor.
ui::Image QVLiveness3DVC::imageNamed(const std::string& name) {
    if (imageHandler_)
        if (auto image = imageHandler_(name); !image.isNull()) return image;
    if (theme_) {
        ui::Image themed;
        if (name == "zoom_ideal") themed = theme_->zoomIdealZoomImage();
        if (name == "zoom_camera") themed = theme_->zoomCameraPermissionsScreenImage();
        if (name == "zoom_cancel") themed = theme_->zoomCancelButtonImage();
        if (!themed.isNull()) return themed;
    }
    auto adaptor = zoomAdaptor();
    if (!adaptor) return {};
    auto image = adaptor->imageNamed(name);
    // Only the adaptor's own versions of these two pictures are combined with the foreground
    // colour; pictures from the handler or the theme have already been returned as they are.
    if (name == "zoom_camera" || name == "zoom_cancel")
        return QVImageWorker::image(
            image, themed(theme_, &QVLiveness3DThemeProtocol::zoomMainForegroundColor, ui::Color::whiteColor()));
    return image;
}

// ---- Views ----

const std::shared_ptr<ui::Label>& QVLiveness3DVC::headerLabel() {
    // Created on first use, like the other views below. Theme colours and the title text are taken
    // at that moment, and viewDidLoad() creates all the views, so theme, locale and handlers must
    // be set before the view loads.
    if (!headerLabel_) {
        headerLabel_ = std::make_shared<ui::Label>();
        headerLabel_->setNumberOfLines(3);
        headerLabel_->setFont(ui::Font::system(20, ui::FontWeight::Medium));
        headerLabel_->setTextColor(themed(theme_, &QVLiveness3DThemeProtocol::titleColor, ui::Color::whiteColor()));
        headerLabel_->setTextAlignment(ui::TextAlignment::Center);
        headerLabel_->setText(loc("liveness_title", "Liveness Detection"));
        headerLabel_->sizeToFit();
    }
    return headerLabel_;
}

const std::shared_ptr<ui::ActivityIndicatorView>& QVLiveness3DVC::activityIndicator() {
    if (!activityIndicator_) {
        activityIndicator_ = std::make_shared<ui::ActivityIndicatorView>();
        activityIndicator_->color = themed(theme_, &QVLiveness3DThemeProtocol::statusColor, ui::Color::whiteColor());
        activityIndicator_->sizeToFit();
    }
    return activityIndicator_;
}

namespace {
// Common look of the progress and status labels, which share a place on the screen and are shown
// one at a time by showStatus().
std::shared_ptr<ui::Label> makeStatusLabel(const std::shared_ptr<QVLiveness3DThemeProtocol>& theme) {
    auto label = std::make_shared<ui::Label>();
    label->setNumberOfLines(3);
    label->setFont(ui::Font::system(18));
    label->setTextColor(themed(theme, &QVLiveness3DThemeProtocol::statusColor, ui::Color::whiteColor()));
    label->setTextAlignment(ui::TextAlignment::Center);
    return label;
}
}  // namespace

const std::shared_ptr<ui::Label>& QVLiveness3DVC::progressLabel() {
    if (!progressLabel_) progressLabel_ = makeStatusLabel(theme_);
    return progressLabel_;
}

const std::shared_ptr<ui::Label>& QVLiveness3DVC::statusLabel() {
    if (!statusLabel_) statusLabel_ = makeStatusLabel(theme_);
    return statusLabel_;
}

const std::shared_ptr<ui::ImageView>& QVLiveness3DVC::statusImageView() {
    if (!statusImageView_) {
        statusImageView_ = std::make_shared<ui::ImageView>(ui::Rect{0, 0, 80, 80});
        statusImageView_->setContentMode(ui::ContentMode::ScaleAspectFit);
    }
    return statusImageView_;
}

// One button serves "Continue", "Retry" and "Resume": showStatus() sets the title, and
// actionButtonTapped() decides at the tap what to do.
const std::shared_ptr<ui::Button>& QVLiveness3DVC::actionButton() {
    if (!actionButton_) {
        actionButton_ = std::make_shared<ui::Button>();
        actionButton_->setContentEdgeInsets({12, 40, 12, 40});
        actionButton_->setTitleFont(ui::Font::system(20));
        const auto color = themed(theme_, &QVLiveness3DThemeProtocol::actionButtonColor, ui::Color::whiteColor());
        actionButton_->setTitleColor(color, ui::StateNormal);
        actionButton_->setTitleColor(qv_highlightedColor(color), ui::StateHighlighted);
        actionButton_->layer()->setBorderColor(color);
        actionButton_->layer()->setBorderWidth(2);
        actionButton_->layer()->setCornerRadius(8);
        // Weak because the screen owns the button and the button owns this action; a strong
        // capture would keep the screen alive for good.
        actionButton_->addAction(ui::ControlEvent::TouchUpInside, [weak = weakSelf()](ui::Control&) {
            if (auto self = weak.lock()) self->actionButtonTapped();
        });
    }
    return actionButton_;
}

const std::shared_ptr<ui::Button>& QVLiveness3DVC::cancelButton() {
    if (!cancelButton_) {
        cancelButton_ = std::make_shared<ui::Button>();
        cancelButton_->setContentEdgeInsets({4, 10, 4, 10});
        cancelButton_->setTitleFont(ui::Font::system(16));
        const auto color = themed(theme_, &QVLiveness3DThemeProtocol::cancelButtonColor, ui::Color::whiteColor());
        cancelButton_->setTitleColor(color, ui::StateNormal);
        cancelButton_->setTitleColor(qv_highlightedColor(color), ui::StateHighlighted);
        cancelButton_->setTitle(loc("alert_cancel", "Cancel"), ui::StateNormal);
        cancelButton_->sizeToFit();
        cancelButton_->addAction(ui::ControlEvent::TouchUpInside, [weak = weakSelf()](ui::Control&) {
            if (auto self = weak.lock()) self->cancel();
        });
    }
    return cancelButton_;
}

const std::shared_ptr<QVLiveness3DRetryView>& QVLiveness3DVC::retryView() {
    if (!retryView_) {
        retryView_ = std::make_shared<QVLiveness3DRetryView>(weakSelf());
        auto adaptor = zoomAdaptor();
        // An estimate until the scan screen has been presented; the completion in presentZoomVC()
        // then replaces it with the real frame.
        retryView_->setFrame(adaptor ? adaptor->estimatedZoomFrame() : ui::Rect{});
        const auto themeBg = theme_ ? theme_->retryBgColor() : std::nullopt;
        retryView_->setBackgroundColor(themeBg.value_or(qv_argbHex("646464")));
        retryView_->layer()->setBorderWidth(1);
        retryView_->layer()->setBorderColor(
            themed(theme_, &QVLiveness3DThemeProtocol::retryBorderColor, ui::Color::whiteColor()));
        retryView_->layer()->setCornerRadius(4);
        if (setting1()) {
            retryView_->setBackgroundColor(ui::Color::clearColor());
            retryView_->bgLayer()->colors = {qv_argbHex("455F8F"), qv_argbHex("466190")};
            retryView_->bgLayer()->locations = {0, 1};
        }
        // Set a second time because the setting1() branch has just cleared the background: a
        // colour from the theme must win over the built-in blue look, as the theme's gradient does
        // next.
        if (themeBg) retryView_->setBackgroundColor(*themeBg);
        if (auto gradient = theme_ ? theme_->retryBgGradientColors() : std::nullopt)
            retryView_->bgLayer()->colors = *gradient;
        retryView_->closeButton()->addAction(ui::ControlEvent::TouchUpInside, [weak = weakSelf()](ui::Control&) {
            if (auto self = weak.lock()) self->cancel();
        });
        retryView_->retryButton()->addAction(ui::ControlEvent::TouchUpInside, [weak = weakSelf()](ui::Control&) {
            if (auto self = weak.lock()) self->retake();
        });
    }
    return retryView_;
}

// Also creates whichever views do not exist yet. viewDidLoad() adds them in this order, so the
// retry panel, being last, lies above the rest.
std::vector<std::shared_ptr<ui::View>> QVLiveness3DVC::statusViews() {
    return {headerLabel(),     activityIndicator(), progressLabel(), statusLabel(),
            statusImageView(), actionButton(),      cancelButton(),  retryView()};
}

// ---- Life cycle ----

void QVLiveness3DVC::viewDidLoad() {
    preload();
    view()->setBackgroundColor(themed(theme_, &QVLiveness3DThemeProtocol::mainBgColor, qv_argbHex("#222222")));
    for (const auto& v : statusViews()) view()->addSubview(v);
    // The views are hidden by alpha, not removed; showStatus() and processRetry() raise just those
    // they need.
    hideStatusAnimated(false);
}

void QVLiveness3DVC::viewDidLayoutSubviews() {
    const auto b = view()->bounds();
    const auto insets = view()->safeAreaInsets();
    const double left = b.minX() + 10;
    const double width = b.maxX() - 20;
    auto header = headerLabel();
    header->setFrame({left, std::max(insets.top, 20.0) + 30, width, header->sizeThatFits({width, 0}).height});
    auto indicator = activityIndicator();
    // Two thirds of the middle, that is a third of the way down: in bounds 600 high starting at 0,
    // the centre is at 200. The progress label hangs below the indicator, so the indicator must be
    // placed first.
    indicator->setCenter({b.midX(), b.midY() * 2 / 3});
    auto progress = progressLabel();
    progress->setFrame({left, indicator->frame().maxY() + 20, width, progress->sizeThatFits({width, 1e9}).height});
    auto status = statusLabel();
    // Starts at the same top as the progress label, so text does not jump when a result replaces
    // the progress.
    status->setFrame({left, progress->frame().minY(), width, status->sizeThatFits({width, 1e9}).height});
    auto image = statusImageView();
    // Lines up the picture's lower edge with the indicator's: with the indicator ending at 240,
    // the 80-point picture spans 160 to 240. The height comes from bounds because showStatus()
    // scales the view, which alters its frame but not its bounds.
    image->setCenter({indicator->frame().midX(), indicator->frame().maxY() - image->bounds().height() / 2});
    auto cancelB = cancelButton();
    // Placed before the action button, which sits 30 points above it. In bounds ending at 600
    // without insets, a 30-point-high button is centred at 555 and ends at 570.
    cancelB->setCenter({b.midX(), b.maxY() - insets.bottom - cancelB->bounds().height() / 2 - 30});
    auto action = actionButton();
    action->setCenter({b.midX(), cancelB->frame().minY() - 30 - action->bounds().height() / 2});
}

void QVLiveness3DVC::viewWillAppear(bool animated) {
    // Pushed and modally presented screens report their first appearance differently. Any
    // appearance other than that first one, such as a return from a screen that covered this one,
    // starts a new attempt through retake().
    const bool first = navigationController() ? isMovingToParentViewController() : isBeingPresented();
    if (auto* nav = navigationController()) nav->setNavigationBarHidden(true, animated);
    if (first && !firstAppearanceDone_) {
        firstAppearanceDone_ = true;
        showZoom();
    } else {
        retake();
    }
}

void QVLiveness3DVC::viewDidAppear(bool) {
    if (qv_shouldHideStatusBarOnDidAppear() && !statusBarHidden_) {
        statusBarHidden_ = true;
        setNeedsStatusBarAppearanceUpdate();
    }
}

void QVLiveness3DVC::viewWillDisappear(bool) {
    if (statusBarHidden_) {
        statusBarHidden_ = false;
        setNeedsStatusBarAppearanceUpdate();
    }
}

// ---- Attempts ----

void QVLiveness3DVC::sessionStart() {
    // Tokens are compared by address, not by content. Pending work that holds an old token keeps
    // its address in use, so a new token cannot be mistaken for it.
    sessionToken_ = std::make_shared<const QVLiveness3DSessionToken>();
    zoomResultCallback_.reset();
}

// Copies the pointer on the main thread, because a shared_ptr member may not be read while another
// thread assigns it. The const_cast is there to call onMain(); the block only reads.
QVLiveness3DSessionTokenPtr QVLiveness3DVC::sessionToken() const {
    QVLiveness3DSessionTokenPtr token;
    const_cast<QVLiveness3DVC*>(this)->onMain([&] { token = sessionToken_; });
    return token;
}

// A null token does not match, not even when the attempt has ended and the current token is null
// too. Work finishing late can thus test whether its attempt still runs.
bool QVLiveness3DVC::isSameSession(const QVLiveness3DSessionTokenPtr& token) const {
    return token && token == sessionToken();
}

void QVLiveness3DVC::showZoom() {
    sessionStart();
    auto sdk = zoomSDK();
    const bool ready = sdk && sdk->getStatus() == facescan::kZoomSDKStatusReady;
    // A retake shows its text even when the library is ready; a first attempt with a ready library
    // shows none and goes straight to the presentation.
    if (isRetake_)
        showProgressStatus(loc("liveness_prepare_for_retake", "Just a second..."), true);
    else if (!ready)
        showProgressStatus(loc("liveness_initializing", "Initializing..."), true);

    // The attempt is ended before the failure is shown. processFail() calls sessionComplete() once
    // more, which finds nothing left to end and just runs its block.
    if (gSimulator) {
        sessionComplete(nullptr);
        processFail();
        return;
    }
    if (ready) {
        schedulePresentation();
        return;
    }
    // Started before the observer is added, so that readiness reported at once finds the timer to
    // stop. If readiness does not come, or there is no library, the timer reveals the cancel
    // button as the way out.
    startCancellableTimerIn(kCancellableWait);
    if (sdk) sdk->addReadinessObserver(weakSelf());
}

// The status is read again in presentZoomVC(), so a library that finished starting up in a failed
// state still ends in the matching failure.
void QVLiveness3DVC::zoomDidBecomeReady() {
    resetCancellableTimer();
    schedulePresentation();
}

void QVLiveness3DVC::schedulePresentation() {
    // The attempt's token travels with the delay: an attempt that ended meanwhile, or a scan
    // screen already up, makes the presentation a no-op.
    dispatch::mainQueue()->asyncAfter(kPresentationDelay, [weak = weakSelf(), token = sessionToken_] {
        auto self = weak.lock();
        if (!self || !token || token != self->sessionToken_ || self->sessionVC_) return;
        self->presentZoomVC();
    });
}

// The flag is not set back here, so later attempts on this screen show the retake text as well.
void QVLiveness3DVC::retake() {
    isRetake_ = true;
    showZoom();
}

void QVLiveness3DVC::presentZoomVC() {
    auto sdk = zoomSDK();
    const int status = sdk ? sdk->getStatus() : 0;
    if (status != facescan::kZoomSDKStatusReady) {
        qv_reportError(std::nullopt,
                       qv_format("Liveness3D initialization failed with status: %@", descriptedZoomStatus()), kFile,
                       __LINE__, __func__);
        processInitializationFailWithStatus(status);
        return;
    }
    // processZoomSessionResult() turns a result without audit trail pictures into a retry, so the
    // trail is set up before the scan screen is created.
    sdk->setAuditTrailType(2);
    applyZoomCustomization();
    // A non-null sessionVC_ marks a scan screen as up and makes schedulePresentation() skip a
    // second one; sessionComplete() and onZoomSessionComplete() clear it.
    sessionVC_ = sdk->createSessionVC(weakSelf(), weakSelf());
    if (!sessionVC_) {
        processInitializationFailWithStatus(status);
        return;
    }
    // In UIKit's model this style leaves the screen beneath in place. A plain full-screen style
    // would bring viewWillAppear() when the scan closes, and that starts a retake.
    sessionVC_->setModalPresentationStyle(ui::ModalPresentationStyle::OverFullScreen);
    // The status views go a moment later, so their text stays while the scan screen comes up.
    scheduleHideStatus();
    auto presented = sessionVC_;
    presentViewController(presented, true, [weak = weakSelf(), presented] {
        auto self = weak.lock();
        if (!self) return;
        // The scan screen's first subview gives the area the retry panel has to cover. With no
        // subviews the panel gets an empty frame.
        const auto& subviews = presented->view()->subviews();
        self->retryView()->setFrame(subviews.empty() ? ui::Rect{} : subviews.front()->frame());
    });
}

// Runs before each presentation, so a language, theme or setting changed since the last attempt
// applies to the next one. Each value passed is the theme's own or, failing that, a built-in one,
// which depends on setting1() for the main and the frame background.
void QVLiveness3DVC::applyZoomCustomization() {
    auto adaptor = zoomAdaptor();
    auto sdk = zoomSDK();
    if (!sdk) return;
    sdk->setLanguage(lang_);
    if (!adaptor) return;
    using T = QVLiveness3DThemeProtocol;
    const bool blue = setting1();
    const auto white = ui::Color::whiteColor();
    const std::vector<ui::Color> mainBackground = blue ? std::vector{hex("4876CF", 0.75), hex("4876CF", 0.75)}
                                                       : std::vector{ui::Color::blackColor().withAlpha(0.9)};
    const std::vector<ui::Color> feedback{hex("0A44B5", 0.6), hex("0A44B5", 0.65), hex("124EC2", 0.65),
                                          hex("124EC2", 0.6)};
    adaptor->applyLivenessTheme(
        theme_, sdk, loc("liveness_check_success", "Success!"),
        [self = std::static_pointer_cast<QVLiveness3DVC>(shared_from_this())](const std::string& name) {
            return self->imageNamed(name);
        },
        themed(theme_, &T::zoomMainGradientColors, mainBackground), themed(theme_, &T::zoomMainForegroundColor, white),
        themed(theme_, &T::zoomButtonColor, white), themed(theme_, &T::zoomButtonHighlightColor, white.withAlpha(0.75)),
        themed(theme_, &T::zoomFrameBackgroundColor,
               blue ? hex("4876CF", 0.75) : ui::Color::blackColor().withAlpha(0.825)),
        themed(theme_, &T::zoomFrameBorderColor, white), themed(theme_, &T::zoomFeedbackGradientColors, feedback),
        themed(theme_, &T::zoomFeedbackTextColor, white), themed(theme_, &T::zoomOvalBorderColor, white),
        themed(theme_, &T::zoomReadyScreenOvalFillColor, ui::Color::white(1.0, 0.2)),
        themed(theme_, &T::zoomProgressColor, hex("4876CF", 0.9)));
}

// Ends the attempt, then runs the block. Clearing the token makes a scheduled presentation and
// late work for this attempt stale. If the library is not waiting for a verdict, the block runs at
// once. Otherwise the library is told to cancel, and the block runs when it reports back through
// onZoomSessionComplete().
void QVLiveness3DVC::sessionComplete(std::function<void()> block) {
    onMain([&] {
        sessionToken_.reset();
        sessionVC_.reset();
        if (!zoomResultCallback_) {
            if (block) block();
            return;
        }
        // Stored before the library is told, so that a completion arriving from inside that call
        // already finds the block. The callback leaves its member first for a similar reason: a
        // nested sessionComplete() must not answer it twice.
        onZoomSessionCompleteCallback_ = std::move(block);
        auto callback = std::move(zoomResultCallback_);
        zoomResultCallback_.reset();
        callback->onFaceMapResultCancel();
    });
}

// ---- Cancellable timer ----

void QVLiveness3DVC::startCancellableTimerIn(double seconds) {
    onMain([&] {
        cancellableInProgress_ = true;
        cancellableTimer_ = dispatch::Timer::once(
            std::chrono::duration_cast<dispatch::Duration>(std::chrono::duration<double>(seconds)),
            dispatch::mainQueue(), [weak = weakSelf()] {
                if (auto self = weak.lock()) self->cancellableTimerFired();
            });
    });
}

void QVLiveness3DVC::resetCancellableTimer() {
    onMain([&] {
        // The flag backs up the cancel: a firing that was already queued on the main queue still
        // arrives, and cancellableTimerFired() then ignores it.
        cancellableInProgress_ = false;
        cancellableTimer_.cancel();
    });
}

void QVLiveness3DVC::cancellableTimerFired() {
    // While a result callback is held, the scan is over and waits for its verdict, so the button
    // is not offered.
    if (zoomResultCallback_ || !cancellableInProgress_) return;
    auto button = cancelButton();
    ui::View::animate(0.25, [button] { button->setAlpha(1); });
}

// ---- Status display ----

void QVLiveness3DVC::showProgressStatus(const std::string& text, bool animated) {
    showStatus(text, {}, std::nullopt, false, animated);
}

// The image decides the layout: with one, picture and status label are shown as a result; a null
// image gives the spinner and the progress label, whatever the action. The retry panel is hidden
// in both cases. Cancel is visible only if asked for, though the waiting timer may reveal it
// later.
void QVLiveness3DVC::showStatus(const std::string& text, const ui::Image& image,
                                const std::optional<std::string>& action, bool cancellable, bool animated) {
    // A hide still pending from an earlier presentation would otherwise blank the status shown
    // now.
    cancelHideStatus();
    const bool withImage = !image.isNull();
    if (withImage) {
        statusImageView()->setImage(image);
        statusLabel()->setText(text);
        statusLabel()->sizeToFit();
    } else {
        activityIndicator()->startAnimating();
        progressLabel()->setText(text);
        progressLabel()->sizeToFit();
    }
    if (action) {
        actionButton()->setTitle(*action, ui::StateNormal);
        actionButton()->sizeToFit();
    }
    // The texts have new heights, and viewDidLayoutSubviews() has to place the labels and buttons
    // anew.
    view()->setNeedsLayout();
    // Start of a small bounce for a result picture: from nothing it grows to 1.15 times its size,
    // 92 points for the 80-point view, and the completion below brings it back to 80.
    statusImageView()->setTransform(withImage ? ui::AffineTransform::scale(0, 0) : ui::AffineTransform{});
    const bool hasAction = action.has_value();
    ui::View::animate(
        animated ? 0.25 : 0,
        [this, withImage, hasAction, cancellable] {
            headerLabel()->setAlpha(1);
            progressLabel()->setAlpha(withImage ? 0 : 1);
            statusLabel()->setAlpha(withImage ? 1 : 0);
            activityIndicator()->setAlpha(withImage ? 0 : 1);
            statusImageView()->setAlpha(withImage ? 1 : 0);
            actionButton()->setAlpha(hasAction ? 1 : 0);
            cancelButton()->setAlpha(cancellable ? 1 : 0);
            retryView()->setAlpha(0);
            statusImageView()->setTransform(withImage ? ui::AffineTransform::scale(1.15, 1.15)
                                                      : ui::AffineTransform::scale(0, 0));
        },
        [weak = weakSelf(), withImage](bool) {
            auto self = weak.lock();
            if (!self || !withImage) return;
            auto image = self->statusImageView();
            ui::View::animate(0.4, [image] { image->setTransform(ui::AffineTransform{}); });
        });
}

void QVLiveness3DVC::hideStatusAnimated(bool animated) {
    // Includes the retry panel, so whoever wants the panel visible must raise its alpha after this
    // call, as processRetry() does.
    auto views = statusViews();
    ui::View::animate(animated ? 0.5 : 0, [views] {
        for (const auto& v : views) v->setAlpha(0);
    });
}

void QVLiveness3DVC::scheduleHideStatus() {
    hideTimer_ = dispatch::Timer::once(kPresentationDelay, dispatch::mainQueue(), [weak = weakSelf()] {
        if (auto self = weak.lock()) self->hideStatus();
    });
}

void QVLiveness3DVC::cancelHideStatus() { hideTimer_.cancel(); }

// ---- Outcomes ----

void QVLiveness3DVC::processSuccess() {
    onMain([&] {
        // Set before the library is told, because onZoomSessionComplete() reads it to tell a
        // success from a scan that was left. On that path no "Continue" tap is needed; the button
        // appears only when no callback is waiting.
        isSuccess_ = true;
        if (auto callback = zoomResultCallback_) {
            callback->onFaceMapResultSucceed();
            return;
        }
        sessionComplete([this] {
            showStatus(loc("liveness_check_success", "Success!"), imageNamed("liveness-success-icon"),
                       loc("alert_continue", "Continue"), false, true);
        });
    });
}

void QVLiveness3DVC::processRetry(QVLiveness3DRetryReason reason, const ui::Image& sampleImage) {
    onMain([&] {
        // A waiting library is only told to retry; reason and sample photo are not used then, and
        // the attempt with its token goes on. The panel is for the case without a callback.
        if (auto callback = zoomResultCallback_) {
            callback->onFaceMapResultRetry();
            return;
        }
        sessionComplete([this, reason, sampleImage] {
            auto panel = retryView();
            panel->configureForReason(reason, sampleImage);
            // Must precede the fade-in, because it also sets the panel's own alpha to 0. The pulse
            // on the retry button follows once the panel is visible.
            hideStatusAnimated(true);
            ui::View::animate(
                0.5, [panel] { panel->setAlpha(1); }, [panel](bool) { panel->animate(); }, 0.5);
        });
    });
}

void QVLiveness3DVC::processFail() {
    onMain([&] { processFailWithReason(guessFailReason()); });
}

// A missing network comes before the library's status, since it may be what caused that status.
// The monitor is created at the first failure and kept. With the network reachable, status 5 gives
// reason 1, the network text, and status 8 gives reason 2, the portrait text.
QVLiveness3DFailReason QVLiveness3DVC::guessFailReason() {
    if (!reachability_) {
        reachability_ = net::Reachability::create();
        if (reachability_) reachability_->start();
    }
    if (reachability_ && !reachability_->isReachable()) return 1;
    auto sdk = zoomSDK();
    switch (sdk ? sdk->getStatus() : 0) {
        case 2:
        case 5:
            return 1;
        case 7:
            return 3;
        case 8:
        case 9:
            return 2;
        default:
            return 0;
    }
}

// Reason 0 and any number not listed get the general text, so a new reason needs a case here to be
// told apart.
std::string QVLiveness3DVC::statusForFailReason(QVLiveness3DFailReason reason) {
    switch (reason) {
        case 1:
            return loc("liveness_network_failure", "Please check the network connection then try again.");
        case 2:
            return loc("liveness_wrong_orientation",
                       "Please turn your device so that it is in portrait mode and try again.");
        case 3:
            return loc("liveness_device_locked", "Device is locked, please try again later on.");
        case 4:
            return loc("liveness_session_timeout", "You've been inactive for a while. Tap Resume to continue.");
        case 5:
            return loc("liveness_context_switch",
                       "Please neither lock the screen nor switch to other apps during the process.");
        case 6:
            return loc("liveness_camera_initialization_failure",
                       "Unable to start the front camera. Please make sure that your camera is functioning properly.");
        default:
            return loc("liveness_check_failed", "Check failed, please try again.");
    }
}

void QVLiveness3DVC::processFailWithReason(QVLiveness3DFailReason reason) {
    constexpr QVLiveness3DFailReason kSessionTimeout = 4;
    // The block may capture this: if it has to wait, it is stored in the screen itself, and the
    // screen is not kept alive by it.
    sessionComplete([this, reason] {
        // Makes the action button start a new attempt; actionButtonTapped() would otherwise treat
        // the tap as the end of a success.
        isSuccess_ = false;
        auto sdk = zoomSDK();
        const bool lockedOut = sdk && sdk->isLockedOut();
        // The time-out's text asks for a tap on "Resume": its button says so (it starts a new
        // attempt, as "Retry" does).
        const std::string action =
            reason == kSessionTimeout ? loc("alert_resume", "Resume") : loc("alert_retry", "Retry");
        // While the library is locked out no action button is offered, as a new scan would end in
        // processFail() again; only the cancel button remains.
        showStatus(statusForFailReason(reason), imageNamed("liveness-warning-icon"),
                   lockedOut ? std::nullopt : std::optional<std::string>(action), true, true);
    });
}

// Takes the library's own status, a different numbering from the session status in
// processSessionFailWithStatus(): 5 means the network text here but the app-switch text there.
// Numbers must not be passed from one to the other.
void QVLiveness3DVC::processInitializationFailWithStatus(int status) {
    switch (status) {
        case 3:
        case 4:
        case 10:
            // The delegate is checked twice. Here it decides whether there is anyone to tell or
            // the failure must be shown on the screen; inside the block it is locked again, as the
            // block may run later, when the delegate could be gone.
            if (delegate_.lock()) {
                sessionComplete([this] {
                    if (auto d = delegate_.lock()) d->liveness3DDidFailToInitialize(selfAsProtocol(), std::nullopt);
                });
            } else {
                processFail();
            }
            return;
        case 2:
        case 5:
            processFailWithReason(1);
            return;
        case 8:
        case 9:
            processFailWithReason(2);
            return;
        default:
            processFail();
    }
}

// Maps how a scan ended to a fail reason. Status 8, for instance, becomes reason 4, whose text
// speaks of inactivity and whose button reads "Resume"; status 14 becomes reason 6, the camera
// text. Status 4 goes to the delegate as a denied permission if there is one.
void QVLiveness3DVC::processSessionFailWithStatus(int status) {
    switch (status) {
        case 4:
            if (delegate_.lock()) {
                sessionComplete([this] {
                    if (auto d = delegate_.lock())
                        d->liveness3DDidFailToInitialize(selfAsProtocol(), qv_permissionDeniedError());
                });
            } else {
                processFail();
            }
            return;
        case 5:
            processFailWithReason(5);
            return;
        case 6:
        case 7:
            processFailWithReason(2);
            return;
        case 8:
            processFailWithReason(4);
            return;
        case 10:
        case 11:
            processFailWithReason(1);
            return;
        case 14:
            processFailWithReason(6);
            return;
        case 15:
            processFailWithReason(3);
            return;
        default:
            processFail();
    }
}

// Ends the whole check, with no retry offered, and hands the error to the delegate. Without a
// delegate the error itself is not shown; the screen displays a guessed failure with its usual
// buttons.
void QVLiveness3DVC::stopWithError(const foundation::Error& error) {
    if (!delegate_.lock()) {
        processFail();
        return;
    }
    sessionComplete([this, error] {
        if (auto d = delegate_.lock()) d->liveness3DDidComplete(selfAsProtocol(), error);
    });
}

void QVLiveness3DVC::actionButtonTapped() {
    if (isSuccess_)
        done();
    else
        retake();
}

void QVLiveness3DVC::done() {
    sessionComplete([this] {
        if (auto d = delegate_.lock()) d->liveness3DDidComplete(selfAsProtocol(), std::nullopt);
    });
}

// Serves the cancel button, the panel's close button and a scan that was left. If the library is
// still waiting, the delegate hears of it only after the library has closed its session.
void QVLiveness3DVC::cancel() {
    sessionComplete([this] {
        if (auto d = delegate_.lock()) d->liveness3DDidComplete(selfAsProtocol(), qv_cancelled());
    });
}

// ---- The library's calls ----

void QVLiveness3DVC::onZoomSessionComplete() {
    QVLog("Liveness3D: onZoomSessionComplete");
    // Cleared before anything else, so that the sessionComplete() calls reached from here run
    // their blocks at once. With the callback still set they would wait for another completion.
    zoomResultCallback_.reset();
    sessionVC_.reset();
    // A block held back by sessionComplete() has priority, since it already knows the outcome.
    // Without one, the library ended the session itself: after a success the delegate is told so,
    // otherwise it counts as cancelled.
    if (auto deferred = std::move(onZoomSessionCompleteCallback_)) {
        // A moved-from std::function is left in an unspecified state, so it is emptied explicitly;
        // otherwise the next session could run an old block.
        onZoomSessionCompleteCallback_ = nullptr;
        deferred();
    } else if (!isSuccess_) {
        cancel();
    } else {
        sessionComplete([this] { done(); });
    }
}

void QVLiveness3DVC::processZoomSessionResultWhileZoomWaits(
    const facescan::ZoomSessionResult& result, std::shared_ptr<facescan::ZoomFaceMapResultCallback> callback) {
    auto sdk = zoomSDK();
    QVLog("Liveness3D: processZoomSessionResultWhileZoomWaits: status: %@",
          sdk ? sdk->descriptionForSessionStatus(result.status) : std::string("(null)"));
    // Must be stored before the result is processed: the outcome methods look at this member to
    // choose between answering the library and showing their own views.
    zoomResultCallback_ = std::move(callback);
    processZoomSessionResult(result);
}

void QVLiveness3DVC::processZoomSessionResult(const facescan::ZoomSessionResult& result) {
    auto sdk = zoomSDK();
    // Checked first, so that a cancelled scan is neither reported as an error nor shown as a
    // failure, even during a lockout.
    if (result.status == 2) {
        cancel();
        return;
    }
    if (sdk && sdk->isLockedOut()) {
        processFail();
        return;
    }
    // Statuses 0 and 1 go on to the check of the scan data; the others are reported and mapped to
    // a fail reason.
    if (result.status != 0 && result.status != 1) {
        qv_reportError(std::nullopt,
                       qv_format("Liveness3D verification device-phase failed with status: %@",
                                 sdk ? sdk->descriptionForSessionStatus(result.status) : std::string("(null)")),
                       kFile, __LINE__, __func__);
        processSessionFailWithStatus(result.status);
        return;
    }
    const auto& metrics = result.faceMetrics;
    // Nothing usable to send: the applicant scans again, with reason 0 and no photo, which gives
    // the panel its general hint pictures. Past this point the metrics and face map exist and the
    // trail is not empty.
    if (!metrics || !metrics->faceMap || metrics->auditTrailCompressedBase64.empty()) {
        processRetry(0, {});
        return;
    }
    // Skipped while the library waits with its own screen in front of the status views.
    if (!zoomResultCallback_) showProgressStatus(loc("liveness_processing", "Processing..."), true);
    submitResultToZoomServer(result);
}
