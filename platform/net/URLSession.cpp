// The only translation unit of the session that sees libcurl.
#include "platform/net/URLSession.h"

#include "platform/dispatch/SerialQueue.h"
#include "platform/net/MultipartFormData.h"
#include "platform/net/detail/TransferOptions.h"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <deque>
#include <map>
#include <thread>
#include <vector>

namespace net {

namespace {

// curl_global_init has to come before other libcurl calls; call_once keeps sessions created on
// several threads from running it twice or going on before it has finished.
void globalInitOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Builds an error of kURLErrorDomain; the failing address is left out when the URL is empty, as it
// is for a request refused for having none.
foundation::Error urlError(int code, const std::string& description, const foundation::Url& url) {
    nlohmann::json info = {{foundation::kLocalizedDescriptionKey, description}};
    if (!url.empty()) info["NSErrorFailingURLStringKey"] = url.string();
    return foundation::Error(foundation::kURLErrorDomain, code, std::move(info));
}

// Groups curl's result codes into the coarser codes of the URL error domain. A code not listed
// becomes kURLErrorUnknown, but deliverFinished still puts curl's own text in the description.
int urlErrorCode(CURLcode code) {
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT:
            return foundation::kURLErrorTimedOut;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return foundation::kURLErrorCannotFindHost;
        case CURLE_COULDNT_CONNECT:
            return foundation::kURLErrorCannotConnectToHost;
        case CURLE_GOT_NOTHING:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_PARTIAL_FILE:
            return foundation::kURLErrorNetworkConnectionLost;
        case CURLE_PEER_FAILED_VERIFICATION:
            return foundation::kURLErrorServerCertificateUntrusted;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
            return foundation::kURLErrorSecureConnectionFailed;
        case CURLE_UNSUPPORTED_PROTOCOL:
            return foundation::kURLErrorUnsupportedURL;
        case CURLE_URL_MALFORMAT:
            return foundation::kURLErrorBadURL;
        default:
            return foundation::kURLErrorUnknown;
    }
}

// Strips blanks at both ends, and CR and LF at the tail because curl passes header lines with
// their line ending. A string of blanks alone becomes empty.
std::string trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return std::string(s);
}

// State of one transfer while the worker runs it.
struct Transfer {
    // Keeps the task, and with it the request, alive while curl runs: CURLOPT_POSTFIELDS points
    // into the request's body without copying it.
    std::shared_ptr<URLSessionDataTask> task;
    CURL* easy = nullptr;
    // curl does not copy this list or the next one, so both must last until the easy handle is
    // cleaned up.
    curl_slist* headers = nullptr;
    curl_slist* connectTo = nullptr;
    std::string body;
    HeaderFields responseHeaders;
    // curl writes here through a raw pointer. It starts empty, which deliverFinished takes to mean
    // that curl gave no text of its own.
    char errorBuffer[CURL_ERROR_SIZE] = {};
    // Upload tasks: the body being sent and where its progress goes.
    std::shared_ptr<const MultipartFormData> uploadBody;
    std::optional<MultipartFormData::Reader> upload;
    UploadProgressHandler progress;
    std::shared_ptr<dispatch::Queue> progressQueue;
    curl_off_t expected = 0;
    // Highest upload count passed on so far; onUploadProgress compares against it to skip calls
    // that bring nothing new.
    curl_off_t reported = 0;
    // The request's body limit (0: none) and whether the answer went over it.
    std::size_t limit = 0;
    bool tooLarge = false;
    // Where the body goes instead of `body` (none: kept), the bytes received, and whether the
    // sink refused them.
    BodySink sink;
    std::size_t received = 0;
    bool sinkFailed = false;

    // The easy handle goes before the lists it refers to. Whoever drops a Transfer must first take
    // its handle out of the multi handle, as cancelTransfer, deliverFinished and cancelRunning do.
    ~Transfer() {
        if (easy) curl_easy_cleanup(easy);
        curl_slist_free_all(headers);
        curl_slist_free_all(connectTo);
    }
};

