/*
 * Packs the face samples and grey crops of a scan into a compact little-endian byte string,
 * unpacks them again, and judges whether a map shows a moving face. encode() narrows doubles to
 * clamped fixed-point integers, so a round trip loses a little precision. decode() must read the
 * fields in exactly the order encode() writes them, and it checks the total size before reading
 * samples because the byte reader does no bounds checks in its read methods. judgeFaceMap() works
 * on the unpacked map and stops at the first rule that fails.
 */
#include "platform/facescan/FaceMap.h"

#include "platform/foundation/Base64.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace facescan {

namespace {

constexpr char kMagic[4] = {'Q', 'V', 'F', 'M'};

class Writer {
public:
    void u8(unsigned v) { bytes.push_back(static_cast<std::uint8_t>(v)); }
    void u16(unsigned v) {
        u8(v & 0xFF);
        u8((v >> 8) & 0xFF);
    }
    // Negative values go out as two's complement: -1.00 degree is -100, written as 0xFF9C and
    // restored by Reader::i16().
    void i16(int v) { u16(static_cast<std::uint16_t>(static_cast<std::int16_t>(v))); }
    void u32(std::uint32_t v) {
        u16(v & 0xFFFF);
        u16(v >> 16);
    }
    std::vector<std::uint8_t> bytes;
};

class Reader {
public:
    explicit Reader(const std::vector<std::uint8_t>& b) : bytes(b) {}
    bool has(std::size_t n) const { return bytes.size() - at >= n; }
    unsigned u8() { return bytes[at++]; }
    unsigned u16() {
        // The low byte is read in its own statement because the operands of | have no fixed
        // evaluation order, and both calls move `at`.
        const unsigned lo = u8();
        return lo | (u8() << 8);
    }
    int i16() { return static_cast<std::int16_t>(static_cast<std::uint16_t>(u16())); }
    std::uint32_t u32() {
        const std::uint32_t lo = u16();
        return lo | (std::uint32_t{u16()} << 16);
    }
    const std::vector<std::uint8_t>& bytes;
    std::size_t at = 0;
};

// Values are brought into range instead of wrapping: -3.2 becomes 0 and 70000 becomes 65535.
unsigned clampU16(double v) { return static_cast<unsigned>(std::clamp(std::lround(v), 0L, 65535L)); }
int clampI16(double v) { return static_cast<int>(std::clamp(std::lround(v), -32768L, 32767L)); }

// Time, box, pose, score and points: 291 bytes for a sample. This must change together with the
// writes in encode(), or decode() refuses the maps that have samples.
constexpr std::size_t kSampleBytes = 4 + 8 + 6 + 1 + 68 * 4;

}  // namespace

std::vector<std::uint8_t> FaceMap::encode() const {
    Writer w;
    for (char c : kMagic) w.u8(static_cast<unsigned char>(c));
    w.u8(kVersion);
    w.u16(clampU16(frameWidth));
    w.u16(clampU16(frameHeight));
    const std::size_t sampleCount = std::min<std::size_t>(samples.size(), 65535);
    const std::size_t cropCount = std::min<std::size_t>(crops.size(), 255);
    w.u16(static_cast<unsigned>(sampleCount));
    w.u8(static_cast<unsigned>(cropCount));
    w.u8(kCropSide);
    for (std::size_t i = 0; i < sampleCount; ++i) {
        const auto& s = samples[i];
        w.u32(s.millis);
        w.u16(clampU16(s.x));
        w.u16(clampU16(s.y));
        w.u16(clampU16(s.width));
        w.u16(clampU16(s.height));
        w.i16(clampI16(s.yaw * 100));
        w.i16(clampI16(s.pitch * 100));
        w.i16(clampI16(s.roll * 100));
        w.u8(static_cast<unsigned>(std::clamp(std::lround(s.score * 255), 0L, 255L)));
        for (const auto& p : s.points) {
            // A point at x 150 in a box that starts at 100 and is 200 wide lies at 0.25 of the
            // width and is stored as 16384. Points outside the box land on its edge, and a box
            // without width or height stores 0 rather than dividing by zero.
            w.u16(s.width > 0 ? clampU16((p[0] - s.x) / s.width * 65535) : 0);
            w.u16(s.height > 0 ? clampU16((p[1] - s.y) / s.height * 65535) : 0);
        }
    }
    const std::size_t side = kCropSide;
    for (std::size_t i = 0; i < cropCount; ++i) {
        w.u16(crops[i].sample);
        // Short crops are filled up with 0 and long ones cut, so each takes the 2304 pixel bytes
        // that decode() counts on.
        for (std::size_t k = 0; k < side * side; ++k) w.u8(k < crops[i].pixels.size() ? crops[i].pixels[k] : 0);
    }
    return std::move(w.bytes);
}

