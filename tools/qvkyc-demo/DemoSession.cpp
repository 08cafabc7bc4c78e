#include "tools/qvkyc-demo/DemoSession.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>

#include <unistd.h>

#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/OperationQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/FileLocations.h"
#include "sdk/chat/models/QVOrphanActionEvent.h"
#include "sdk/chat/models/QVOrphanImageEvent.h"
#include "sdk/core/datamodel/QVAttachmentScenario.h"
#include "sdk/core/datamodel/QVMessageScenario.h"
#include "sdk/core/datamodel/QVPickerScenario.h"
#include "sdk/core/engine/QVEngine.h"
#include "sdk/core/events/QVEventManager.h"
#include "sdk/core/events/QVEventManagerDelegate.h"
#include "sdk/core/facade/QVFacade.h"
#include "sdk/core/texts/QVSectionModel.h"
#include "tools/reference-service/DemoVerification.h"
#include "tools/reference-service/ReferenceService.h"

namespace qvdemo {

namespace {

namespace fs = std::filesystem;

// Whole lines from any thread.
class Console {
public:
    Console(std::ostream& out, std::ostream& err) : out_(out), err_(err) {}
    void line(const std::string& text) {
        std::lock_guard lock(mutex_);
        out_ << text << '\n' << std::flush;
    }
    void error(const std::string& text) {
        std::lock_guard lock(mutex_);
        err_ << "qvkyc-demo: " << text << '\n' << std::flush;
    }

private:
    std::mutex mutex_;
    std::ostream& out_;
    std::ostream& err_;
};

// How the run ends; touched on the main thread only.
struct Outcome {
    bool finished = false;
    int status = kExitFailed;
    std::optional<bool> accepted;  // the verification result, printed once the chat has settled
};

void onMain(std::function<void()> work) {
    auto main = dispatch::MainQueue::shared();
    if (main->isCurrent())
        work();
    else
        main->async(std::move(work));
}

// Follows the chat list as the event list manager reports it, prints each new or changed row,
// and answers the newest question: its buttons stand for the applicant's taps.
class ChatFollower final : public QVEventManagerDelegate,
                           public QVScenarioButtonHandler,
                           public std::enable_shared_from_this<ChatFollower> {
public:
    using Failure = std::function<void(const std::string& why)>;

    ChatFollower(Console& console, std::vector<int> answers, Failure fail)
        : console_(console), answers_(std::move(answers)), fail_(std::move(fail)) {}

    void setEngine(std::weak_ptr<QVEngine> engine) { engine_ = std::move(engine); }

    // ---- QVEventManagerDelegate, on the manager's sorting queue ----
    void beginTransaction() override {}
    void commitTransaction() override { answerIfAsked(); }
    void show(const std::vector<QVOrphanEventPtr>& events, std::size_t, bool) override {
        rows_ = events;
        for (const auto& e : events) print(e);
        answerIfAsked();
    }
    void update(const QVOrphanEventPtr& event, std::size_t index) override { put(event, index); }
    void replace(const QVOrphanEventPtr& event, std::size_t index, const QVOrphanEventPtr&) override {
        put(event, index);
    }
    void insert(const QVOrphanEventPtr& event, std::size_t index) override {
        rows_.insert(rows_.begin() + static_cast<std::ptrdiff_t>(std::min(index, rows_.size())), event);
        print(event);
        answerIfAsked();
    }
    void deleteAtIndex(std::size_t index) override {
        if (index < rows_.size()) rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(index));
    }
    void hideEmptyChatStub() override {}
    void showEmptyChatStub() override {}

    // ---- QVScenarioButtonHandler, on the main thread ----
    void didSelectScenario(const std::shared_ptr<QVScenario>& scenario) override {
        auto engine = engine_.lock();
        if (!engine) return;
        if (auto message = qv_cast<QVMessageScenario>(scenario)) return engine->replyToScenarioMessageScenario(message);
        if (auto picker = qv_cast<QVPickerScenario>(scenario)) return pick(*engine, picker);
        if (qv_cast<QVAttachmentScenario>(scenario))
            return fail_("the service asks for photos or videos, which this headless host cannot take");
        fail_("the service offers an option of a kind this host does not know");
    }
    // The SDK's own close button ends the session; this host waits for the result instead.
    void didSelectCloseScenario() override {}

private:
    void put(const QVOrphanEventPtr& event, std::size_t index) {
        if (index < rows_.size()) rows_[index] = event;
        print(event);
        answerIfAsked();
    }