size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    // Checked before anything is stored, so a part that would cross the limit is dropped whole.
    // With a limit of 100 and 90 bytes received, 10 more pass and 11 end the transfer; a limit of
    // 0 turns the check off.
    if (t->limit && t->received + n > t->limit) {
        t->tooLarge = true;
        return 0;  // ends the transfer (CURLE_WRITE_ERROR)
    }
    t->received += n;
    if (!t->sink) {
        t->body.append(data, n);
    } else if (!t->sink(data, n)) {
        // Returning 0 gives the same curl result as going over the limit, so this flag is what
        // lets deliverFinished tell the two apart.
        t->sinkFailed = true;
        return 0;
    }
    return n;
}

// The announced length of an answer's body, when the header line is "Content-Length".
std::optional<std::uint64_t> contentLength(std::string_view name, std::string_view value) {
    if (!equalsIgnoringCase(name, "Content-Length")) return std::nullopt;
    std::uint64_t n = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    // The whole value has to be a number: "12abc" stops after the 12, and a value beyond 64 bits
    // sets ec. Both count as no announced length, which leaves the limit to the byte count in
    // onBody.
    if (ec != std::errc() || end != value.data() + value.size()) return std::nullopt;
    return n;
}

// curl calls this once per header line, status lines included. A line with neither "HTTP/" in
// front nor a colon, such as the blank line that ends the header, is accepted and ignored.
size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        t->responseHeaders.clear();  // a new answer (after 1xx) starts over
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
        t->responseHeaders.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
        const auto& [name, value] = t->responseHeaders.back();
        // An announced length equal to the limit passes; only a larger one ends the transfer. A
        // limit of 0 means none is set.
        if (const auto n = contentLength(name, value); n && t->limit && *n > t->limit) {
            t->tooLarge = true;
            return 0;  // ends the transfer before its body
        }
    }
    return size * count;
}

size_t onUploadRead(char* buffer, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const auto n = t->upload->read(std::span<char>(buffer, size * count));
    // A failed read aborts the transfer. deliverFinished then asks the reader for its error and
    // hands that on instead of curl's text.
    return n ? *n : CURL_READFUNC_ABORT;
}

// curl rewinds the body when it sends the request again (a reused connection found closed).
int onUploadSeek(void* user, curl_off_t offset, int origin) {
    auto* t = static_cast<Transfer*>(user);
    if (origin != SEEK_SET || offset != 0) return CURL_SEEKFUNC_CANTSEEK;
    // A fresh reader starts again at the first byte. `reported` keeps its value, so if curl's
    // count starts lower again, nothing is announced until it passes the old peak.
    t->upload.emplace(MultipartFormData::reader(t->uploadBody));
    return CURL_SEEKFUNC_OK;
}

// The last argument is the number of bytes uploaded so far. With 1000 reported and 1500 sent, the
// handler gets a step of 500 and a total of 1500. Any return value other than 0 would make curl
// abort the transfer.
int onUploadProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t sent) {
    auto* t = static_cast<Transfer*>(user);
    if (sent <= t->reported || !t->progress) return 0;
    const std::int64_t step = sent - t->reported;
    t->reported = sent;
    // The block gets copies of all it needs, since the Transfer may be destroyed before the queue
    // runs it.
    t->progressQueue->async([progress = t->progress, step, sent = static_cast<std::int64_t>(sent),
                             expected = static_cast<std::int64_t>(t->expected)] { progress(step, sent, expected); });
    return 0;
}

}  // namespace

URLSessionDataTask::URLSessionDataTask(std::weak_ptr<URLSession> session, std::uint64_t id, URLRequest request,
                                       DataTaskCompletion completion)
    : session_(std::move(session)), id_(id), request_(std::move(request)), completion_(std::move(completion)) {}

// Swapping in an empty function under the lock means that of several callers racing to finish a
// task, one gets the completion and the others get an empty function.
DataTaskCompletion URLSessionDataTask::takeCompletion() {
    std::lock_guard lock(mutex_);
    state_ = State::Completed;
    return std::exchange(completion_, nullptr);
}

// startTransfer copies the sink under the same mutex, so a sink set after that point does not
// reach the transfer.
void URLSessionDataTask::setBodySink(BodySink sink) {
    std::lock_guard lock(mutex_);
    sink_ = std::move(sink);
}

