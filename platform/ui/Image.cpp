/*
 * Decodes, converts, draws and encodes images. An Image is a value: a shared pointer to pixels
 * that are not changed once wrapped, plus scale, orientation, cap insets and rendering mode. New
 * pixels pass through fromQImage() and wrap(), which settle the pixel format and turn a failed
 * decode into a null Image. Methods that change only the description share the pixels, while those
 * that change pixels paint into a fresh QImage. The free drawImage() handles tint, orientation and
 * 9-slice, and redrawn() and scaledTo() rely on it. Size-limited decodes share one memory budget
 * across threads.
 */
#include "platform/ui/Image.h"

#include <malloc.h>

#include <QBuffer>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QTransform>
#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>

#include "platform/ui/qt/QtImage.h"

namespace ui {
namespace {

// Leaves just two pixel formats for the rest of the code: premultiplied ARGB32, and Grayscale8,
// kept as it is at one byte a pixel. A null QImage becomes a null pointer, which Image::fromData()
// turns into a null Image.
std::shared_ptr<const ImageData> wrap(QImage img) {
    if (img.isNull()) return nullptr;
    if (img.format() != QImage::Format_ARGB32_Premultiplied && img.format() != QImage::Format_Grayscale8)
        img = img.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    return std::make_shared<ImageData>(ImageData{std::move(img)});
}

// Gives code that reads or paints four-byte pixels a form it can use, as the stored image may be
// grayscale. Without a conversion the result still shares its pixels with the Image.
QImage argb(const Image& image) {
    QImage q = toQImage(image);
    if (q.format() != QImage::Format_ARGB32_Premultiplied) q = q.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    return q;
}

double scaleFromName(const std::filesystem::path& path) {
    const std::string stem = path.stem().string();
    if (stem.size() > 3 && stem.compare(stem.size() - 3, 3, "@3x") == 0) return 3;
    if (stem.size() > 3 && stem.compare(stem.size() - 3, 3, "@2x") == 0) return 2;
    return 1;
}

// Maps stored pixels to the way they are shown. Qt applies the operation added last to the points
// first, so in the mirrored cases the flip comes before the turn. Positive angles are clockwise,
// as y grows downwards.
QTransform orientationTransform(ImageOrientation o) {
    QTransform t;
    switch (o) {
        case ImageOrientation::Up:
            break;
        case ImageOrientation::Down:
            t.rotate(180);
            break;
        case ImageOrientation::Left:
            t.rotate(-90);
            break;
        case ImageOrientation::Right:
            t.rotate(90);
            break;
        case ImageOrientation::UpMirrored:
            t.scale(-1, 1);
            break;
        case ImageOrientation::DownMirrored:
            t.rotate(180).scale(-1, 1);
            break;
        case ImageOrientation::LeftMirrored:
            t.rotate(-90).scale(-1, 1);
            break;
        case ImageOrientation::RightMirrored:
            t.rotate(90).scale(-1, 1);
            break;
    }
    return t;
}

// True for the orientations that swap width and height; Image::size() depends on it.
bool quarterTurn(ImageOrientation o) {
    return o == ImageOrientation::Left || o == ImageOrientation::Right || o == ImageOrientation::LeftMirrored ||
           o == ImageOrientation::RightMirrored;
}

// Separable Gaussian over premultiplied pixels; outside the image counts as transparent.
QImage gaussian(const QImage& src, double sigma) {
    // Three sigmas to each side hold nearly all of the curve's weight. Sigma 2 gives r = 6 and 13
    // weights.
    const int r = std::max(1, static_cast<int>(std::ceil(sigma * 3)));
    std::vector<double> k(2 * r + 1);
    double sum = 0;
    for (int i = -r; i <= r; ++i) sum += k[i + r] = std::exp(-(i * i) / (2 * sigma * sigma));
    // The weights must add up to 1, or the blur would brighten or darken the picture.
    for (double& v : k) v /= sum;
    const int w = src.width(), h = src.height();
    // The horizontal pass is kept in doubles so that rounding happens once, after the vertical
    // pass. This takes 32 bytes a pixel.
    std::vector<double> tmp(static_cast<size_t>(w) * h * 4, 0.0);
    for (int y = 0; y < h; ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(src.constScanLine(y));
        for (int x = 0; x < w; ++x) {
            double acc[4] = {0, 0, 0, 0};
            for (int i = -r; i <= r; ++i) {
                const int xx = x + i;
                // The skipped weight is not shared out among the rest, which is what makes the
                // edges fade towards transparent.
                if (xx < 0 || xx >= w) continue;
                const QRgb p = row[xx];
                acc[0] += k[i + r] * qAlpha(p);
                acc[1] += k[i + r] * qRed(p);
                acc[2] += k[i + r] * qGreen(p);
                acc[3] += k[i + r] * qBlue(p);
            }
            std::copy(acc, acc + 4, tmp.begin() + (static_cast<size_t>(y) * w + x) * 4);
        }
    }
    QImage out(w, h, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < w; ++x) {
            double acc[4] = {0, 0, 0, 0};
            for (int i = -r; i <= r; ++i) {
                const int yy = y + i;
                if (yy < 0 || yy >= h) continue;
                const double* p = &tmp[(static_cast<size_t>(yy) * w + x) * 4];
                for (int c = 0; c < 4; ++c) acc[c] += k[i + r] * p[c];
            }
            auto q = [](double v) { return std::clamp(static_cast<int>(std::lround(v)), 0, 255); };
            const int a = q(acc[0]);
            // In premultiplied pixels no colour may exceed its alpha; the minimum keeps that rule
            // through the rounding. qRgba() only packs the four values and does not multiply.
            row[x] = qRgba(std::min(q(acc[1]), a), std::min(q(acc[2]), a), std::min(q(acc[3]), a), a);
        }
    }
    return out;
}

}  // namespace

