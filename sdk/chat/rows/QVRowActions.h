#pragma once
// Where rows send what the applicant opens from them: a movie of an image row and a link of a
// message. The main library installs both (the chat scene shows them); with none installed a tap
// does nothing. Main thread.
#include <filesystem>
#include <functional>
#include <string>

class QVRowActions {
public:
    using VideoOpener = std::function<void(const std::filesystem::path& url)>;
    using WebViewOpener = std::function<void(const std::string& url, const std::string& title)>;

    static void setVideoOpener(VideoOpener opener);
    static void setWebViewOpener(WebViewOpener opener);
    static void openVideoByUrl(const std::filesystem::path& url);
    // Opens only http and https addresses; any other scheme (file:, data:, custom) is logged and
    // ignored. Answers whether the page was handed on.
    static bool openWebView(const std::string& url, const std::string& title);
    static bool isWebLink(const std::string& url);
};
