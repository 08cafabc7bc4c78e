/*
 * Answers an attachment scenario with one multipart POST. sendMultipartAttachments checks its
 * arguments, has eventDescription build the JSON while it waits on the scenario's store context,
 * turns each attachment into a part through appendAttach, puts the JSON last and starts an upload
 * task on the session. The task's callbacks hold the caller's subject and the shared Failures
 * object instead of the uploader, so an upload can end after the uploader is gone.
 * setUploadFailedHandler writes to that same object, so a handler set while an upload runs still
 * applies to it.
 */
#include "sdk/core/upload/QVMultipart.h"

#include "platform/dispatch/Queue.h"
#include "platform/foundation/Uuid.h"
#include "platform/net/MultipartFormData.h"
#include "platform/net/URLSession.h"
#include "sdk/core/datamodel/QVActionEvent.h"
#include "sdk/core/datamodel/QVAttachmentScenario.h"
#include "sdk/core/datamodel/QVTakePhotoStep.h"
#include "sdk/core/datamodel/QVTakeVideoStep.h"
#include "sdk/core/extensions/QVErrorReport.h"
#include "sdk/core/extensions/QVHTTPHeaders.h"
#include "sdk/core/extensions/QVJson.h"
#include "sdk/core/extensions/QVLog.h"
#include "sdk/core/session/QVSessionValues.h"
#include "sdk/core/store/OCDManager.h"
#include "sdk/core/upload/QVMediaAttachment.h"

#include <mutex>
#include <stdexcept>

namespace {

// A stored text member as the description takes it: none when the member has no text value.
std::optional<std::string> text(const store::ManagedObject& object, std::string_view key) {
    const auto value = object.value(key);
    // A null or numeric member counts as absent, so the description leaves its key out instead of
    // sending null.
    if (!value.is_string()) return std::nullopt;
    return value.get<std::string>();
}

// Whether the bytes are valid UTF-8; an answer's body that is not is reported as none.
bool isUtf8(std::string_view s) {
    // Each turn takes one code point: the lead byte gives the number of following bytes and the
    // top bits, and each following byte adds six bits. E2 82 AC gives more = 2 and code = 0x2,
    // then 0x82, then 0x20AC, which is above the least value 0x800 for three bytes and passes.
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t more = 0;
        std::uint32_t code = 0, least = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            more = 1, code = c & 0x1F, least = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            more = 2, code = c & 0x0F, least = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            more = 3, code = c & 0x07, least = 0x10000;
        } else {
            return false;
        }
        // i + more is the index of the sequence's last byte, so a sequence cut off by the end of
        // the text is refused before the loop below could read past it.
        if (i + more >= s.size()) return false;
        for (std::size_t k = 1; k <= more; ++k) {
            const auto b = static_cast<unsigned char>(s[i + k]);
            if ((b & 0xC0) != 0x80) return false;
            code = (code << 6) | (b & 0x3F);
        }
        // Refuses overlong forms (C0 80 decodes to 0, below the 0x80 a two-byte form must reach),
        // values past the Unicode range and UTF-16 surrogates.
        if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        i += more + 1;
    }
    return true;
}

// Plain copies of a step's texts, taken on the store context so that the file entries can be built
// later without touching managed objects.
struct StepInfo {
    std::optional<std::string> documentType;
    std::optional<std::string> documentSubtype;
};

}  // namespace

// Outlives the uploader while its uploads run.
struct QVMultipart::Failures {
    // Guards the handler, which may be replaced on one thread while a failing upload reads it on
    // the session's queue.
    std::mutex mutex;
    UploadFailedHandler handler;

    void fail(const foundation::Error& error, const std::string& message, const rx::Subject<double>& progress) {
        qv_reportError(error, message, __FILE__, __LINE__, "QVMultipart::sendMultipartAttachments");
        // The handler is copied under the lock and called outside it, so a handler that itself
        // calls setUploadFailedHandler does not deadlock on this mutex.
        UploadFailedHandler h;
        {
            std::lock_guard lock(mutex);
            h = handler;
        }
        if (h) h(error);
        progress.sendError(error);
    }
};

QVMultipart::QVMultipart(foundation::Url restUrl, std::shared_ptr<net::URLSession> session)
    : restUrl_(std::move(restUrl)),
      session_(session ? std::move(session) : net::URLSession::shared()),
      failures_(std::make_shared<Failures>()) {}

void QVMultipart::setUploadFailedHandler(UploadFailedHandler handler) {
    std::lock_guard lock(failures_->mutex);
    failures_->handler = std::move(handler);
}

std::optional<foundation::Error> QVMultipart::appendAttach(const QVMediaAttachment& attachment,
                                                           net::MultipartFormData& body, const std::string& fileId) {
    if (attachment.videoUrl()) {
        // Streamed from the file while the body goes out, so a long selfie video is never copied.
        if (auto error = body.appendFilePart("files", *attachment.videoUrl(), fileId, attachment.mimeType()))
            return error;
    } else {
        const auto& bytes = attachment.dataImage();
        body.appendPart("files", std::string(bytes.begin(), bytes.end()), fileId, attachment.mimeType());
    }
    // One of the branches above has added a part by now, so back() is this attachment's part.
    QVLog("attach size: %lu", body.parts().back().length);
    return std::nullopt;
}

