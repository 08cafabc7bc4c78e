/*
 * Turns reported errors into JSON events and posts them to the service's log endpoint, folding
 * identical events into one item. reportError builds an event and submitEventData looks it up by
 * its serialised text: a new event is posted at once, while a known one only raises its repeat
 * count and starts the watch timer. The timer calls checkSubmissions, which posts items with
 * unposted repeats again and removes those with nothing left. The reporter lock guards the map and
 * the timer, and each item has its own lock, always taken after the reporter's when both are
 * needed. Posting runs with neither held.
 */
#include "sdk/core/reporting/QVLogger.h"

#include "platform/dispatch/Activity.h"
#include "platform/dispatch/Queue.h"
#include "platform/net/URLSession.h"
#include "platform/net/WebSocket.h"
#include "sdk/core/extensions/QVErrorReport.h"
#include "sdk/core/extensions/QVHTTPHeaders.h"
#include "sdk/core/extensions/QVJson.h"
#include "sdk/core/extensions/QVLog.h"
#include "sdk/core/extensions/QVTime.h"
#include "sdk/core/reporting/QVAddons.h"
#include "sdk/core/reporting/QVStatistics.h"
#include "sdk/core/session/QVSessionValues.h"

#include <cerrno>
#include <vector>

// One distinct event with its repeat bookkeeping. It is shared between the map and the completion
// of a running post, so it can outlive its place in the map.
struct QVLogger::Item {
    std::mutex mutex;
    nlohmann::json eventData;
    dispatch::WallTime firstDate;
    dispatch::WallTime lastDate;
    std::int64_t repeats = 1;
    bool isSubmitting = false;
    // The repeat count carried by the last successful post. With repeats at 5 and this at 3, two
    // occurrences are still unposted; after a failed first post it is still 0.
    std::int64_t lastSubmittedRepeats = 0;
    std::optional<dispatch::TimePoint> lastSubmitDate;  // monotonic: compared with the watch interval
    std::optional<foundation::Error> lastSubmitError;

    bool isIdle() const { return !isSubmitting && repeats <= lastSubmittedRepeats; }  // with mutex held
};

namespace {

// Messages may quote bodies and frames from the service: bytes that are not UTF-8 become U+FFFD,
// so the event can always be keyed, logged and posted.
std::string validUtf8(const std::string& text) {
    const auto json = nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return nlohmann::json::parse(json).get<std::string>();
}

// The text as a JSON string with invalid UTF-8 replaced, or null when empty.
nlohmann::json utf8OrNull(const std::string& text) {
    return text.empty() ? nlohmann::json() : nlohmann::json(validUtf8(text));
}

dispatch::WallTime wallNow() { return dispatch::Clock::shared()->wallNow(); }
dispatch::TimePoint now() { return dispatch::Clock::shared()->now(); }

bool isSystemNetworkCode(std::int64_t code) { return code == ENETDOWN || code == ENOTCONN; }

// The shortest token worth censoring: shorter texts would blank out ordinary words.
constexpr std::size_t kMinimumCensoredTokenLength = 4;

}  // namespace

std::shared_ptr<QVLogger> QVLogger::shared() {
    // Held for the life of the process: reports may come from threads that outlive main().
    static auto* instance = new std::shared_ptr<QVLogger>(create());
    return *instance;
}

std::shared_ptr<QVLogger> QVLogger::create() {
    auto logger = std::shared_ptr<QVLogger>(new QVLogger());
    // Done here and not in the constructor because weak_from_this yields an empty pointer until a
    // shared_ptr owns the object.
    logger->observeMemoryWarnings();
    return logger;
}

void QVLogger::install() {
    QVStatistics::install();
    // Setting the handler hands back the one before it, which is how an earlier handler is noticed
    // and then put back.
    auto previous = qv_setErrorReportHandler(
        [](const std::optional<foundation::Error>& error, const std::string& message, const std::string& file, int line,
           const std::string& function) { QVLogger::shared()->reportError(error, message, file, line, function); });
    // A handler already in place (ours from an earlier call, or one a test set) stays.
    if (previous) qv_setErrorReportHandler(std::move(previous));
}

QVLogger::~QVLogger() {
    std::lock_guard lock(mutex_);
    timer_.cancel();
}

void QVLogger::observeMemoryWarnings() {
    // The observer holds the logger weakly, so the registration does not keep it alive.
    std::weak_ptr<QVLogger> weak = weak_from_this();
    memoryWarning_ = foundation::NotificationCenter::defaultCenter().addObserver(
        kMemoryWarningNotification, [weak](const foundation::Notification&) {
            if (auto self = weak.lock()) self->processMemoryWarningNotification();
        });
}

