/*
 * Turns frames by quarter turns, encodes them as JPEG and loads image files, with OpenCV doing the
 * pixel work. The functions share no state and return new buffers, so the input frame stays as it
 * was.
 */
#include "platform/av/detail/FrameOps.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <fstream>
#include <iterator>

namespace av::detail {

Frame turned(const Frame& frame, Turn turn) {
    if (turn == Turn::None || frame.empty()) {
        return frame;
    }
    // The matrix borrows the frame's pixels without a copy and is only read, which is why the
    // const_cast does no harm; the frame must outlive it.
    const cv::Mat src(frame.height, frame.width, CV_8UC4, const_cast<std::uint8_t*>(frame.bgra.data()));
    cv::Mat dst;
    cv::rotate(src, dst,
               turn == Turn::Clockwise  ? cv::ROTATE_90_CLOCKWISE
               : turn == Turn::HalfTurn ? cv::ROTATE_180
                                        : cv::ROTATE_90_COUNTERCLOCKWISE);
    Frame out;
    out.width = dst.cols;
    out.height = dst.rows;
    out.sequence = frame.sequence;
    out.time = frame.time;
    // cv::rotate allocates dst itself, so its rows lie back to back and the whole range can be
    // copied at once.
    out.bgra.assign(dst.datastart, dst.dataend);
    return out;
}

std::vector<std::uint8_t> encodeJpeg(const Frame& frame, int quality) {
    if (frame.empty()) {
        return {};
    }
    const cv::Mat src(frame.height, frame.width, CV_8UC4, const_cast<std::uint8_t*>(frame.bgra.data()));
    cv::Mat bgr;
    cv::cvtColor(src, bgr, cv::COLOR_BGRA2BGR);
    std::vector<std::uint8_t> out;
    if (!cv::imencode(".jpg", bgr, out, {cv::IMWRITE_JPEG_QUALITY, quality})) {
        return {};
    }
    return out;
}

}  // namespace av::detail

namespace av::detail {

std::vector<std::uint8_t> readImageFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    static constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    // An unreadable file gives no bytes and leaves here too, still empty.
    if (bytes.size() < 8 || !std::equal(kSignature, kSignature + 8, bytes.begin())) return bytes;
    // Chunks: length (4 bytes, big-endian), type (4), data, CRC (4).
    std::vector<std::uint8_t> out(bytes.begin(), bytes.begin() + 8);
    std::size_t at = 8;
    while (at + 12 <= bytes.size()) {
        const std::size_t length =
            (std::size_t{bytes[at]} << 24) | (bytes[at + 1] << 16) | (bytes[at + 2] << 8) | bytes[at + 3];
        // Comparing with what is left, and not adding to `at`, keeps a huge length from
        // overflowing; the loop condition makes the subtraction valid.
        if (length > bytes.size() - at - 12) break;  // cut short: the decoder says so
        const bool profile = std::equal(bytes.begin() + at + 4, bytes.begin() + at + 8, "iCCP");
        if (!profile) out.insert(out.end(), bytes.begin() + at, bytes.begin() + at + 12 + length);
        // The 12 covers length, type and CRC: a 13-byte chunk at offset 8 puts the next one at 33.
        at += 12 + length;
    }
    out.insert(out.end(), bytes.begin() + at, bytes.end());
    return out;
}

}  // namespace av::detail