void URLSessionDataTask::resume() {
    State expected = State::Suspended;
    // One caller at most can move the task out of Suspended, so a repeated or concurrent resume()
    // does not start it twice.
    if (!state_.compare_exchange_strong(expected, State::Running)) return;
    if (auto session = session_.lock())
        session->start(shared_from_this());
    else
        takeCompletion();  // the session is gone: there is no queue to deliver on
}

void URLSessionDataTask::cancel() {
    State s = state_.load();
    while (s == State::Suspended || s == State::Running) {
        // A failed exchange, spurious ones included, reloads `s`, and the loop tests the state
        // again. On success `s` still holds the state before the cancel, which picks the branch
        // below.
        if (state_.compare_exchange_weak(s, State::Canceling)) break;
    }
    if (s == State::Completed || s == State::Canceling) return;
    auto session = session_.lock();
    if (!session) return;
    // A suspended task was never given to the session's queue, so its error is delivered from
    // here. A running one may be waiting or already inside curl, which URLSession::cancel sorts
    // out.
    if (s == State::Suspended)
        session->deliver(shared_from_this(), std::nullopt, std::nullopt,
                         urlError(foundation::kURLErrorCancelled, "cancelled", request_.url()));
    else
        session->cancel(shared_from_this());
}

namespace {
// Guards the vector of defaultConnectTo(), whose callers must hold it. Both are function-local
// statics, built on first use, so they work even during the static initialisation of other units.
std::mutex& connectToMutex() {
    static std::mutex m;
    return m;
}
std::vector<ConnectTo>& defaultConnectTo() {
    static std::vector<ConnectTo> mapping;
    return mapping;
}
}  // namespace

URLSessionConfiguration URLSessionConfiguration::ephemeral() {
    URLSessionConfiguration c;
    c.label = "net.url-session.ephemeral";
    std::lock_guard lock(connectToMutex());
    // The mapping is copied, so a later setDefaultConnectTo affects only configurations made after
    // it.
    c.connectTo = defaultConnectTo();
    return c;
}

void URLSessionConfiguration::setDefaultConnectTo(std::vector<ConnectTo> mapping) {
    std::lock_guard lock(connectToMutex());
    defaultConnectTo() = std::move(mapping);
}

struct URLSession::Impl {
    explicit Impl(Configuration c) : configuration(std::move(c)) {
        if (!configuration.callbackQueue)
            configuration.callbackQueue = dispatch::SerialQueue::create(configuration.label);
        // With a limit below 1, takeWork would never move a task out of `waiting`.
        if (configuration.maxConcurrentTransfers < 1) configuration.maxConcurrentTransfers = 1;
    }

    Configuration configuration;
    std::atomic<std::uint64_t> nextId{1};

    // Guards `waiting`, `cancelled`, `active` and `invalidated`. It is not recursive and deliver
    // locks it, so deliver must not be called while it is held.
    mutable std::mutex mutex;
    std::deque<std::shared_ptr<URLSessionDataTask>> waiting;  // resumed, not yet handed to curl
    std::vector<std::shared_ptr<URLSessionDataTask>> cancelled;
    std::size_t active = 0;  // resumed and not completed
    bool invalidated = false;

    // Driven by the worker; while that runs, other threads only call curl_multi_wakeup on it.
    CURLM* multi = nullptr;
    std::thread worker;
    // Keyed by the easy handle because that is what curl's finish messages carry.
    std::map<CURL*, std::unique_ptr<Transfer>> running;  // worker thread only

    // The worker's loop and its steps, all on the worker thread.
    void run(URLSession& session);
    // Takes the cancelled tasks and as many waiting ones as may start; false once invalidated.
    bool takeWork(std::vector<std::shared_ptr<URLSessionDataTask>>& toCancel,
                  std::vector<std::shared_ptr<URLSessionDataTask>>& toStart);
    void cancelTransfer(URLSession& session, const std::shared_ptr<URLSessionDataTask>& task);
    void startTransfer(const std::shared_ptr<URLSessionDataTask>& task);
    void setBody(Transfer& t, const URLSessionDataTask& task);
    void deliverFinished(URLSession& session);
    void cancelRunning(URLSession& session);
};

URLSession::URLSession(Configuration configuration) : impl_(std::make_unique<Impl>(std::move(configuration))) {
    globalInitOnce();
    impl_->multi = curl_multi_init();
}