// Replaces each occurrence of the current session's auth token in the text. Without a token, or
// with one shorter than four characters, the text comes back unchanged; this also rules out an
// empty token, which would match everywhere.
std::string QVLogger::censored(std::string text) {
    const auto headers = QVSessionValues::getAuthHeaders();
    const auto it = headers.find("X-AUTH-TOKEN");
    if (it == headers.end() || it->second.size() < kMinimumCensoredTokenLength) return text;
    const std::string& token = it->second;
    static constexpr std::string_view kCensored = "censored";
    // The search goes on behind the inserted word. A token such as "cens" occurs in "censored"
    // itself and would otherwise be found again without end.
    for (auto at = text.find(token); at != std::string::npos; at = text.find(token, at + kCensored.size()))
        text.replace(at, token.size(), kCensored);
    return text;
}

// Skips errors that only say the network is down or the socket is not connected, whether they come
// directly from the system or wrapped by the WebSocket client.
bool QVLogger::shouldSkipReportingForError(const foundation::Error& error) {
    if (error.domain() == kPOSIXErrorDomain) return isSystemNetworkCode(error.code());
    // The WebSocket client wraps the system's error and keeps its code.
    if (error.domain() == net::kWebSocketErrorDomain && error.code() == net::kWebSocketErrorConnectionFailed) {
        const auto& info = error.userInfo();
        const auto code = info.find("POSIXCode");
        // The type is checked first because get would throw on a code that is not a number.
        return code != info.end() && code->is_number_integer() && isSystemNetworkCode(code->get<std::int64_t>());
    }
    return false;
}

// Builds the part of a report that identifies it. It must hold nothing that changes between
// occurrences, such as a time, because its text is the key under which repeats are counted.
nlohmann::json QVLogger::eventData(const std::optional<foundation::Error>& error, const std::string& message,
                                   const std::string& file, std::int64_t line, const std::string& function) {
    // Censoring comes before shortening: a token cut in two by the excerpt would no longer match
    // and its first part would remain.
    nlohmann::json errorMember = {{"message", utf8OrNull(qv_excerpt(censored(message)))}};
    if (error) {
        errorMember["code"] = error->code();
        errorMember["domain"] = utf8OrNull(error->domain());
        const auto& info = error->userInfo();
        // The user info travels as one string of JSON text rather than as nested members, so it
        // can be censored and shortened like the message.
        errorMember["userInfo"] = info.empty() ? nlohmann::json()
                                               : nlohmann::json(qv_excerpt(censored(info.dump(
                                                     -1, ' ', false, nlohmann::json::error_handler_t::replace))));
    }
    return {{"type", "error"},
            {"source", {{"file", validUtf8(qv_format("%@:%li", file, line))}, {"function", utf8OrNull(function)}}},
            {"error", std::move(errorMember)}};
}

// Wraps an event with everything that may differ between posts. Session and device values are read
// at this moment, so a later post of the same event can carry newer ones.
nlohmann::json QVLogger::reportDocument(const nlohmann::json& event, dispatch::WallTime firstDate,
                                        dispatch::WallTime lastDate, std::int64_t repeats,
                                        dispatch::WallTime submissionDate) {
    // A single occurrence gives just "time"; with three, the record has "firstTime", "lastTime"
    // and "repeats": 3.
    const nlohmann::json record = repeats < 2 ? nlohmann::json{{"time", qv_ISO8601String(lastDate)}}
                                              : nlohmann::json{{"firstTime", qv_ISO8601String(firstDate)},
                                                               {"lastTime", qv_ISO8601String(lastDate)},
                                                               {"repeats", repeats}};
    return {{"event", event},
            {"record", record},
            {"sdk",
             {{"platform", "iOS"},
              {"version", utf8OrNull(QVSessionValues::sdkVersion())},
              {"applicantId", utf8OrNull(QVSessionValues::applicantId())},
              {"baseUrl", utf8OrNull(QVSessionValues::baseUrl())},
              {"locale", utf8OrNull(QVSessionValues::locale())}}},
            {"device",
             {{"model", utf8OrNull(qv_modelName())},
              {"system", utf8OrNull(qv_systemDescription())},
              {"identifier", qv_identifierForVendor()}}},
            {"hostApp",
             {{"bundleId", utf8OrNull(QVSessionValues::hostAppBundleId())},
              {"version", utf8OrNull(QVSessionValues::hostAppVersion())},
              {"name", utf8OrNull(QVSessionValues::hostAppName())}}},
            {"submission", {{"time", qv_ISO8601String(submissionDate)}}}};
}

void QVLogger::reportError(const std::optional<foundation::Error>& error, const std::string& message,
                           const std::string& file, std::int64_t line, const std::string& function) {
    // Logged before the skip test, so errors that are not posted still appear in the debug log.
    if (qv_isDebugLogging())
        QVLog("%@", qv_excerpt(censored(error ? qv_format("%@\nError: %@", message, error->description()) : message),
                               2 * kQVReportExcerptBytes));
    // A report with a message but no error object is never skipped.
    if (error && shouldSkipReportingForError(*error)) return;
    submitEventData(eventData(error, message, file, line, function));
}

