#pragma once
// The process-wide error reporter. Every qv_reportError of the library reaches it once
// install() ran: it writes the console line, drops the system's "network down" and "socket not
// connected" errors, folds identical reports (same place, message and error) into one pending
// item with a repeat count, posts each new report at once to "log/" on the service's REST base
// and, while repeats are watched, posts an item again with its first and last time and count.
//
// At most kMaxSubmissions items are kept; a new report beyond that evicts the oldest idle item
// (the oldest of all when none is idle). The access token never appears in a console line or a
// report: any occurrence in a message or an error's user information is written "censored".
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Timer.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/NotificationCenter.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

class QVLogger : public std::enable_shared_from_this<QVLogger> {
public:
    // Posted by the host-facing memory-warning call: pending reports are dropped.
    static constexpr const char* kMemoryWarningNotification = "UIApplicationDidReceiveMemoryWarningNotification";
    static constexpr const char* kPOSIXErrorDomain = "NSPOSIXErrorDomain";
    static constexpr std::size_t kMaxSubmissions = 256;

    using PostCompletion = std::function<void(std::optional<foundation::Error> error)>;

    // The one reporter, made on first use.
    static std::shared_ptr<QVLogger> shared();
    // Makes shared() the library's error report handler (qv_setErrorReportHandler) unless a
    // handler is already set, and installs QVStatistics as the session's request enhancer.
    // Idempotent; the engine calls it at set-up.
    static void install();
    // A reporter of its own (tests); it watches the memory warning like the shared one.
    static std::shared_ptr<QVLogger> create();
    ~QVLogger();
    QVLogger(const QVLogger&) = delete;
    QVLogger& operator=(const QVLogger&) = delete;

    // `file` without folders; empty texts are written as null.
    void reportError(const std::optional<foundation::Error>& error, const std::string& message, const std::string& file,
                     std::int64_t line, const std::string& function);
    // The system network errors that are never posted: network down and socket not connected,
    // in the POSIX domain or as the POSIX cause of a WebSocket connection failure.
    static bool shouldSkipReportingForError(const foundation::Error& error);

    // Folds or posts one event object (the deduplication key).
    void submitEventData(const nlohmann::json& event);
    // The watch timer's pass: posts items that repeated since their last post, drops idle ones
    // and stops the timer once none is left.
    void checkSubmissions();
    void processMemoryWarningNotification();

    // {"type":"error","source":{"file":"F:L","function"},"error":{"message"[,"code","domain","userInfo"]}}
    static nlohmann::json eventData(const std::optional<foundation::Error>& error, const std::string& message,
                                    const std::string& file, std::int64_t line, const std::string& function);
    // The posted document; "record" is {"time"} below two repeats, else {"firstTime","lastTime","repeats"}.
    static nlohmann::json reportDocument(const nlohmann::json& event, dispatch::WallTime firstDate,
                                         dispatch::WallTime lastDate, std::int64_t repeats,
                                         dispatch::WallTime submissionDate);
    // POST "log/" on the session's REST base; the completion gets the transport error or none
    // (any HTTP answer counts as posted) on the URL session's queue.
    static void postPayload(const nlohmann::json& document, PostCompletion onComplete);
    // The text with the current access token written "censored".
    static std::string censored(std::string text);

    double repeatsDelay() const { return repeatsDelay_; }
    std::size_t pendingCount() const;
    // The text the pending items keep (their keys), bounded by kMaxSubmissions excerpts.
    std::size_t heldBytes() const;
    bool isWatching() const;
    // Posts started and not yet completed.
    std::size_t postsInFlight() const { return postsInFlight_.load(); }

    struct Item;

private:
    QVLogger() = default;
    void observeMemoryWarnings();
    void submitItem(const std::shared_ptr<Item>& item);
    void startWatching();
    void stopWatching();
    void evictForNewItem();

    mutable std::recursive_mutex mutex_;
    std::unordered_map<std::string, std::shared_ptr<Item>> submissions_;  // keyed by the event's canonical text
    dispatch::Timer timer_;
    std::shared_ptr<dispatch::Clock> timerClock_;  // the clock timer_ runs on
    foundation::ObserverToken memoryWarning_;
    const double repeatsDelay_ = 30.0;
    std::atomic<std::size_t> postsInFlight_{0};
};
