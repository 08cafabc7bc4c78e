#pragma once
// An immutable bitmap value: pixels, point scale, orientation, stretch insets, rendering mode and,
// for animated images, frames with a total duration. Copies share the pixels.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/ui/Color.h"
#include "platform/ui/Geometry.h"

namespace ui {

enum class ImageOrientation { Up, Down, Left, Right, UpMirrored, DownMirrored, LeftMirrored, RightMirrored };
enum class RenderingMode { Automatic, AlwaysOriginal, AlwaysTemplate };
enum class PixelFormat { Gray8, BGRA8, RGBA8 };

struct ImageData;  // pixels behind an Image (Qt side, see QtImage.h)

class Image {
public:
    Image() = default;  // the null image

    bool isNull() const { return !data_; }
    explicit operator bool() const { return !isNull(); }

    // Reads PNG, JPEG, GIF (first frame) and the other formats Qt knows. A "@2x"/"@3x" name suffix
    // sets the scale. Null on failure.
    static Image fromFile(const std::filesystem::path& path);
    static Image fromData(std::span<const std::uint8_t> bytes, double scale = 1);
    // The same with at most `maxPixels` decoded: a larger picture is read scaled down to fit,
    // keeping its aspect ratio (and its scale, so it is drawn at the same size in points).
    // Formats without a scaled decoder (PNG) decode in full first, so these decodes share a
    // working budget of kDecodeBudget bytes across threads: one waits while the budget is taken
    // (one alone always proceeds).
    static Image fromData(std::span<const std::uint8_t> bytes, double scale, std::int64_t maxPixels);
    static constexpr std::size_t kDecodeBudget = 512u << 20;
    // The most working memory the decodes above held at once since the process started.
    static std::size_t peakDecodeBytes();
    // Width times height as the data's header states them, read without decoding; 0 when the
    // data is no picture Qt knows.
    static std::int64_t pixelCountOfData(std::span<const std::uint8_t> bytes);
    // Every frame of an animated GIF, with the summed frame delays; null when nothing decodes.
    static Image animatedGIF(std::span<const std::uint8_t> bytes, double scale = 1);
    static Image animated(std::vector<Image> frames, double duration);
    // Copies `height` rows of `stride` bytes; null when the buffer is shorter than that.
    static Image fromPixels(int width, int height, int stride, PixelFormat format, std::span<const std::uint8_t> bytes,
                            double scale = 1, ImageOrientation orientation = ImageOrientation::Up);
    // A bitmap of `size` points filled with the colour.
    static Image solid(const Color& color, Size size = {1, 1}, double scale = 1);

    // Size in points: pixels divided by the scale, width and height swapped for quarter turns.
    Size size() const;
    int pixelWidth() const;
    int pixelHeight() const;
    double scale() const { return scale_; }
    ImageOrientation orientation() const { return orientation_; }
    EdgeInsets capInsets() const { return capInsets_; }
    bool isResizable() const { return resizable_; }
    RenderingMode renderingMode() const { return renderingMode_; }

    Image withScale(double scale) const;
    Image withOrientation(ImageOrientation o) const;
    // Stretchable (9-slice): the cap insets, in points, are kept; the middle stretches.
    Image resizable(const EdgeInsets& capInsets) const;
    Image withRenderingMode(RenderingMode mode) const;

    // New bitmaps.
    Image tinted(const Color& color) const;  // colour over the opaque parts (source-atop)
    Image withAlpha(double alpha) const;     // pixels faded by the factor
    // Drawn afresh at `pixelScale` pixels per point, orientation and 9-slice applied, at `opacity`;
    // then `fill`, when given, composed over the drawn pixels (source-atop).
    Image redrawn(double pixelScale, double opacity, const Color* fill = nullptr) const;
    Image blurred(double radius) const;  // Gaussian blur, cut to the original extent
    Image scaledTo(Size points, double scale = 1) const;
    Image upright() const;  // pixels turned so no orientation is left

    bool isAnimated() const { return frames_.size() > 1; }
    const std::vector<Image>& frames() const { return frames_; }
    double duration() const { return duration_; }

    // Four bytes per pixel (B, G, R, A, not premultiplied), rows without padding; pixel orientation.
    std::vector<std::uint8_t> bgraBytes() const;
    // 0xAARRGGBB at a pixel, not premultiplied; 0 outside.
    std::uint32_t pixel(int x, int y) const;
    std::vector<std::uint8_t> jpegData(int quality) const;  // quality 0..100
    std::vector<std::uint8_t> pngData() const;
    bool writePng(const std::filesystem::path& path) const;

    // Same pixels (shared), same attributes.
    bool isSameAs(const Image& other) const;
    const std::shared_ptr<const ImageData>& data() const { return data_; }
    static Image fromData(std::shared_ptr<const ImageData> data, double scale, ImageOrientation o);

private:
    std::shared_ptr<const ImageData> data_;
    double scale_ = 1;
    ImageOrientation orientation_ = ImageOrientation::Up;
    EdgeInsets capInsets_;
    bool resizable_ = false;
    RenderingMode renderingMode_ = RenderingMode::Automatic;
    std::vector<Image> frames_;
    double duration_ = 0;
};

}  // namespace ui
