/*
 * Sends multipart uploads through a URLSession to a reference service and checks both ends: what
 * the service parsed and what the client's callbacks were told. Each fixture test builds a body
 * and moves it into upload(), which blocks until the completion has run, then looks at the
 * returned outcome and the uploads the endpoint recorded. Answers scripted on the endpoint
 * beforehand decide how the service replies. The last test needs no service: it checks boundaries
 * and name escaping on the encoded bytes alone.
 */
#include "platform/dispatch/Queue.h"
#include "platform/net/MultipartFormData.h"
#include "platform/net/URLSession.h"
#include "tools/reference-service/MultipartParser.h"
#include "tools/reference-service/UploadEndpoint.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>

#include <unistd.h>

using net::MultipartFormData;
using net::URLRequest;
using net::URLSession;
using refservice::Answer;
using refservice::ReferenceService;
using refservice::UploadEndpoint;

namespace {

using namespace std::string_literals;
constexpr auto kUploadWait = std::chrono::seconds(20);

// Filled in by the callbacks of one upload. It has no lock, so upload() reads it only after the
// completion and a further block queued behind it have run.
struct UploadOutcome {
    std::optional<std::string> data;
    std::optional<net::HTTPURLResponse> response;
    std::optional<foundation::Error> error;
    // (written, total written, expected) in arrival order.
    std::vector<std::array<std::int64_t, 3>> progress;
    std::size_t progressAfterCompletion = 0;
};

// Runs one upload and collects its progress and completion.
UploadOutcome upload(const std::shared_ptr<URLSession>& session, URLRequest request, MultipartFormData body) {
    // Shared with the callbacks instead of living on this stack: after a time-out this function
    // returns while the upload may still run, and a late callback must find its targets alive.
    auto outcome = std::make_shared<UploadOutcome>();
    auto done = std::make_shared<std::promise<void>>();
    auto completed = std::make_shared<std::atomic<bool>>(false);
    auto task = session->uploadTask(
        std::move(request), std::move(body),
        [outcome, completed](std::int64_t step, std::int64_t sent, std::int64_t expected) {
            if (*completed) ++outcome->progressAfterCompletion;
            outcome->progress.push_back({step, sent, expected});
        },
        [outcome, done, completed](auto data, auto response, auto error) {
            outcome->data = std::move(data);
            outcome->response = std::move(response);
            outcome->error = std::move(error);
            *completed = true;
            done->set_value();
        });
    task->resume();
    if (done->get_future().wait_for(kUploadWait) != std::future_status::ready) {
        ADD_FAILURE() << "no completion in time";
        return {};
    }
    // Anything that would still arrive after the completion is queued behind it.
    std::promise<void> drained;
    session->callbackQueue()->async([&] { drained.set_value(); });
    // Waits without a time-out because the queued block holds a reference to the promise on this
    // stack; returning before it ran would leave that reference dangling.
    drained.get_future().wait();
    return *outcome;
}

// GoogleTest builds a new fixture for each test, so recorded uploads, scripted answers and the
// session's kept-alive connection do not carry over.
class MultipartUploadTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(service.start());
        // The process id keeps test processes running side by side from removing each other's
        // files in TearDown.
        dir = std::filesystem::path(QV_BINARY_DIR) / "tmp" / ("multipart-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    URLRequest request() const {
        URLRequest r(*foundation::Url::parse(service.httpBase() + UploadEndpoint::kEndpoint), 30);
        r.setHTTPMethod("POST");
        return r;
    }
    std::filesystem::path writeFile(const std::string& name, const std::string& bytes) const {
        const auto path = dir / name;
        // The temporary stream closes at the end of this statement, so the bytes are in the file
        // before the path is returned.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    ReferenceService service{ReferenceService::Options{.pathPrefix = "", .lifetime = std::chrono::seconds(120)}};
    UploadEndpoint endpoint{service};
    std::shared_ptr<URLSession> session = URLSession::create();
    std::filesystem::path dir;
};

// 100 000 bytes of every byte value, CRLF and dashes among them.
std::string movieBytes() {
    std::string out(100000, '\0');
    // 251 is prime and does not divide 7919, so the pattern runs through 251 different values
    // before it repeats: 0, 138, 25 and so on.
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>((i * 7919) % 251);
    // Six bytes replace six, so the size stays at 100000. The 99 insertions look like the start of
    // a delimiter line, which a parser must not take for the real boundary.
    for (std::size_t i = 1000; i < out.size(); i += 1000) out.replace(i, 6, "\r\n--\r\n");
    return out;
}

const std::string kEvent =
    R"({"clientId":"C-1","eventType":"FILE","files":[{"clientId":"m.mp4","type":"VIDEO"},{"clientId":"p.jpeg","type":"IMAGE"}]})";

}  // namespace

