/*
 * Owns the recognition engine, its settings and the current session, and feeds camera frames or
 * raw pixels to that session. Construction finds the configuration archive and creates the engine
 * and settings; a session must then be spawned before frames give results. The frame entry points
 * all end in process, which shares one mutex with session replacement. Setup failures are thrown
 * as TrellidException, while failures on a frame are logged and give an empty result.
 */
#include "plugins/documenttracker/Core/TrellidRecognitionCore.h"

#include "engine/image/Image.h"
#include "engine/trellid/RecognitionEngine.h"
#include "engine/trellid/RecognitionSession.h"
#include "engine/trellid/SessionSettings.h"
#include "platform/ui/Image.h"
#include "plugins/documenttracker/Core/TrellidSampleBuffer.h"
#include "plugins/documenttracker/Implementation/TrellidSessionSettings.h"
#include "plugins/documenttracker/TrellidException.h"
#include "plugins/documenttracker/TrellidLog.h"

#include <dlfcn.h>

#include <exception>
#include <utility>
#include <vector>

namespace {

constexpr const char* kBundleFolderName = "QuorvaneKYC_DocumentTracker";
constexpr const char* kDataFolderName = "data-zip";

std::string joined(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& n : names) out += (out.empty() ? "" : ", ") + n;
    return out;
}

// A buffer the engine can read height rows of bytesPerRow from.
bool isCompleteFrame(const TrellidSampleBuffer& b) {
    // With 5120 bytes per row and 720 rows, the buffer must hold at least 3686400 bytes, the same
    // size that process later passes to the engine.
    return b.isValidBGRA() && b.length >= b.bytesPerRow * static_cast<std::size_t>(b.height);
}

}  // namespace

TrellidRecognitionCore::TrellidRecognitionCore() : TrellidRecognitionCore(bundlePath() / kDataFolderName) {}

TrellidRecognitionCore::TrellidRecognitionCore(const std::filesystem::path& dataZipFolder) {
    initRecognitionCore(dataZipFolder);
}

// Defined here because the engine types must be complete where the owning pointers are destroyed.
TrellidRecognitionCore::~TrellidRecognitionCore() = default;

std::filesystem::path TrellidRecognitionCore::bundlePath() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void*>(&TrellidRecognitionCore::bundlePath), &info) != 0 && info.dli_fname &&
        *info.dli_fname)
        return std::filesystem::absolute(info.dli_fname).parent_path() / kBundleFolderName;
    return kBundleFolderName;
}

// Returns the first entry whose name ends in lower-case ".zip". Directory order is unspecified, so
// the folder should hold a single archive. A missing or unreadable folder sets the error code
// instead of throwing, and ends as no result.
std::optional<std::filesystem::path> TrellidRecognitionCore::pathForSingleDataArchive(
    const std::filesystem::path& folder) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() >= 4 && name.compare(name.size() - 4, 4, ".zip") == 0) return folder / name;
    }
    return std::nullopt;
}

void TrellidRecognitionCore::initRecognitionCore(const std::filesystem::path& dataZipFolder) {
    try {
        const auto path = pathForSingleDataArchive(dataZipFolder);
        // Thrown inside the try block on purpose of the handler below, so callers see a
        // TrellidException for this case too.
        if (!path) throw std::runtime_error("no configuration archive (*.zip) in " + dataZipFolder.string());
        engine_ = std::make_unique<nq::trellid::RecognitionEngine>(path->string(), true);
        std::unique_ptr<nq::trellid::SessionSettings> settings(engine_->CreateSessionSettings());
        // From here on the settings are reached through the wrapper, which sessionSettings() also
        // uses; changes made there apply to the next session spawned.
        sessionSettingsWrap_ = std::make_shared<TrellidSessionSettings>(&settings);
        trellidLog("Supported document types for configured engine:");
        const auto& groups = sessionSettingsWrap_->getUnwrapped()->GetSupportedDocumentTypes();
        for (std::size_t i = 0; i < groups.size(); ++i)
            trellidLog(std::string("[").append(std::to_string(i)).append("]: [").append(joined(groups[i])).append("]"));
    } catch (const std::exception& e) {
        throw TrellidException(std::string("Exception thrown during initialization: ") + e.what());
    }
}

// Null until initialization has stored the wrapper. The pointer is borrowed and must not be
// deleted.
nq::trellid::SessionSettings* TrellidRecognitionCore::sessionSettings() const {
    return sessionSettingsWrap_ ? sessionSettingsWrap_->getUnwrapped() : nullptr;
}

// Replaces the session with one built from the settings as they are now; later changes to them
// need another call.
void TrellidRecognitionCore::initializeSessionWithReporter(nq::trellid::ResultReporterInterface* reporter) {
    try {
        trellidLog("Enabled document types for recognition session to be created:");
        for (const auto& type : sessionSettings()->GetEnabledDocumentTypes()) trellidLog(type);
        std::unique_ptr<nq::trellid::RecognitionSession> old;
        {
            // Waits for a frame in progress, because process holds the same mutex during the
            // engine call.
            std::lock_guard lock(session_mutex_);
            // The new session is spawned before the old one is touched. If spawning throws, the
            // old session stays in place and keeps taking frames; otherwise both exist for a
            // moment.
            std::unique_ptr<nq::trellid::RecognitionSession> next(engine_->SpawnSession(*sessionSettings(), reporter));
            old = std::exchange(session_, std::move(next));
            old.reset();  // deleted under the lock: no frame sees a half-replaced session
        }
    } catch (const std::exception& e) {
        throw TrellidException(std::string("Exception thrown during session spawn: ") + e.what());
    }
    // Reached only when the spawn succeeded; a failed call leaves the flag as it was.
    canProcessFrames_.store(true);
}

