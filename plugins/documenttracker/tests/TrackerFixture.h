#pragma once
// A recognition core over the minimal detection bundle (terminal on the first stable outline) in
// a "data-zip" folder of its own, and generated camera frames of an ID-1 card.
#include "platform/framegen/FrameGenerator.h"
#include "plugins/documenttracker/Core/TrellidRecognitionCore.h"
#include "plugins/documenttracker/Core/TrellidSampleBuffer.h"

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

namespace trackertest {

class DataZipFolder {
public:
    DataZipFolder() {
        path_ = std::filesystem::temp_directory_path() /
                ("tracker-data-zip-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++));
        std::filesystem::create_directories(path_);
    }
    ~DataZipFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    DataZipFolder(const DataZipFolder&) = delete;
    DataZipFolder& operator=(const DataZipFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    void addMinimalArchive(const std::string& name = "trellid-minimal.zip") const {
        std::filesystem::copy_file(QV_TRELLID_BUNDLE_MINIMAL_ZIP, path_ / name);
    }
    std::shared_ptr<TrellidRecognitionCore> core() const { return std::make_shared<TrellidRecognitionCore>(path_); }

private:
    static int& counter() {
        static int n = 0;
        return n;
    }
    std::filesystem::path path_;
};

// A steady card with a camera's noise, 1280 x 720 BGRA.
inline framegen::Frame cardFrame(std::uint64_t seed = 2) {
    framegen::FrameParams params;
    params.pose = framegen::Pose{0, 0, 0, 0.6, 0.5, 0.5};
    params.degradation.noise_sigma = 3;
    return framegen::generate(seed, params);
}

inline TrellidSampleBuffer bufferOf(const framegen::Frame& frame) {
    return {frame.pixels.data(),
            frame.pixels.size(),
            frame.width,
            frame.height,
            static_cast<std::size_t>(frame.stride()),
            kTrellidPixelFormatBGRA};
}

}  // namespace trackertest
