/*
 * Frames named parts as a multipart/form-data body and produces it piece by piece. Appending
 * records each part's length, from which contentLength() gives the total without reading content.
 * A Reader walks the same head() and tail() texts, with each part's content between them, so the
 * bytes it yields match that total. It shares ownership of a const body, which must not be changed
 * through another reference while it is read. A file is checked when appended but read during
 * sending, so it can still fail then.
 */
#include "platform/net/MultipartFormData.h"

#include <cstdio>
#include <cstring>
#include <random>
#include <stdexcept>
#include <system_error>

namespace net {

namespace {

constexpr std::string_view kCRLF = "\r\n";

bool isBoundaryChar(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("'()+_,-./:=? ").find(c) != std::string_view::npos;
}

// A quoted header parameter as browsers write it: a quote and the line breaks percent-encoded, so
// a name or file name from outside can neither close the parameter nor start a header line.
std::string quotedParameter(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
            case '"':
                out += "%22";
                break;
            case '\r':
                out += "%0D";
                break;
            case '\n':
                out += "%0A";
                break;
            case '\0':
                out += "%00";
                break;
            default:
                out += c;
        }
    }
    return out + "\"";
}

// The MIME type stands unquoted in its header line, where percent-encoding would alter the value,
// so breaks and NULs are dropped instead.
std::string withoutBreaks(std::string_view text) {
    std::string out;
    for (const char c : text)
        if (c != '\r' && c != '\n' && c != '\0') out += c;
    return out;
}

foundation::Error fileError(int code, const std::filesystem::path& path, const std::string& reason) {
    return foundation::Error(kCocoaErrorDomain, code,
                             {{foundation::kLocalizedDescriptionKey,
                               "The file \"" + path.filename().string() + "\" couldn't be read: " + reason},
                              {"NSFilePath", path.string()}});
}

}  // namespace

MultipartFormData::MultipartFormData() {
    std::random_device device;
    std::uniform_int_distribution<std::uint32_t> word;
    // Two 32-bit words give 16 hex digits, and the last place holds the terminating NUL.
    char hex[17];
    std::snprintf(hex, sizeof hex, "%08X%08X", word(device), word(device));
    boundary_ = std::string("Boundary+") + hex;
}

MultipartFormData::MultipartFormData(std::string boundary) : boundary_(std::move(boundary)) {
    // empty() is tested first because back() on an empty string is undefined.
    if (boundary_.empty() || boundary_.size() > 70 || boundary_.back() == ' ')
        throw std::invalid_argument("a multipart boundary has 1 to 70 characters and does not end in a space");
    for (const char c : boundary_)
        if (!isBoundaryChar(c))
            throw std::invalid_argument("a multipart boundary holds a character RFC 2046 does not allow");
}

std::string MultipartFormData::contentType() const { return "multipart/form-data; boundary=" + boundary_; }

void MultipartFormData::appendPart(std::string name, std::string bytes, std::optional<std::string> fileName,
                                   std::optional<std::string> mimeType) {
    // The size is taken before the bytes are moved into the part.
    const auto length = static_cast<std::uint64_t>(bytes.size());
    parts_.push_back(Part{std::move(name), std::move(fileName), std::move(mimeType), std::move(bytes), length});
}

std::optional<foundation::Error> MultipartFormData::appendFilePart(std::string name, const std::filesystem::path& path,
                                                                   std::optional<std::string> fileName,
                                                                   std::optional<std::string> mimeType) {
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::exists(status)) return fileError(kFileReadNoSuchFileError, path, "no such file");
    if (!std::filesystem::is_regular_file(status)) return fileError(kFileReadUnknownError, path, "not a regular file");
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) return fileError(kFileReadUnknownError, path, ec.message());
    // Opening the file once here turns a permission problem into an error at append time. The
    // stream is closed on return; the part keeps just the path and the size.
    std::ifstream probe(path, std::ios::binary);
    if (!probe) return fileError(kFileReadUnknownError, path, "it cannot be opened");
    parts_.push_back(
        Part{std::move(name), std::move(fileName), std::move(mimeType), path, static_cast<std::uint64_t>(size)});
    return std::nullopt;
}

std::string MultipartFormData::head(std::size_t index) const {
    const Part& part = parts_[index];
    std::string out;
    // The line break before a delimiter belongs to the delimiter, not to the content in front of
    // it, so the first part has none.
    if (index > 0) out += kCRLF;
    out += "--" + boundary_;
    out += kCRLF;
    out += "Content-Disposition: form-data; name=" + quotedParameter(part.name);
    if (part.fileName) out += "; filename=" + quotedParameter(*part.fileName);
    out += kCRLF;
    if (part.mimeType) {
        out += "Content-Type: " + withoutBreaks(*part.mimeType);
        out += kCRLF;
    }
    out += kCRLF;
    return out;
}