void QVLogger::submitEventData(const nlohmann::json& event) {
    std::shared_ptr<Item> post;
    {
        std::lock_guard lock(mutex_);
        // nlohmann::json keeps object members sorted by name, so equal events give equal text and
        // meet in the same entry.
        const std::string key = event.dump();
        if (auto it = submissions_.find(key); it != submissions_.end()) {
            {
                std::lock_guard itemLock(it->second->mutex);
                ++it->second->repeats;
                it->second->lastDate = wallNow();
            }
            // Called with the reporter lock held, and startWatching takes it again, so mutex_ has
            // to be lockable repeatedly by one thread.
            startWatching();
            return;
        }
        // Room is made before the insertion, so the map does not grow past kMaxSubmissions.
        if (submissions_.size() >= kMaxSubmissions) evictForNewItem();
        post = std::make_shared<Item>();
        post->eventData = event;
        post->firstDate = post->lastDate = wallNow();
        submissions_.emplace(key, post);
    }
    submitItem(post);  // the post itself runs outside the reporter lock
}

// Picks the idle item with the oldest last occurrence, or the oldest of all when none is idle. An
// idle item seen a minute ago goes before an unposted one seen an hour ago.
void QVLogger::evictForNewItem() {
    // Reporter lock held. Prefer an item with nothing left to post.
    auto victim = submissions_.end();
    bool victimIdle = false;
    dispatch::WallTime victimDate{};
    for (auto it = submissions_.begin(); it != submissions_.end(); ++it) {
        std::lock_guard itemLock(it->second->mutex);
        const bool idle = it->second->isIdle();
        const auto date = it->second->lastDate;
        // The three cases are the first item looked at, an idle one replacing a busy one, and an
        // older one of the same kind.
        if (victim == submissions_.end() || (idle && !victimIdle) || (idle == victimIdle && date < victimDate)) {
            victim = it;
            victimIdle = idle;
            victimDate = date;
        }
    }
    if (victim != submissions_.end()) submissions_.erase(victim);
}

// Posts the item's present state, unless a post of it is already running. Call it without the
// item's lock, since it takes that lock itself.
void QVLogger::submitItem(const std::shared_ptr<Item>& item) {
    nlohmann::json event;
    dispatch::WallTime first, last;
    std::int64_t repeats = 0;
    {
        std::lock_guard lock(item->mutex);
        if (item->isSubmitting) return;
        item->isSubmitting = true;
        // The start time stands if the post fails, so the pause before another try counts from
        // here; success moves it to the time of completion.
        item->lastSubmitDate = now();
        item->lastSubmitError.reset();
        event = item->eventData;
        first = item->firstDate;
        last = item->lastDate;
        // The count is copied so that occurrences arriving during the post stay unposted: if it
        // was 3 and reaches 5 meanwhile, success records 3 and two remain.
        repeats = item->repeats;
    }
    ++postsInFlight_;
    // The completion holds the item, not the reporter: an evicted or dropped item just ends here.
    std::weak_ptr<QVLogger> weak = weak_from_this();
    auto inFlight = std::make_shared<dispatch::ActivityToken>();  // a test run loop waits for the post
    postPayload(reportDocument(event, first, last, repeats, wallNow()),
                [item, repeats, weak, inFlight](std::optional<foundation::Error> error) {
                    {
                        std::lock_guard lock(item->mutex);
                        item->isSubmitting = false;
                        if (error) {
                            item->lastSubmitError = std::move(error);
                        } else {
                            item->lastSubmitDate = now();
                            item->lastSubmittedRepeats = repeats;
                        }
                    }
                    // The counter belongs to the reporter, which may be gone by now; the item was
                    // updated above regardless.
                    if (auto self = weak.lock()) --self->postsInFlight_;
                    inFlight->end();
                });
}

