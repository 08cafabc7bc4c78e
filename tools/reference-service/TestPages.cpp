/*
 * Builds a small site in memory and registers it on a ReferenceService as GET handlers. The linked
 * HTML pages are string literals, while the PNG is drawn pixel by pixel, compressed with zlib and
 * wrapped in chunks. The costly pages are assembled by repetition. The picture and the costly
 * pages are built once, at registration, and each handler keeps its own copy, so requests share no
 * mutable state.
 */
#include "tools/reference-service/TestPages.h"

#include <zlib.h>

#include <cstdint>
#include <string>

#include "tools/reference-service/ReferenceService.h"

namespace refservice {
namespace {

// The relative links "picture.png" and "next" resolve against pages/welcome, so they must keep
// matching the endpoint names registered in serveTestPages.
const char* const kWelcomePage = R"html(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Welcome</title>
<style>
body { margin: 16px; }
h1 { font-size: 24px; }
.note { color: #c0392b; }
</style></head>
<body>
<h1>Verifying your identity</h1>
<p>This short page explains what happens next. You answer a few questions in the chat and
take photos of your document.</p>
<ul>
<li>Have your identity card ready</li>
<li>Find a well lit place</li>
<li>Allow the camera when asked</li>
</ul>
<p><img src="picture.png" width="160" height="90" alt="A picture"></p>
<p class="note">It takes about five minutes.</p>
<p><a href="next">Read the next page</a></p>
</body></html>)html";

const char* const kNextPage = R"html(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Next steps</title></head>
<body><h1>Next steps</h1><p>When the photos are taken, a person checks them.</p></body></html>)html";

// PNG stores its integers most significant byte first: 160 is written as 00 00 00 A0.
void putBigEndian(std::string& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

// The length field counts the data alone, but the CRC covers the type and the data, hence the
// joined body. The type must have four characters, because exactly four are read.
void chunk(std::string& png, const char* type, const std::string& data) {
    putBigEndian(png, static_cast<std::uint32_t>(data.size()));
    std::string body = std::string(type, 4) + data;
    png += body;
    putBigEndian(png, static_cast<std::uint32_t>(
                          crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

// Four coloured bands over a light ground with a dark frame.
std::string picture() {
    constexpr int kWidth = 160, kHeight = 90;
    std::string raw;
    for (int y = 0; y < kHeight; ++y) {
        // Every PNG scanline starts with a filter byte, so raw holds 90 * (1 + 160 * 3) = 43290
        // bytes.
        raw.push_back(0);  // no filter
        for (int x = 0; x < kWidth; ++x) {
            static const unsigned char kBands[4][3] = {{231, 76, 60}, {241, 196, 15}, {46, 204, 113}, {52, 152, 219}};
            const bool frame = x < 3 || y < 3 || x >= kWidth - 3 || y >= kHeight - 3;
            // Integer division gives bands 40 pixels wide: x = 39 gives 0, x = 40 gives 1 and x =
            // 159 gives 3, the last valid index.
            const unsigned char* c = kBands[x * 4 / kWidth];
            const unsigned char rgb[3] = {frame ? (unsigned char)40 : c[0], frame ? (unsigned char)40 : c[1],
                                          frame ? (unsigned char)40 : c[2]};
            raw.append(reinterpret_cast<const char*>(rgb), 3);
        }
    }
    // compressBound gives the worst-case size; compress then sets size to the bytes really
    // written, and the resize below cuts off the unused tail.
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::string packed(size, '\0');
    compress(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
             static_cast<uLong>(raw.size()));
    packed.resize(size);
    std::string header;
    putBigEndian(header, kWidth);
    putBigEndian(header, kHeight);
    // The explicit length is needed because the literal contains zero bytes, at the first of which
    // a plain conversion would stop.
    header += std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB
    std::string png = "\x89PNG\r\n\x1a\n";
    chunk(png, "IHDR", header);
    chunk(png, "IDAT", packed);
    chunk(png, "IEND", {});
    return png;
}

std::string repeat(const std::string& s, int n) {
    std::string out;
    out.reserve(s.size() * static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

}  // namespace

std::vector<HostilePage> hostilePages() {
    const std::string dataUrl = "data:image/png;base64," + std::string(3u << 20, 'A');
    // No span exists in the first page, so its selector can never match and the engine has to run
    // out of ancestors to find that out.
    return {
        {"selectors",
         "<style>span div div div div div div {}</style>" + repeat("<div>", 400) + "x" + repeat("</div>", 400)},
        {"tables", repeat("<table><tr><td>", 22) + "x" + repeat("</td></tr></table>", 22)},
        {"data-background", "<style>div { background: url(" + dataUrl + ") }</style>" + repeat("<div>x</div>", 3000)},
    };
}

void serveTestPages(ReferenceService& service) {
    service.setHandler("GET", "pages/welcome", [](const RecordedRequest&) {
        return Answer::text(200, kWelcomePage, "text/html; charset=utf-8");
    });
    service.setHandler("GET", "pages/next",
                       [](const RecordedRequest&) { return Answer::text(200, kNextPage, "text/html; charset=utf-8"); });
    service.setHandler("GET", "pages/picture.png",
                       [png = picture()](const RecordedRequest&) { return Answer::text(200, png, "image/png"); });
    // The non-const reference lets the HTML be moved into the handler instead of copied.
    for (auto& page : hostilePages())
        service.setHandler("GET", "pages/hostile/" + page.name, [html = std::move(page.html)](const RecordedRequest&) {
            return Answer::text(200, html, "text/html");
        });
}

}  // namespace refservice
