/*
 * Checks the multipart parser on its own and then an UploadEndpoint attached to a running
 * ReferenceService. body() frames a file part and an event part to match the boundary in kType,
 * and the case tables swap one of these pieces for a broken one. An upload posted over HTTP is
 * parsed, its parts and event are checked, and only then does a scripted answer apply. Accepted
 * and refused uploads alike end up in the endpoint's record, which the tests read after the
 * replies.
 */
#include "tools/reference-service/MultipartParser.h"
#include "tools/reference-service/UploadEndpoint.h"
#include "tools/reference-service/tests/HttpFetch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using refservice::Answer;
using refservice::MultipartPart;
using refservice::ReferenceService;
using refservice::UploadEndpoint;
using refservice::testclient::fetch;
using refservice::testclient::Reply;

namespace {

using namespace std::string_literals;

// The boundary must stay the same as the one written out in body(), or none of the bodies can be
// split into parts.
const std::string kType = "multipart/form-data; boundary=B0undary";

// A file part and the event part, framed with "B0undary".
std::string body(const std::string& fileBytes, const std::string& event,
                 const std::string& fileHeaders =
                     "Content-Disposition: form-data; name=\"files\"; filename=\"a.jpeg\"\r\n"
                     "Content-Type: image/jpeg\r\n") {
    // fileHeaders brings its own line ends, so the CRLF added after it makes the blank line that
    // ends the headers. The CRLF after fileBytes belongs to the delimiter and is not part of the
    // file.
    return "--B0undary\r\n" + fileHeaders + "\r\n" + fileBytes +
           "\r\n--B0undary\r\n"
           "Content-Disposition: form-data; name=\"event\"; filename=\"event\"\r\n"
           "Content-Type: application/json\r\n\r\n" +
           event + "\r\n--B0undary--\r\n";
}

// The clientId of the entry in files equals the file name in body()'s default headers. The
// endpoint matches the two, so changing only one of them gets the upload refused.
const std::string kEvent =
    R"({"clientId":"C-1","eventType":"FILE","message":"Passport","requestEventId":"E-1","requestScenarioCode":"S-1",)"
    R"("files":[{"clientId":"a.jpeg","preview":"AAAA","type":"IMAGE","documentType":"PASSPORT"}]})";

Reply post(const std::string& url, const std::string& contentType, const std::string& payload) {
    return fetch(url, "POST", payload, {"Content-Type: " + contentType});
}

}  // namespace

TEST(MultipartParser, ReadsPartsOrRefusesMalformedBodies) {
    // The s suffix keeps the whole length; as a plain C string this would end at its first byte.
    // The delimiter inside lacks its last letter, so it must be read as content.
    const std::string binary = "\x00\xff\r\n--B0undar\r\n\r\n--\x01"s;  // CRLF, a near-delimiter and NULs inside
    struct Case {
        const char* what;
        std::string contentType;
        std::string body;
        std::size_t parts;  // 0: refused
    };
    // The second row shows that the media type matches in any letter case and that text before the
    // first and after the last delimiter is ignored. Cutting at 60 characters leaves the 12 of the
    // first delimiter line and 48 of the Content-Disposition line, ending inside the word
    // filename.
    const Case cases[] = {
        {"good body", kType, body("JPEG", kEvent), 2},
        {"quoted boundary, preamble and epilogue", R"(Multipart/Form-Data; charset=utf-8; boundary="B0undary")",
         "preamble\r\n" + body("JPEG", kEvent) + "epilogue", 2},
        {"binary content with CRLF inside", kType, body(binary, kEvent), 2},
        {"empty part body", kType, body("", kEvent), 2},
        {"missing boundary", "multipart/form-data", body("JPEG", kEvent), 0},
        {"not multipart", "application/json", body("JPEG", kEvent), 0},
        {"other boundary in the body", "multipart/form-data; boundary=Other", body("JPEG", kEvent), 0},
        {"truncated before the close delimiter", kType, body("JPEG", kEvent).substr(0, 60), 0},
        {"truncated in part headers", kType, "--B0undary\r\nContent-Disposition: form-data; name=\"files\"", 0},
        {"no close delimiter", kType, "--B0undary\r\nContent-Disposition: form-data; name=\"x\"\r\n\r\nabc", 0},
        {"part without Content-Disposition", kType, body("JPEG", kEvent, "Content-Type: image/jpeg\r\n"), 0},
        {"part without a name", kType, body("JPEG", kEvent, "Content-Disposition: form-data; filename=\"a\"\r\n"), 0},
        {"header line without colon", kType, body("JPEG", kEvent, "Content-Disposition form-data\r\n"), 0},
        {"unclosed quote", kType, body("JPEG", kEvent, "Content-Disposition: form-data; name=\"files\r\n"), 0},
        {"garbage after a delimiter", kType, "--B0undaryX\r\n\r\n--B0undary--", 0},
    };
    for (const auto& c : cases) {
        const auto result = refservice::parseMultipart(c.contentType, c.body);
        // A refused body must give no parts at all, even where the first part could be read before
        // the error.
        EXPECT_EQ(result.parts.size(), c.parts) << c.what << ": " << result.error;
        EXPECT_EQ(result.ok(), c.parts > 0) << c.what;
        // Refused bodies have no parts, so the indexing below would run past the end.
        if (!result.ok()) continue;
        const MultipartPart& file = result.parts[0];
        EXPECT_EQ(file.name, "files") << c.what;
        EXPECT_EQ(file.fileName, "a.jpeg") << c.what;
        EXPECT_EQ(file.contentType, "image/jpeg") << c.what;
        EXPECT_EQ(result.parts[1].name, "event") << c.what;
        EXPECT_EQ(result.parts[1].body, kEvent) << c.what;
    }
    // The loop compares names and types only; this checks that the file's bytes come through
    // unchanged. at() throws if the body was refused.
    EXPECT_EQ(refservice::parseMultipart(kType, body(binary, kEvent)).parts.at(0).body, binary);
}

