/*
 * Fetches a web page, lays it out away from the main thread and shows it in a scroll view, then
 * fetches its images and builds again as they arrive. A page passes from load() through fetch(),
 * showPage() and relayout() to pageBuilt(). Each build is tried first in a forked child with
 * limits, and repeated in this process only if the trial ends well. Controller state changes on
 * the main thread; work elsewhere holds copies and a weak reference. The generation number, raised
 * by cancelAll(), makes late results of an earlier load drop out.
 */
#include "platform/ui/services/WebPageController.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QBuffer>
#include <QImageReader>
#include <QPainter>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <mutex>

#include "platform/dispatch/Activity.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/Url.h"
#include "platform/net/URLSession.h"
#include "platform/ui/ActivityIndicatorView.h"
#include "platform/ui/DeviceProfile.h"
#include "platform/ui/GraphicsContext.h"
#include "platform/ui/GuiApplication.h"
#include "platform/ui/Label.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/TraitCollection.h"
#include "platform/ui/qt/HtmlDocument.h"
#include "platform/ui/qt/QtImage.h"

namespace ui {

// The page itself, as tall as its content, inside the scroll view.
class WebPageView : public View {
public:
    std::string className() const override { return "WebPageView"; }
    std::shared_ptr<HtmlDocument> document;
    void draw(GraphicsContext& ctx, const Rect& rect) const override {
        if (document) document->draw(ctx.painter(), rect);
    }
};

namespace {

// The cast to unsigned char matters: tolower() is undefined for the negative values a plain char
// can hold.
std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool isWebAddress(const std::string& url) {
    const auto u = foundation::Url::parse(url);
    // Only http and https with a host pass, so links such as mailto: or file: are neither fetched
    // nor followed.
    return u && (u->scheme() == "http" || u->scheme() == "https") && !u->host().empty();
}

// "text/html; charset=utf-8" -> "text/html".
std::string mediaType(const std::optional<std::string>& contentType) {
    if (!contentType) return {};
    std::string t = lower(contentType->substr(0, contentType->find(';')));
    t.erase(std::remove_if(t.begin(), t.end(), [](unsigned char c) { return std::isspace(c); }), t.end());
    return t;
}

bool looksLikeHtml(const std::string& type, const std::string& body) {
    if (type == "text/html" || type == "application/xhtml+xml") return true;
    // A stated type decides by itself. Only when the server names none is the body looked at: "
    // <p>" passes, while plain text or an empty body does not.
    if (!type.empty()) return false;
    const auto first = body.find_first_not_of(" \t\r\n");
    return first != std::string::npos && body[first] == '<';
}

// Parsing and laying out recurse once per level of the page's nesting (bounded before): on a
// thread with room for that, never the main thread's stack.
constexpr std::size_t kBuildStack = 256u << 20;

void runWithLargeStack(std::function<void()> work) {
    // The new thread can outlive this call, so the work moves to the heap and the thread takes
    // ownership of it.
    auto* heap = new std::function<void()>(std::move(work));
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kBuildStack);
    // Nobody joins the thread; the work reports its result through the main queue.
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    const int failed = pthread_create(
        &thread, &attr,
        [](void* p) -> void* {
            std::unique_ptr<std::function<void()>> w(static_cast<std::function<void()>*>(p));
            (*w)();
            return nullptr;
        },
        heap);
    pthread_attr_destroy(&attr);
    if (failed) {
        std::unique_ptr<std::function<void()>> w(heap);
        (*w)();
    }
}

// The address space in use, from /proc (no stdio: this runs in a forked child).
std::size_t addressSpace() {
    const int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char buf[64] = {};
    const ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    // The first number is the total size in pages: "5000 812 ..." with 4096-byte pages gives
    // 20480000 bytes. A failed read leaves n negative, so the loop does not run and the answer is
    // 0, which the caller takes as unknown.
    std::size_t pages = 0;
    for (ssize_t i = 0; i < n && buf[i] >= '0' && buf[i] <= '9'; ++i) pages = pages * 10 + (buf[i] - '0');
    return pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// An image reader over a body's bytes, which it does not copy.
class BodyImageReader {
public:
    // The body must outlive the reader, because the byte array only points at its data.
    explicit BodyImageReader(const std::string& body)
        : bytes_(QByteArray::fromRawData(body.data(), static_cast<qsizetype>(body.size()))), buffer_(&bytes_) {
        buffer_.open(QIODevice::ReadOnly);
        reader_.setDevice(&buffer_);
    }
    QImageReader& operator*() { return reader_; }
    QImageReader* operator->() { return &reader_; }

private:
    // The order matters: the buffer refers to the bytes and the reader to the buffer, so each is
    // built after, and destroyed before, what it uses.
    QByteArray bytes_;
    QBuffer buffer_;
    QImageReader reader_;
};

// The size an image will be decoded at: at most `maxWidth` pixels wide, its aspect kept; empty
// when its header tells none. Nothing is decoded yet.
QSize decodedSize(const std::string& body, double maxWidth) {
    const QSize full = BodyImageReader(body)->size();
    if (!full.isValid() || full.isEmpty()) return {};
    if (maxWidth < 1 || full.width() <= maxWidth) return full;
    // A picture of 2000 x 1000 with a limit of 750 gives a factor of 0.375 and a size of 750 x
    // 375. A height that would round to 0 becomes 1, so a very flat picture is not taken for an
    // empty one.
    const double f = maxWidth / full.width();
    return QSize(static_cast<int>(maxWidth), std::max(1, static_cast<int>(std::lround(full.height() * f))));
}

// Decodes at `size` (see decodedSize); its size in points stays that of the full picture.
Image decodeAt(const std::string& body, QSize size) {
    BodyImageReader reader(body);
    const QSize full = reader->size();
    if (!full.isValid() || full.isEmpty()) return {};
    if (size != full) reader->setScaledSize(size);
    QImage image = reader->read();
    if (image.isNull()) return {};
    // A 2000 pixel wide picture decoded at 750 gets scale 0.375, and 750 / 0.375 is 2000 points
    // again, so the page's layout does not depend on the decoding size.
    const double scale = static_cast<double>(image.width()) / full.width();
    return fromQImage(std::move(image), scale);
}

}  // namespace

// A build run first in a forked process. The build thread forks and waits; any thread may stop
// it. The process is signalled only until it is reaped, so a stop never reaches a reused id.
class WebPageController::BuildTrial {
public:
    // Runs `work` in a child process under the build's limits; answers its result, or none when
    // the child was stopped, ran out of a limit or could not start. Build thread.
    std::optional<std::size_t> run(const std::function<std::size_t()>& work) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
        const pid_t parent = ::getpid();
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(fds[0]);
            runChild(fds[1], parent, work);
        }
        ::close(fds[1]);
        if (pid < 0) {
            ::close(fds[0]);
            return std::nullopt;
        }
        {
            std::lock_guard lock(mutex_);
            pid_ = pid;
            // A stop that came before the process id was recorded had nothing to signal, so it is
            // carried out here.
            if (stopped_) ::kill(pid, SIGKILL);
        }
        dispatch::activity::notify();  // a test run loop waiting for the trial looks again
        std::uint64_t answer = 0;
        std::size_t got = 0;
        // A pipe may deliver the eight bytes in pieces. End of file before the last one means the
        // child died or was killed without an answer.
        while (got < sizeof answer) {
            const ssize_t n = ::read(fds[0], reinterpret_cast<char*>(&answer) + got, sizeof answer - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        ::close(fds[0]);
        siginfo_t info{};
        // WNOWAIT waits for the exit but leaves the child unreaped, so its id cannot be given to
        // another process yet. The id is then cleared under the lock, and only after that does
        // waitpid() reap the child.
        while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
        }
        {
            std::lock_guard lock(mutex_);
            pid_ = 0;
        }
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        // A result counts only when it is complete and the child exited normally with 0; a kill or
        // a crash gives none.
        if (got != sizeof answer || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
        return static_cast<std::size_t>(answer);
    }
    // The flag stays set, so a trial stopped before its fork still ends as soon as its child is
    // known.
    void stop() {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        // The check matters because kill() with id 0 would signal this process's whole group.
        if (pid_ > 0) ::kill(pid_, SIGKILL);
    }
    int pid() const {
        std::lock_guard lock(mutex_);
        return pid_;
    }

private:
    // The child: async-signal-safe calls around the work, which itself touches no lock another
    // thread of the parent may have held at the fork (see HtmlDocument::Measure::Estimate).
    [[noreturn]] static void runChild(int out, pid_t parent, const std::function<std::size_t()>& work) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // the forking thread waits for it: gone only with the process
        // If the parent died before prctl() took effect, no death signal would ever come; a
        // changed parent id shows that case.
        if (::getppid() != parent) ::_exit(1);
        if (const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC); null >= 0) {
            ::dup2(null, STDOUT_FILENO);
            ::dup2(null, STDERR_FILENO);  // an engine that runs out of memory dies quietly
        }
        // A child killed by a limit or a failed allocation leaves no core file behind.
        const rlimit core{0, 0};
        ::setrlimit(RLIMIT_CORE, &core);
        const auto cpu = static_cast<rlim_t>(kBuildCpu.count());
        const rlimit cpuLimit{cpu, cpu + 1};  // SIGXCPU, then SIGKILL a second later
        ::setrlimit(RLIMIT_CPU, &cpuLimit);
        // RLIMIT_AS counts the whole address space, including what the fork inherited, so the
        // build's allowance is added to what is already in use.
        if (const std::size_t used = addressSpace(); used > 0) {
            const rlimit memory{used + kBuildMemory, used + kBuildMemory};
            ::setrlimit(RLIMIT_AS, &memory);
        }
        const std::uint64_t answer = work();
        // Ends with _exit() so that the parent's exit handlers and buffered output, copied by the
        // fork, do not run a second time here.
        const ssize_t n = ::write(out, &answer, sizeof answer);
        ::_exit(n == sizeof answer ? 0 : 1);
    }

    // Guards the two fields below, which the build thread and any caller of stop() share.
    mutable std::mutex mutex_;
    pid_t pid_ = 0;
    bool stopped_ = false;
};

