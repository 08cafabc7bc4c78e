#pragma once
// The stand-alone liveness entry: runs the 3D face liveness check without the chat. The host
// creates one for an applicant, asks it for the screen and presents it. getController() points
// the process-wide session configuration at the applicant, builds the liveness screen with the
// entry as its delegate and owner, renews an expired token through the host, reads each answer
// into a QVLiveness3DResult and reports one QVLiveness3DStatus with the last result.
//
// Threads: the token-expiration and result handlers are called on the URL session's queue; the
// host may answer them from any thread. The completion handler runs on the main thread.
#include "contracts/QVLiveness3DDelegate.h"
#include "contracts/QVLiveness3DProtocol.h"
#include "platform/foundation/Error.h"
// The screen getController() hands out, for the host to present.
#include "sdk/liveness/QVLiveness3DVC.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace ui {
class ViewController;
}
class QVLiveness3DResponse;
class QVLiveness3DThemeProtocol;

// 0 Cancelled, 1 InitializationFailed, 2 CameraPermissionDenied, 3 TokenIsInvalid,
// 4 FaceMismatched, 5 VerificationPassedSuccessfully.
using QVLiveness3DStatus = int;

// The parsed answer of the service. Text members hold only text values; others read as absent.
class QVLiveness3DResult {
public:
    std::optional<std::string> applicantActionId;
    std::optional<std::string> reviewAnswer;
    std::optional<nlohmann::json> rejectLabels;  // an array
    std::optional<std::string> livenessCheckAnswer;
    std::optional<std::string> livenessRetrySuggestion;
    std::optional<std::string> faceMatchCheckAnswer;
    bool allowContinuing = false;

    std::string description() const;
};

class QVLiveness3D final : public QVLiveness3DDelegate, public std::enable_shared_from_this<QVLiveness3D> {
public:
    // 0 face-map liveness, 1 face authentication.
    using Mode = int;
    using TokenReply = std::function<void(const std::optional<std::string>& token)>;
    using TokenExpirationHandler = std::function<void(TokenReply reply)>;
    using CompletionHandler =
        std::function<void(const std::shared_ptr<ui::ViewController>& controller, QVLiveness3DStatus status,
                           const std::shared_ptr<const QVLiveness3DResult>& result)>;
    // Sees every parsed result; calling the continuation with true stops the check.
    using ResultHandler = std::function<void(const std::shared_ptr<const QVLiveness3DResult>& result,
                                             std::function<void(bool stop)> continuation)>;

    static constexpr const char* kFaceAuthPathPattern = "resources/applicantActions/-/forApplicant/%@/faceAuth";

    // Stores the values; nothing else happens.
    static std::shared_ptr<QVLiveness3D> create(Mode mode, std::string baseUrl, std::string applicantId,
                                                std::string token, std::string locale,
                                                TokenExpirationHandler tokenExpirationHandler,
                                                CompletionHandler completionHandler);
    ~QVLiveness3D() override;

    // Reconfigures the session for the applicant ("-" when the id is empty) and returns a new
    // liveness screen to present.
    std::shared_ptr<QVLiveness3DVC> getController();
    static std::string descriptionForStatus(QVLiveness3DStatus status);

    Mode mode() const { return mode_; }
    const std::string& baseUrl() const { return baseUrl_; }
    const std::string& applicantId() const { return applicantId_; }
    std::string token() const;
    const std::string& locale() const { return locale_; }
    std::shared_ptr<const QVLiveness3DResult> result() const;

    void setResultHandler(ResultHandler handler) { resultHandler_ = std::move(handler); }
    void setTextHandler(QVLiveness3DProtocol::TextHandler handler) { textHandler_ = std::move(handler); }
    void setImageHandler(QVLiveness3DProtocol::ImageHandler handler) { imageHandler_ = std::move(handler); }
    void setTheme(std::shared_ptr<QVLiveness3DThemeProtocol> theme) { theme_ = std::move(theme); }
    void setShouldCompleteOnFaceMismatch(bool value) { shouldCompleteOnFaceMismatch_ = value; }
    bool shouldCompleteOnFaceMismatch() const { return shouldCompleteOnFaceMismatch_; }

    // Asks the host for a new token; the reply is true for a new, non-empty one.
    void refreshToken(std::function<void(bool)> reply);
    // Reads one answer by mode; the completion gets the parse error (if any) and the response.
    void processZoomResponse(
        const std::optional<std::string>& body,
        std::function<void(std::optional<foundation::Error>, std::shared_ptr<QVLiveness3DResponse>)> onComplete);
    // Throw std::invalid_argument when a member that must be an object is another kind of value.
    static QVLiveness3DResult resultFromFacemapResponse(const nlohmann::json& answer);
    static QVLiveness3DResult resultFromFaceAuthResponse(const nlohmann::json& answer);

    // QVLiveness3DDelegate.
    rx::Signal<rx::Unit> liveness3DWantsToUploadPhotos(
        const std::shared_ptr<QVLiveness3DProtocol>& screen,
        const std::vector<std::shared_ptr<QVMediaAttachment>>& photos) override;
    void liveness3DDidComplete(const std::shared_ptr<QVLiveness3DProtocol>& screen,
                               const std::optional<foundation::Error>& error) override;
    void liveness3DDidFailToInitialize(const std::shared_ptr<QVLiveness3DProtocol>& screen,
                                       const std::optional<foundation::Error>& error) override;

private:
    QVLiveness3D() = default;
    void completeController(const std::shared_ptr<QVLiveness3DProtocol>& screen, QVLiveness3DStatus status);

    Mode mode_ = 0;
    std::string baseUrl_;
    std::string applicantId_;
    std::string locale_;
    TokenExpirationHandler tokenExpirationHandler_;
    CompletionHandler completionHandler_;
    ResultHandler resultHandler_;
    QVLiveness3DProtocol::TextHandler textHandler_;
    QVLiveness3DProtocol::ImageHandler imageHandler_;
    std::shared_ptr<QVLiveness3DThemeProtocol> theme_;
    bool shouldCompleteOnFaceMismatch_ = false;

    mutable std::mutex mutex_;  // token_ and result_: read on the URL queue and the main thread
    std::string token_;
    std::shared_ptr<const QVLiveness3DResult> result_;
};