std::shared_ptr<URLSession> URLSession::create(Configuration configuration) {
    // The constructor is private, hence the plain new. A shared_ptr has to own the session, or
    // weak_from_this() in dataTask would give the tasks an empty reference.
    std::shared_ptr<URLSession> session(new URLSession(std::move(configuration)));
    URLSession* raw = session.get();
    // The worker holds no strong reference, so the session can go away; its destructor joins.
    raw->impl_->worker = std::thread([raw] { raw->impl_->run(*raw); });
    return session;
}

// Each pass takes work under the lock, then cancels, starts, moves bytes and delivers without it,
// so callers of resume() and cancel() are not held up by a transfer.
void URLSession::Impl::run(URLSession& session) {
    for (;;) {
        std::vector<std::shared_ptr<URLSessionDataTask>> toCancel, toStart;
        if (!takeWork(toCancel, toStart)) break;
        for (auto& task : toCancel) cancelTransfer(session, task);
        for (auto& task : toStart) startTransfer(task);
        int stillRunning = 0;
        curl_multi_perform(multi, &stillRunning);
        deliverFinished(session);
        // Sleeps until a socket is ready, a curl timer is due, a wakeup arrives or one second has
        // passed. curl remembers a wakeup sent before this call, so a task queued just after
        // takeWork does not have to wait out the second.
        curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
    cancelRunning(session);
}

bool URLSession::Impl::takeWork(std::vector<std::shared_ptr<URLSessionDataTask>>& toCancel,
                                std::vector<std::shared_ptr<URLSessionDataTask>>& toStart) {
    std::lock_guard lock(mutex);
    if (invalidated) return false;
    toCancel.swap(cancelled);
    // Fills the free slots, oldest task first. Tasks picked in this pass are not in `running` yet,
    // so they are added to the count: with 6 allowed and 4 running, at most 2 are taken.
    while (!waiting.empty() &&
           static_cast<int>(running.size() + toStart.size()) < configuration.maxConcurrentTransfers) {
        toStart.push_back(std::move(waiting.front()));
        waiting.pop_front();
    }
    return true;
}

void URLSession::Impl::cancelTransfer(URLSession& session, const std::shared_ptr<URLSessionDataTask>& task) {
    for (auto it = running.begin(); it != running.end(); ++it) {
        if (it->second->task == task) {
            curl_multi_remove_handle(multi, it->first);
            running.erase(it);
            break;
        }
    }
    // Delivered even when no transfer matched: the task may have left `waiting` and then been
    // skipped by startTransfer. If it had already completed, deliver ignores this call.
    session.deliver(task, std::nullopt, std::nullopt,
                    urlError(foundation::kURLErrorCancelled, "cancelled", task->originalRequest().url()));
}

void URLSession::Impl::startTransfer(const std::shared_ptr<URLSessionDataTask>& task) {
    if (task->state() != URLSessionDataTask::State::Running) return;  // cancelled meanwhile
    const URLRequest& req = task->originalRequest();
    auto t = std::make_unique<Transfer>();
    t->task = task;
    t->easy = curl_easy_init();
    CURL* e = t->easy;
    curl_easy_setopt(e, CURLOPT_URL, req.url().string().c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    // Keeps libcurl from using signals for its time-outs, which does not suit a program with
    // several threads.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->errorBuffer);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
    {
        std::lock_guard lock(task->mutex_);
        t->sink = task->sink_;
    }
    // Decoded bytes are counted, so a small compressed answer cannot inflate past the limit.
    t->limit = task->maximumBodyBytes_.load();
    // The task's own limit comes first. Without one, a body kept in memory gets the session's
    // limit, 32 MiB by default, while a sink may receive any amount.
    if (!t->limit && !t->sink) t->limit = configuration.maximumBodyBytes;
    // Its "Content-Length" tells what a GET would return, so with a limit in place onHeader could
    // reject an answer that carries no bytes at all.
    if (req.httpMethod() == "HEAD") t->limit = 0;  // a HEAD answer has no body
    // curl has no single idle time-out, so two settings share the job: one bounds connecting, the
    // other ends a transfer that stays below 1 byte per second for the given time. Both end as
    // CURLE_OPERATION_TIMEDOUT.
    if (const auto timeout = detail::idleTimeoutFor(req.timeoutInterval())) {
        curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, timeout->connectMs);
        curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, timeout->lowSpeedSeconds);
    }
    if (const auto total = detail::totalTimeoutMs(configuration.timeoutIntervalForResource))
        curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, *total);
    setBody(*t, *task);
    for (const std::string& line : detail::requestHeaderLines(req))
        t->headers = curl_slist_append(t->headers, line.c_str());
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->headers);
    for (const auto& m : configuration.connectTo) {
        // curl expects "host:port:connect-host:connect-port", where an empty port matches any port
        // or keeps the original one. Host "api" with port 443 sent to "localhost" with port 8443
        // gives "api:443:localhost:8443"; with both ports 0 it is "api::localhost:".
        const std::string line = m.host + ":" + (m.port ? std::to_string(m.port) : std::string()) + ":" +
                                 m.connectHost + ":" + (m.connectPort ? std::to_string(m.connectPort) : std::string());
        if (!containsHeaderBreak(line)) t->connectTo = curl_slist_append(t->connectTo, line.c_str());
    }
    if (t->connectTo) curl_easy_setopt(e, CURLOPT_CONNECT_TO, t->connectTo);
    curl_multi_add_handle(multi, e);
    // Moving the unique_ptr does not move the Transfer, so the raw pointers given to curl above
    // stay valid.
    running.emplace(e, std::move(t));
}

