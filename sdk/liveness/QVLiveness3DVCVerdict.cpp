// The liveness screen's verdict exchange: the face map posted to the service, a 401 renewed
// through the owner, the answer read and decided, the sample photo handed to the owner.
//
// The data task's completion, the owner's handlers and the decision run on the URL session's
// queue (or wherever an owner replies); every outcome hops to the main thread. Each step carries
// the attempt's token, taken when posting: anything arriving after the attempt ended is dropped.
#include "sdk/liveness/QVLiveness3DVC.h"

#include "contracts/QVLiveness3DDelegate.h"
#include "platform/dispatch/Activity.h"
#include "platform/dispatch/Queue.h"
#include "platform/facescan/ZoomSessionResult.h"
#include "platform/foundation/Base64.h"
#include "platform/net/URLSession.h"
#include "platform/rx/Scheduler.h"
#include "sdk/core/extensions/QVErrorReport.h"
#include "sdk/core/extensions/QVErrors.h"
#include "sdk/core/extensions/QVHTTPHeaders.h"
#include "sdk/core/extensions/QVJson.h"
#include "sdk/core/extensions/QVLog.h"
#include "sdk/core/reporting/QVStatistics.h"
#include "sdk/core/session/QVSessionValues.h"
#include "sdk/core/upload/QVMediaAttachment.h"
#include "sdk/liveness/QVLiveness3DResponse.h"

#include <nlohmann/json.hpp>

#include <atomic>

namespace {

constexpr const char* kDefaultPathPattern = "resources/applicants/%@/info/facemap";
constexpr double kRequestTimeout = 30.0;
constexpr int kSamplePhotoQuality = 90;

// Wraps a reply so that only its first call acts.
template <class F>
auto firstCallOnly(F f) {
    // The flag lives on the heap because a wrapper stored in a std::function may be copied. All
    // copies share the one flag, so a reply made through a second copy counts as a repeat.
    auto used = std::make_shared<std::atomic<bool>>(false);
    return [used, f = std::move(f)](auto&&... args) {
        // exchange returns the previous value, so exactly one caller sees false even when two
        // threads reply together. Later calls drop their arguments without a word.
        if (!used->exchange(true)) f(std::forward<decltype(args)>(args)...);
    };
}

// A missing key, a JSON null and a value of another type all give nullopt. An answer such as
// {"answer": 5} is therefore treated further on as having no answer at all.
std::optional<std::string> textMember(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// true, or a non-zero number; anything else is NO.
bool boolMember(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end()) return false;
    if (it->is_boolean()) return it->get<bool>();
    // 1 and 0.5 both count as YES. The string "true" is neither a boolean nor a number and falls
    // through to NO.
    if (it->is_number()) return it->get<double>() != 0;
    return false;
}

std::string replaceAll(std::string text, std::string_view what, std::string_view with) {
    // The search resumes after the inserted text, so a replacement that itself contains the
    // placeholder is not expanded again. With "a%@b", "%@" and "x%@" the result is "ax%@b": the
    // match is at 1 and the next search starts at 4.
    for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + with.size()))
        text.replace(pos, what.size(), with);
    return text;
}

}  // namespace

// Bad base64 and an empty payload both give a null image rather than an error. The post still goes
// out with such a sample; the null only matters in uploadSamplePhoto, which fails the check on it.
ui::Image QVLiveness3DVC::imageFromBase64Jpeg(const std::string& base64) {
    const auto bytes = foundation::base64DecodeStrict(base64);
    if (!bytes || bytes->empty()) return {};
    return ui::Image::fromData(*bytes);
}

// Turns the service's text into the numeric reason that the retry panel is configured with. The
// comparison is exact and case-sensitive, and both an absent and an unknown suggestion give the
// general reason 0. The numbers do not follow the order of the lines, so keep each pair as it is.
QVLiveness3DRetryReason QVLiveness3DVC::zoomRetryReasonFromFeedbackSuggestion(
    const std::optional<std::string>& suggestion) {
    if (!suggestion) return 0;
    if (*suggestion == "ZoomRetryReasonFaceAngle") return 2;
    if (*suggestion == "ZoomRetryReasonBadLighting") return 1;
    if (*suggestion == "ZoomRetryReasonNotAvailable") return 4;
    if (*suggestion == "ZoomRetryReasonBadLightingFailureToAcquire") return 3;
    return 0;
}