// Pages go through the shared session; images get a session of their own, made when first needed.
WebPageController::WebPageController() : session_(net::URLSession::shared()) {}

WebPageController::~WebPageController() {
    // A build thread may still be running. It keeps its own reference to the trial, and its weak
    // reference to the controller no longer locks.
    cancelAll();
    if (imageSession_) imageSession_->invalidateAndCancel();
}

// Only stores the colours; they take effect with the next build.
void WebPageController::setTextColor(Color text, Color link) {
    textColor_ = text;
    linkColor_ = link;
}

ScrollView& WebPageController::scrollView() const {
    // The scroll view is made by loadView(), so the view is asked for first, even from this const
    // method.
    const_cast<WebPageController*>(this)->view();
    return *scroll_;
}

void WebPageController::loadView() {
    auto root = std::make_shared<View>(DeviceProfile::current().screenBounds());
    root->setBackgroundColor(Color::dynamic(Color::whiteColor(), Color::blackColor()));
    scroll_ = std::make_shared<ScrollView>();
    scroll_->alwaysBounceVertical = true;
    scroll_->setClipsToBounds(true);  // a page larger than the screen stays inside its area
    page_ = std::make_shared<WebPageView>();
    scroll_->addSubview(page_);
    spinner_ = std::make_shared<ActivityIndicatorView>();
    messageLabel_ = std::make_shared<Label>();
    messageLabel_->setNumberOfLines(0);
    messageLabel_->setTextAlignment(TextAlignment::Center);
    messageLabel_->setFont(Font::system(15));
    messageLabel_->setTextColor(Color::dynamic(Color::white(0.3), Color::white(0.75)));
    messageLabel_->setHidden(true);
    root->addSubview(scroll_);
    root->addSubview(spinner_);
    root->addSubview(messageLabel_);
    std::weak_ptr<ViewController> weak = weak_from_this();
    page_->addGestureRecognizer(std::make_shared<GestureRecognizer>([weak](GestureRecognizer& g) {
        auto self = std::static_pointer_cast<WebPageController>(weak.lock());
        // The touch is converted from the page to the controller's view, the coordinates tapAt()
        // expects.
        if (self && g.view()) self->tapAt(g.view()->convertPoint(g.location(), self->view().get()));
    }));
    setView(root);
}