nq::trellid::RecognitionResult TrellidRecognitionCore::processSampleBuffer(const TrellidSampleBuffer& buffer,
                                                                           int orientation) {
    if (!isCompleteFrame(buffer)) {
        trellidLog("-[TrellidRecognitionCore processSampleBuffer:orientation:] - sample buffer is bad");
        return {};
    }
    // Four channels, as the check above accepted BGRA pixels. The real row length is passed as the
    // stride, since rows may carry padding beyond 4 * width.
    return processUncompressedImageData(buffer.baseAddress, buffer.width, buffer.height,
                                        static_cast<int>(buffer.bytesPerRow), 4, orientation);
}

nq::trellid::RecognitionResult TrellidRecognitionCore::processSampleBuffer(const TrellidSampleBuffer& buffer,
                                                                           int orientation,
                                                                           const nq::trellid::Rectangle& roi) {
    // The same check as without a region; the region itself is passed on unchecked.
    if (!isCompleteFrame(buffer)) {
        trellidLog("-[TrellidRecognitionCore processSampleBuffer:orientation:roi:] - sample buffer is bad");
        return {};
    }
    return processUncompressedImageData(buffer.baseAddress, buffer.width, buffer.height,
                                        static_cast<int>(buffer.bytesPerRow), 4, orientation, roi);
}

nq::trellid::RecognitionResult TrellidRecognitionCore::processUncompressedImageData(const std::uint8_t* data, int width,
                                                                                    int height, int stride,
                                                                                    int channels, int orientation) {
    return process(data, width, height, stride, channels, orientation, nullptr);
}

// The region is passed on by address, which is valid because process finishes with it before
// returning.
nq::trellid::RecognitionResult TrellidRecognitionCore::processUncompressedImageData(const std::uint8_t* data, int width,
                                                                                    int height, int stride,
                                                                                    int channels, int orientation,
                                                                                    const nq::trellid::Rectangle& roi) {
    return process(data, width, height, stride, channels, orientation, &roi);
}

// The common end of all frame calls; a null roi means the whole image. The mutex is held through
// the engine call, so frames run one at a time and the session cannot be deleted under one.
nq::trellid::RecognitionResult TrellidRecognitionCore::process(const std::uint8_t* data, int width, int height,
                                                               int stride, int channels, int orientation,
                                                               const nq::trellid::Rectangle* roi) {
    std::lock_guard lock(session_mutex_);
    // Frames that arrive before the first session are dropped without a log entry; the test looks
    // at the session, not at canProcessFrames_.
    if (!session_) return {};
    try {
        // The session only reads the pixels.
        auto* pixels = const_cast<std::uint8_t*>(data);
        // Widened before multiplying, so a large image does not overflow int.
        const std::size_t size = static_cast<std::size_t>(stride) * static_cast<std::size_t>(height);
        const auto o = static_cast<nq::trellid::ImageOrientation>(orientation);
        if (roi) return session_->ProcessSnapshot(pixels, size, width, height, stride, channels, *roi, o);
        return session_->ProcessSnapshot(pixels, size, width, height, stride, channels, o);
    } catch (const std::exception& e) {
        trellidLog(std::string("Exception thrown during processing: ") + e.what());
        // The caller gets the same empty result as without a session; only the log tells them
        // apart.
        return {};
    }
}

// Copies an engine image into a UI image. Missing pixels, sizes that are not positive, and a
// stride shorter than one row give an empty image.
ui::Image TrellidRecognitionCore::uiImageFromTrellidImage(const nq::trellid::Image& image) {
    const int w = image.width, h = image.height, c = image.channels;
    if (!image.data || w <= 0 || h <= 0 || c <= 0 || image.stride < c * w) return {};
    const std::span<const std::uint8_t> bytes(image.data,
                                              static_cast<std::size_t>(image.stride) * static_cast<std::size_t>(h));
    if (c == 1) return ui::Image::fromPixels(w, h, image.stride, ui::PixelFormat::Gray8, bytes);
    // Two channels fit neither the grey nor the colour path, so they give an empty image.
    if (c < 3) return {};
    // The target rows are packed without padding, hence the stride of 4 * w at the end.
    std::vector<std::uint8_t> rgba(4 * static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Source rows step by the stride, target rows by the width. With w 3, c 3 and stride
            // 12, pixel (1, 1) is read at byte 15 and written at byte 16.
            const std::uint8_t* s = bytes.data() + static_cast<std::size_t>(y) * image.stride + c * x;
            std::uint8_t* d = rgba.data() + 4 * (static_cast<std::size_t>(y) * w + x);
            d[0] = s[0];
            d[1] = s[1];
            d[2] = s[2];
            // Every pixel is made opaque; a fourth source channel is ignored.
            d[3] = 255;
        }
    return ui::Image::fromPixels(w, h, 4 * w, ui::PixelFormat::RGBA8, rgba);
}
