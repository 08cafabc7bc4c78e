#pragma once
// The face map a scan hands back: what the engine saw of the face, compact and versioned.
//
// Layout (little-endian): "QVFM", version (u8, 1), frame width and height (u16 each), sample
// count (u16), crop count (u8), crop side (u8); per sample its time since the scan began (u32,
// ms), the face box (4 x u16, frame pixels), yaw, pitch, roll (3 x i16, 1/100 degree), score
// (u8, 1/255) and the 68 points relative to the box (68 x 2 x u16, 1/65535 of the box's side,
// clamped); then each crop: the index of its sample (u16) and side x side grey pixels of the
// face box.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace facescan {

struct FaceMapSample {
    std::uint32_t millis = 0;
    double x = 0, y = 0, width = 0, height = 0;  // face box
    double yaw = 0, pitch = 0, roll = 0;
    double score = 0;
    std::array<std::array<double, 2>, 68> points{};  // frame pixels
};

struct FaceMapCrop {
    std::uint16_t sample = 0;
    std::vector<std::uint8_t> pixels;  // side x side grey
};

struct FaceMap {
    static constexpr std::uint8_t kVersion = 1;
    static constexpr int kCropSide = 48;
    int frameWidth = 0;
    int frameHeight = 0;
    std::vector<FaceMapSample> samples;
    std::vector<FaceMapCrop> crops;

    std::vector<std::uint8_t> encode() const;
    // None for anything that is not a face map of a known version (short, wrong counts...).
    static std::optional<FaceMap> decode(const std::vector<std::uint8_t>& bytes);
};

// The reference judgement of one scan.
struct FaceMapVerdict {
    bool passed = false;
    std::string reason;  // why it did not pass, for logs
};
// Passes a face map with enough samples of a face, a face seen at two distances (the largest
// box at least 1.25 times the smallest), head and landmark movement between samples (not one
// frame repeated) and crops that differ; `auditFrames` is the number of audit trail frames.
FaceMapVerdict judgeFaceMap(const FaceMap& map, std::size_t auditFrames);

std::string base64Encode(const std::vector<std::uint8_t>& bytes);
std::optional<std::vector<std::uint8_t>> base64Decode(const std::string& text);

}  // namespace facescan