void URLSession::Impl::setBody(Transfer& t, const URLSessionDataTask& task) {
    const URLRequest& req = task.originalRequest();
    const std::string& method = req.httpMethod();
    CURL* e = t.easy;
    switch (detail::bodyKindFor(method, task.multipart_ != nullptr)) {
        case detail::BodyKind::None:
            curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
            break;
        case detail::BodyKind::HeadOnly:
            curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
            break;
        case detail::BodyKind::Multipart:
            t.uploadBody = task.multipart_;
            t.upload.emplace(MultipartFormData::reader(t.uploadBody));
            t.expected = static_cast<curl_off_t>(task.multipart_->contentLength());
            // With POST chosen and no CURLOPT_POSTFIELDS, curl fetches the body through the read
            // function.
            curl_easy_setopt(e, CURLOPT_POST, 1L);
            if (method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
            // Knowing the size lets curl announce a "Content-Length" instead of sending the body
            // in chunks.
            curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, t.expected);
            curl_easy_setopt(e, CURLOPT_READFUNCTION, onUploadRead);
            curl_easy_setopt(e, CURLOPT_READDATA, &t);
            curl_easy_setopt(e, CURLOPT_SEEKFUNCTION, onUploadSeek);
            curl_easy_setopt(e, CURLOPT_SEEKDATA, &t);
            if (task.progress_) {
                t.progress = task.progress_;
                t.progressQueue = configuration.callbackQueue;
                // curl calls the progress function only when this option is 0.
                curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
                curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, onUploadProgress);
                curl_easy_setopt(e, CURLOPT_XFERINFODATA, &t);
            }
            break;
        case detail::BodyKind::Buffer:
            // CURLOPT_POSTFIELDS on its own would send a POST; this puts the request's own method
            // in the request line.
            curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
            // The explicit size keeps curl from measuring the body as a C string, which would cut
            // it at its first zero byte.
            curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.httpBody().size()));
            curl_easy_setopt(e, CURLOPT_POSTFIELDS, req.httpBody().data());
            break;
    }
}