TEST_F(MultipartUploadTest, StreamsPartsWithTheClientsBoundaryAndReportsProgressToTheEnd) {
    const std::string movie = movieBytes();
    MultipartFormData body("Boundary+0123456789ABCDEF");
    ASSERT_FALSE(body.appendFilePart("files", writeFile("m.mp4", movie), "m.mp4", "video/mp4"));
    // The J ends the hex escape; a letter from A to F there would be read as part of it. The
    // trailing CRLF belongs to the body and must survive next to the delimiter's own.
    body.appendPart("files", "\xff\xd8JPEG\r\n", "p.jpeg", "image/jpeg");
    body.appendPart("event", kEvent, "event", "application/json");
    // Taken before the body is moved away; once it matches the encoded size it serves as the
    // expected total for the progress checks.
    const auto length = static_cast<std::int64_t>(body.contentLength());
    ASSERT_EQ(body.encoded()->size(), static_cast<std::size_t>(length));

    auto req = request();
    req.setValue("secret", "X-AUTH-TOKEN");
    const UploadOutcome out = upload(session, req, std::move(body));
    ASSERT_FALSE(out.error) << out.error->description();
    EXPECT_EQ(out.response->statusCode, 200);

    ASSERT_TRUE(endpoint.waitForUploads(1, kUploadWait));
    const auto received = endpoint.uploads().at(0);
    EXPECT_EQ(received.rejection, "");
    EXPECT_EQ(received.request.header("Content-Type"), "multipart/form-data; boundary=Boundary+0123456789ABCDEF");
    EXPECT_FALSE(received.request.header("Expect"));
    EXPECT_EQ(received.request.header("X-AUTH-TOKEN"), "secret");
    ASSERT_EQ(received.parts.size(), 3u);
    EXPECT_EQ(received.parts[0].body, movie);  // byte for byte, streamed from the file
    EXPECT_EQ(received.parts[0].contentType, "video/mp4");
    EXPECT_EQ(received.parts[1].fileName, "p.jpeg");
    EXPECT_EQ(received.parts[1].body, "\xff\xd8JPEG\r\n");
    EXPECT_EQ(received.event, nlohmann::json::parse(kEvent));

    ASSERT_FALSE(out.progress.empty());
    // Totals must rise strictly and steps must be their differences: totals of 400 and 1000 need
    // steps of 400 and 600. The last total has to reach the whole encoded length, delimiters
    // included.
    std::int64_t previous = 0;
    for (const auto& [step, sent, expected] : out.progress) {
        EXPECT_EQ(expected, length);
        EXPECT_EQ(step, sent - previous);
        EXPECT_GT(sent, previous);
        previous = sent;
    }
    EXPECT_EQ(previous, length);
    EXPECT_EQ(out.progressAfterCompletion, 0u);
}

// An HTTP error status does not count as a transfer error: the completion gets the response and
// body with no error, and httpStatusError() derives one from the response.
TEST_F(MultipartUploadTest, ErrorAnswerKeepsItsBodyAndStatusError) {
    endpoint.scriptAnswers({Answer::text(500, "storage is down")});
    MultipartFormData body;
    body.appendPart("event", R"({"clientId":"C-1","eventType":"FILE","files":[]})", "event", "application/json");
    const UploadOutcome out = upload(session, request(), std::move(body));
    ASSERT_FALSE(out.error);
    ASSERT_TRUE(out.response);
    EXPECT_EQ(out.data, "storage is down");
    const auto error = net::httpStatusError(*out.response);
    EXPECT_TRUE(error.is(foundation::kURLErrorDomain, net::kURLErrorBadServerResponse));
    EXPECT_EQ(error.localizedDescription(), "Request failed: internal server error (500)");
    EXPECT_EQ(error.userInfo().at("HTTPStatus"), 500);
}

