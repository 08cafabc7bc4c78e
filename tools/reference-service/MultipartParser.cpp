/*
 * Splits a multipart/form-data body into its parts without altering their bytes. parseMultipart()
 * gets the boundary from the Content-Type through multipartBoundary() and hands it to
 * parseMultipartBody(), which walks the body from delimiter to delimiter. The same parameter
 * reader serves the Content-Type and each Content-Disposition. The first framing error ends the
 * parse with a reason and drops the parts read so far, so a caller never gets half a form.
 */
#include "tools/reference-service/MultipartParser.h"

#include <algorithm>
#include <cctype>

namespace refservice {

namespace {

constexpr std::string_view kCRLF = "\r\n";

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

std::string lower(std::string_view s) {
    std::string out(s);
    // tolower() is undefined for negative values other than EOF, so each byte goes in as unsigned
    // char; header bytes above 127 would otherwise break it.
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// Parameters after the first ';' of a header value: name (lower case) and value, a quoted value
// unescaped. Answers false when a quoted value is not closed.
bool parameters(std::string_view value, std::string& leading, std::vector<std::pair<std::string, std::string>>& out) {
    // For example, form-data; name="a;b" gives the leading value "form-data" and one pair, name
    // and a;b, because a semicolon inside quotes does not end the value.
    const auto semicolon = value.find(';');
    leading = lower(trim(value.substr(0, semicolon)));
    std::size_t i = semicolon == std::string_view::npos ? value.size() : semicolon + 1;
    while (i < value.size()) {
        while (i < value.size() && (value[i] == ' ' || value[i] == '\t' || value[i] == ';')) ++i;
        if (i >= value.size()) break;
        const auto eq = value.find('=', i);
        // A parameter without '=' is refused as well, while stray or trailing semicolons were
        // skipped above.
        if (eq == std::string_view::npos) return false;
        std::string name = lower(trim(value.substr(i, eq - i)));
        i = eq + 1;
        while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
        std::string v;
        if (i < value.size() && value[i] == '"') {
            ++i;
            bool closed = false;
            while (i < value.size()) {
                const char c = value[i++];
                // A backslash takes the next character literally, so an escaped quote stays in the
                // value instead of closing it.
                if (c == '\\' && i < value.size()) {
                    v += value[i++];
                } else if (c == '"') {
                    closed = true;
                    break;
                } else {
                    v += c;
                }
            }
            if (!closed) return false;
        } else {
            const auto end = value.find(';', i);
            v = std::string(trim(value.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i)));
            i = end == std::string_view::npos ? value.size() : end;
        }
        out.emplace_back(std::move(name), std::move(v));
    }
    return true;
}

std::optional<std::string> parameter(const std::vector<std::pair<std::string, std::string>>& params,
                                     std::string_view name) {
    for (const auto& [k, v] : params)
        if (k == name) return v;
    return std::nullopt;
}

}  // namespace

std::optional<std::string> multipartBoundary(std::string_view contentType) {
    std::string type;
    std::vector<std::pair<std::string, std::string>> params;
    if (!parameters(contentType, type, params) || type != "multipart/form-data") return std::nullopt;
    auto boundary = parameter(params, "boundary");
    // An empty boundary would turn every line that starts with "--" into a delimiter.
    if (!boundary || boundary->empty() || boundary->size() > 70) return std::nullopt;
    return boundary;
}

MultipartParseResult parseMultipart(std::string_view contentType, std::string_view body) {
    const auto boundary = multipartBoundary(contentType);
    if (!boundary) return {{}, "the Content-Type is not multipart/form-data with a boundary"};
    return parseMultipartBody(*boundary, body);
}

MultipartParseResult parseMultipartBody(std::string_view boundary, std::string_view body) {
    MultipartParseResult result;
    auto fail = [&](std::string reason) {
        result.parts.clear();
        result.error = std::move(reason);
        return result;
    };
    const std::string dash = "--" + std::string(boundary);
    // The line break before a delimiter belongs to the delimiter, not to the part. A part whose
    // data ends in its own line break therefore keeps that one and loses only the second.
    const std::string delimiter = std::string(kCRLF) + dash;

    // The first delimiter opens the body or follows a preamble line.
    std::size_t pos;
    if (body.substr(0, dash.size()) == dash) {
        pos = dash.size();
    } else {
        const auto found = body.find(delimiter);
        if (found == std::string_view::npos) return fail("no boundary delimiter in the body");
        pos = found + delimiter.size();
    }

    for (;;) {
        // After a delimiter: "--" closes the body; otherwise optional padding and CRLF start a part.
        if (body.substr(pos, 2) == "--") return result;
        while (pos < body.size() && (body[pos] == ' ' || body[pos] == '\t')) ++pos;
        if (pos >= body.size()) return fail("the body ends after a boundary delimiter (truncated)");
        if (body.substr(pos, 2) != kCRLF) return fail("a boundary delimiter is not followed by a line break");
        pos += 2;

        const auto headersEnd = body.find("\r\n\r\n", pos);
        // An empty header block is a single line break with no blank line to search for. Such a
        // part still fails further down, for want of a Content-Disposition.
        const bool noHeaders = body.substr(pos, 2) == kCRLF;
        if (!noHeaders && headersEnd == std::string_view::npos) return fail("a part's headers do not end (truncated)");
        MultipartPart part;
        if (!noHeaders) {
            std::string_view block = body.substr(pos, headersEnd - pos);
            while (!block.empty()) {
                const auto eol = block.find(kCRLF);
                const std::string_view line = block.substr(0, eol);
                // The last header line has no line break left in the block, since headersEnd
                // points at it; that line empties the block and ends the loop.
                block = eol == std::string_view::npos ? std::string_view() : block.substr(eol + 2);
                const auto colon = line.find(':');
                // A line that starts with a space or tab would continue the header before it; such
                // folded headers are refused.
                if (colon == std::string_view::npos || colon == 0 || line.front() == ' ' || line.front() == '\t')
                    return fail("a part header line is not \"Name: value\"");
                part.headers.emplace_back(std::string(line.substr(0, colon)),
                                          std::string(trim(line.substr(colon + 1))));
            }
            pos = headersEnd + 4;
        } else {
            pos += 2;
        }

        bool disposition = false;
        for (const auto& [name, value] : part.headers) {
            const std::string key = lower(name);
            if (key == "content-disposition") {
                std::string kind;
                std::vector<std::pair<std::string, std::string>> params;
                if (!parameters(value, kind, params)) return fail("a Content-Disposition has an unclosed quote");
                if (kind != "form-data") return fail("a Content-Disposition is not form-data");
                const auto name = parameter(params, "name");
                if (!name) return fail("a part has no name");
                part.name = *name;
                part.fileName = parameter(params, "filename");
                disposition = true;
            } else if (key == "content-type") {
                part.contentType = value;
            }
        }
        if (!disposition) return fail("a part has no Content-Disposition");

        // The delimiter matches as a prefix. With the boundary "XYZ", a data line "--XYZ1" ends
        // the part and then fails the line break check, so the sender has to choose a boundary
        // that its data does not contain.
        const auto end = body.find(delimiter, pos);
        if (end == std::string_view::npos) return fail("a part does not end in a boundary delimiter (truncated)");
        part.body = std::string(body.substr(pos, end - pos));
        result.parts.push_back(std::move(part));
        // pos is at most body.size() here, so the substr() calls at the top of the loop do not
        // throw on a truncated body.
        pos = end + delimiter.size();
    }
}

}  // namespace refservice