void URLSession::Impl::deliverFinished(URLSession& session) {
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
        if (msg->msg != CURLMSG_DONE) continue;
        auto it = running.find(msg->easy_handle);
        if (it == running.end()) continue;
        // Taken out of the map first, so this pass of the loop owns the transfer and frees it
        // after delivery.
        std::unique_ptr<Transfer> t = std::move(it->second);
        running.erase(it);
        curl_multi_remove_handle(multi, t->easy);
        const URLRequest& req = t->task->originalRequest();
        // This is about the transfer, not the status: a 404 also lands here and is delivered with
        // its body and no error. With a sink, the data is an empty string.
        if (msg->data.result == CURLE_OK) {
            long status = 0;
            curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
            HTTPURLResponse response{req.url(), static_cast<int>(status), std::move(t->responseHeaders)};
            session.deliver(t->task, std::move(t->body), std::move(response), std::nullopt);
        } else if (t->tooLarge) {
            session.deliver(
                t->task, std::nullopt, std::nullopt,
                urlError(kURLErrorDataLengthExceedsMaximum, "the answer is larger than allowed", req.url()));
        } else if (t->sinkFailed) {
            session.deliver(t->task, std::nullopt, std::nullopt,
                            urlError(kURLErrorCannotWriteToFile, "the answer could not be stored", req.url()));
        } else if (t->upload && t->upload->error()) {
            session.deliver(t->task, std::nullopt, std::nullopt, *t->upload->error());
        } else {
            // curl's message for this transfer is preferred; the generic text for the code stands
            // in when the buffer was left empty.
            const std::string text = t->errorBuffer[0] ? t->errorBuffer : curl_easy_strerror(msg->data.result);
            session.deliver(t->task, std::nullopt, std::nullopt,
                            urlError(urlErrorCode(msg->data.result), text, req.url()));
        }
    }
}

void URLSession::Impl::cancelRunning(URLSession& session) {
    // Invalidated: every transfer still running ends as cancelled.
    for (auto& [easy, t] : running) {
        curl_multi_remove_handle(multi, easy);
        session.deliver(t->task, std::nullopt, std::nullopt,
                        urlError(foundation::kURLErrorCancelled, "cancelled", t->task->originalRequest().url()));
    }
    // The transfers are destroyed only after the loop has taken each handle out of the multi
    // handle.
    running.clear();
}

std::shared_ptr<URLSession> URLSession::shared() {
    static const std::shared_ptr<URLSession> session = create(Configuration{
        .label = "net.url-session.shared", .callbackQueue = nullptr, .maxConcurrentTransfers = 6, .connectTo = {}});
    return session;
}

URLSession::~URLSession() {
    invalidateAndCancel();
    // Comes last, because the worker uses the multi handle until its loop has ended and
    // cancelRunning has emptied `running`.
    if (impl_->multi) curl_multi_cleanup(impl_->multi);
}

void URLSession::invalidateAndCancel() {
    std::deque<std::shared_ptr<URLSessionDataTask>> waiting;
    std::vector<std::shared_ptr<URLSessionDataTask>> cancelled;
    {
        std::lock_guard lock(impl_->mutex);
        // Makes a repeated call, such as the destructor's after an explicit one, return at once
        // when the worker has already been joined.
        if (impl_->invalidated && !impl_->worker.joinable()) return;
        impl_->invalidated = true;
        waiting.swap(impl_->waiting);
        cancelled.swap(impl_->cancelled);
    }
    curl_multi_wakeup(impl_->multi);
    // A thread cannot join itself, so a call made on the worker, for instance from a body sink,
    // skips the join. The worker is then still joinable, and a later call from another thread gets
    // past the check above and joins it.
    if (impl_->worker.joinable() && impl_->worker.get_id() != std::this_thread::get_id()) impl_->worker.join();
    for (auto& task : waiting) cancelled.push_back(std::move(task));
    // The lists were swapped out so that this runs without the lock, which deliver takes itself. A
    // task that cancelRunning has already finished is ignored by deliver.
    for (auto& task : cancelled)
        deliver(task, std::nullopt, std::nullopt,
                urlError(foundation::kURLErrorCancelled, "cancelled", task->originalRequest().url()));
}

std::shared_ptr<URLSessionDataTask> URLSession::dataTask(URLRequest request, DataTaskCompletion completion) {
    const auto id = impl_->nextId.fetch_add(1);
    return std::shared_ptr<URLSessionDataTask>(
        new URLSessionDataTask(weak_from_this(), id, std::move(request), std::move(completion)));
}

std::shared_ptr<URLSessionDataTask> URLSession::uploadTask(URLRequest request, MultipartFormData body,
                                                           UploadProgressHandler progress,
                                                           DataTaskCompletion completion) {
    if (request.httpMethod() == "GET" || request.httpMethod() == "HEAD") request.setHTTPMethod("POST");
    // The type is read before the body is moved into the task below.
    request.setValue(body.contentType(), "Content-Type");
    auto task = dataTask(std::move(request), std::move(completion));
    // Set after construction but before the caller sees the task, so no lock is needed here.
    task->multipart_ = std::make_shared<const MultipartFormData>(std::move(body));
    task->progress_ = std::move(progress);
    return task;
}