TEST_F(MultipartUploadTest, ABodySentAgainOnAFreshConnectionIsReadFromTheStart) {
    // The second upload goes out on the kept-alive connection, which the service closes without an
    // answer: curl sends the request again on a new connection and must rewind the streamed body.
    endpoint.scriptAnswers({Answer::json(200, {}), Answer::dropped(), Answer::json(200, {})});
    const auto path = writeFile("m.mp4", movieBytes());
    for (int i = 0; i < 2; ++i) {
        MultipartFormData body;
        ASSERT_FALSE(body.appendFilePart("files", path, "m.mp4", "video/mp4"));
        body.appendPart("event", R"({"clientId":"C-1","eventType":"FILE","files":[]})", "event", "application/json");
        const UploadOutcome out = upload(session, request(), std::move(body));
        ASSERT_FALSE(out.error) << i << ": " << out.error->description();
        EXPECT_EQ(out.response->statusCode, 200) << i;
    }
    const auto uploads = endpoint.uploads();
    // Two calls leave three records: the dropped request had been read in full, so it is recorded
    // along with its repeat.
    ASSERT_EQ(uploads.size(), 3u);
    for (const auto& u : uploads) {
        EXPECT_EQ(u.rejection, "");
        EXPECT_EQ(u.files().at(0).body, movieBytes());
    }
}

TEST_F(MultipartUploadTest, UnreadableFilesAreRefusedWhenAppendedAndWhenTheyVanishBeforeSending) {
    MultipartFormData body;
    const auto missing = body.appendFilePart("files", dir / "none.mp4", "none.mp4", "video/mp4");
    ASSERT_TRUE(missing);
    EXPECT_TRUE(missing->is(net::kCocoaErrorDomain, net::kFileReadNoSuchFileError));
    EXPECT_TRUE(body.appendFilePart("files", dir, "dir", "video/mp4"));
    EXPECT_TRUE(body.parts().empty());

    const auto path = writeFile("m.mp4", movieBytes());
    ASSERT_FALSE(body.appendFilePart("files", path, "m.mp4", "video/mp4"));
    // Removed after the append accepted it, so the error has to arise at sending. On POSIX a
    // handle kept open since then could still read the file.
    std::filesystem::remove(path);
    const UploadOutcome out = upload(session, request(), std::move(body));
    ASSERT_TRUE(out.error);
    EXPECT_EQ(out.error->domain(), net::kCocoaErrorDomain);
    EXPECT_FALSE(out.response);
    EXPECT_TRUE(endpoint.uploads().empty());  // nothing reached the service as an upload
}

TEST(MultipartFormData, BoundariesAndQuotedNames) {
    EXPECT_TRUE(MultipartFormData().boundary().starts_with("Boundary+"));
    EXPECT_NE(MultipartFormData().boundary(), MultipartFormData().boundary());
    // The boundary stands unquoted in the Content-Type header, where a semicolon would end the
    // parameter and a line break the header line.
    for (const char* bad : {"", "ends in space ", "semi;colon", "quote\"", "line\r\nbreak"})
        EXPECT_THROW(MultipartFormData{bad}, std::invalid_argument) << bad;
    EXPECT_THROW(MultipartFormData(std::string(71, 'a')), std::invalid_argument);

    // A name or file name from outside can neither close its parameter nor start a header line.
    MultipartFormData body("B");
    body.appendPart("files", "x", "a\"; name=\"event\r\nX-Injected: 1", "image/jpeg\r\nX-Other: 2");
    const auto parsed = refservice::parseMultipart(body.contentType(), *body.encoded());
    ASSERT_TRUE(parsed.ok()) << parsed.error;
    ASSERT_EQ(parsed.parts.size(), 1u);
    EXPECT_EQ(parsed.parts[0].name, "files");
    // Each quote becomes %22, CR %0D and LF %0A, while the semicolon and colon stay as they are
    // inside the quoted file name.
    EXPECT_EQ(parsed.parts[0].fileName, "a%22; name=%22event%0D%0AX-Injected: 1");
    // Only Content-Disposition and Content-Type: a third header would mean that a line break in
    // the file name or content type got through.
    EXPECT_EQ(parsed.parts[0].headers.size(), 2u);
    EXPECT_EQ(*MultipartFormData("B").encoded(), "--B--\r\n");
}
