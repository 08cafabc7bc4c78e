#pragma once
// The attachment upload: one multipart POST "uploadMultipleFiles" under the REST base with a
// "files" part per attachment (in the order given) and a last "event" part, the JSON description
// of the reply. Progress, completion and failure are sent on the caller's subject from the URL
// session's queue.
#include "platform/foundation/Error.h"
#include "platform/foundation/Url.h"
#include "platform/rx/Subject.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class QVAttachmentScenario;
class QVMediaAttachment;
namespace net {
class MultipartFormData;
class URLSession;
}  // namespace net

class QVMultipart {
public:
    // (file id, attachment): the file id names the part's file and the description's entry.
    using AttachmentPair = std::pair<std::string, std::shared_ptr<QVMediaAttachment>>;
    using UploadFailedHandler = std::function<void(const foundation::Error& error)>;

    static constexpr const char* kPath = "uploadMultipleFiles";
    static constexpr double kTimeoutInterval = 30.0;

    // The uploader for the REST base address; uploads go through the given session (the shared
    // one when none).
    explicit QVMultipart(foundation::Url restUrl, std::shared_ptr<net::URLSession> session = nullptr);
    static std::shared_ptr<QVMultipart> initWithUrl(foundation::Url restUrl) {
        return std::make_shared<QVMultipart>(std::move(restUrl));
    }

    const foundation::Url& restUrl() const { return restUrl_; }

    // Starts the upload and returns at once. The subject gets the fraction sent (0 to 1) as the
    // body goes out and completes after a 2xx answer. A failure is reported once (qv_reportError),
    // handed to the upload-failed handler and then sent as the subject's error: a transport error
    // as it is, any other answer as net::httpStatusError. A video whose movie file cannot be read
    // fails the same way before anything is sent. Nothing reaches the subject during this call:
    // everything comes on the session's callback queue.
    // Throws std::invalid_argument for no scenario or an empty attachment pointer.
    // `clientId` names the reply; a new one is made when it is empty.
    void sendMultipartAttachments(const std::vector<AttachmentPair>& attachments,
                                  const std::shared_ptr<QVAttachmentScenario>& scenario, rx::Subject<double> progress,
                                  const std::string& clientId = {});

    // Called on the session's queue for every failed upload, after its report and before the
    // subject's error (the engine reconnects its socket here). None by default.
    void setUploadFailedHandler(UploadFailedHandler handler);

    // Appends the attachment's "files" part (a video streamed from its movie file) and writes the
    // console line "attach size: N"; answers the file error of a movie that cannot be read.
    [[nodiscard]] static std::optional<foundation::Error> appendAttach(const QVMediaAttachment& attachment,
                                                                       net::MultipartFormData& body,
                                                                       const std::string& fileId);

    // The "event" description of a reply: `clientId` (a new one when empty), "FILE", the scenario's text, action
    // event id and code, and an entry per (photo or video step, attachment) pair in order. Reads
    // the scenario on its store context, waiting for it.
    static nlohmann::json eventDescription(const std::vector<AttachmentPair>& attachments,
                                           const std::shared_ptr<QVAttachmentScenario>& scenario,
                                           const std::string& clientId = {});

private:
    struct Failures;

    const foundation::Url restUrl_;
    std::shared_ptr<net::URLSession> session_;
    std::shared_ptr<Failures> failures_;
};