void WebPageController::viewWillLayoutSubviews() {
    const Rect b = view()->bounds();
    scroll_->setFrame(b);
    const Size spin = spinner_->sizeThatFits(b.size);
    spinner_->setFrame({(b.width() - spin.width) / 2, (b.height() - spin.height) / 2, spin.width, spin.height});
    const double width = std::max(0.0, b.width() - 48);
    const Size text = messageLabel_->sizeThatFits({width, 1e6});
    messageLabel_->setFrame({24, (b.height() - text.height) / 2, width, text.height});
    // Only a new width calls for a new build, since the page's height follows from its content.
    if (document_ && b.width() != laidOutWidth_) relayout();
}

void WebPageController::traitCollectionDidChange() {
    // The page's default colours are baked into its style: read it again for the new look.
    if (state_ == State::Shown && !html_.empty()) relayout();
}

int WebPageController::buildProcess() const { return trial_ ? trial_->pid() : 0; }

void WebPageController::cancelAll() {
    // Callbacks already queued compare this number with the one they captured and return, so they
    // cannot touch the next load.
    ++generation_;
    if (trial_) trial_->stop();
    trial_.reset();
    for (auto& t : tasks_) t->cancel();
    tasks_.clear();
    // Those callbacks return before they count down, so the counters are cleared here.
    pendingImages_ = imagesDecoding_ = imagesQueued_ = imagesInBuild_ = 0;
    building_ = buildAgain_ = false;
}

