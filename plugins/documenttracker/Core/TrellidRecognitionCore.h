#pragma once
// Owns the detection engine built from the plug-in's configuration archive, the session settings
// and the current session. Spawns sessions and submits frames under one mutex.
#include "engine/geometry/Rectangle.h"
#include "engine/trellid/values/RecognitionResult.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

namespace nq::trellid {
class Image;
class RecognitionEngine;
class RecognitionSession;
class ResultReporterInterface;
class SessionSettings;
}  // namespace nq::trellid
namespace ui {
class Image;
}
class TrellidSessionSettings;
struct TrellidSampleBuffer;

class TrellidRecognitionCore {
public:
    // The engine from the first ".zip" in the plug-in bundle's "data-zip" folder. Every failure
    // leaves as TrellidException "Exception thrown during initialization: ...".
    TrellidRecognitionCore();
    explicit TrellidRecognitionCore(const std::filesystem::path& dataZipFolder);
    ~TrellidRecognitionCore();
    TrellidRecognitionCore(const TrellidRecognitionCore&) = delete;
    TrellidRecognitionCore& operator=(const TrellidRecognitionCore&) = delete;

    // The plug-in's bundle folder beside its library.
    static std::filesystem::path bundlePath();
    // The first entry ending in ".zip" in directory-listing order; none without one.
    static std::optional<std::filesystem::path> pathForSingleDataArchive(const std::filesystem::path& folder);

    // Replaces the session by a new one from the settings as they are now; the reporter is not
    // owned. TrellidException "Exception thrown during session spawn: ..." leaves the old state.
    void initializeSessionWithReporter(nq::trellid::ResultReporterInterface* reporter);

    const std::shared_ptr<TrellidSessionSettings>& sessionSettingsWrap() const { return sessionSettingsWrap_; }
    const std::shared_ptr<TrellidSessionSettings>& settings() const { return sessionSettingsWrap_; }
    nq::trellid::SessionSettings* sessionSettings() const;

    bool canProcessFrames() const { return canProcessFrames_.load(); }
    void setCanProcessFrames(bool can) { canProcessFrames_.store(can); }

    // BGRA frames. A frame that is not a complete BGRA buffer is logged and answered with an empty
    // result; so is any failure of the session.
    nq::trellid::RecognitionResult processSampleBuffer(const TrellidSampleBuffer& buffer, int orientation);
    nq::trellid::RecognitionResult processSampleBuffer(const TrellidSampleBuffer& buffer, int orientation,
                                                       const nq::trellid::Rectangle& roi);
    nq::trellid::RecognitionResult processUncompressedImageData(const std::uint8_t* data, int width, int height,
                                                                int stride, int channels, int orientation);
    nq::trellid::RecognitionResult processUncompressedImageData(const std::uint8_t* data, int width, int height,
                                                                int stride, int channels, int orientation,
                                                                const nq::trellid::Rectangle& roi);

    // Grey for one channel, RGB otherwise; null for an empty image.
    static ui::Image uiImageFromTrellidImage(const nq::trellid::Image& image);

private:
    void initRecognitionCore(const std::filesystem::path& dataZipFolder);
    nq::trellid::RecognitionResult process(const std::uint8_t* data, int width, int height, int stride, int channels,
                                           int orientation, const nq::trellid::Rectangle* roi);

    // Destroyed in reverse: settings, mutex, session, engine.
    std::unique_ptr<nq::trellid::RecognitionEngine> engine_;
    std::unique_ptr<nq::trellid::RecognitionSession> session_;
    std::mutex session_mutex_;
    std::atomic<bool> canProcessFrames_{false};
    std::shared_ptr<TrellidSessionSettings> sessionSettingsWrap_;
};
