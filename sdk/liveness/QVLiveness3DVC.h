#pragma once
// The 3D face liveness screen: runs one face scan of the face-scan library through the liveness
// plug-in's adaptor (looked up by class name once per process), shows its own header, progress,
// status, success and failure texts over a themed background, and reports the end of the check
// to its owner (QVLiveness3DDelegate). Owners see it through QVLiveness3DProtocol.
//
// Threads: all view work and every outcome run on the main thread; sessionComplete(), the
// cancellable timer operations and the outcome operations hop there synchronously when called
// elsewhere. The session token, the pending face-map callback and the success flag are touched
// on the main thread only.
#include "contracts/QVLiveness3DProtocol.h"
#include "platform/dispatch/Timer.h"
#include "platform/facescan/ZoomSDKProtocol.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Error.h"
#include "platform/net/URLRequest.h"
#include "platform/net/URLResponse.h"
#include "platform/rx/Disposable.h"
#include "platform/ui/Color.h"
#include "platform/ui/ViewController.h"
#include "sdk/liveness/QVLiveness3DRetryView.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ui {
class ActivityIndicatorView;
class Button;
class ImageView;
class Label;
}  // namespace ui
namespace net {
class Reachability;
}

class QVLiveness3DResponse;
class QVZoomAdaptorProtocol;

// 1 network, 2 wrong orientation, 3 device locked, 4 session timeout, 5 context switch, 6 camera
// initialisation failure; any other value: check failed.
using QVLiveness3DFailReason = int;

// The identity of one face-scan attempt; compared by address only.
struct QVLiveness3DSessionToken {};
using QVLiveness3DSessionTokenPtr = std::shared_ptr<const QVLiveness3DSessionToken>;