// Calls `done` on the main queue with either a body and its media type or a message. It is not
// called after a cancel or once a newer load has begun. The address must already have passed
// isWebAddress(), because the parsed result is used unchecked.
void WebPageController::fetch(const std::shared_ptr<net::URLSession>& session, const Request& request,
                              std::size_t limit,
                              std::function<void(std::optional<std::string>, std::string, std::string)> done) {
    requests_.push_back(request);
    const auto url = foundation::Url::parse(request.url);
    net::URLRequest r(*url, static_cast<double>(kTimeout.count()));
    for (const auto& [name, value] : request.headers) r.setValue(value, name);
    std::weak_ptr<ViewController> weak = weak_from_this();
    const unsigned generation = generation_;
    auto task = session->dataTask(
        std::move(r), [weak, generation, limit, done = std::move(done)](
                          std::optional<std::string> data, std::optional<net::HTTPURLResponse> response,
                          std::optional<foundation::Error> error) mutable {
            dispatch::mainQueue()->async([weak, generation, limit, done = std::move(done), data = std::move(data),
                                          response = std::move(response), error = std::move(error)]() mutable {
                auto self = std::static_pointer_cast<WebPageController>(weak.lock());
                // The controller is held while `done` runs, which is why callers may capture a
                // plain `this`.
                if (!self || self->generation_ != generation) return;
                if (error || !response) {
                    // Whoever cancelled has already set the state, so a message here would
                    // overwrite it.
                    if (error && error->code() == foundation::kURLErrorCancelled) return;
                    if (error && error->code() == net::kURLErrorDataLengthExceedsMaximum) {
                        done(std::nullopt, "The page is too large to show.", "");
                        return;
                    }
                    done(std::nullopt, "The page could not be loaded: the server did not answer.", "");
                    return;
                }
                if (response->statusCode < 200 || response->statusCode > 299) {
                    done(std::nullopt,
                         "The page could not be loaded (status " + std::to_string(response->statusCode) + ").", "");
                    return;
                }
                if (data && data->size() > limit) {
                    done(std::nullopt, "The page is too large to show.", "");
                    return;
                }
                done(std::move(data), "", mediaType(response->valueForHTTPHeaderField("Content-Type")));
            });
        });
    task->setMaximumBodyBytes(limit);  // ends the transfer as soon as the size shows, not after it
    // Stored before it starts, so that cancelAll() can reach it from the first moment.
    tasks_.push_back(task);
    task->resume();
}

