/*
 * Runs one liveness check on behalf of a host: it hands out a configured screen, answers that
 * screen's requests for a new token and turns the service's answers into results. Each answer is
 * parsed by mode, stored as the latest result and turned into a response for the screen, with the
 * host's result handler able to stop the check in between. When the screen finishes or cannot
 * start, its error is mapped to a status and reported on the main thread with the latest result.
 * The token and the result are shared between threads and guarded by one mutex.
 */
#include "sdk/liveness/QVLiveness3D.h"

#include "platform/dispatch/Queue.h"
#include "platform/ui/ViewController.h"
#include "sdk/core/extensions/QVErrors.h"
#include "sdk/core/extensions/QVJson.h"
#include "sdk/core/extensions/QVLog.h"
#include "sdk/core/facade/QVFacade.h"
#include "sdk/core/session/QVSessionValues.h"
#include "sdk/liveness/QVLiveness3DResponse.h"
#include "sdk/liveness/QVLiveness3DVC.h"

#include <atomic>
#include <stdexcept>

namespace {

// A value of another kind reads as absent, whereas objectMember throws for it.
std::optional<std::string> text(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// The member as an object; none when absent; a member of another kind is a parse error.
const nlohmann::json* objectMember(const nlohmann::json& object, const char* key) {
    // The returned pointer points into the parent, so it is valid only while the parent lives
    // unchanged. An explicit null is not an object and throws too.
    const auto it = object.find(key);
    if (it == object.end()) return nullptr;
    if (!it->is_object()) throw std::invalid_argument(std::string("\"") + key + "\" is not an object");
    return &*it;
}

// An absent value equals nothing, so a negated test also holds when the service sent no answer.
bool equals(const std::optional<std::string>& value, const char* expected) { return value && *value == expected; }

}  // namespace

std::string QVLiveness3DResult::description() const {
    auto show = [](const std::optional<std::string>& v) { return v ? *v : std::string("(null)"); };
    return qv_format(
        "<%@ applicantActionId=%@, livenessRetrySuggestion=%@, livenessCheckAnswer=%@, faceMatchCheckAnswer=%@, "
        "reviewAnswer=%@, rejectLabels=%@, allowContinuing=%i>",
        std::string("QVLiveness3DResult"), show(applicantActionId), show(livenessRetrySuggestion),
        show(livenessCheckAnswer), show(faceMatchCheckAnswer), show(reviewAnswer),
        rejectLabels ? rejectLabels->dump() : std::string("(null)"), allowContinuing ? 1 : 0);
}

std::shared_ptr<QVLiveness3D> QVLiveness3D::create(Mode mode, std::string baseUrl, std::string applicantId,
                                                   std::string token, std::string locale,
                                                   TokenExpirationHandler tokenExpirationHandler,
                                                   CompletionHandler completionHandler) {
    // The constructor is private, which rules out make_shared. The shared pointer is needed
    // because getController() relies on shared_from_this().
    std::shared_ptr<QVLiveness3D> entry(new QVLiveness3D());
    entry->mode_ = mode;
    entry->baseUrl_ = std::move(baseUrl);
    entry->applicantId_ = std::move(applicantId);
    entry->token_ = std::move(token);
    entry->locale_ = std::move(locale);
    entry->tokenExpirationHandler_ = std::move(tokenExpirationHandler);
    entry->completionHandler_ = std::move(completionHandler);
    return entry;
}

QVLiveness3D::~QVLiveness3D() { QVLogUI("dealloc: %@", std::string("QVLiveness3D")); }

// Returns a copy, because refreshToken() may replace the token on another thread as soon as the
// lock is released.
std::string QVLiveness3D::token() const {
    std::lock_guard lock(mutex_);
    return token_;
}

// Results are replaced and not modified, so a caller's pointer keeps showing the answer it was
// taken for.
std::shared_ptr<const QVLiveness3DResult> QVLiveness3D::result() const {
    std::lock_guard lock(mutex_);
    return result_;
}

std::string QVLiveness3D::descriptionForStatus(QVLiveness3DStatus status) {
    switch (status) {
        case 1:
            return "InitializationFailed";
        case 2:
            return "CameraPermissionDenied";
        case 3:
            return "TokenIsInvalid";
        case 4:
            return "FaceMismatched";
        case 5:
            return "VerificationPassedSuccessfully";
        default:
            return "Cancelled";
    }
}

// The current token is used, so a screen requested after a renewal starts with the renewed one.
// Texts, images and theme are passed on here and must be set beforehand; the result handler and
// the mismatch flag are read at each answer and may be set later.
std::shared_ptr<QVLiveness3DVC> QVLiveness3D::getController() {
    QVFacade::configureForApplicant(applicantId_.empty() ? std::string("-") : applicantId_, token(), locale_, "",
                                    baseUrl_);
    auto screen = QVLiveness3DVC::controllerWithDelegate(weak_from_this());
    screen->setCoordinator(shared_from_this());
    screen->setLocale(locale_);
    screen->setTextHandler(textHandler_);
    screen->setImageHandler(imageHandler_);
    screen->setTheme(theme_);
    // The closures given to the screen hold the entry weakly, so they do not keep it alive by
    // themselves.
    std::weak_ptr<QVLiveness3D> weak = weak_from_this();
    screen->setUnauthorizedHandler([weak](std::function<void(bool)> reply) {
        if (auto self = weak.lock())
            self->refreshToken(std::move(reply));
        else
            reply(false);
    });
    // Mode 0 leaves the screen's own request path in place.
    if (mode_ == 1) screen->setZoomRequestPathPattern(std::string(kFaceAuthPathPattern));
    screen->setZoomResponseHandler(
        [weak](const std::optional<std::string>& body, QVLiveness3DVC::ResponseCompletion completion) {
            if (auto self = weak.lock()) self->processZoomResponse(body, std::move(completion));
        });
    return screen;
}

void QVLiveness3D::refreshToken(std::function<void(bool)> reply) {
    // Without a handler there is nobody to ask, so the renewal fails at once.
    if (!tokenExpirationHandler_) {
        reply(false);
        return;
    }
    // The host may call its reply more than once and from any thread. The atomic exchange lets the
    // first call through and ignores the rest.
    auto used = std::make_shared<std::atomic<bool>>(false);
    std::weak_ptr<QVLiveness3D> weak = weak_from_this();
    tokenExpirationHandler_([weak, used, reply](const std::optional<std::string>& token) {
        if (used->exchange(true)) return;
        auto self = weak.lock();
        if (!self || !token || token->empty()) {
            reply(false);
            return;
        }
        {
            std::lock_guard lock(self->mutex_);
            // Getting the same token back counts as failure, since repeating the request with it
            // would change nothing.
            if (*token == self->token_) {
                reply(false);
                return;
            }
            self->token_ = *token;
        }
        // The session gets the token before the reply, so a request repeated by the reply can
        // already use it.
        QVSessionValues::setToken(*token);
        reply(true);
    });
}

QVLiveness3DResult QVLiveness3D::resultFromFacemapResponse(const nlohmann::json& answer) {
    QVLiveness3DResult r;
    // The service gives one answer here, which serves as both the review and the liveness answer.
    // As the two are equal, the mismatch case in processZoomResponse() cannot arise in mode 0.
    r.reviewAnswer = r.livenessCheckAnswer = text(answer, "answer");
    r.livenessRetrySuggestion = text(answer, "retryFeedbackSuggestion");
    // Numbers count as true unless zero, so 1 allows continuing. A string such as "true" does not.
    if (const auto it = answer.find("allowContinuing"); it != answer.end())
        r.allowContinuing = it->is_boolean() ? it->get<bool>() : it->is_number() && it->get<double>() != 0;
    return r;
}

QVLiveness3DResult QVLiveness3D::resultFromFaceAuthResponse(const nlohmann::json& answer) {
    QVLiveness3DResult r;
    r.applicantActionId = text(answer, "id");
    // A missing review or reviewResult leaves its members absent; one of the wrong kind makes the
    // whole parse throw.
    if (const auto* review = objectMember(answer, "review"))
        if (const auto* reviewResult = objectMember(*review, "reviewResult")) {
            r.reviewAnswer = text(*reviewResult, "reviewAnswer");
            if (const auto it = reviewResult->find("rejectLabels"); it != reviewResult->end() && it->is_array())
                r.rejectLabels = *it;
        }
    const auto checks = answer.find("checks");
    // Without a list of checks the review part alone is returned.
    if (checks == answer.end() || !checks->is_array()) return r;
    for (const auto& check : *checks) {
        if (!check.is_object()) continue;
        const auto type = text(check, "checkType");
        if (equals(type, "FACE_LIVELINESS")) {
            r.livenessCheckAnswer = text(check, "answer");
            // If the list holds several liveness checks the last one wins, and clearing the
            // suggestion keeps an earlier one from being mixed with its answer.
            r.livenessRetrySuggestion.reset();
            if (const auto* info = objectMember(check, "livenessInfo"))
                if (const auto* result = objectMember(*info, "livenessResult"))
                    r.livenessRetrySuggestion = text(*result, "retryFeedbackSuggestion");
        } else if (equals(type, "FACE_MATCH")) {
            r.faceMatchCheckAnswer = text(check, "answer");
        }
    }
    return r;
}

void QVLiveness3D::processZoomResponse(
    const std::optional<std::string>& body,
    std::function<void(std::optional<foundation::Error>, std::shared_ptr<QVLiveness3DResponse>)> onComplete) {
    std::optional<foundation::Error> error;
    try {
        // Text that is not JSON reads as an answer without members.
        const auto json = qv_toJson(body.value_or("")).value_or(nlohmann::json::object());
        // Valid JSON of another kind, such as an array, is a parse error, unlike text that is not
        // JSON.
        if (!json.is_object()) throw std::invalid_argument("the answer is not a JSON object");
        std::optional<QVLiveness3DResult> parsed;
        if (mode_ == 0) parsed = resultFromFacemapResponse(json);
        if (mode_ == 1) parsed = resultFromFaceAuthResponse(json);
        if (parsed) {
            std::lock_guard lock(mutex_);
            // Parsing is finished by now, so the lock covers only the exchange of the pointer. An
            // answer that failed to parse never gets here and leaves the previous result stored.
            result_ = std::make_shared<const QVLiveness3DResult>(std::move(*parsed));
        }
    } catch (const std::exception& e) {
        error = qv_parseErrorWithMessage(std::string(e.what()));
    }

    // result() takes the mutex itself, so it is called after the guard above has gone. After a
    // parse error this is the previous result, or null if there was none.
    const auto current = result();
    const QVLiveness3DResult none;
    const QVLiveness3DResult& r = current ? *current : none;
    auto suggestion = r.livenessRetrySuggestion;
    std::optional<foundation::Error> stopError;
    // The face is live but the review did not pass. With review RED, liveness GREEN and face match
    // RED the suggestion becomes "FAIL", and the mismatch error is added if the host asked to
    // complete on it.
    if (!equals(r.reviewAnswer, "GREEN") && equals(r.livenessCheckAnswer, "GREEN")) {
        suggestion = "FAIL";
        if (shouldCompleteOnFaceMismatch_ && equals(r.faceMatchCheckAnswer, "RED")) stopError = qv_mismatchedError();
    }
    auto response = QVLiveness3DResponse::responseWithAnswer(r.reviewAnswer, suggestion, r.allowContinuing, stopError);
    // With no handler to consult, the completion runs before this method returns.
    if (!resultHandler_) {
        onComplete(error, response);
        return;
    }
    // The continuation may be called twice by the host; the completion must run once.
    auto used = std::make_shared<std::atomic<bool>>(false);
    resultHandler_(current, [used, error, response, onComplete](bool stop) {
        if (used->exchange(true)) return;
        // A mismatch error already set is kept, because liveness3DDidComplete() reports a mismatch
        // as 4 but a cancellation as 0.
        if (stop && !response->stopError) response->stopError = qv_cancelled();
        onComplete(error, response);
    });
}

rx::Signal<rx::Unit> QVLiveness3D::liveness3DWantsToUploadPhotos(
    const std::shared_ptr<QVLiveness3DProtocol>&, const std::vector<std::shared_ptr<QVMediaAttachment>>&) {
    // Nothing is uploaded: the check passes once the screen sees the signal complete.
    return rx::Signal<rx::Unit>::just(rx::Unit{});
}

void QVLiveness3D::liveness3DDidFailToInitialize(const std::shared_ptr<QVLiveness3DProtocol>& screen,
                                                 const std::optional<foundation::Error>& error) {
    // Checked in this order, so an unauthorized error gives 3. Any error that is neither kind, and
    // no error at all, gives 1.
    const QVLiveness3DStatus status = qv_isUnauthorized(error) ? 3 : qv_isPermissionDenied(error) ? 2 : 1;
    completeController(screen, status);
}

void QVLiveness3D::liveness3DDidComplete(const std::shared_ptr<QVLiveness3DProtocol>& screen,
                                         const std::optional<foundation::Error>& error) {
    // Any other error stays at 0, "Cancelled".
    QVLiveness3DStatus status = 0;
    // Here a missing error means success, the opposite of its meaning in
    // liveness3DDidFailToInitialize().
    if (!error)
        status = 5;
    else if (qv_isMismatched(error))
        status = 4;
    completeController(screen, status);
}

void QVLiveness3D::completeController(const std::shared_ptr<QVLiveness3DProtocol>& screen, QVLiveness3DStatus status) {
    auto report = [&] {
        if (completionHandler_) completionHandler_(screen ? screen->viewController() : nullptr, status, result());
    };
    // A synchronous call to the main queue from the main thread would deadlock, so there the
    // report runs directly. Elsewhere the call waits, which keeps the locals captured by reference
    // alive until the host's handler has returned.
    if (dispatch::isMainThread())
        report();
    else
        dispatch::mainQueue()->sync(report);
}
