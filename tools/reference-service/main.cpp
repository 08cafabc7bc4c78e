// qv-reference-service: serves the loopback verification service for the demo and manual runs.
//   qv-reference-service [--prefix PATH] [--script FILE.json] [--lifetime SECONDS] [--demo]
// --demo serves the sample host's built-in verification (questions, photos, selfie video,
// liveness) instead of scripted answers. Prints "listening BASE_ADDRESS" once ready and stops on SIGINT/SIGTERM or at
// the end of its lifetime (default one hour).
#include "tools/reference-service/DemoVerification.h"
#include "tools/reference-service/ReferenceService.h"
#include "tools/reference-service/UploadEndpoint.h"

#include <csignal>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

#include <poll.h>

namespace {
volatile std::sig_atomic_t stopRequested = 0;
void onSignal(int) { stopRequested = 1; }

int usage() {
    std::cerr << "usage: qv-reference-service [--prefix PATH] [--script FILE.json] [--lifetime SECONDS] [--demo]\n";
    return 2;
}
}  // namespace

int main(int argc, char** argv) {
    refservice::ReferenceService::Options options;
    options.lifetime = std::chrono::seconds(3600);
    std::string scriptPath;
    bool demo = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--demo") {
            demo = true;
            continue;
        }
        if (i + 1 >= argc) return usage();
        if (arg == "--prefix")
            options.pathPrefix = argv[++i];
        else if (arg == "--script")
            scriptPath = argv[++i];
        else if (arg == "--lifetime") {
            const std::string value = argv[++i];
            if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos || value.size() > 9)
                return usage();
            options.lifetime = std::chrono::seconds(std::stol(value));
        } else
            return usage();
    }

    refservice::ReferenceService service(options);
    nlohmann::json script = {{"endpoints", nlohmann::json::array()}};
    if (!scriptPath.empty()) {
        std::ifstream in(scriptPath);
        if (!in) {
            std::cerr << "cannot read script " << scriptPath << "\n";
            return 1;
        }
        try {
            script = nlohmann::json::parse(in);
            service.loadScript(script);
        } catch (const std::exception& e) {
            std::cerr << e.what() << "\n";
            return 1;
        }
    }
    std::unique_ptr<refservice::DemoVerification> verification;
    std::unique_ptr<refservice::UploadEndpoint> uploads;
    if (demo) {
        refservice::DemoVerification::Options demoOptions;
        demoOptions.withCapture = true;
        verification = std::make_unique<refservice::DemoVerification>(service, demoOptions);
    } else {
        // Installed after the script so its upload entry answers behind the endpoint's checks.
        uploads = std::make_unique<refservice::UploadEndpoint>(service);
        uploads->loadScript(script);
    }
    if (!service.start()) {
        std::cerr << "cannot listen on 127.0.0.1\n";
        return 1;
    }
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    if (verification) verification->start();
    std::cout << "listening " << service.baseAddress() << std::endl;

    while (!stopRequested && service.isRunning()) poll(nullptr, 0, 200);
    if (verification) verification->stop();
    service.stop();
    return 0;
}