void WebPageController::load(Request request) {
    // Makes sure loadView() has run: the page view, the spinner and the label are used below.
    view();
    cancelAll();
    document_.reset();
    page_->document.reset();
    html_.clear();
    images_.clear();
    imagePixels_ = 0;
    title_.clear();
    url_ = request.url;
    state_ = State::Loading;
    message_.clear();
    messageLabel_->setHidden(true);
    spinner_->startAnimating();
    if (!isWebAddress(request.url)) {
        // fetch() is not reached for such an address, so the request is recorded here.
        requests_.push_back(request);
        fail("This address cannot be shown here.");
        return;
    }
    const unsigned generation = generation_;
    std::weak_ptr<ViewController> weak = weak_from_this();
    // Measured on the platform clock, so a test moves it explicitly.
    dispatch::mainQueue()->asyncAfter(kTimeout, [weak, generation] {
        auto self = std::static_pointer_cast<WebPageController>(weak.lock());
        // The state remains Loading until the first build is shown, so this limit covers the
        // transfer and the build together.
        if (!self || self->generation_ != generation || self->state_ != State::Loading) return;
        // Comes before fail(): with the generation raised, a late answer can no longer replace the
        // message.
        self->cancelAll();
        self->fail("The page did not answer in time.");
    });
    fetch(session_, request, kMaximumPageBytes,
          [this](std::optional<std::string> body, std::string error, std::string type) {
              if (!body) return fail(error);
              if (!looksLikeHtml(type, *body)) return fail("This address does not lead to a web page.");
              showPage(*body);
          });
}

void WebPageController::fail(const std::string& message) {
    state_ = State::Failed;
    message_ = message;
    spinner_->stopAnimating();
    messageLabel_->setText(message);
    messageLabel_->setHidden(false);
    view()->setNeedsLayout();
}

void WebPageController::showPage(const std::string& html) {
    // Checked before the markup is kept, so whatever relayout() finds in html_ is already within
    // the bounds.
    if (!HtmlDocument::withinBounds(html)) return fail("This page cannot be shown.");
    html_ = html;
    relayout();
}