QImage toQImage(const Image& image) { return image.data() ? image.data()->image : QImage(); }

Image fromQImage(QImage image, double scale, ImageOrientation orientation) {
    return Image::fromData(wrap(std::move(image)), scale, orientation);
}

Image Image::fromData(std::shared_ptr<const ImageData> data, double scale, ImageOrientation o) {
    Image out;
    // Null data gives a default Image, whatever scale and orientation were passed.
    if (!data) return out;
    out.data_ = std::move(data);
    // size() divides by the scale, so zero, a negative value or NaN is replaced by 1.
    out.scale_ = scale > 0 ? scale : 1;
    out.orientation_ = o;
    return out;
}

Image Image::fromFile(const std::filesystem::path& path) {
    QImageReader reader(QString::fromStdString(path.string()));
    // The pixels are taken as stored, without the turn the file's metadata may ask for.
    reader.setAutoTransform(false);
    return fromQImage(reader.read(), scaleFromName(path));
}

Image Image::fromData(std::span<const std::uint8_t> bytes, double scale) {
    QImage img;
    img.loadFromData(reinterpret_cast<const uchar*>(bytes.data()), static_cast<int>(bytes.size()));
    return fromQImage(std::move(img), scale);
}

namespace {

// 16 MiB, the four-byte pixels of a 2048 by 2048 picture.
constexpr std::size_t kTrimAfterBytes = 16u << 20;

// Working memory of the bounded decodes in flight, across threads.
class DecodeBudget {
public:
    // Waits until `bytes` fit beside the decodes in flight; one alone always fits.
    void acquire(std::size_t bytes) {
        std::unique_lock lock(mutex_);
        // Without the first case a decode costing more than the whole budget would wait forever.
        // Admitted that way, it can lift peak_ above kDecodeBudget.
        freed_.wait(lock, [&] { return inFlight_ == 0 || inFlight_ + bytes <= Image::kDecodeBudget; });
        inFlight_ += bytes;
        peak_ = std::max(peak_, inFlight_);
    }
    // Must be given the same count as the matching acquire(): inFlight_ is unsigned and would wrap
    // if more were taken off than was added.
    void release(std::size_t bytes) {
        {
            std::lock_guard lock(mutex_);
            inFlight_ -= bytes;
        }
        // Waiters need different amounts, so one release may admit several of them, or only a
        // small one that is not next in line; each has to test for itself. The lock is already
        // dropped here, so they do not wake up just to block on it.
        freed_.notify_all();
    }
    std::size_t peak() const {
        std::lock_guard lock(mutex_);
        return peak_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable freed_;
    std::size_t inFlight_ = 0, peak_ = 0;
};

// A function-local static is built once, on first use, even when several threads arrive together.
DecodeBudget& decodeBudget() {
    static DecodeBudget budget;
    return budget;
}

}  // namespace

std::size_t Image::peakDecodeBytes() { return decodeBudget().peak(); }

// Decodes to at most about maxPixels while keeping the size in points. The header gives the
// dimensions, from which come the reduction factor and the memory cost; the cost is reserved for
// the duration of the read only.
Image Image::fromData(std::span<const std::uint8_t> bytes, double scale, std::int64_t maxPixels) {
    // Wraps the caller's bytes without copying them, so they must stay alive and unchanged until
    // the read is done. The decoded image has its own pixels.
    const QByteArray raw =
        QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
    QBuffer buffer;
    buffer.setData(raw);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(false);
    const QSize size = reader.size();
    // When the header yields no size the cost cannot be worked out, so nothing is decoded.
    if (!size.isValid() || maxPixels <= 0) return {};
    const double pixels = static_cast<double>(size.width()) * size.height();
    double factor = 1;
    if (pixels > static_cast<double>(maxPixels)) {
        // The square root splits the reduction over both sides: 4000 by 3000 with maxPixels
        // 3,000,000 gives 0.5, hence 2000 by 1500.
        factor = std::sqrt(static_cast<double>(maxPixels) / pixels);
        // Truncating keeps the product within maxPixels, and the minimum of 1 stops the short side
        // of a very thin picture from vanishing.
        reader.setScaledSize(QSize(std::max(1, static_cast<int>(size.width() * factor)),
                                   std::max(1, static_cast<int>(size.height() * factor))));
    }
    // At four bytes a pixel: the full picture, and once more while it is converted to be scaled
    // smoothly; the result besides.
    const auto full = static_cast<std::size_t>(pixels) * 4;
    // For 4000 by 3000 at factor 0.5, full is 48,000,000 bytes and the cost 2 * 48,000,000 +
    // 12,000,000 = 108,000,000. Without a reduction it is full twice, once as picture and once as
    // result.
    const std::size_t cost = (factor < 1 ? 2 * full : full) + static_cast<std::size_t>(pixels * factor * factor) * 4;
    decodeBudget().acquire(cost);
    QImage image = reader.read();
    decodeBudget().release(cost);
    // The allocator keeps freed blocks of this size in its per-thread pools (its threshold for
    // mapping them on their own rises with each one freed): hand them back to the system.
    if (factor < 1 && full >= kTrimAfterBytes) ::malloc_trim(0);
    // Multiplying the scale by the factor keeps the size in points: 4000 pixels at scale 2 are
    // 2000 points, and so are 2000 pixels at scale 1.
    return fromQImage(std::move(image), (scale > 0 ? scale : 1) * factor);
}

// Reads the size from the header without decoding the pixels, so it is cheap to call before
// choosing a limit. Returns 0 when no size can be read.
std::int64_t Image::pixelCountOfData(std::span<const std::uint8_t> bytes) {
    const QByteArray raw =
        QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
    QBuffer buffer;
    buffer.setData(raw);
    buffer.open(QIODevice::ReadOnly);
    const QSize size = QImageReader(&buffer).size();
    return size.isValid() ? static_cast<std::int64_t>(size.width()) * size.height() : 0;
}

Image Image::animatedGIF(std::span<const std::uint8_t> bytes, double scale) {
    QByteArray raw(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
    QBuffer buffer(&raw);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "gif");
    std::vector<Image> frames;
    double duration = 0;
    // A frame that fails to decode ends the loop, and the frames before it are kept.
    while (true) {
        QImage frame = reader.read();
        if (frame.isNull()) break;
        // Browsers treat delays under 20 ms as 100 ms; so do we.
        const int delay = reader.nextImageDelay();
        // Delays are added up into one duration for the whole animation: 10 ms and 50 ms count as
        // 0.1 + 0.05 = 0.15 seconds.
        duration += (delay < 20 ? 100 : delay) / 1000.0;
        frames.push_back(fromQImage(std::move(frame), scale));
        if (!reader.canRead()) break;
    }
    if (frames.empty()) return {};
    // A GIF with one frame becomes a plain still image.
    if (frames.size() == 1) return frames.front();
    return animated(std::move(frames), duration);
}

Image Image::animated(std::vector<Image> frames, double duration) {
    if (frames.empty()) return {};
    // The animation carries its first frame's own pixels and scale, so code that knows nothing of
    // frames shows that frame.
    Image out = frames.front();
    out.frames_ = std::move(frames);
    out.duration_ = duration;
    return out;
}

Image Image::fromPixels(int width, int height, int stride, PixelFormat format, std::span<const std::uint8_t> bytes,
                        double scale, ImageOrientation orientation) {
    const int bpp = format == PixelFormat::Gray8 ? 1 : 4;
    // The last row needs no padding: 3 by 2 pixels of four bytes with stride 16 need 16 + 12 = 28
    // bytes, not 32.
    if (width <= 0 || height <= 0 || stride < width * bpp ||
        bytes.size() < static_cast<size_t>(stride) * (height - 1) + static_cast<size_t>(width) * bpp)
        return {};
    QImage img;
    switch (format) {
        case PixelFormat::Gray8:
            // A QImage built over foreign memory does not own it; copy() makes the pixels
            // independent of the caller's buffer.
            img = QImage(bytes.data(), width, height, stride, QImage::Format_Grayscale8).copy();
            break;
        case PixelFormat::BGRA8:  // little-endian ARGB32 is B, G, R, A in memory
            img = QImage(bytes.data(), width, height, stride, QImage::Format_ARGB32).copy();
            break;
        case PixelFormat::RGBA8:
            img = QImage(bytes.data(), width, height, stride, QImage::Format_RGBA8888).copy();
            break;
    }
    // The two colour formats come in with straight alpha; wrap() premultiplies them.
    return fromQImage(std::move(img), scale, orientation);
}

Image Image::solid(const Color& color, Size size, double scale) {
    // At least one pixel each way, so a zero size still gives an image that can be drawn.
    const int w = std::max(1, static_cast<int>(std::lround(size.width * scale)));
    const int h = std::max(1, static_cast<int>(std::lround(size.height * scale)));
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    const auto c = color.components();
    img.fill(QColor::fromRgbF(c.red, c.green, c.blue, c.alpha));
    return fromQImage(std::move(img), scale);
}

Size Image::size() const {
    if (!data_) return {};
    const double w = pixelWidth() / scale_, h = pixelHeight() / scale_;
    // Scale first, then swap for a quarter turn: 100 by 50 pixels at scale 2, turned Left, measure
    // 25 by 50 points.
    return quarterTurn(orientation_) ? Size{h, w} : Size{w, h};
}

int Image::pixelWidth() const { return data_ ? data_->image.width() : 0; }
int Image::pixelHeight() const { return data_ ? data_->image.height() : 0; }

Image Image::withScale(double scale) const {
    Image out = *this;
    out.scale_ = scale > 0 ? scale : 1;
    return out;
}

Image Image::withOrientation(ImageOrientation o) const {
    Image out = *this;
    out.orientation_ = o;
    return out;
}

Image Image::resizable(const EdgeInsets& capInsets) const {
    Image out = *this;
    out.capInsets_ = capInsets;
    out.resizable_ = true;
    return out;
}

Image Image::withRenderingMode(RenderingMode mode) const {
    Image out = *this;
    out.renderingMode_ = mode;
    return out;
}

Image Image::tinted(const Color& color) const {
    if (!data_) return {};
    // The deep copy keeps the painting away from pixels that other Image values share.
    QImage img = argb(*this).copy();
    QPainter p(&img);
    // SourceAtop keeps the alpha of the picture and lays the colour only where it has coverage, so
    // the shape survives.
    p.setCompositionMode(QPainter::CompositionMode_SourceAtop);
    const auto c = color.components();
    p.fillRect(img.rect(), QColor::fromRgbF(c.red, c.green, c.blue, c.alpha));
    p.end();
    Image out = fromQImage(std::move(img), scale_, orientation_);
    out.capInsets_ = capInsets_;
    out.resizable_ = resizable_;
    // The colour is already in the pixels; left as a template, the result would be tinted again by
    // drawImage().
    out.renderingMode_ = RenderingMode::AlwaysOriginal;
    return out;
}

Image Image::withAlpha(double alpha) const {
    if (!data_) return {};
    const QImage src = argb(*this);
    QImage img(src.size(), QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    // Painted over transparency, opacity multiplies the alpha already there: 0.5 on a
    // half-transparent pixel leaves a quarter.
    p.setOpacity(std::clamp(alpha, 0.0, 1.0));
    p.drawImage(0, 0, src);
    p.end();
    return fromQImage(std::move(img), scale_, orientation_);
}

Image Image::redrawn(double pixelScale, double opacity, const Color* fill) const {
    if (!data_) return {};
    const Size s = size();
    // Rounded up so that a fraction of a pixel at the edge is not cut off: 10.5 points at
    // pixelScale 1 take 11 pixels.
    QImage ctx(std::max(1, static_cast<int>(std::ceil(s.width * pixelScale))),
               std::max(1, static_cast<int>(std::ceil(s.height * pixelScale))), QImage::Format_ARGB32_Premultiplied);
    ctx.fill(Qt::transparent);
    {
        // The inner block ends the painter before ctx is moved from.
        QPainter p(&ctx);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.scale(pixelScale, pixelScale);
        p.setOpacity(std::clamp(opacity, 0.0, 1.0));
        drawImage(p, withRenderingMode(RenderingMode::AlwaysOriginal), {0, 0, s.width, s.height});
        if (fill) {
            const auto k = fill->components();
            // The fill goes on at full opacity because the picture's alpha already carries the
            // requested one, and SourceAtop limits the fill to that alpha.
            p.setOpacity(1);
            p.setCompositionMode(QPainter::CompositionMode_SourceAtop);
            p.fillRect(QRectF(0, 0, s.width, s.height),
                       QColor::fromRgbF(static_cast<float>(k.red), static_cast<float>(k.green),
                                        static_cast<float>(k.blue), static_cast<float>(k.alpha)));
        }
    }
    return fromQImage(std::move(ctx), pixelScale);
}

Image Image::blurred(double radius) const {
    if (!data_ || radius <= 0) return *this;
    // The radius is in points and becomes the sigma in pixels: radius 4 at scale 2 blurs with
    // sigma 8, reaching 24 pixels. The picture keeps its size, so the blur is cut off at its
    // edges.
    return fromQImage(gaussian(argb(*this), radius * scale_), scale_, orientation_);
}

Image Image::scaledTo(Size points, double scale) const {
    const int w = static_cast<int>(std::lround(points.width * scale));
    const int h = static_cast<int>(std::lround(points.height * scale));
    // A target that rounds to no pixels gives a null Image, unlike solid(), which keeps at least
    // one.
    if (!data_ || w <= 0 || h <= 0) return {};
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.scale(scale, scale);
    // Fills the whole target, so the proportions change if those of points differ. Orientation and
    // cap insets are worked into the new pixels.
    drawImage(p, withRenderingMode(RenderingMode::AlwaysOriginal), Rect{0, 0, points.width, points.height});
    p.end();
    return fromQImage(std::move(img), scale);
}

Image Image::upright() const {
    if (!data_ || orientation_ == ImageOrientation::Up) return *this;
    // transformed() shifts the turned picture back to the origin by itself, so no translation is
    // needed here.
    return fromQImage(data_->image.transformed(orientationTransform(orientation_)), scale_);
}

std::vector<std::uint8_t> Image::bgraBytes() const {
    if (!data_) return {};
    // Converts to straight alpha; on a little-endian machine the bytes of each pixel then lie as
    // B, G, R, A. The rows are written out without gaps.
    const QImage img = data_->image.convertToFormat(QImage::Format_ARGB32);
    std::vector<std::uint8_t> out(static_cast<size_t>(img.width()) * img.height() * 4);
    for (int y = 0; y < img.height(); ++y)
        std::copy_n(img.constScanLine(y), img.width() * 4, out.begin() + static_cast<size_t>(y) * img.width() * 4);
    return out;
}

// Coordinates address the stored pixels, before any orientation. Outside the image the answer is
// 0, the same as transparent black.
std::uint32_t Image::pixel(int x, int y) const {
    if (!data_ || x < 0 || y < 0 || x >= pixelWidth() || y >= pixelHeight()) return 0;
    return data_->image.pixelColor(x, y).rgba();
}

std::vector<std::uint8_t> Image::jpegData(int quality) const {
    if (!data_) return {};
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // JPEG has no alpha: draw over white as an opaque bitmap would.
    QImage flat(data_->image.size(), QImage::Format_RGB32);
    flat.fill(Qt::white);
    QPainter p(&flat);
    p.drawImage(0, 0, data_->image);
    p.end();
    // A negative quality becomes 0, the lowest, and does not reach Qt as -1, its sign for the
    // default quality.
    flat.save(&buffer, "JPEG", std::clamp(quality, 0, 100));
    return {bytes.begin(), bytes.end()};
}

std::vector<std::uint8_t> Image::pngData() const {
    if (!data_) return {};
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    data_->image.save(&buffer, "PNG");
    return {bytes.begin(), bytes.end()};
}

bool Image::writePng(const std::filesystem::path& path) const {
    return data_ && data_->image.save(QString::fromStdString(path.string()), "PNG");
}

// Compares which pixels are shared, not what they look like: two decodes of the same bytes are not
// the same image.
bool Image::isSameAs(const Image& other) const {
    return data_ == other.data_ && scale_ == other.scale_ && orientation_ == other.orientation_ &&
           capInsets_ == other.capInsets_ && resizable_ == other.resizable_ && renderingMode_ == other.renderingMode_;
}

// Takes one of three routes: turned, plain, or 9-slice. Orientation is tested first, so an image
// that is not Up is stretched as a whole even if it is resizable.
void drawImage(QPainter& painter, const Image& image, const Rect& rect, const Color* tint) {
    if (image.isNull() || rect.isEmpty()) return;
    Image src = image;
    // Both conditions are needed: a template without a tint is drawn with its own colours.
    if (tint && image.renderingMode() == RenderingMode::AlwaysTemplate) src = image.tinted(*tint);
    const QImage& pixels = src.data()->image;
    const QRectF target(rect.minX(), rect.minY(), rect.width(), rect.height());
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (src.orientation() != ImageOrientation::Up) {
        // Draw the pixels into the rectangle turned back by the orientation.
        const Size s = src.size();
        // Read from the drawing upwards: the stored pixels are laid around the origin, turned,
        // scaled to the rectangle and moved to its centre. s is the size after turning, so 40 by
        // 20 pixels turned Right measure 20 by 40, and a 10 by 20 rectangle scales both axes by
        // 0.5.
        painter.translate(target.center());
        painter.scale(rect.width() / s.width, rect.height() / s.height);
        painter.setTransform(orientationTransform(src.orientation()), true);
        const double pw = pixels.width() / src.scale(), ph = pixels.height() / src.scale();
        painter.drawImage(QRectF(-pw / 2, -ph / 2, pw, ph), pixels);
        painter.restore();
        return;
    }
    if (!src.isResizable()) {
        painter.drawImage(target, pixels);
        painter.restore();
        return;
    }
    // 9-slice: corners keep their size, edges stretch along one axis, the middle along both. The
    // pieces are put together in device pixels, cut on whole pixels, and drawn as one picture:
    // pieces meeting at a fractional pixel each cover part of it and left light seams there.
    const double sc = src.scale();
    const EdgeInsets in = src.capInsets();
    const double l = std::max(0.0, in.left), r = std::max(0.0, in.right), t = std::max(0.0, in.top),
                 b = std::max(0.0, in.bottom);
    const double pw = pixels.width() / sc, ph = pixels.height() / sc;
    const QTransform device = painter.deviceTransform();
    // The length of a matrix row is the number of device pixels per unit along that axis, and it
    // stays right when the painter is rotated. The lower bound keeps a collapsed axis from giving
    // zero.
    const double dsx = std::max(1e-6, std::hypot(device.m11(), device.m12()));
    const double dsy = std::max(1e-6, std::hypot(device.m21(), device.m22()));
    const int outW = std::max(1, static_cast<int>(std::lround(rect.width() * dsx)));
    const int outH = std::max(1, static_cast<int>(std::lround(rect.height() * dsy)));
    const auto cut = [](double v, double s, int limit) {
        return std::clamp(static_cast<int>(std::lround(v * s)), 0, limit);
    };
    // Where the caps do not fit, the near one wins: caps of 10 and 10 in 15 pixels cut at 0, 10,
    // 10 and 15, leaving no middle and 5 pixels for the far cap.
    const int dxs[4] = {0, cut(l, dsx, outW), std::max(cut(l, dsx, outW), outW - cut(r, dsx, outW)), outW};
    const int dys[4] = {0, cut(t, dsy, outH), std::max(cut(t, dsy, outH), outH - cut(b, dsy, outH)), outH};
    // The same cuts in the source, in points. A width of 20 with insets of 10 and 10 gives 0, 10,
    // 10 and 20, an empty middle that is widened below.
    const double sxs[4] = {0, l, std::max(l, pw - r), pw};
    const double sys[4] = {0, t, std::max(t, ph - b), ph};
    QImage composed(outW, outH, QImage::Format_ARGB32_Premultiplied);
    composed.fill(Qt::transparent);
    {
        QPainter p(&composed);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        for (int iy = 0; iy < 3; ++iy) {
            for (int ix = 0; ix < 3; ++ix) {
                double sx0 = sxs[ix], sx1 = sxs[ix + 1], sy0 = sys[iy], sy1 = sys[iy + 1];
                // A zero-width middle (insets of half the size) stretches the one pixel column between the caps.
                if (ix == 1 && sx1 - sx0 < 1 / sc) sx1 = std::min(pw, sx0 + 1 / sc);
                // The same for the rows: at least one pixel row is left to stretch.
                if (iy == 1 && sy1 - sy0 < 1 / sc) sy1 = std::min(ph, sy0 + 1 / sc);
                // A QRect built from two points includes both corners, hence the 1 taken off at
                // the right and bottom.
                const QRect d(QPoint(dxs[ix], dys[iy]), QPoint(dxs[ix + 1] - 1, dys[iy + 1] - 1));
                const QRect s(QPointF(sx0 * sc, sy0 * sc).toPoint(),
                              QPointF(sx1 * sc, sy1 * sc).toPoint() - QPoint(1, 1));
                // Squeezed-out pieces are skipped; copy() given a null rectangle would also return
                // the whole picture instead of nothing.
                if (d.width() <= 0 || d.height() <= 0 || s.width() <= 0 || s.height() <= 0) continue;
                // Each piece from its own copy: smooth scaling then reads no pixel of a neighbour.
                p.drawImage(d, pixels.copy(s));
            }
        }
    }
    // Drawn into the exact rectangle, which takes up the rounding of outW and outH: a width of
    // 10.3 at 2 pixels a point was composed as 21 pixels for 20.6.
    painter.drawImage(target, composed);
    painter.restore();
}

}  // namespace ui
