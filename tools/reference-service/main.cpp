// qv-reference-service: serves the loopback verification service for the demo and manual runs;
// see kUsage for its options.
#include "tools/reference-service/DemoVerification.h"
#include "tools/reference-service/LivenessEndpoint.h"
#include "tools/reference-service/ReferenceService.h"
#include "tools/reference-service/UploadEndpoint.h"

#include <csignal>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include <poll.h>

namespace {
// The standard lets a signal handler write this type; the handler does no more than that, and the
// loop in main() checks the flag.
volatile std::sig_atomic_t stopRequested = 0;
void onSignal(int) { stopRequested = 1; }

constexpr const char* kUsage =
    "usage: qv-reference-service [--demo] [--script FILE.json] [--prefix PATH] [--port PORT]\n"
    "                            [--token TOKEN] [--lifetime SECONDS]\n"
    "Serves a verification service on 127.0.0.1 for the sample host and manual runs: the WebSocket\n"
    "\"api/ws\", the remote settings, the uploads and the liveness routes. It picks a free port (or\n"
    "listens on --port) and prints \"listening 127.0.0.1:PORT[/PREFIX]\" once ready (give that\n"
    "address to qvkyc-demo --base-url, with QV_IGNORE_SSL_KEY=1 for plain ws/http). Options take\n"
    "their value as --name VALUE or --name=VALUE.\n"
    "  --demo              the sample host's built-in verification: questions, a country picker, the\n"
    "                      card photos, a selfie video and a liveness check, answered as they arrive\n"
    "  --script FILE.json  scripted answers instead: {\"endpoints\": [...]} with the HTTP answers to\n"
    "                      give, \"webSocket\": [...] with each connection's frames, and the \"upload\",\n"
    "                      \"facemap\" and \"faceAuth\" entries (face maps are judged unless the script\n"
    "                      answers \"facemap\" itself)\n"
    "  --prefix PATH       serve everything under /PATH\n"
    "  --port PORT         listen on this port (1-65535) instead of a free one\n"
    "  --token TOKEN       answer 401 to HTTP requests whose X-AUTH-TOKEN is not TOKEN\n"
    "  --lifetime SECONDS  stop after this long (default 3600); SIGINT or SIGTERM stops it sooner\n"
    "  --help              this text\n"
    "Exit status: 0 after a normal stop, 1 when it cannot start, 2 on bad options.\n";

// Whether the script gives the face-map route answers of its own.
bool scriptAnswersFaceMaps(const nlohmann::json& script) {
    // find() on a value that is not an object returns end(), so a script that is a bare array
    // counts as having no endpoints.
    const auto endpoints = script.find("endpoints");
    if (endpoints == script.end() || !endpoints->is_array()) return false;
    // An entry without a method counts as GET and so does not match. The endpoint has to be
    // exactly "facemap".
    for (const auto& entry : *endpoints)
        if (entry.value("method", "GET") == "POST" && entry.value("endpoint", "") == "facemap") return true;
    return false;
}

// Returns the exit status for bad options, so main() can report and leave in one statement.
int usage(const std::string& problem) {
    std::cerr << "qv-reference-service: " << problem << "\n" << kUsage;
    return 2;
}
}  // namespace