nlohmann::json QVMultipart::eventDescription(const std::vector<AttachmentPair>& attachments,
                                             const std::shared_ptr<QVAttachmentScenario>& scenario,
                                             const std::string& clientId) {
    std::optional<std::string> message, requestEventId, requestScenarioCode;
    std::vector<StepInfo> steps;
    // The block captures the locals by reference, which holds because the call waits for it to
    // finish.
    performBlockAndWait(scenario, [&] {
        message = text(*scenario, "displayText");
        requestScenarioCode = text(*scenario, "scenarioId");
        if (const auto action = scenario->action()) requestEventId = text(*action, "eventId");
        for (const auto& step : scenario->orderedSteps()) {
            // Steps that take no file are dropped before pairing, so positions count photo and
            // video steps alone. With instruction, photo and video steps, attachment 0 goes with
            // the photo step and attachment 1 with the video step.
            if (!std::dynamic_pointer_cast<QVTakePhotoStep>(step) && !std::dynamic_pointer_cast<QVTakeVideoStep>(step))
                continue;
            steps.push_back({text(*step, "documentType"), text(*step, "documentSubtype")});
        }
    });

    // Previews are made here, off the store's queue.
    nlohmann::json files = nlohmann::json::array();
    // The shorter list sets the number of entries. Three attachments for two steps give two
    // entries, while the third attachment still goes out as a "files" part.
    for (std::size_t i = 0; i < std::min(steps.size(), attachments.size()); ++i) {
        const auto& [fileId, attachment] = attachments[i];
        nlohmann::json entry = {{"clientId", fileId}};
        if (auto preview = attachment->compressedPreviewString(); !preview.empty())
            entry["preview"] = std::move(preview);
        entry["type"] = attachment->contentType();
        if (steps[i].documentType) entry["documentType"] = *steps[i].documentType;
        if (steps[i].documentSubtype) entry["documentSubtype"] = *steps[i].documentSubtype;
        files.push_back(std::move(entry));
    }
    nlohmann::json event = {{"clientId", clientId.empty() ? foundation::Uuid::random().string() : clientId},
                            {"eventType", "FILE"}};
    if (message) event["message"] = *message;
    if (requestEventId) event["requestEventId"] = *requestEventId;
    if (requestScenarioCode) event["requestScenarioCode"] = *requestScenarioCode;
    event["files"] = std::move(files);
    return event;
}

void QVMultipart::sendMultipartAttachments(const std::vector<AttachmentPair>& attachments,
                                           const std::shared_ptr<QVAttachmentScenario>& scenario,
                                           rx::Subject<double> progress, const std::string& clientId) {
    if (!scenario) throw std::invalid_argument("sendMultipartAttachments needs the scenario answered");
    for (const auto& [fileId, attachment] : attachments)
        if (!attachment)
            throw std::invalid_argument("sendMultipartAttachments got an empty attachment for \"" + fileId + "\"");

    // Built before the body, so the caller's thread waits here for the store context and for the
    // previews.
    const nlohmann::json event = eventDescription(attachments, scenario, clientId);
    net::MultipartFormData body;
    for (const auto& [fileId, attachment] : attachments) {
        if (auto error = appendAttach(*attachment, body, fileId)) {
            // An unreadable movie would go out as an empty part and the reply would pass as sent.
            const std::string message = qv_format("Multipart upload failed, the movie of %@ cannot be read: %@", fileId,
                                                  error->localizedDescription());
            // Queued instead of called directly, so the caller gets its failure the same way as
            // one from the network, after this method has returned. The parts gathered so far are
            // dropped with the local body.
            session_->callbackQueue()->async([failures = failures_, error = *error, message, progress] {
                failures->fail(error, message, progress);
            });
            return;
        }
    }
    body.appendPart("event", qv_jsonData(event).value_or("{}"), "event", "application/json");

    const auto url = restUrl_.resolving(kPath);
    net::URLRequest request(url.value_or(foundation::Url()), kTimeoutInterval);
    request.setHTTPMethod("POST");
    QVSessionValues::enhance(request);
    qv_addHTTPHeadersFromDictionary(request, QVSessionValues::getAuthHeaders());
    QVLog("QVMultipart upload %@", request.description());

    auto task = session_->uploadTask(
        std::move(request), std::move(body),
        [progress](std::int64_t, std::int64_t sent, std::int64_t expected) {
            // Without a positive expected length there is no fraction to give, and the division
            // would yield infinity, NaN or a negative number.
            if (expected <= 0) return;
            const double fraction = static_cast<double>(sent) / static_cast<double>(expected);
            QVLog("upload progress %2f%%", fraction * 100.0);
            progress.sendNext(fraction);
        },
        [failures = failures_, progress](std::optional<std::string> data, std::optional<net::HTTPURLResponse> response,
                                         std::optional<foundation::Error> error) {
            // Success needs a response with a 2xx status and no error; a 500 answer arrives
            // without a transport error and still goes down the failure path.
            if (!error && response && net::isSuccessStatus(response->statusCode)) {
                QVLog("Multipart upload completed");
                progress.sendCompleted();
                return;
            }
            const foundation::Error failure = error ? *error : net::httpStatusError(*response);
            const std::optional<std::string> body = data && isUtf8(*data) ? data : std::nullopt;
            failures->fail(failure, qv_format("Multipart upload failed, operationError=%@, body=%@", failure, body),
                           progress);
        });
    task->resume();
}
