#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/geometry/Rectangle.h"
#include "engine/trellid/values/ImageOrientation.h"
#include "engine/trellid/values/RecognitionResult.h"

namespace nq::trellid {

class Image;
class SessionState;

// A session takes one frame per call in one of several input forms and returns that frame's
// result. Raw pixels are 8 bits per channel, channels interleaved, rows `stride` bytes apart.
// A region of interest is given in the coordinates of the frame after `orientation`'s clockwise
// quarter turns. Every input form but the raw one with a region throws std::runtime_error here;
// RecognitionSessionImpl routes them all to that one.
class RecognitionSession {
public:
    virtual ~RecognitionSession() = default;

    virtual RecognitionResult ProcessSnapshot(std::uint8_t* data, std::size_t size, int width, int height, int stride,
                                              int channels, const Rectangle& roi, ImageOrientation orientation) = 0;
    virtual RecognitionResult ProcessSnapshot(std::uint8_t* data, std::size_t size, int width, int height, int stride,
                                              int channels, ImageOrientation orientation);

    // One NV21 frame: a width x height luma plane followed by (width/2) x (height/2) V/U pairs.
    virtual RecognitionResult ProcessYUVSnapshot(std::uint8_t* data, std::size_t size, int width, int height,
                                                 const Rectangle& roi, ImageOrientation orientation);
    virtual RecognitionResult ProcessYUVSnapshot(std::uint8_t* data, std::size_t size, int width, int height,
                                                 ImageOrientation orientation);

    virtual RecognitionResult ProcessImage(const Image& image, const Rectangle& roi, ImageOrientation orientation);
    virtual RecognitionResult ProcessImage(const Image& image, ImageOrientation orientation);

    virtual RecognitionResult ProcessImageFile(const std::string& image_file, const Rectangle& roi,
                                               ImageOrientation orientation);
    virtual RecognitionResult ProcessImageFile(const std::string& image_file, ImageOrientation orientation);

    // Encoded image bytes (any format the image loader reads).
    virtual RecognitionResult ProcessImageData(std::uint8_t* data, std::size_t size, const Rectangle& roi,
                                               ImageOrientation orientation);
    virtual RecognitionResult ProcessImageData(std::uint8_t* data, std::size_t size, ImageOrientation orientation);

    virtual RecognitionResult ProcessImageDataBase64(const std::string& base64, const Rectangle& roi,
                                                     ImageOrientation orientation);
    virtual RecognitionResult ProcessImageDataBase64(const std::string& base64, ImageOrientation orientation);

    // A new state snapshot; the caller owns it.
    virtual SessionState* GetSessionState() const = 0;
    virtual void Reset() = 0;

    // The focus confidence measured on the last frame; 0 when it ended before rectification or
    // the session does not measure focus.
    virtual double LastFocusConfidence() const { return 0; }
};

}  // namespace nq::trellid
