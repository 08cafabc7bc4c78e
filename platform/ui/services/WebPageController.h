#pragma once
// A screen that shows a web page: it records the address and headers it was asked to load and
// shows the page's HTML as text (read by the sealed HTML reader) once a loader supplies it.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/ViewController.h"

namespace ui {

class TextLabel;

class WebPageController : public ViewController {
public:
    struct Request {
        std::string url;
        std::map<std::string, std::string> headers;
    };
    std::string className() const override { return "WebPageController"; }

    // Fetches a page: calls back with its HTML, or none on failure. None installed: nothing loads.
    using Loader = std::function<void(const Request&, std::function<void(std::optional<std::string> html)>)>;
    static void setLoader(Loader loader);

    void load(Request request);
    const std::vector<Request>& requests() const { return requests_; }
    const std::string& shownText() const { return shownText_; }

    void loadView() override;
    void viewWillLayoutSubviews() override;

private:
    void show(const std::string& html);
    std::vector<Request> requests_;
    std::string shownText_;
    std::shared_ptr<TextLabel> label_;
};

}  // namespace ui