// The owner's handler comes first, and a request from it is returned untouched, without the
// statistics or authorization headers added below. If the handler gives nothing, the request is
// built from the session values. Without an applicant id or a service address the result is
// nullopt, which the caller turns into a failed check.
std::optional<net::URLRequest> QVLiveness3DVC::createZoomRequest() {
    if (zoomRequestHandler_)
        if (auto request = zoomRequestHandler_()) return request;
    const auto applicant = QVSessionValues::applicantId();
    const auto api = QVSessionValues::apiURL();
    if (applicant.empty() || !api) return std::nullopt;
    // The id fills the pattern as one encoded path segment; the pattern is never a format.
    const auto path = replaceAll(zoomRequestPathPattern_.value_or(kDefaultPathPattern), "%@",
                                 foundation::Url::percentEncode(applicant));
    std::string text = api->string();
    if (text.empty() || text.back() != '/') text += '/';
    const auto url = foundation::Url::parse(text + path);
    if (!url) return std::nullopt;
    net::URLRequest request(*url);
    QVStatistics::enhance(request);
    // The headers are read from the session for each request. This is what lets the repeated post
    // after a 401 carry credentials the owner has renewed in the meantime.
    qv_addHTTPHeadersFromDictionary(request, QVSessionValues::getAPIAuthHeaders());
    return request;
}

