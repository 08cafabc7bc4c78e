#pragma once
// The URL session: data tasks run on one worker thread that drives every transfer of the
// session at once (libcurl's multi interface); completions arrive on the session's callback
// queue, a serial queue that is never the main queue. TLS always verifies the peer and the
// host name; redirects are handed back to the caller, not followed, so custom headers never
// travel to another host.
#include "platform/foundation/Error.h"
#include "platform/net/URLRequest.h"
#include "platform/net/URLResponse.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace dispatch {
class Queue;
}

namespace net {

class MultipartFormData;

// The code (in foundation::kURLErrorDomain) of an answer larger than its task's body limit.
inline constexpr int kURLErrorDataLengthExceedsMaximum = -1103;
// The bytes an answer kept in memory may have unless its task sets a limit of its own.
inline constexpr std::size_t kDefaultMaximumBodyBytes = 32u << 20;
// The code of a task whose body sink refused a part of the answer.
inline constexpr int kURLErrorCannotWriteToFile = -3003;

// (body bytes, HTTP response, transport error). A transport error (domain
// foundation::kURLErrorDomain) comes without body and response; an HTTP answer of any status
// comes with both and no error.
using DataTaskCompletion = std::function<void(std::optional<std::string> data, std::optional<HTTPURLResponse> response,
                                              std::optional<foundation::Error> error)>;

// (bytes sent since the last call, bytes sent in all, bytes the body has).
// Takes the next bytes of an answer's body; false ends the task (kURLErrorCannotWriteToFile).
using BodySink = std::function<bool(const char* data, std::size_t size)>;

using UploadProgressHandler = std::function<void(std::int64_t bytesWritten, std::int64_t totalBytesWritten,
                                                 std::int64_t totalBytesExpectedToWrite)>;

class URLSession;

class URLSessionDataTask : public std::enable_shared_from_this<URLSessionDataTask> {
public:
    enum class State { Suspended, Running, Canceling, Completed };

    // Bytes the answer's body may have, counted after decompression, set before resume(); 0 (the
    // default) takes the session's limit for a body kept in memory and none for a body sink. A
    // larger answer ends as soon as its "Content-Length" or the bytes received show it, with
    // kURLErrorDataLengthExceedsMaximum.
    void setMaximumBodyBytes(std::size_t bytes) { maximumBodyBytes_ = bytes; }
    // Hands the answer's body to `sink` as it arrives, on the session's worker thread, instead of
    // keeping it for the completion (whose data then comes empty); set before resume(). The body
    // limit still holds.
    void setBodySink(BodySink sink);
    // Starts a suspended task; does nothing otherwise.
    void resume();
    // Ends the task; its completion receives the cancelled error (kURLErrorCancelled) unless it
    // had already completed.
    void cancel();
    State state() const { return state_.load(); }
    const URLRequest& originalRequest() const { return request_; }
    std::uint64_t taskIdentifier() const { return id_; }

private:
    friend class URLSession;
    URLSessionDataTask(std::weak_ptr<URLSession> session, std::uint64_t id, URLRequest request,
                       DataTaskCompletion completion);

    // Hands the completion over exactly once.
    DataTaskCompletion takeCompletion();

    std::weak_ptr<URLSession> session_;
    const std::uint64_t id_;
    const URLRequest request_;
    std::atomic<State> state_{State::Suspended};
    std::atomic<bool> counted_{false};  // counted in the session's active tasks
    std::atomic<std::size_t> maximumBodyBytes_{0};
    std::mutex mutex_;
    DataTaskCompletion completion_;
    BodySink sink_;
    // Upload tasks only.
    std::shared_ptr<const MultipartFormData> multipart_;
    UploadProgressHandler progress_;
};

// Sends the connections for one host and port to another address; the request's URL, its
// "Host" header and TLS names stay those of the original host.
struct ConnectTo {
    std::string host;
    int port = 0;  // 0: any port
    std::string connectHost;
    int connectPort = 0;
};

struct URLSessionConfiguration {
    // Label of the callback queue made when none is given.
    std::string label = "net.url-session";
    std::shared_ptr<dispatch::Queue> callbackQueue;
    // Transfers that run at once; the rest wait their turn.
    int maxConcurrentTransfers = 6;
    // Address mapping for this session's connections (none by default).
    std::vector<ConnectTo> connectTo;
    // The body limit of tasks that keep their answer in memory and set none of their own.
    std::size_t maximumBodyBytes = kDefaultMaximumBodyBytes;
    // Seconds a transfer may last in all, sending and receiving (not above 0: no bound); the
    // request's interval only bounds a silence. Ends with kURLErrorTimedOut.
    double timeoutIntervalForResource = 300.0;

    // A configuration for one short-lived session (nothing is kept between sessions anyway),
    // carrying the process-wide default address mapping.
    static URLSessionConfiguration ephemeral();
    // The mapping that ephemeral() hands out; tests point a derived host at a loopback port.
    static void setDefaultConnectTo(std::vector<ConnectTo> mapping);
};

class URLSession : public std::enable_shared_from_this<URLSession> {
public:
    using Configuration = URLSessionConfiguration;

    static std::shared_ptr<URLSession> create(Configuration configuration = {});
    // The process-wide session; cancelled and joined at exit.
    static std::shared_ptr<URLSession> shared();

    ~URLSession();
    URLSession(const URLSession&) = delete;
    URLSession& operator=(const URLSession&) = delete;

    // A suspended task; call resume() to start it.
    std::shared_ptr<URLSessionDataTask> dataTask(URLRequest request, DataTaskCompletion completion);
    // A suspended task that sends the multipart body, streamed from memory and files, with the
    // body's "Content-Type" (replacing one the request has); a GET request becomes a POST.
    // Progress values arrive on the callback queue, in order and before the completion; a file
    // part that cannot be read in full ends the task with its file error.
    std::shared_ptr<URLSessionDataTask> uploadTask(URLRequest request, MultipartFormData body,
                                                   UploadProgressHandler progress, DataTaskCompletion completion);
    // Cancels every task and stops the worker; later tasks fail at once with the cancelled error.
    void invalidateAndCancel();

    const std::shared_ptr<dispatch::Queue>& callbackQueue() const;
    // Tasks resumed and not yet completed.
    std::size_t activeTaskCount() const;

private:
    struct Impl;
    friend class URLSessionDataTask;
    explicit URLSession(Configuration configuration);
    void start(std::shared_ptr<URLSessionDataTask> task);
    void cancel(std::shared_ptr<URLSessionDataTask> task);
    void deliver(const std::shared_ptr<URLSessionDataTask>& task, std::optional<std::string> data,
                 std::optional<HTTPURLResponse> response, std::optional<foundation::Error> error);
    std::unique_ptr<Impl> impl_;
};

}  // namespace net
