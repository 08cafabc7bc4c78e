#include "tools/qvkyc-demo/DemoOptions.h"

#include "tools/qvkyc-demo/DemoUsage.h"  // generated: usage.txt, which scripts/demo.sh shows too

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>

namespace qvdemo {

namespace {

std::optional<long> parseNumber(const std::string& text) {
    long value = 0;
    const auto* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || ptr != end) return std::nullopt;
    return value;
}

// "HOST[:PORT][/PREFIX]" without scheme; answers what is wrong, empty when it is fine.
std::string checkBaseUrl(const std::string& base) {
    if (base.find("://") != std::string::npos) return "give the address without scheme, as HOST[:PORT][/PREFIX]";
    if (base.find_first_of(" \t\r\n?#") != std::string::npos) return "the address holds a space, '?' or '#'";
    const std::string authority = base.substr(0, base.find('/'));
    std::string host = authority;
    std::string port;
    if (!authority.empty() && authority.front() == '[') {  // [v6]:port
        const auto close = authority.find(']');
        if (close == std::string::npos) return "an IPv6 host needs its closing ']'";
        host = authority.substr(1, close - 1);
        const std::string after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return "expected ':PORT' after the IPv6 host";
            port = after.substr(1);
            if (port.empty()) return "the port is empty";
        }
    } else if (const auto colon = authority.find(':'); colon != std::string::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
        if (port.empty()) return "the port is empty";
    }
    if (host.empty()) return "the host is empty";
    if (!port.empty()) {
        const auto number = parseNumber(port);
        if (!number || *number < 1 || *number > 65535) return "the port must be a number from 1 to 65535";
    }
    return {};
}

}  // namespace

std::string demoUsage() { return kDemoUsage; }