std::string MultipartFormData::tail() const {
    // Without parts there is no content to end, and the body is the close delimiter alone.
    std::string out = parts_.empty() ? std::string() : std::string(kCRLF);
    out += "--" + boundary_ + "--";
    out += kCRLF;
    return out;
}

std::uint64_t MultipartFormData::contentLength() const {
    // With boundary "X" and one part named "a" holding "hi", with no file name or type, the head
    // has 49 bytes, the content 2 and the tail 9, so the total is 60.
    std::uint64_t total = tail().size();
    for (std::size_t i = 0; i < parts_.size(); ++i) total += head(i).size() + parts_[i].length;
    return total;
}

std::optional<std::string> MultipartFormData::encoded() const {
    // The reader needs a shared owner, so the whole object is copied, including the bytes of parts
    // held in memory.
    auto reader = Reader(std::make_shared<const MultipartFormData>(*this));
    std::string out;
    char buffer[16384];
    for (;;) {
        const auto n = reader.read(buffer);
        if (!n) return std::nullopt;
        if (*n == 0) return out;
        out.append(buffer, *n);
    }
}

MultipartFormData::Reader::Reader(std::shared_ptr<const MultipartFormData> body) : body_(std::move(body)) {}

// Segment 2i is the head of part i, 2i + 1 its content, 2n the tail.
bool MultipartFormData::Reader::nextSegment() {
    // The first call stays on segment 0, later ones advance. With two parts, segment 3 is the
    // content of part 1 and segment 4 the tail. The answer is false both past the tail and when a
    // file fails to open; error_ tells the two apart.
    if (started_) ++segment_;
    started_ = true;
    text_.clear();
    textOffset_ = 0;
    contentLeft_ = 0;
    bytes_ = nullptr;
    bytesOffset_ = 0;
    file_ = std::ifstream();
    const std::size_t n = body_->parts_.size();
    if (segment_ > 2 * n) return false;
    if (segment_ == 2 * n) {
        text_ = body_->tail();
    } else if (segment_ % 2 == 0) {
        text_ = body_->head(segment_ / 2);
    } else {
        const Part& part = body_->parts_[segment_ / 2];
        contentLeft_ = part.length;
        if (const auto* bytes = std::get_if<std::string>(&part.content)) {
            // This points into the body, which body_ keeps alive, so the content is not copied
            // again.
            bytes_ = bytes;
        } else if (part.length > 0) {
            // An empty file is not opened, as it has nothing to read; removing it after the append
            // does no harm.
            const auto& path = std::get<std::filesystem::path>(part.content);
            file_.open(path, std::ios::binary);
            if (!file_) {
                error_ = fileError(kFileReadUnknownError, path, "it cannot be opened any more");
                return false;
            }
        }
    }
    return true;
}

std::optional<std::size_t> MultipartFormData::Reader::read(std::span<char> out) {
    std::size_t written = 0;
    if (!started_ && !nextSegment() && error_) return std::nullopt;
    while (written < out.size() && !error_) {
        // Past the tail segment_ stays at 2n + 1, so further calls keep answering 0. An empty
        // `out` also answers 0, so callers need a non-empty buffer to recognize the end.
        if (segment_ > 2 * body_->parts_.size()) break;
        if (textOffset_ < text_.size()) {
            const std::size_t n = std::min(out.size() - written, text_.size() - textOffset_);
            std::memcpy(out.data() + written, text_.data() + textOffset_, n);
            textOffset_ += n;
            written += n;
        } else if (contentLeft_ > 0) {
            // The minimum is taken in 64 bits and then narrowed; it cannot exceed the room left in
            // `out`.
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(out.size() - written, contentLeft_));
            if (bytes_) {
                std::memcpy(out.data() + written, bytes_->data() + bytesOffset_, n);
                bytesOffset_ += n;
            } else {
                file_.read(out.data() + written, static_cast<std::streamsize>(n));
                // A short read is an error because the announced length could no longer be met. A
                // file that grew passes: reading stops at the recorded length.
                if (static_cast<std::size_t>(file_.gcount()) != n) {
                    const auto& path = std::get<std::filesystem::path>(body_->parts_[segment_ / 2].content);
                    error_ = fileError(kFileReadUnknownError, path, "it became shorter while it was sent");
                    break;
                }
            }
            contentLeft_ -= n;
            written += n;
        } else if (!nextSegment()) {
            break;
        }
    }
    // Bytes already copied in this call are not reported, and error_ is never cleared, so later
    // calls fail as well.
    if (error_) return std::nullopt;
    return written;
}

}  // namespace net