// Sends one document by POST and passes the transport error, or none, to onComplete. The
// completion can run before this returns when the document cannot be serialised, so callers must
// hold no lock that it needs.
void QVLogger::postPayload(const nlohmann::json& document, PostCompletion onComplete) {
    QVLog("QVLogger::postPayload payload=%@", document);
    const auto rest = QVSessionValues::restURL();
    // Without a usable base URL the request gets an empty one. The last argument is the timeout in
    // seconds.
    net::URLRequest request(rest ? rest->resolving("log/").value_or(foundation::Url()) : foundation::Url(), 30.0);
    request.setHTTPMethod("POST");
    request.setCachePolicy(net::CachePolicy::ReloadIgnoringLocalCacheData);
    request.addValue("application/json", "Content-Type");
    QVStatistics::enhance(request);
    qv_addHTTPHeadersFromDictionary(request, QVSessionValues::getAuthHeaders());

    foundation::Error serialisationError;
    auto body = qv_jsonData(document, &serialisationError);
    if (!body) {
        if (onComplete) onComplete(serialisationError);
        return;
    }
    QVLog("QVLogger::postPayload request=%@[headers=%@, body=%@]", request.description(),
          net::censoredHeaderDump(request.allHTTPHeaderFields()), *body);
    request.setHTTPBody(std::move(*body));

    auto task = net::URLSession::shared()->dataTask(
        request, [onComplete = std::move(onComplete)](std::optional<std::string> data,
                                                      std::optional<net::HTTPURLResponse> response,
                                                      std::optional<foundation::Error> error) {
            QVLog("QVLogger::postPayload data: %@, response: %@, error: %@", data, response, error);
            // Success is judged by the error alone; the response is only logged.
            if (onComplete) onComplete(std::move(error));
        });
    task->resume();
}

void QVLogger::startWatching() {
    // Does nothing while a valid timer of the current clock exists, so it may be called on every
    // repeat.
    std::lock_guard lock(mutex_);
    // A timer of a clock that was replaced since (a test's run loop that ended) never fires again.
    if (timer_.isValid() && timerClock_ == dispatch::Clock::shared()) return;
    timerClock_ = dispatch::Clock::shared();
    // Our timers fire on the main queue whatever thread makes them, so nothing waits for it here.
    std::weak_ptr<QVLogger> weak = weak_from_this();
    // Ticks twice per repeats delay: a delay of 60 would check every 30 s.
    const auto interval =
        std::chrono::duration_cast<dispatch::Duration>(std::chrono::duration<double>(repeatsDelay_ * 0.5));
    timer_ = dispatch::Timer::repeating(interval, dispatch::mainQueue(), [weak] {
        if (auto self = weak.lock()) self->checkSubmissions();
    });
}

void QVLogger::stopWatching() {
    std::lock_guard lock(mutex_);
    timer_.cancel();
    // Replaced by an empty timer so that isWatching reports false and the next repeat starts a new
    // one.
    timer_ = dispatch::Timer();
    timerClock_.reset();
}

void QVLogger::checkSubmissions() {
    // Items to post are collected first and submitted after the reporter lock is released, because
    // submitItem takes the item lock itself and its completion may run at once.
    std::vector<std::shared_ptr<Item>> posts;
    {
        std::lock_guard lock(mutex_);
        // Five seconds less than the full delay, so that the tick due at its end is not missed by
        // a little. With a delay of 60 the pause is 55 s: an item posted at 0 rests at the 30 s
        // tick and is handled at 60 s.
        const auto minimumPause =
            std::chrono::duration_cast<dispatch::Duration>(std::chrono::duration<double>(repeatsDelay_ - 5.0));
        const auto at = now();
        for (auto it = submissions_.begin(); it != submissions_.end();) {
            bool remove = false;
            {
                std::lock_guard itemLock(it->second->mutex);
                const auto& item = *it->second;
                const bool resting = item.lastSubmitDate && at - *item.lastSubmitDate < minimumPause;
                if (!item.isSubmitting && !resting) {
                    // Unposted repeats, including those of a failed post, lead to another post.
                    // Otherwise the item has been quiet for the whole pause and is dropped, so the
                    // next occurrence counts as a new event and is posted at once.
                    if (item.repeats > item.lastSubmittedRepeats)
                        posts.push_back(it->second);
                    else
                        remove = true;
                }
            }
            it = remove ? submissions_.erase(it) : std::next(it);
        }
        // Items chosen for posting stay in the map, so an empty map also means nothing is left to
        // submit.
        if (submissions_.empty()) stopWatching();
    }
    for (const auto& item : posts) submitItem(item);
}

void QVLogger::processMemoryWarningNotification() {
    std::lock_guard lock(mutex_);
    // Unposted repeats are lost here. Running posts still hold their items and finish normally,
    // and a running timer stops itself at its next tick, when it finds the map empty.
    submissions_.clear();
}

// Counts every item held, including those already posted and waiting out their pause.
std::size_t QVLogger::pendingCount() const {
    std::lock_guard lock(mutex_);
    return submissions_.size();
}

std::size_t QVLogger::heldBytes() const {
    std::lock_guard lock(mutex_);
    std::size_t bytes = 0;
    // Adds up the key texts only; the parsed copy inside each item is not included.
    for (const auto& [key, item] : submissions_) bytes += key.size();
    return bytes;
}

bool QVLogger::isWatching() const {
    std::lock_guard lock(mutex_);
    return timer_.isValid();
}