void WebPageController::relayout() {
    if (html_.empty()) return;
    // One build runs at a time. Requests made meanwhile collapse into a single flag, and
    // pageBuilt() starts one more round for them all.
    if (building_) {
        buildAgain_ = true;
        return;
    }
    building_ = true;
    buildAgain_ = false;
    // Images waiting until now belong to this build; those that arrive later count for the next.
    imagesInBuild_ = imagesQueued_;
    imagesQueued_ = 0;
    ensureGuiApplication();  // before any other thread measures text
    // Colours are resolved here, so the build thread receives plain values and does not read the
    // current traits.
    const TraitCollection traits = TraitCollection::current();
    const Color text = textColor_.value_or(Color::dynamic(Color::blackColor(), Color::whiteColor())).resolved(traits);
    const Color link =
        linkColor_.value_or(Color::dynamic(Color::rgba(0, 0.38, 0.8), Color::rgba(0.4, 0.68, 1))).resolved(traits);
    const double width = view()->bounds().width();
    std::weak_ptr<ViewController> weak = weak_from_this();
    const unsigned generation = generation_;
    auto trial = std::make_shared<BuildTrial>();
    trial_ = trial;
    dispatch::mainQueue()->asyncAfter(kBuildDeadline, [weakTrial = std::weak_ptr<BuildTrial>(trial)] {
        // Killing the child closes its end of the pipe, so run() returns none and the build is
        // refused. If the trial is already over, its id is 0 and nothing is signalled.
        if (auto t = weakTrial.lock()) t->stop();
    });
    // Everything is captured by value, so the controller can change or go away while the build
    // runs.
    runWithLargeStack([html = html_, base = url_, colors = HtmlDocument::Colors{text, link}, images = images_, width,
                       weak, generation, trial] {
        // The child's document is lost with its process; what comes back is only the number of
        // text measurements, a gauge of how costly the real build would be.
        const auto measures = trial->run([&]() -> std::size_t {
            auto doc = HtmlDocument::parse(html, base, colors, HtmlDocument::Measure::Estimate);
            if (!doc) return 0;  // refused by the build that follows
            for (const auto& [url, image] : images) doc->setImage(url, image);
            doc->layout(width);
            return doc->textMeasures();
        });
        if (!measures || *measures > kMaximumTextMeasures) {
            dispatch::mainQueue()->async([weak, generation] {
                auto self = std::static_pointer_cast<WebPageController>(weak.lock());
                if (self && self->generation_ == generation) self->buildRefused();
            });
            return;
        }
        // Lets a test run loop wait for the page like for queued work; not held over the trial,
        // which a test stops by moving the clock.
        auto inFlight = std::make_shared<dispatch::ActivityToken>();
        std::shared_ptr<HtmlDocument> doc = HtmlDocument::parse(html, base, colors);
        double height = 0;
        if (doc) {
            // Pixels go in before the layout, which would otherwise have to be done again.
            for (const auto& [url, image] : images) doc->setImage(url, image);
            height = doc->layout(width);
        }
        // The token travels with this block, so the page counts as work in progress until
        // pageBuilt() has run.
        dispatch::mainQueue()->async([weak, generation, doc, width, height, inFlight] {
            auto self = std::static_pointer_cast<WebPageController>(weak.lock());
            if (self && self->generation_ == generation) self->pageBuilt(doc, width, height);
        });
    });
}

void WebPageController::buildRefused() {
    // A waiting round is dropped as well, so a refused page is not tried again at once.
    building_ = buildAgain_ = false;
    imagesInBuild_ = imagesQueued_ = 0;
    trial_.reset();
    // A page already shown stays as it was laid out last.
    if (state_ != State::Shown) fail("This page is too complex to show.");
}

void WebPageController::pageBuilt(std::shared_ptr<HtmlDocument> doc, double width, double height) {
    building_ = false;
    trial_.reset();
    imagesInBuild_ = 0;
    if (!doc) return fail("This page cannot be shown.");
    // Read before the state changes below, since it tells the first build from later ones.
    const bool first = state_ != State::Shown;
    document_ = doc;
    page_->document = doc;
    title_ = doc->title();
    state_ = State::Shown;
    spinner_->stopAnimating();
    laidOutWidth_ = width;
    page_->setFrame({0, 0, width, std::max(height, 1.0)});
    page_->setNeedsDisplay();
    scroll_->setContentSize({width, height});
    const Point max = scroll_->maximumContentOffset();
    // Keeps the reading position unless the page became shorter: with an offset of 900 and a new
    // maximum of 400, it moves to 400.
    if (scroll_->contentOffset().y > max.y) scroll_->setContentOffset({0, std::max(0.0, max.y)});
    // Later builds skip this, or each arriving image would set off all the fetches again.
    if (first) loadImages();
    // Catches images that arrived and width changes that happened while the build was running.
    if (buildAgain_ || view()->bounds().width() != laidOutWidth_) relayout();
}