class QVLiveness3DVC : public ui::ViewController,
                       public QVLiveness3DProtocol,
                       public facescan::ZoomSessionDelegate,
                       public facescan::ZoomFaceMapProcessorDelegate,
                       public facescan::ZoomReadinessObserver {
public:
    using Loc = std::function<std::string(const std::string& key, const std::string& fallback)>;
    using ResponseCompletion =
        std::function<void(std::optional<foundation::Error> error, std::shared_ptr<QVLiveness3DResponse> response)>;
    // Reads an answer text (none without data) in place of the built-in reading.
    using ResponseHandler = std::function<void(const std::optional<std::string>& body, ResponseCompletion completion)>;
    // Builds the face-map request in place of the built one; none falls back to it.
    using RequestHandler = std::function<std::optional<net::URLRequest>()>;

    // A new screen keeping `delegate` weakly; full-screen presentation.
    static std::shared_ptr<QVLiveness3DVC> controllerWithDelegate(std::weak_ptr<QVLiveness3DDelegate> delegate);
    // True when the plug-in's adaptor exists and hands out the SDK object.
    static bool canProcess();
    static void preload();
    static std::shared_ptr<QVZoomAdaptorProtocol> zoomAdaptor();
    static std::shared_ptr<facescan::ZoomSDKProtocol> zoomSDK();
    // Registers the class side under "QVLiveness3DVC" (also done when this library is loaded).
    static void registerClass();

    // Test seams. The simulator path (the attempt fails at once) is off on Linux; tests turn it on.
    static void setSimulatorForTesting(bool simulator);
    // Forgets the adaptor so the next use looks it up again.
    static void resetZoomAdaptorForTesting();

    QVLiveness3DVC();
    ~QVLiveness3DVC() override;
    std::string className() const override { return "QVLiveness3DVC"; }

    // QVLiveness3DProtocol.
    std::shared_ptr<ui::ViewController> viewController() override { return shared_from_this(); }
    void setLocale(const std::string& locale) override;
    void setTheme(std::shared_ptr<QVLiveness3DThemeProtocol> theme) override { theme_ = std::move(theme); }
    void setTextHandler(TextHandler handler) override { textHandler_ = std::move(handler); }
    void setImageHandler(ImageHandler handler) override { imageHandler_ = std::move(handler); }
    void setUnauthorizedHandler(UnauthorizedHandler handler) override { unauthorizedHandler_ = std::move(handler); }
    std::optional<std::vector<std::shared_ptr<QVMediaAttachment>>> samplePhotos() const override {
        return samplePhotos_;
    }

    const std::string& locale() const { return locale_; }
    const std::string& lang() const { return lang_; }
    const std::optional<foundation::Bundle>& langBundle() const { return langBundle_; }
    const std::shared_ptr<QVLiveness3DThemeProtocol>& theme() const { return theme_; }
    void setCoordinator(std::shared_ptr<void> coordinator) { coordinator_ = std::move(coordinator); }
    const std::shared_ptr<void>& coordinator() const { return coordinator_; }
    // One "%@" for the applicant id; none: "resources/applicants/%@/info/facemap".
    void setZoomRequestPathPattern(std::optional<std::string> pattern) { zoomRequestPathPattern_ = std::move(pattern); }
    const std::optional<std::string>& zoomRequestPathPattern() const { return zoomRequestPathPattern_; }
    void setZoomResponseHandler(ResponseHandler handler) { zoomResponseHandler_ = std::move(handler); }
    void setZoomRequestHandler(RequestHandler handler) { zoomRequestHandler_ = std::move(handler); }

    // Text lookup: the text handler, then the language bundle's "Zoom" table, then the fallback.
    const Loc& loc();
    std::string loc(const std::string& key, const std::string& fallback) { return loc()(key, fallback); }
    // Image lookup: the image handler, the theme's three scan images, then the plug-in's bundle.
    ui::Image imageNamed(const std::string& name);

    // View life cycle.
    void viewDidLoad() override;
    void viewDidLayoutSubviews() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    bool shouldAutorotate() const override { return false; }
    unsigned supportedInterfaceOrientations() const override { return 2; }
    bool prefersStatusBarHidden() const override { return statusBarHidden_; }
    bool qv_shouldHideStatusBarOnDidAppear() const { return true; }

    // Attempts.
    void showZoom();
    void retake();
    void presentZoomVC();
    void applyZoomCustomization();
    void sessionStart();
    // Ends the attempt (main thread): clears the token and the scan screen; with a pending
    // face-map callback the block waits until the library's screen has closed.
    void sessionComplete(std::function<void()> block);
    bool isSameSession(const QVLiveness3DSessionTokenPtr& token) const;
    QVLiveness3DSessionTokenPtr sessionToken() const;

    // Cancellable waits.
    void startCancellableTimerIn(double seconds);
    void resetCancellableTimer();
    void cancellableTimerFired();
    bool isCancellableActionInProgress() const { return cancellableInProgress_; }

    // Status display.
    void showProgressStatus(const std::string& text, bool animated);
    void showStatus(const std::string& text, const ui::Image& image, const std::optional<std::string>& action,
                    bool cancellable, bool animated);
    void hideStatusAnimated(bool animated);
    void hideStatus() { hideStatusAnimated(true); }
    void scheduleHideStatus();
    void cancelHideStatus();

    // Outcomes.
    void processSuccess();
    void processRetry(QVLiveness3DRetryReason reason, const ui::Image& sampleImage);
    void processFail();
    void processFailWithReason(QVLiveness3DFailReason reason);
    void processInitializationFailWithStatus(int status);
    void processSessionFailWithStatus(int status);
    void stopWithError(const foundation::Error& error);
    QVLiveness3DFailReason guessFailReason();
    std::string statusForFailReason(QVLiveness3DFailReason reason);
    void actionButtonTapped();
    void done();
    void cancel();

    // The face-scan library.
    void onZoomSessionComplete() override;
    void processZoomSessionResultWhileZoomWaits(const facescan::ZoomSessionResult& result,
                                                std::shared_ptr<facescan::ZoomFaceMapResultCallback> callback) override;
    void zoomDidBecomeReady() override;

    // The verdict exchange (QVLiveness3DVCVerdict.cpp).
    // Posts the checked scan result's face map (30 s, a fresh ephemeral session).
    void submitResultToZoomServer(const facescan::ZoomSessionResult& result);
    // The owner's request, else POST <apiURL>/<pattern with the encoded applicant id> with the
    // client-information and API auth headers; none without an applicant id or an API address.
    std::optional<net::URLRequest> createZoomRequest();
    // The owner's reading of the answer, else the built-in one.
    void processZoomResponse(const std::optional<std::string>& body, ResponseCompletion completion);
    void processLivenessResponse(const std::shared_ptr<QVLiveness3DResponse>& response,
                                 const QVLiveness3DSessionTokenPtr& token);
    static QVLiveness3DRetryReason zoomRetryReasonFromFeedbackSuggestion(const std::optional<std::string>& suggestion);
    // Strict base64 of a JPEG; a null image when either does not decode.
    static ui::Image imageFromBase64Jpeg(const std::string& base64);

    // State, for owners and tests.
    bool isRetake() const { return isRetake_; }
    bool isSuccess() const { return isSuccess_; }
    bool hasPendingFaceMapCallback() const { return static_cast<bool>(zoomResultCallback_); }
    const std::shared_ptr<ui::ViewController>& sessionVC() const { return sessionVC_; }
    std::string descriptedZoomStatus();

    // Views (made on first access).
    const std::shared_ptr<ui::Label>& headerLabel();
    const std::shared_ptr<ui::ActivityIndicatorView>& activityIndicator();
    const std::shared_ptr<ui::Label>& progressLabel();
    const std::shared_ptr<ui::Label>& statusLabel();
    const std::shared_ptr<ui::ImageView>& statusImageView();
    const std::shared_ptr<ui::Button>& actionButton();
    const std::shared_ptr<ui::Button>& cancelButton();
    const std::shared_ptr<QVLiveness3DRetryView>& retryView();

protected:
    std::weak_ptr<QVLiveness3DDelegate> delegate_;
    std::shared_ptr<QVLiveness3DProtocol> selfAsProtocol();
    void processZoomSessionResult(const facescan::ZoomSessionResult& result);
    void onMain(const std::function<void()>& block);
    bool setting1() const;

    std::optional<std::vector<std::shared_ptr<QVMediaAttachment>>> samplePhotos_;
    UnauthorizedHandler unauthorizedHandler_;
    std::optional<std::string> zoomRequestPathPattern_;
    ResponseHandler zoomResponseHandler_;
    RequestHandler zoomRequestHandler_;

private:
    // The file name its error reports carry, and the wait before the scan may be cancelled.
    static constexpr const char* kFile = "QVLiveness3DVC";
    static constexpr double kCancellableWait = 5.0;

    void zoomRequestCompleted(const facescan::ZoomSessionResult& result, const ui::Image& sample,
                              const QVLiveness3DSessionTokenPtr& token, std::optional<std::string> data,
                              std::optional<net::HTTPURLResponse> response, std::optional<foundation::Error> error);
    void uploadSamplePhoto(const ui::Image& image, const QVLiveness3DSessionTokenPtr& token);

    std::weak_ptr<QVLiveness3DVC> weakSelf();
    void schedulePresentation();
    std::vector<std::shared_ptr<ui::View>> statusViews();

    std::string locale_;
    std::string lang_;
    std::optional<foundation::Bundle> langBundle_;
    std::shared_ptr<QVLiveness3DThemeProtocol> theme_;
    TextHandler textHandler_;
    ImageHandler imageHandler_;
    std::shared_ptr<void> coordinator_;
    Loc loc_;

    std::shared_ptr<ui::ViewController> sessionVC_;
    std::shared_ptr<facescan::ZoomFaceMapResultCallback> zoomResultCallback_;
    std::function<void()> onZoomSessionCompleteCallback_;
    QVLiveness3DSessionTokenPtr sessionToken_;
    bool isRetake_ = false;
    bool isSuccess_ = false;
    bool cancellableInProgress_ = false;
    bool firstAppearanceDone_ = false;
    bool statusBarHidden_ = false;
    dispatch::Timer cancellableTimer_;
    dispatch::Timer hideTimer_;
    std::shared_ptr<net::Reachability> reachability_;
    rx::DisposablePtr uploadSubscription_;

    std::shared_ptr<ui::Label> headerLabel_, progressLabel_, statusLabel_;
    std::shared_ptr<ui::ActivityIndicatorView> activityIndicator_;
    std::shared_ptr<ui::ImageView> statusImageView_;
    std::shared_ptr<ui::Button> actionButton_, cancelButton_;
    std::shared_ptr<QVLiveness3DRetryView> retryView_;
};