// Runs on the thread that called resume(). A refused request still goes through deliver, so its
// error arrives on the callback queue like any other result.
void URLSession::start(std::shared_ptr<URLSessionDataTask> task) {
    const URLRequest& req = task->originalRequest();
    std::optional<foundation::Error> refused;
    if (req.url().empty()) {
        refused = urlError(foundation::kURLErrorBadURL, "missing URL", req.url());
    } else if (req.url().scheme() != "http" && req.url().scheme() != "https") {
        refused = urlError(foundation::kURLErrorUnsupportedURL, "unsupported URL", req.url());
    } else if (containsHeaderBreak(req.httpMethod())) {
        refused = urlError(foundation::kURLErrorBadURL, "the method holds a line break", req.url());
    } else {
        for (const auto& [name, value] : req.allHTTPHeaderFields())
            if (name.empty() || containsHeaderBreak(name) || containsHeaderBreak(value) ||
                name.find(':') != std::string::npos) {
                // The value is not named: it may be a secret.
                refused = urlError(foundation::kURLErrorBadURL,
                                   "header field \"" + (containsHeaderBreak(name) ? std::string("?") : name) +
                                       "\" holds a line break or NUL",
                                   req.url());
                break;
            }
    }
    task->counted_ = true;
    {
        std::lock_guard lock(impl_->mutex);
        ++impl_->active;
        // Tested under the same lock that invalidateAndCancel holds to set the flag and empty
        // `waiting`, so no task can slip into the list after it was emptied.
        if (!refused && impl_->invalidated) refused = urlError(foundation::kURLErrorCancelled, "cancelled", req.url());
        if (!refused) impl_->waiting.push_back(task);
    }
    if (refused) return deliver(task, std::nullopt, std::nullopt, std::move(refused));
    curl_multi_wakeup(impl_->multi);
}

void URLSession::cancel(std::shared_ptr<URLSessionDataTask> task) {
    {
        std::lock_guard lock(impl_->mutex);
        // A task still in the list has no transfer, so removing it is enough and the error is
        // delivered on this thread. Otherwise the worker has it, and only the worker may touch its
        // curl handle.
        const auto waiting = std::find(impl_->waiting.begin(), impl_->waiting.end(), task);
        if (waiting != impl_->waiting.end()) {
            impl_->waiting.erase(waiting);
        } else if (!impl_->invalidated) {
            impl_->cancelled.push_back(task);  // the worker removes the transfer and delivers
            curl_multi_wakeup(impl_->multi);
            return;
        }
    }
    // Never handed to the worker, or the worker is gone.
    deliver(task, std::nullopt, std::nullopt,
            urlError(foundation::kURLErrorCancelled, "cancelled", task->originalRequest().url()));
}

// The way out for every result. A finished transfer and a cancel may both get here for the same
// task; the first to take the completion decides the outcome.
void URLSession::deliver(const std::shared_ptr<URLSessionDataTask>& task, std::optional<std::string> data,
                         std::optional<HTTPURLResponse> response, std::optional<foundation::Error> error) {
    DataTaskCompletion completion = task->takeCompletion();
    if (!completion) return;
    // A task cancelled while suspended was never counted; without this test the unsigned `active`
    // would wrap below 0.
    if (task->counted_.exchange(false)) {
        std::lock_guard lock(impl_->mutex);
        --impl_->active;
    }
    // Queued after the lock is released and after `active` has dropped, so a completion may call
    // back into the session and no longer finds its own task counted.
    impl_->configuration.callbackQueue->async(
        [completion = std::move(completion), data = std::move(data), response = std::move(response),
         error = std::move(error)]() mutable { completion(std::move(data), std::move(response), std::move(error)); });
}

const std::shared_ptr<dispatch::Queue>& URLSession::callbackQueue() const { return impl_->configuration.callbackQueue; }

// Includes tasks still waiting for a free slot, so the number can exceed maxConcurrentTransfers.
std::size_t URLSession::activeTaskCount() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->active;
}

}  // namespace net
