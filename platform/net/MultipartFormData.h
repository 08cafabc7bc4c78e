#pragma once
// A multipart/form-data body framed with the client's own boundary: text or byte parts and file
// parts that are streamed from disk while the body is sent, so a movie is never held in memory.
//
// libcurl's own mime builder always frames with a random boundary of its own (and appends it to a
// Content-Type set by the caller), so the boundary could not be the client's; this body is framed
// here and handed to the session as a stream. contentType() is the header that matches the body.
#include "platform/foundation/Error.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace net {

// Errors of reading a file part: domain "NSCocoaErrorDomain", code 260 for a missing file, 256 otherwise.
inline constexpr const char* kCocoaErrorDomain = "NSCocoaErrorDomain";
inline constexpr int kFileReadNoSuchFileError = 260;
inline constexpr int kFileReadUnknownError = 256;

class MultipartFormData {
public:
    struct Part {
        std::string name;
        std::optional<std::string> fileName;
        std::optional<std::string> mimeType;
        // The bytes themselves, or the file they are read from when the body is sent.
        std::variant<std::string, std::filesystem::path> content;
        std::uint64_t length = 0;
    };

    // A fresh random boundary ("Boundary+" and 16 hex digits).
    MultipartFormData();
    // The given boundary; throws std::invalid_argument unless it is 1 to 70 characters of the
    // set RFC 2046 allows (letters, digits, '()+_,-./:=? ') and does not end in a space.
    explicit MultipartFormData(std::string boundary);

    const std::string& boundary() const { return boundary_; }
    // "multipart/form-data; boundary=<boundary>".
    std::string contentType() const;

    void appendPart(std::string name, std::string bytes, std::optional<std::string> fileName = std::nullopt,
                    std::optional<std::string> mimeType = std::nullopt);
    // A part read from the file when the body is sent. Answers an error, and appends nothing,
    // when the file cannot be opened or is not a regular file.
    [[nodiscard]] std::optional<foundation::Error> appendFilePart(std::string name, const std::filesystem::path& path,
                                                                  std::optional<std::string> fileName = std::nullopt,
                                                                  std::optional<std::string> mimeType = std::nullopt);

    const std::vector<Part>& parts() const { return parts_; }
    // Exact byte count of the framed body.
    std::uint64_t contentLength() const;

    // Reads the framed body front to back.
    class Reader {
    public:
        // Fills up to out.size() bytes; 0 at the end; none when a file part cannot be read in
        // full any more (removed or shortened after it was appended).
        std::optional<std::size_t> read(std::span<char> out);
        const std::optional<foundation::Error>& error() const { return error_; }

    private:
        friend class MultipartFormData;
        explicit Reader(std::shared_ptr<const MultipartFormData> body);
        bool nextSegment();

        std::shared_ptr<const MultipartFormData> body_;
        std::size_t segment_ = 0;  // 0: first part's head, then content, then head of the next ...
        std::string text_;         // the framing text being written
        std::size_t textOffset_ = 0;
        std::uint64_t contentLeft_ = 0;
        const std::string* bytes_ = nullptr;
        std::uint64_t bytesOffset_ = 0;
        std::ifstream file_;
        bool started_ = false;
        std::optional<foundation::Error> error_;
    };
    static Reader reader(std::shared_ptr<const MultipartFormData> body) { return Reader(std::move(body)); }

    // The whole framed body in memory (small bodies, tests); none when a file part cannot be read.
    std::optional<std::string> encoded() const;

private:
    std::string head(std::size_t index) const;  // delimiter and part headers in front of part `index`
    std::string tail() const;                   // CRLF after the last part and the close delimiter

    std::string boundary_;
    std::vector<Part> parts_;
};

}  // namespace net
