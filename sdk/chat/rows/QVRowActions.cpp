/*
 * Keeps two process-wide openers and routes row taps to them. A link passes isWebLink before it
 * reaches the web opener, while a movie path goes straight to the video opener. Installing an
 * empty function takes an opener away again.
 */
#include "sdk/chat/rows/QVRowActions.h"

#include <algorithm>
#include <cctype>

#include "sdk/core/extensions/QVLog.h"

namespace {
// A function-local static is constructed on first use, so an opener can be installed even during
// the start-up of other static objects.
QVRowActions::VideoOpener& videoOpener() {
    static QVRowActions::VideoOpener opener;
    return opener;
}
QVRowActions::WebViewOpener& webViewOpener() {
    static QVRowActions::WebViewOpener opener;
    return opener;
}
}  // namespace

void QVRowActions::setVideoOpener(VideoOpener opener) { videoOpener() = std::move(opener); }
void QVRowActions::setWebViewOpener(WebViewOpener opener) { webViewOpener() = std::move(opener); }

void QVRowActions::openVideoByUrl(const std::filesystem::path& url) {
    if (videoOpener()) videoOpener()(url);
}

bool QVRowActions::isWebLink(const std::string& url) {
    const auto colon = url.find(':');
    if (colon == std::string::npos) return false;
    std::string scheme = url.substr(0, colon);
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
    if (scheme != "http" && scheme != "https") return false;
    // A web address names a host: "http:foo" or "https:///x" are not links to a page.
    return url.compare(colon, 3, "://") == 0 && url.size() > colon + 3 && url[colon + 3] != '/';
}

bool QVRowActions::openWebView(const std::string& url, const std::string& title) {
    if (!isWebLink(url)) {
        QVLog("message link ignored: not an http(s) address: %@", url);
        return false;
    }
    if (webViewOpener()) webViewOpener()(url, title);
    return true;
}
