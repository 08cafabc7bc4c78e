#pragma once
// A screen that shows a web page: fetched through the URL session, laid out and drawn by the
// HTML engine, scrolled vertically. Images of the page load the same way; a tapped http(s) link
// opens in the same screen. While it loads a spinner turns; a page that cannot be shown (a
// transport error, a status other than 2xx, not HTML, larger than the limit, no answer within
// the time-out on the platform clock, nested deeper or with more elements than the HTML engine
// is given, or more work to build than its budget) leaves a message in the screen. The page is
// parsed and laid out on a thread of its own. Main thread only.
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/Color.h"
#include "platform/ui/Image.h"
#include "platform/ui/ViewController.h"

namespace net {
class URLSession;
class URLSessionDataTask;
}  // namespace net

namespace ui {

class ActivityIndicatorView;
class HtmlDocument;
class Label;
class ScrollView;
class WebPageView;

class WebPageController : public ViewController {
public:
    struct Request {
        std::string url;
        std::map<std::string, std::string> headers;
    };
    enum class State { Empty, Loading, Shown, Failed };
    struct Link {
        std::string url;
        Rect frame;  // in the controller's view
    };

    static constexpr std::size_t kMaximumPageBytes = 4 << 20;
    static constexpr std::size_t kMaximumImageBytes = 4 << 20;
    static constexpr std::size_t kMaximumImages = 64;
    // Decoded pixels of all images of one page; an image is decoded at most as wide as the page.
    static constexpr std::size_t kMaximumImagePixels = 64u << 20;
    // Image transfers of one page at a time: the page has a session of its own, so a slow image
    // server holds no slot of the process-wide one.
    static constexpr int kImageTransfers = 2;
    // The page is fetched, parsed and laid out within it; its images load within as long again,
    // after which the rest are cancelled.
    static constexpr std::chrono::seconds kTimeout{30};
    // The HTML engine cannot be stopped from inside (its style matching calls nothing of ours), so
    // every build runs first as a trial in a forked process, its text measured by estimate. The
    // trial is stopped at kBuildCpu of processor time, or at kBuildDeadline on the platform clock
    // when it makes no progress, may take kBuildMemory more address space, and a page whose
    // layout asks for more than kMaximumTextMeasures measurements is refused. Only a page whose
    // trial ended within all of them is built here: the same engine work, measured with fonts.
    static constexpr std::chrono::seconds kBuildCpu{5};
    static constexpr std::chrono::seconds kBuildDeadline{15};
    static constexpr std::size_t kBuildMemory = 768u << 20;
    static constexpr std::size_t kMaximumTextMeasures = 1000000;

    WebPageController();
    ~WebPageController() override;
    std::string className() const override { return "WebPageController"; }

    // The headers of each later request of the page (its images, a followed link), by address.
    // None set: those go without headers.
    using HeaderRule = std::function<std::map<std::string, std::string>(const std::string& url)>;
    void setHeaderRule(HeaderRule rule) { headerRule_ = std::move(rule); }
    // Page colours where the page sets none; dynamic colours follow light and dark.
    void setTextColor(Color text, Color link);

    // Starts loading the address (http or https); an earlier load still running is cancelled.
    void load(Request request);
    // Every request made for pages and images, in order.
    const std::vector<Request>& requests() const { return requests_; }
    State state() const { return state_; }
    bool isLoading() const { return state_ == State::Loading; }
    // The current page's address and title.
    const std::string& url() const { return url_; }
    const std::string& pageTitle() const { return title_; }
    // The message shown when the page cannot be shown.
    const std::string& message() const { return message_; }
    // Images of the current page still loading, or loaded and not yet laid out in the page.
    int pendingImages() const { return pendingImages_ + imagesDecoding_ + imagesQueued_ + imagesInBuild_; }
    // Decoded pixels of the current page's images, also those being decoded (at most
    // kMaximumImagePixels).
    std::size_t imagePixels() const { return imagePixels_; }
    // The process id of the trial build running now; 0 when none runs.
    int buildProcess() const;

    ScrollView& scrollView() const;
    // The page's links where they lie in the view now.
    std::vector<Link> links() const;
    // A tap at a point of the view: an http(s) link under it opens here. Answers whether one did.
    bool tapAt(Point p);

    void loadView() override;
    void viewWillLayoutSubviews() override;
    void traitCollectionDidChange() override;

private:
    struct Fetch;
    class BuildTrial;
    void fetch(const std::shared_ptr<net::URLSession>& session, const Request& request, std::size_t limit,
               std::function<void(std::optional<std::string> body, std::string error, std::string type)> done);
    void fail(const std::string& message);
    void showPage(const std::string& html);
    void loadImages();
    void imageArrived(const std::string& url, const std::string& body);
    // Parses and lays the page out again, off the main thread, with the images so far; one more
    // round follows a running one when anything changed meanwhile.
    void relayout();
    void pageBuilt(std::shared_ptr<HtmlDocument> document, double width, double height);
    // The trial of the running build was stopped, or its page is over the budget.
    void buildRefused();
    void cancelAll();

    HeaderRule headerRule_;
    std::optional<Color> textColor_, linkColor_;
    std::vector<Request> requests_;
    State state_ = State::Empty;
    std::string url_, title_, message_, html_;
    int pendingImages_ = 0;
    unsigned generation_ = 0;
    std::shared_ptr<net::URLSession> session_;
    std::shared_ptr<net::URLSession> imageSession_;
    std::vector<std::shared_ptr<net::URLSessionDataTask>> tasks_;
    std::map<std::string, Image> images_;  // of the current page, by address
    std::size_t imagePixels_ = 0;
    bool building_ = false, buildAgain_ = false;
    std::shared_ptr<BuildTrial> trial_;
    // Arrived: being decoded, waiting for the next build, in the running one.
    int imagesDecoding_ = 0, imagesQueued_ = 0, imagesInBuild_ = 0;
    std::shared_ptr<HtmlDocument> document_;
    std::shared_ptr<ScrollView> scroll_;
    std::shared_ptr<WebPageView> page_;
    std::shared_ptr<ActivityIndicatorView> spinner_;
    std::shared_ptr<Label> messageLabel_;
    double laidOutWidth_ = 0;
};

}  // namespace ui