    void print(const QVOrphanEventPtr& event) {
        if (!event || event->isTypingStub()) return;
        std::string text;
        if (auto message = std::dynamic_pointer_cast<QVOrphanMessageEvent>(event)) {
            text = message->title.empty() ? message->message : message->title + " - " + message->message;
            if (auto media = std::dynamic_pointer_cast<QVOrphanImageEvent>(event))
                text =
                    "[" + std::to_string(media->images.size()) + " media file(s)]" + (text.empty() ? "" : " " + text);
        }
        std::string line = (event->isOutgoing ? "you: " : "service: ") + text;
        if (event->isOutgoing) line += event->isUnsent() ? " (sending)" : " (delivered)";
        const std::string key = event->uuid.empty() ? line : event->uuid;
        if (printed_[key] == line) return;
        printed_[key] = line;
        console_.line(line);
        auto action = std::dynamic_pointer_cast<QVOrphanActionEvent>(event);
        if (action && !action->isLocalAction() && action->displaysButtons() && !action->buttons.empty() &&
            optionsShown_.insert(key).second) {
            std::string options = "  options:";
            for (std::size_t i = 0; i < action->buttons.size(); ++i)
                options += " [" + std::to_string(i + 1) + "] " + action->buttons[i]->message;
            console_.line(options);
        }
    }

    // The newest row asks when it is an action still showing its buttons.
    void answerIfAsked() {
        if (rows_.empty()) return;
        auto action = std::dynamic_pointer_cast<QVOrphanActionEvent>(rows_.back());
        if (!action || action->isTypingStub() || action->isLocalAction() || !action->displaysButtons() ||
            action->hidesButtons() || action->buttons.empty())
            return;
        if (!answered_.insert(action->uuid).second) return;
        auto buttons = action->buttons;
        std::weak_ptr<ChatFollower> weak = weak_from_this();
        onMain([weak, buttons] {
            auto self = weak.lock();
            if (!self) return;
            const auto choice = self->choose(buttons.size(), "question");
            if (!choice) return;
            const auto& button = buttons[*choice];
            self->console_.line("answer: " + button->message);
            if (button->scenarioButtonDidPress) button->scenarioButtonDidPress(nullptr);
        });
    }

    // Main thread. A choice among several options takes the next scripted answer (default the
    // first option); a single option needs none.
    std::optional<std::size_t> choose(std::size_t count, const std::string& what) {
        if (count <= 1) return count == 1 ? std::optional<std::size_t>(0) : std::nullopt;
        const int wanted = nextAnswer_ < answers_.size() ? answers_[nextAnswer_] : 1;
        ++nextAnswer_;
        if (wanted < 1 || static_cast<std::size_t>(wanted) > count) {
            fail_("the " + what + " has " + std::to_string(count) + " options; --answer asked for option " +
                  std::to_string(wanted));
            return std::nullopt;
        }
        return static_cast<std::size_t>(wanted - 1);
    }

    void pick(QVEngine& engine, const std::shared_ptr<QVPickerScenario>& scenario) {
        std::weak_ptr<ChatFollower> weak = weak_from_this();
        auto subscription = engine.getModelForPicking(scenario).subscribeNext(
            [weak, scenario](const std::vector<QVSectionModel>& sections) {
                std::vector<QVCellModel> rows;
                for (const auto& section : sections)
                    for (const auto& cell : section.cellModels()) rows.push_back(cell);
                onMain([weak, scenario, rows] {
                    auto self = weak.lock();
                    if (!self) return;
                    if (rows.empty()) return self->fail_("the picker of the question has no rows");
                    const auto choice = self->choose(rows.size(), "picker");
                    if (!choice) return;
                    self->console_.line("picked: " + rows[*choice].name());
                    if (auto engine = self->engine_.lock()) engine->replyToPickerScenario(scenario, rows[*choice]);
                });
            });
        std::lock_guard lock(subscriptionsMutex_);
        subscriptions_.push_back(std::move(subscription));
    }