TEST(UploadEndpoint, ChecksPartsAndEventAndRecordsEveryUpload) {
    ReferenceService service;
    ASSERT_TRUE(service.start());
    // Declared after the service, so it is destroyed first and the service it was given is still
    // there.
    UploadEndpoint endpoint(service);
    const std::string url = service.httpBase() + UploadEndpoint::kEndpoint;
    struct Case {
        const char* what;
        std::string body;
        long status;
    };
    // The accepted row must stay first, because the checks after the loop treat uploads[0] as the
    // good one and all later entries as refused. In the last row documentSubtype is null and
    // refused, while the first row leaves it out and passes: a member may be absent but not null.
    const Case cases[] = {
        {"accepted", body("JPEG", kEvent), 200},
        {"malformed framing", "--B0undary\r\nnot a header\r\n\r\nx", 400},
        {"file part without file name",
         body("JPEG", kEvent, "Content-Disposition: form-data; name=\"files\"\r\nContent-Type: image/jpeg\r\n"), 400},
        {"file part without type",
         body("JPEG", kEvent, "Content-Disposition: form-data; name=\"files\"; filename=\"a.jpeg\"\r\n"), 400},
        {"wrong part name",
         body("JPEG", kEvent,
              "Content-Disposition: form-data; name=\"file\"; filename=\"a.jpeg\"\r\nContent-Type: image/jpeg\r\n"),
         400},
        {"event not JSON", body("JPEG", "{nope"), 400},
        {"event not FILE", body("JPEG", R"({"clientId":"C","eventType":"TEXT","files":[]})"), 400},
        {"entry names no part",
         body("JPEG", R"({"clientId":"C","eventType":"FILE","files":[{"clientId":"b.jpeg","type":"IMAGE"}]})"), 400},
        {"null member",
         body(
             "JPEG",
             R"({"clientId":"C","eventType":"FILE","files":[{"clientId":"a.jpeg","type":"IMAGE","documentSubtype":null}]})"),
         400},
    };
    for (const auto& c : cases) {
        const Reply r = post(url, kType, c.body);
        ASSERT_EQ(r.code, CURLE_OK) << c.what;
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.body;
    }
    // Read without waiting, which relies on an upload being recorded by the time its reply
    // arrives.
    const auto uploads = endpoint.uploads();
    // Uploads and cases share their index from here on, so the counts must agree, including the
    // body whose framing could not be parsed.
    ASSERT_EQ(uploads.size(), std::size(cases));
    EXPECT_TRUE(uploads[0].rejection.empty());
    // The body has two parts, but files() leaves out the event.
    ASSERT_EQ(uploads[0].files().size(), 1u);
    EXPECT_EQ(uploads[0].files()[0].body, "JPEG");
    EXPECT_EQ(uploads[0].event->at("requestScenarioCode"), "S-1");
    for (std::size_t i = 1; i < uploads.size(); ++i) EXPECT_FALSE(uploads[i].rejection.empty()) << cases[i].what;
}

TEST(UploadEndpoint, AnswersAcceptedUploadsFromTheScript) {
    ReferenceService service;
    ASSERT_TRUE(service.start());
    UploadEndpoint endpoint(service);
    // The script goes to the endpoint and not to the service, so it answers only uploads that
    // passed the checks. The first gets the 500, the second a closed connection.
    endpoint.loadScript({{"endpoints",
                          {{{"method", "POST"},
                            {"endpoint", UploadEndpoint::kEndpoint},
                            {"answers", {{{"status", 500}, {"body", "storage is down"}}, {{"drop", true}}}}}}}});
    const std::string url = service.httpBase() + UploadEndpoint::kEndpoint;
    const Reply failed = post(url, kType, body("JPEG", kEvent));
    EXPECT_EQ(failed.status, 500);
    EXPECT_EQ(failed.body, "storage is down");
    EXPECT_NE(post(url, kType, body("JPEG", kEvent)).code, CURLE_OK);  // dropped
    EXPECT_EQ(post(url, kType, "junk").status, 400);                   // checks come before the script
    // The count of three includes the dropped upload and the refused junk.
    EXPECT_TRUE(endpoint.waitForUploads(3, std::chrono::seconds(5)));
}