std::optional<FaceMap> FaceMap::decode(const std::vector<std::uint8_t>& bytes) {
    Reader r(bytes);
    if (!r.has(15) || std::memcmp(bytes.data(), kMagic, 4) != 0) return std::nullopt;
    r.at = 4;
    if (r.u8() != kVersion) return std::nullopt;
    FaceMap map;
    map.frameWidth = static_cast<int>(r.u16());
    map.frameHeight = static_cast<int>(r.u16());
    const std::size_t sampleCount = r.u16();
    const std::size_t cropCount = r.u8();
    const std::size_t side = r.u8();
    if (side != kCropSide) return std::nullopt;
    // The size has to match exactly: one sample and one crop make 13 + 291 + 2 + 2304 = 2610
    // bytes. Passing this is what keeps the unchecked reads below inside the buffer.
    if (bytes.size() != r.at + sampleCount * kSampleBytes + cropCount * (2 + side * side)) return std::nullopt;
    map.samples.resize(sampleCount);
    for (auto& s : map.samples) {
        s.millis = r.u32();
        s.x = r.u16();
        s.y = r.u16();
        s.width = r.u16();
        s.height = r.u16();
        s.yaw = r.i16() / 100.0;
        s.pitch = r.i16() / 100.0;
        s.roll = r.i16() / 100.0;
        s.score = r.u8() / 255.0;
        for (auto& p : s.points) {
            p[0] = s.x + r.u16() / 65535.0 * s.width;
            p[1] = s.y + r.u16() / 65535.0 * s.height;
        }
    }
    map.crops.resize(cropCount);
    for (auto& c : map.crops) {
        c.sample = static_cast<std::uint16_t>(r.u16());
        if (c.sample >= sampleCount) return std::nullopt;
        c.pixels.assign(bytes.begin() + static_cast<std::ptrdiff_t>(r.at),
                        bytes.begin() + static_cast<std::ptrdiff_t>(r.at + side * side));
        r.at += side * side;
    }
    return map;
}

// Later checks rely on earlier ones: the boxes are known to be positive before anything is divided
// by their sides, and there are at least ten samples before the movement is divided by the number
// of pairs.
FaceMapVerdict judgeFaceMap(const FaceMap& map, std::size_t auditFrames) {
    constexpr std::size_t kMinSamples = 10;
    if (map.samples.size() < kMinSamples) return {false, "too few face samples"};
    if (auditFrames == 0) return {false, "no audit trail"};
    double minWidth = map.samples.front().width, maxWidth = minWidth;
    for (const auto& s : map.samples) {
        if (s.width <= 0 || s.height <= 0 || s.score <= 0) return {false, "a sample without a face"};
        minWidth = std::min(minWidth, s.width);
        maxWidth = std::max(maxWidth, s.width);
    }
    if (maxWidth < 1.25 * minWidth) return {false, "the face was seen at one distance only"};
    // Movement of the points inside the face box between consecutive samples: a repeated frame
    // has none.
    double moved = 0;
    for (std::size_t i = 1; i < map.samples.size(); ++i) {
        const auto& a = map.samples[i - 1];
        const auto& b = map.samples[i];
        double sum = 0;
        for (std::size_t k = 0; k < 68; ++k) {
            // Measuring from the box and in its sides cancels a face that shifts or grows as a
            // whole; only changes of the landmarks against their box count.
            const double ax = (a.points[k][0] - a.x) / a.width, ay = (a.points[k][1] - a.y) / a.height;
            const double bx = (b.points[k][0] - b.x) / b.width, by = (b.points[k][1] - b.y) / b.height;
            sum += std::hypot(ax - bx, ay - by);
        }
        moved += sum / 68;
    }
    moved /= double(map.samples.size() - 1);
    if (moved < 1e-3) return {false, "the face does not move: one picture repeated"};
    if (map.crops.size() < 2) return {false, "too few face crops"};
    double differs = 0;
    for (std::size_t i = 1; i < map.crops.size(); ++i) {
        const auto& a = map.crops[i - 1].pixels;
        const auto& b = map.crops[i].pixels;
        double sum = 0;
        for (std::size_t k = 0; k < std::min(a.size(), b.size()); ++k) sum += std::abs(int(a[k]) - int(b[k]));
        // The neighbouring pair that differs most decides, by its mean difference in grey levels
        // per pixel: two crops of 2304 pixels need a summed difference of at least 2304. Empty
        // crops divide by 1 and give 0.
        differs = std::max(differs, sum / double(std::max<std::size_t>(1, a.size())));
    }
    if (differs < 1.0) return {false, "the face crops are all the same"};
    return {true, {}};
}

std::string base64Encode(const std::vector<std::uint8_t>& bytes) { return foundation::base64Encode(bytes); }

std::optional<std::vector<std::uint8_t>> base64Decode(const std::string& text) {
    return foundation::base64DecodeStrict(text);
}

}  // namespace facescan
