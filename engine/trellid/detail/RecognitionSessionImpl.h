#pragma once

#include <memory>
#include <mutex>

#include "engine/trellid/RecognitionSession.h"

struct MinImg;

namespace nq::trellid {

class SessionsWatcher;

// The base of real sessions: every input form is converted to 8-bit interleaved pixels on the
// caller's thread and handed to the one raw operation with a region, which the concrete session
// implements under `process_mutex_`. Buffers made here are freed before the call returns.
class RecognitionSessionImpl : public RecognitionSession {
public:
    // Registers the session with `watcher` (which must not be null).
    explicit RecognitionSessionImpl(const std::shared_ptr<SessionsWatcher>& watcher);
    RecognitionSessionImpl(const RecognitionSessionImpl&) = delete;
    RecognitionSessionImpl& operator=(const RecognitionSessionImpl&) = delete;
    ~RecognitionSessionImpl() override;

    using RecognitionSession::ProcessSnapshot;
    RecognitionResult ProcessSnapshot(std::uint8_t* data, std::size_t size, int width, int height, int stride,
                                      int channels, ImageOrientation orientation) override;

    // Throws std::invalid_argument "Bad input YUV data format" for non-positive or odd sizes or a
    // size other than width * height * 3 / 2.
    RecognitionResult ProcessYUVSnapshot(std::uint8_t* data, std::size_t size, int width, int height,
                                         const Rectangle& roi, ImageOrientation orientation) override;
    RecognitionResult ProcessYUVSnapshot(std::uint8_t* data, std::size_t size, int width, int height,
                                         ImageOrientation orientation) override;

    // The image's pixels are used in place.
    RecognitionResult ProcessImage(const Image& image, const Rectangle& roi, ImageOrientation orientation) override;
    RecognitionResult ProcessImage(const Image& image, ImageOrientation orientation) override;

    // `image_file` is a file name only. Four-channel images lose their fourth channel.
    RecognitionResult ProcessImageFile(const std::string& image_file, const Rectangle& roi,
                                       ImageOrientation orientation) override;
    RecognitionResult ProcessImageFile(const std::string& image_file, ImageOrientation orientation) override;

    RecognitionResult ProcessImageData(std::uint8_t* data, std::size_t size, const Rectangle& roi,
                                       ImageOrientation orientation) override;
    RecognitionResult ProcessImageData(std::uint8_t* data, std::size_t size, ImageOrientation orientation) override;

    // Text with a character outside the Base64 alphabet decodes to nothing and fails to load.
    RecognitionResult ProcessImageDataBase64(const std::string& base64, const Rectangle& roi,
                                             ImageOrientation orientation) override;
    RecognitionResult ProcessImageDataBase64(const std::string& base64, ImageOrientation orientation) override;

protected:
    std::shared_ptr<SessionsWatcher> sessions_watcher_;
    std::mutex process_mutex_;

private:
    RecognitionResult ProcessLoaded(MinImg* loaded, const Rectangle* roi, ImageOrientation orientation);
};

// The region covering a width x height input once `orientation` has turned it.
Rectangle WholeFrameRegion(int width, int height, ImageOrientation orientation);

// dst (holding no pixels) becomes a 3-channel copy of src's first three channels, in order.
void rbga2rgb(MinImg* dst, const MinImg* src);

}  // namespace nq::trellid