std::variant<DemoOptions, UsageError> parseDemoOptions(const std::vector<std::string>& args) {
    DemoOptions options;
    if (const char* token = std::getenv("QVKYC_TOKEN"); token && *token) options.token = token;
    using Setter = std::function<std::string(const std::string&)>;  // answers an error, empty when fine
    // A text option; `ifEmpty` is the complaint about an empty value (none: empty is fine).
    auto text = [](std::string& slot, const char* ifEmpty) -> Setter {
        return [&slot, ifEmpty](const std::string& v) {
            if (v.empty() && ifEmpty) return std::string(ifEmpty);
            slot = v;
            return std::string();
        };
    };
    const std::map<std::string, Setter> withValue = {
        {"--base-url",
         [&](const std::string& v) {
             if (auto problem = checkBaseUrl(v); !problem.empty()) return "--base-url " + v + ": " + problem;
             options.baseUrl = v;
             return std::string();
         }},
        {"--applicant", text(options.applicantId, "--applicant needs a non-empty id")},
        {"--token", text(options.token, nullptr)},
        {"--token-file",
         [&](const std::string& v) {
             std::ifstream in(v);
             std::string line;
             if (v.empty() || !in || !std::getline(in, line)) return "--token-file " + v + ": cannot read a line";
             if (!line.empty() && line.back() == '\r') line.pop_back();
             options.token = line;
             return std::string();
         }},
        {"--locale", text(options.locale, "--locale needs a locale identifier such as en_US")},
        {"--data-dir",
         [&](const std::string& v) {
             if (v.empty()) return std::string("--data-dir needs a folder");
             options.dataDir = v;
             return std::string();
         }},
        {"--timeout",
         [&](const std::string& v) {
             const auto n = parseNumber(v);
             if (!n || *n < 1 || *n > 86400) return "--timeout " + v + ": give whole seconds from 1 to 86400";
             options.timeout = std::chrono::seconds(*n);
             return std::string();
         }},
        {"--screenshots",
         [&](const std::string& v) {
             if (v.empty()) return std::string("--screenshots needs a folder");
             options.screenshots = v;
             return std::string();
         }},
        {"--video",
         [&](const std::string& v) {
             if (v.empty() || !std::filesystem::is_regular_file(v)) return "--video " + v + ": no such file";
             options.video = v;
             return std::string();
         }},
        {"--camera",
         [&](const std::string& v) {
             if (v.rfind("/dev/video", 0) != 0 || !parseNumber(v.substr(10)))
                 return "--camera " + v + ": give a device such as /dev/video0";
             options.camera = v;
             return std::string();
         }},
        {"--front-camera",
         [&](const std::string& v) {
             std::error_code ec;
             if (v == "portrait") {
                 options.frontCamera = kPortraitCamera;
             } else if (v.rfind("/dev/video", 0) == 0 && parseNumber(v.substr(10))) {
                 options.frontCamera = "v4l2:" + v.substr(10);
             } else if (!v.empty() && std::filesystem::is_directory(v, ec)) {
                 options.frontCamera = "folder:" + v;
             } else if (!v.empty() && std::filesystem::is_regular_file(v, ec)) {
                 options.frontCamera = "portrait:" + v;
             } else {
                 return "--front-camera " + v + ": give a device such as /dev/video0, a folder or an image file";
             }
             return std::string();
         }},
        {"--microphone",
         [&](const std::string& v) {
             const bool device = v == "pulse" || v == "alsa" || v.rfind("pulse:", 0) == 0 || v.rfind("alsa:", 0) == 0;
             const bool file = v.rfind("wav:", 0) == 0 && std::filesystem::is_regular_file(v.substr(4));
             if (!device && !file)
                 return "--microphone " + v + ": give pulse[:DEVICE], alsa[:DEVICE] or wav:FILE (an existing file)";
             options.microphone = v;
             return std::string();
         }},
        {"--answer",
         [&](const std::string& v) {
             const auto n = parseNumber(v);
             if (!n || *n < 1 || *n > 1000) return "--answer " + v + ": give an option number from 1";
             options.answers.push_back(static_cast<int>(*n));
             return std::string();
         }},
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--help" || arg == "-h") {
            options.help = true;
            continue;
        }
        if (const std::map<std::string, bool DemoOptions::*> flags = {{"--debug", &DemoOptions::debug},
                                                                      {"--window", &DemoOptions::window},
                                                                      {"--interactive", &DemoOptions::interactive},
                                                                      {"--manual-shutter", &DemoOptions::manualShutter},
                                                                      {"--dark", &DemoOptions::dark},
                                                                      {"--scripted-face", &DemoOptions::scriptedFace}};
            flags.count(arg)) {
            options.*flags.at(arg) = true;
            continue;
        }
        if (arg == "--liveness-from-start") {
            options.livenessFromStart = true;
            continue;
        }
        if (arg == "--frames" || arg.rfind("--frames=", 0) == 0) {
            // "--frames=FILE" and every following argument up to the next option.
            std::size_t taken = 0;
            if (arg != "--frames") {
                const std::filesystem::path file = arg.substr(9);
                if (file.empty() || !std::filesystem::exists(file))
                    return UsageError{"--frames " + file.string() + ": no such file"};
                options.frames.push_back(file);
                ++taken;
            }
            while (i + 1 < args.size() && args[i + 1].rfind("--", 0) != 0) {
                const std::filesystem::path file = args[++i];
                if (!std::filesystem::exists(file)) return UsageError{"--frames " + file.string() + ": no such file"};
                options.frames.push_back(file);
                ++taken;
            }
            if (taken == 0) return UsageError{"--frames needs image files or a folder"};
            continue;
        }
        std::string name = arg;
        std::optional<std::string> value;
        if (const auto eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
        }
        const auto setter = withValue.find(name);
        if (setter == withValue.end()) return UsageError{"unknown option " + arg};
        if (!value) {
            if (i + 1 >= args.size()) return UsageError{name + " needs a value"};
            value = args[++i];
        }
        if (auto problem = setter->second(*value); !problem.empty()) return UsageError{problem};
    }
    const int sources = !options.frames.empty() + options.video.has_value() + options.camera.has_value();
    if (sources > 1) return UsageError{"give one camera source: --frames, --video or --camera"};
    if (options.interactive && !options.window) return UsageError{"--interactive needs --window"};
    if (options.scriptedFace && options.frontCamera)
        return UsageError{"give --front-camera or --scripted-face, not both"};
    if (!options.scriptedFace && !options.frontCamera) options.frontCamera = kPortraitCamera;
    return options;
}

}  // namespace qvdemo