void WebPageController::loadImages() {
    if (!imageSession_) {
        net::URLSession::Configuration configuration;
        configuration.label = "ui.web-page.images";
        configuration.maxConcurrentTransfers = kImageTransfers;
        imageSession_ = net::URLSession::create(std::move(configuration));
    }
    std::size_t count = 0;
    for (const auto& url : document_->imageUrls()) {
        // Addresses that are not web addresses are skipped without counting towards the maximum.
        if (!isWebAddress(url) || ++count > kMaximumImages) continue;
        ++pendingImages_;
        Request r{url, headerRule_ ? headerRule_(url) : std::map<std::string, std::string>{}};
        fetch(imageSession_, r, kMaximumImageBytes,
              [this, url](std::optional<std::string> body, std::string, std::string) {
                  // Counted down for a failed image too; its message is ignored and the page stays
                  // as it is.
                  --pendingImages_;
                  if (body) imageArrived(url, *body);
              });
    }
    if (pendingImages_ == 0) return;
    // Images still loading at the end of their time are cancelled.
    std::weak_ptr<ViewController> weak = weak_from_this();
    dispatch::mainQueue()->asyncAfter(kTimeout, [weak, generation = generation_] {
        auto self = std::static_pointer_cast<WebPageController>(weak.lock());
        if (!self || self->generation_ != generation || self->pendingImages_ == 0) return;
        // The generation is left alone, so images already being decoded still reach the page.
        // Cancelled fetches do not report back, hence the counter is cleared here.
        for (auto& t : self->tasks_) t->cancel();
        self->tasks_.clear();
        self->pendingImages_ = 0;
    });
}

void WebPageController::imageArrived(const std::string& url, const std::string& body) {
    // The budget is taken from the header's size before anything is decoded.
    const double maxWidth =
        std::max(1.0, view()->bounds().width()) * std::max(1.0, TraitCollection::current().displayScale);
    const QSize size = decodedSize(body, maxWidth);
    const auto pixels = static_cast<std::size_t>(size.width()) * static_cast<std::size_t>(size.height());
    // Subtracting avoids an overflow, since the pixels taken never exceed the maximum. With a
    // budget of 100 and 80 taken, a picture of 30 is dropped.
    if (size.isEmpty() || pixels > kMaximumImagePixels - imagePixels_) return;
    // Reserved before decoding starts, so that pictures decoded at the same time cannot exceed the
    // budget together.
    imagePixels_ += pixels;
    ++imagesDecoding_;
    std::weak_ptr<ViewController> weak = weak_from_this();
    dispatch::globalQueue()->async([weak, generation = generation_, url, body, size, pixels] {
        Image image = decodeAt(body, size);
        dispatch::mainQueue()->async([weak, generation, url, image = std::move(image), pixels] {
            auto self = std::static_pointer_cast<WebPageController>(weak.lock());
            if (!self || self->generation_ != generation) return;
            --self->imagesDecoding_;
            if (image.isNull()) {
                // A picture that fails to decode gives its share back. A stale one does not,
                // because load() has already reset the total.
                self->imagePixels_ -= pixels;
                return;
            }
            // Kept for the life of the page, because every build starts from a new document and
            // needs all the images again.
            self->images_[url] = image;
            ++self->imagesQueued_;
            self->relayout();  // one round for every image that came meanwhile
        });
    });
}

std::vector<WebPageController::Link> WebPageController::links() const {
    std::vector<Link> out;
    if (!document_) return out;
    // Frames are given in the coordinates of the scroll view's parent, so they follow the
    // scrolling and match the points tapAt() takes.
    const View* root = scroll_->superview();
    for (const auto& l : document_->links()) out.push_back({l.url, page_->convertRect(l.frame, root)});
    return out;
}

bool WebPageController::tapAt(Point p) {
    if (!document_) return false;
    // The conversion takes the scroll offset into account. The link is a copy of its own, so it
    // survives load() releasing the document.
    const auto link = document_->linkAt(view()->convertPoint(p, page_.get()));
    if (!link || !isWebAddress(*link)) return false;
    load({*link, headerRule_ ? headerRule_(*link) : std::map<std::string, std::string>{}});
    return true;
}

}  // namespace ui