// Builds the body, posts it and leaves everything else to zoomRequestCompleted. It runs once for a
// scan and again after each successful renewal, reading the current token each time. A result
// without face metrics is still posted, just without "facemap" and "auditTrail".
void QVLiveness3DVC::submitResultToZoomServer(const facescan::ZoomSessionResult& result) {
    const auto token = sessionToken();
    if (!token) return;  // the attempt ended before the post
    const auto& metrics = result.faceMetrics;
    // The sample is the last picture of the audit trail. It is decoded before the post and travels
    // with the request, so the verdict is later applied to the photo of this very scan.
    const ui::Image sample = metrics && !metrics->auditTrailCompressedBase64.empty()
                                 ? imageFromBase64Jpeg(metrics->auditTrailCompressedBase64.back())
                                 : ui::Image{};

    nlohmann::json body = nlohmann::json::object();
    if (metrics) body["facemap"] = metrics->faceMapBase64;
    body["sessionId"] = result.sessionId;
    if (auto sdk = zoomSDK()) body["userAgent"] = sdk->createZoomAPIUserAgentString(result.sessionId);
    if (metrics) body["auditTrail"] = metrics->auditTrailCompressedBase64;
    body["useNewVersion"] = true;

    auto request = createZoomRequest();
    if (!request) {
        qv_reportError(std::nullopt, "Liveness3D zoomRequest is nil", kFile, __LINE__, __func__);
        processFail();
        return;
    }
    request->setTimeoutInterval(kRequestTimeout);
    request->setHTTPMethod("POST");
    request->addValue("application/json", "Content-Type");
    // Without the replace handler, dump throws on text that is not valid UTF-8. Here such bytes
    // become the replacement character and the post goes ahead.
    request->setHTTPBody(body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    // Method and address only: the headers carry the token and the body the face map.
    QVLog("Liveness3D: request = %@ %@", request->httpMethod(), request->url().string());

    auto session = net::URLSession::create(net::URLSessionConfiguration::ephemeral());
    // Held until the answer has been handled, so a test run loop waits for the transfer.
    auto activity = std::make_shared<dispatch::ActivityToken>();
    // The transfer holds the screen strongly, so the completion can call it directly. The replies
    // given to the owner hold it weakly instead, because an owner may keep them for as long as it
    // likes.
    auto self = std::static_pointer_cast<QVLiveness3DVC>(shared_from_this());
    auto task = session->dataTask(
        std::move(*request), [self, session, activity, result, sample, token](
                                 std::optional<std::string> data, std::optional<net::HTTPURLResponse> response,
                                 std::optional<foundation::Error> error) {
            self->zoomRequestCompleted(result, sample, token, std::move(data), std::move(response), std::move(error));
        });
    task->resume();
}

// Sorts the outcome in a fixed order: ended attempt, 401, transport error, then the body. No other
// status code is looked at, so a 500 is judged by its body alone, and one without a readable
// "answer" ends as a failed check.
void QVLiveness3DVC::zoomRequestCompleted(const facescan::ZoomSessionResult& result, const ui::Image& sample,
                                          const QVLiveness3DSessionTokenPtr& token, std::optional<std::string> data,
                                          std::optional<net::HTTPURLResponse> response,
                                          std::optional<foundation::Error> error) {
    if (!isSameSession(token)) {
        QVLog("Liveness3D: the answer of an ended attempt is dropped");
        return;
    }
    const std::optional<std::string> text = std::move(data);
    QVLog("Liveness3D: response = %@ (%@ bytes)", response ? std::to_string(response->statusCode) : "none",
          std::to_string(text ? text->size() : 0));

    if (response && response->statusCode == 401) {
        if (auto handler = unauthorizedHandler_) {
            // The timer starts before the handler is called because an owner may reply from inside
            // the call. Started afterwards, it would begin only once that reply had already reset
            // it, and would go on running.
            startCancellableTimerIn(kCancellableWait);
            std::weak_ptr<QVLiveness3DVC> weak = std::static_pointer_cast<QVLiveness3DVC>(shared_from_this());
            handler(firstCallOnly([weak, token, result](bool renewed) {
                auto self = weak.lock();
                // The token is compared before the timer is touched. resetCancellableTimer takes
                // no token, so a late reply could otherwise stop the wait of a newer attempt.
                if (!self || !self->isSameSession(token)) return;
                self->resetCancellableTimer();
                // The same scan is posted again with a newly built request. If that post also gets
                // a 401, it comes back through zoomRequestCompleted and the owner is asked once
                // more.
                if (renewed)
                    self->submitResultToZoomServer(result);
                else
                    self->processFail();
            }));
        } else {
            qv_reportError(std::nullopt,
                           qv_format("Liveness server responds with 401 but not unauthorizedHandler set, response: %@",
                                     text.value_or("(null)")),
                           kFile, __LINE__, __func__);
            processFail();
        }
        return;
    }
    if (error) {
        qv_reportError(error, qv_format("Error during posting to Liveness Server: %@", error->localizedDescription()),
                       kFile, __LINE__, __func__);
        processFail();
        return;
    }
    std::weak_ptr<QVLiveness3DVC> weak = std::static_pointer_cast<QVLiveness3DVC>(shared_from_this());
    processZoomResponse(text, [weak, text, sample, token](std::optional<foundation::Error> parseError,
                                                          std::shared_ptr<QVLiveness3DResponse> answer) {
        auto self = weak.lock();
        if (!self) return;
        // An error wins even if an answer came with it, and a missing answer without an error is
        // treated the same way. Past this point the answer is not null, which
        // processLivenessResponse relies on when it dereferences it.
        if (parseError || !answer) {
            qv_reportError(
                std::nullopt,
                qv_format("Error during parsing the Liveness Server response: %@ error: %@", text.value_or("(null)"),
                          parseError ? parseError->localizedDescription() : std::string("(null)")),
                kFile, __LINE__, __func__);
            self->processFail();
            return;
        }
        // Both fields are filled here rather than by the reader, so an answer from the owner's own
        // handler gets them too, replacing whatever it had set. The body serves the error report
        // and the photo serves the upload or the retry panel.
        answer->responseBody = text;
        answer->samplePhoto = sample;
        self->processLivenessResponse(answer, token);
    });
}

// Reads the body either through the owner's handler or with the built-in reader, never both. The
// built-in reader calls the completion before this method returns. The owner's handler may reply
// later and on another thread, and its reply is dropped if the attempt has ended by then.
void QVLiveness3DVC::processZoomResponse(const std::optional<std::string>& body, ResponseCompletion completion) {
    if (auto handler = zoomResponseHandler_) {
        startCancellableTimerIn(kCancellableWait);
        const auto token = sessionToken();
        std::weak_ptr<QVLiveness3DVC> weak = std::static_pointer_cast<QVLiveness3DVC>(shared_from_this());
        handler(body, firstCallOnly([weak, token, completion](std::optional<foundation::Error> error,
                                                              std::shared_ptr<QVLiveness3DResponse> response) {
                    auto self = weak.lock();
                    if (!self || !self->isSameSession(token)) return;
                    self->resetCancellableTimer();
                    completion(std::move(error), std::move(response));
                }));
        return;
    }
    // Built-in reading: text that is no JSON has no members; JSON that is no object is a parse error.
    const auto json = qv_toJson(body.value_or(""));
    // "[]", "3" and "null" are valid JSON and stop here as parse errors.
    if (json && !json->is_object()) {
        completion(qv_parseErrorWithMessage("The liveness answer is JSON but not an object: " +
                                            std::string(json->type_name())),
                   nullptr);
        return;
    }
    // Unreadable text goes on as an empty object. It then has no answer and ends in the "answer is
    // absent" branch instead of being reported as a parse error.
    const auto object = json.value_or(nlohmann::json::object());
    completion(std::nullopt, QVLiveness3DResponse::responseWithAnswer(textMember(object, "answer"),
                                                                      textMember(object, "retryFeedbackSuggestion"),
                                                                      boolMember(object, "allowContinuing")));
}

// The order of the branches is the decision. A stop error beats everything, and a missing answer
// fails even when allowContinuing is set. {"answer":"RED","allowContinuing":1} goes on to the
// upload, while "RED" with "ZoomRetryReasonFaceAngle" leads to a retry with reason 2. Only the
// exact suggestion "FAIL" ends the check without another try.
void QVLiveness3DVC::processLivenessResponse(const std::shared_ptr<QVLiveness3DResponse>& response,
                                             const QVLiveness3DSessionTokenPtr& token) {
    if (!isSameSession(token)) return;
    if (response->stopError) {
        stopWithError(*response->stopError);
    } else if (!response->answer) {
        qv_reportError(std::nullopt,
                       qv_format("Liveness answer is absent: %@", response->responseBody.value_or("(null)")), kFile,
                       __LINE__, __func__);
        processFail();
    } else if (*response->answer == "GREEN" || response->allowContinuing) {
        uploadSamplePhoto(response->samplePhoto, token);
    } else if (response->retrySuggestion == "FAIL") {
        processFail();
    } else {
        processRetry(zoomRetryReasonFromFeedbackSuggestion(response->retrySuggestion), response->samplePhoto);
    }
}

// A passing verdict is not yet success: the check completes only when the owner's upload signal
// completes. A missing photo, a missing owner and an upload error each fail it.
void QVLiveness3DVC::uploadSamplePhoto(const ui::Image& image, const QVLiveness3DSessionTokenPtr& token) {
    // A photo that does not decode or encode is never handed over as an empty attachment.
    auto jpeg = image.isNull() ? std::vector<std::uint8_t>{} : image.jpegData(kSamplePhotoQuality);
    if (jpeg.empty()) {
        qv_reportError(std::nullopt, "Liveness3D sample photo is missing or does not decode", kFile, __LINE__,
                       __func__);
        processFail();
        return;
    }
    auto attachment = QVMediaAttachment::attachWithDataImage(std::move(jpeg));
    onMain([&] {
        // The attempt may have ended during the hop to the main thread, so the token is compared
        // again before any member is changed.
        if (!isSameSession(token)) return;
        samplePhotos_ = std::vector{attachment};
        auto delegate = delegate_.lock();
        if (!delegate) {
            qv_reportError(std::nullopt, "Liveness3D has no delegate to upload the sample photo", kFile, __LINE__,
                           __func__);
            processFail();
            return;
        }
        std::weak_ptr<QVLiveness3DVC> weak = std::static_pointer_cast<QVLiveness3DVC>(shared_from_this());
        // Shared by the error and completion handlers so that one of them at most decides the
        // outcome. exchange stands first in the condition, so the flag is set even when the screen
        // is gone or the attempt is over.
        auto ended = std::make_shared<std::atomic<bool>>(false);
        uploadSubscription_ = delegate->liveness3DWantsToUploadPhotos(selfAsProtocol(), *samplePhotos_)
                                  .deliverOn(rx::Scheduler::main())
                                  .subscribe([](const rx::Unit&) {},
                                             [weak, token, ended](const rx::Error&) {
                                                 auto self = weak.lock();
                                                 if (ended->exchange(true) || !self || !self->isSameSession(token))
                                                     return;
                                                 self->processFail();
                                             },
                                             [weak, token, ended] {
                                                 auto self = weak.lock();
                                                 if (ended->exchange(true) || !self || !self->isSameSession(token))
                                                     return;
                                                 self->processSuccess();
                                             });
    });
}