int main(int argc, char** argv) {
    refservice::ReferenceService::Options options;
    options.lifetime = std::chrono::seconds(3600);
    std::string scriptPath;
    bool demo = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::optional<std::string> value;
        // Splits at the first '=' only: "--port=8080" becomes "--port" and "8080", and
        // "--token=a=b" keeps "a=b" as its value. An argument without leading dashes stays whole
        // and is reported as unknown.
        if (const auto eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg.resize(eq);
        }
        if (arg == "--help" || arg == "-h") {
            std::cout << kUsage;
            return 0;
        }
        if (arg == "--demo") {
            if (value) return usage("--demo takes no value");
            demo = true;
            continue;
        }
        // Checked before a value is looked for, so an unknown name at the end of the line is
        // reported as unknown, not as lacking a value.
        if (arg != "--prefix" && arg != "--script" && arg != "--lifetime" && arg != "--port" && arg != "--token")
            return usage("unknown option " + arg);
        if (!value) {
            if (i + 1 >= argc) return usage(arg + " needs a value");
            // Moves i on as well, so the loop does not read the value as an option.
            value = argv[++i];
        }
        if (arg == "--prefix")
            options.pathPrefix = *value;
        else if (arg == "--script")
            scriptPath = *value;
        else if (arg == "--token") {
            if (value->empty()) return usage("--token needs a value");
            options.requiredToken = *value;
        } else if (arg == "--port") {
            // The digit and length checks come first, so std::stol cannot throw: five digits give
            // at most 99999. "70000" passes them and fails the range; "00080" is port 80. The test
            // for empty is needed because an empty string has no wrong character either.
            if (value->empty() || value->find_first_not_of("0123456789") != std::string::npos || value->size() > 5 ||
                std::stol(*value) < 1 || std::stol(*value) > 65535)
                return usage("--port " + *value + ": give a port from 1 to 65535");
            options.port = static_cast<std::uint16_t>(std::stol(*value));
        } else {
            // Nine digits give at most 999999999, which fits even a 32-bit long. Zero is accepted.
            if (value->empty() || value->find_first_not_of("0123456789") != std::string::npos || value->size() > 9)
                return usage("--lifetime " + *value + ": give whole seconds");
            options.lifetime = std::chrono::seconds(std::stol(*value));
        }
    }

    refservice::ReferenceService service(options);
    // Without --script the endpoints below still load a valid script, one with no entries.
    nlohmann::json script = {{"endpoints", nlohmann::json::array()}};
    if (!scriptPath.empty()) {
        std::ifstream in(scriptPath);
        if (!in) {
            std::cerr << "cannot read script " << scriptPath << "\n";
            return 1;
        }
        // Malformed JSON and a script the service rejects both end here with status 1, before
        // anything listens.
        try {
            script = nlohmann::json::parse(in);
            service.loadScript(script);
        } catch (const std::exception& e) {
            std::cerr << e.what() << "\n";
            return 1;
        }
    }
    // Declared after the service they refer to, so they are destroyed before it.
    std::unique_ptr<refservice::DemoVerification> verification;
    std::unique_ptr<refservice::UploadEndpoint> uploads;
    std::unique_ptr<refservice::LivenessEndpoint> liveness;
    // With --demo these two are not created; DemoVerification is set up after the start instead. A
    // script given as well is then loaded by the service alone.
    if (!demo) {
        // Installed after the script so its upload entry answers behind the endpoint's checks.
        uploads = std::make_unique<refservice::UploadEndpoint>(service);
        uploads->loadScript(script);
        // The liveness routes take the script's "facemap" and "faceAuth" entries.
        liveness = std::make_unique<refservice::LivenessEndpoint>(service);
        // loadScript() throws on an invalid entry, such as a status of 7.
        try {
            liveness->loadScript(script);
        } catch (const std::exception& e) {
            std::cerr << e.what() << "\n";
            return 1;
        }
        // Judging would compete with the script's own face-map answers, so it is on only when the
        // script has none.
        liveness->judgeFaceMaps(!scriptAnswersFaceMaps(script));
    }
    if (!service.start()) {
        std::cerr << "cannot listen on 127.0.0.1" << (options.port ? ":" + std::to_string(options.port) : "") << "\n";
        return 1;
    }
    // Installed before the "listening" line is printed, so whoever waits for that line can stop
    // the program with a signal and get a normal exit.
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    if (demo) {
        // Made once the port is known: its greeting links to the service's own help page.
        refservice::DemoVerification::Options demoOptions;
        demoOptions.withCapture = true;
        demoOptions.judgeFaceMaps = true;
        verification = std::make_unique<refservice::DemoVerification>(service, demoOptions);
        verification->start();
    }
    // std::endl flushes, so a parent process reading through a pipe sees the address at once. In
    // demo mode the verification has already started.
    std::cout << "listening " << service.baseAddress() << std::endl;

    while (!stopRequested && service.isRunning()) poll(nullptr, 0, 200);
    // The loop above sleeps in poll() for at most 200 ms at a time, and a signal cuts that short.
    // It also ends when the service stops by itself. The verification uses the service, so it
    // stops first.
    if (verification) verification->stop();
    service.stop();
    return 0;
}