    Console& console_;
    const std::vector<int> answers_;
    const Failure fail_;
    std::weak_ptr<QVEngine> engine_;
    // Sorting queue only.
    std::vector<QVOrphanEventPtr> rows_;
    std::map<std::string, std::string> printed_;
    std::set<std::string> optionsShown_;
    std::set<std::string> answered_;
    // Main thread only.
    std::size_t nextAnswer_ = 0;
    std::mutex subscriptionsMutex_;
    std::vector<rx::DisposablePtr> subscriptions_;
};

// A folder removed again at the end of the run.
class TemporaryFolder {
public:
    TemporaryFolder() {
        std::string pattern = (foundation::FileLocations::temporaryDirectory() / "qvkyc-demo-XXXXXX").string();
        if (::mkdtemp(pattern.data())) path_ = pattern;
    }
    ~TemporaryFolder() {
        std::error_code ec;
        if (!path_.empty()) fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

std::string describe(const foundation::Error& error) {
    const std::string text = error.localizedDescription();
    return text.empty() ? error.description() : text;
}

}  // namespace

int runDemo(const DemoOptions& options, std::ostream& out, std::ostream& err) {
    Console console(out, err);
    dispatch::MainQueue::bindMainThread();
    if (options.debug) QVEngine::setDebug(true);

    // No address given: the built-in verification on this machine, over plain ws/http.
    std::unique_ptr<refservice::ReferenceService> service;
    std::unique_ptr<refservice::DemoVerification> verification;
    std::string baseUrl;
    if (options.baseUrl) {
        baseUrl = *options.baseUrl;
    } else {
        refservice::ReferenceService::Options serviceOptions;
        serviceOptions.lifetime = options.timeout + std::chrono::seconds(30);
        service = std::make_unique<refservice::ReferenceService>(serviceOptions);
        if (!service->start()) {
            console.error("cannot start the built-in verification service on 127.0.0.1");
            return kExitFailed;
        }
        verification = std::make_unique<refservice::DemoVerification>(
            *service, refservice::DemoVerification::Options{options.applicantId});
        verification->start();
        ::setenv("QV_IGNORE_SSL_KEY", "1", 1);
        baseUrl = service->baseAddress();
    }

    std::optional<TemporaryFolder> scratch;
    if (options.dataDir) {
        foundation::FileLocations::setDataDirectory(options.dataDir);
    } else if (service) {
        scratch.emplace();
        if (scratch->path().empty()) {
            console.error("cannot make a temporary data folder");
            return kExitFailed;
        }
        foundation::FileLocations::setDataDirectory(scratch->path());
    }
    if (!foundation::FileLocations::ensureDirectory(foundation::FileLocations::dataDirectory())) {
        console.error("cannot use the data folder " + foundation::FileLocations::dataDirectory().string());
        return kExitFailed;
    }
    console.line(std::string("service: ") + baseUrl + (service ? " (built-in verification)" : ""));

    Outcome outcome;
    auto finish = [&outcome](int status) {
        if (outcome.finished) return;
        outcome.finished = true;
        outcome.status = status;
    };
    auto fail = [&console, &finish](const std::string& why) {
        onMain([&console, &finish, why] {
            console.error(why);
            finish(kExitFailed);
        });
    };

    auto engine =
        QVFacade::setupForApplicant(options.applicantId, options.token, options.locale, "", baseUrl, nullptr, nullptr);
    if (!engine) {
        console.error("set-up failed: no applicant record could be stored in " +
                      foundation::FileLocations::dataDirectory().string());
        return kExitFailed;
    }

    engine->setOnConnecting([&console] { console.line("connection: connecting"); });
    engine->setOnConnectionEstablished([&console] { console.line("connection: established"); });
    engine->setOnConnectionDropped([&console](std::int64_t code, const std::string& reason,
                                              std::function<void(bool)> reply) {
        console.line("connection: dropped (code " + std::to_string(code) + (reason.empty() ? "" : ", " + reason) + ")");
        reply(true);
    });
    engine->setOnConnectionFailed([&console](const foundation::Error& error, std::int64_t attempt, bool,
                                             std::int64_t delay, std::function<void(bool, std::int64_t)> reply) {
        console.line("connection: failed (" + describe(error) + "); attempt " + std::to_string(attempt) +
                     ", retry in " + std::to_string(delay) + " s");
        reply(true, delay);
    });
    engine->setOnConnectionShutdown([&console] { console.line("connection: shut down"); });

    auto follower = std::make_shared<ChatFollower>(console, options.answers, fail);
    follower->setEngine(engine);
    auto manager = QVEventManager::initWithCoordinator(follower, engine->eventSource());
    manager->setDelegate(follower);

    engine->connectWithExpirationHandler([&fail] { fail("the service refused the access token (HTTP 401)"); },
                                         [&outcome, &finish](bool accepted) {
                                             outcome.accepted = accepted;
                                             finish(kExitCompleted);
                                         });

    const bool ended = dispatch::RunLoop::main().runUntil([&outcome] { return outcome.finished; }, options.timeout);
    if (!ended) console.error("timed out after " + std::to_string(options.timeout.count()) + " s");

    // Rows still on their way through the list (the result overtakes the last message) are
    // printed before the result: the sorting queue is serial, so its marker runs after them.
    auto listed = std::make_shared<std::atomic<bool>>(false);
    manager->sortingQueue()->addOperation(
        [listed] { dispatch::MainQueue::shared()->async([listed] { *listed = true; }); });
    dispatch::RunLoop::main().runUntil([&listed] { return listed->load(); }, std::chrono::seconds(2));
    if (outcome.accepted)
        console.line(std::string("verification complete: ") + (*outcome.accepted ? "accepted" : "declined"));

    // Close the session, then let what it queued for the main thread run before the objects go.
    engine->shutdown();
    manager.reset();
    dispatch::RunLoop::main().runUntil([] { return !dispatch::MainQueue::shared()->hasPending(); },
                                       std::chrono::seconds(2));
    if (verification) verification->stop();
    if (service) service->stop();
    return ended ? outcome.status : kExitFailed;
}

int demoMain(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    auto parsed = parseDemoOptions(args);
    if (auto* usage = std::get_if<UsageError>(&parsed)) {
        err << "qvkyc-demo: " << usage->message << "\n" << demoUsage();
        return kExitUsage;
    }
    const auto& options = std::get<DemoOptions>(parsed);
    if (options.help) {
        out << demoUsage();
        return kExitCompleted;
    }
    return runDemo(options, out, err);
}

}  // namespace qvdemo
