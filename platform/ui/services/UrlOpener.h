#pragma once
// Opens addresses outside the SDK (mail links, settings, the browser). The default records.
#include <functional>
#include <string>
#include <vector>

namespace ui {

class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    virtual bool canOpen(const std::string& url) const { return !url.empty(); }
    virtual void open(const std::string& url, std::function<void(bool)> completion = {}) {
        opened.push_back(url);
        if (completion) completion(canOpen(url));
    }
    std::vector<std::string> opened;
};

}  // namespace ui
