/*
 * Runs the file cache on a folder of its own and over HTTP to a local service with scripted
 * answers, then checks the files, the requests received, the reports and what the signals
 * delivered. The fixture's run loop delivers the main queue's blocks and supplies the clock, so a
 * test has to turn it before it looks for a downloaded image or a retry. The usual order is:
 * script the answer, insert a media row, subscribe, turn the loop, compare. Pictures are told
 * apart by their pixel width. The error handler and frame extractor are process-wide, so they are
 * reset after each test.
 */
#include <gtest/gtest.h>

#include <unistd.h>
#include <atomic>
#include <fstream>
#include <future>
#include <thread>

#include "platform/dispatch/Queue.h"
#include "platform/dispatch/TestRunLoop.h"
#include "platform/foundation/testing/FileSizeLimit.h"
#include "platform/net/URLSession.h"
#include "platform/store/Context.h"
#include "sdk/core/cache/QVFileCache.h"
#include "sdk/core/datamodel/QVDataModel.h"
#include "sdk/core/datamodel/QVMediaFile.h"
#include "sdk/core/extensions/QVErrorReport.h"
#include "sdk/core/session/QVSessionValues.h"
#include "sdk/core/store/OCDManager.h"
#include "tools/reference-service/ReferenceService.h"

// Qt last: its keyword macros clash with the signal headers.
#include <QBuffer>
#include <QImage>

namespace fs = std::filesystem;
using refservice::Answer;

namespace {

// Encodes a plain red picture in memory. PNG keeps the exact dimensions, so the width a test
// passes in can be read back later to tell which picture was served.
std::string pngBytes(int width, int height = 3) {
    QImage image(width, height, QImage::Format_RGBA8888);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

// Picks the vector's iterator-range constructor; a char such as '\xFF' becomes the byte 255
// whether or not char is signed.
QVFileCache::Bytes toBytes(const std::string& s) { return {s.begin(), s.end()}; }

class FileCacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes that run at the same time out of each other's
        // folders.
        dir_ = fs::path(QV_BINARY_DIR) / "tmp" / ("cache-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "temp");
        // Planted before the cache exists, so that its creation has something in "temp" to empty.
        std::ofstream(dir_ / "temp" / "old.mp4") << "x";
        ASSERT_TRUE(service_.start());
        // The service speaks plain http on loopback: its own links carry the session headers.
        ::setenv("QV_IGNORE_SSL_KEY", "1", 1);
        // The variable is set just around this call. The token and applicant id given here are the
        // values the header tests expect to find in the requests.
        QVSessionValues::configure("applicant", "token-1", "en_US", "", service_.baseAddress());
        ::unsetenv("QV_IGNORE_SSL_KEY");
        session_ = net::URLSession::create();
        // The fixture keeps the session it hands over, so that TearDown can cancel transfers still
        // running.
        cache_ = QVFileCache::createAt(dir_, session_);
        manager_ =
            OCDManager::initWithMappingStoreForModelName(QVDataModel::kName, QVDataModel::model(), dir_ / "store");
        ASSERT_FALSE(manager_->loadStoredData());
        // The handler captures the fixture, so it has to be replaced before the fixture goes. It
        // locks because a report may come from a thread other than the test's.
        previousReporter_ =
            qv_setErrorReportHandler([this](const std::optional<foundation::Error>&, const std::string& message,
                                            const std::string&, int, const std::string&) {
                std::lock_guard lock(mutex_);
                reports_.push_back(message);
            });
    }
    // The order matters: the process-wide hooks are reset first, then the transfers are cancelled,
    // and the blocks already queued run while the cache still exists. The service and the folder
    // go last, when the fixture no longer holds a cache that uses them.
    void TearDown() override {
        qv_setErrorReportHandler(previousReporter_);
        QVFileCache::setVideoFrameExtractor(nullptr);
        session_->invalidateAndCancel();
        manager_.reset();
        loop_.runUntilIdle();
        cache_.reset();
        service_.stop();
        fs::remove_all(dir_);
    }
    // Inserts a media row and fills it on the context's own queue. The lambda may capture by
    // reference because performAndWait returns after it has run.
    std::shared_ptr<QVMediaFile> file(const std::string& fileId, const std::string& link, QVMediaType kind) {
        std::shared_ptr<QVMediaFile> f;
        auto ctx = manager_->saveContext();
        ctx->performAndWait([&] {
            f = qv_cast<QVMediaFile>(ctx->insert(QVMediaFile::entityName()));
            f->setFileId(fileId);
            f->setLink(link);
            f->setMediaType(kind);
        });
        return f;
    }
    // Returns a copy made under the lock, so a comparison is not disturbed by a report that
    // arrives meanwhile.
    std::vector<std::string> reports() {
        std::lock_guard lock(mutex_);
        return reports_;
    }

    // Declared first, so it is built before the other members and destroyed after them.
    dispatch::TestRunLoop loop_;
    fs::path dir_;
    refservice::ReferenceService service_;
    std::shared_ptr<net::URLSession> session_;
    std::shared_ptr<QVFileCache> cache_;
    std::shared_ptr<OCDManager> manager_;
    QVErrorReportHandler previousReporter_;
    std::mutex mutex_;
    std::vector<std::string> reports_;
};

TEST_F(FileCacheTest, CreationMakesFoldersAndEmptiesTemp) {
    EXPECT_TRUE(fs::is_directory(dir_ / "imagesCache"));
    EXPECT_TRUE(fs::is_directory(dir_ / "videosCache"));
    EXPECT_TRUE(fs::is_empty(dir_ / "temp"));
    EXPECT_EQ(cache_->tempDirectoryPath(), dir_ / "temp");
}

TEST_F(FileCacheTest, FoldersAndFilesAreTheUsersOnly) {
    const auto owner = fs::perms::owner_read | fs::perms::owner_write;
    // A folder and a photo an earlier version left readable to all are tightened as well.
    fs::permissions(dir_ / "imagesCache", fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    std::ofstream(dir_ / "imagesCache" / "old") << "x";
    fs::permissions(dir_ / "imagesCache" / "old", owner | fs::perms::others_read);
    // The overwriting save is needed here: saveImage would refuse the id because "old" exists, and
    // would leave its mode unproven.
    ASSERT_TRUE(cache_->saveImageIfNotYet({"old", toBytes(pngBytes(2))}));
    ASSERT_TRUE(cache_->saveImage({"photo", toBytes(pngBytes(2))}));
    EXPECT_EQ(fs::status(dir_ / "imagesCache" / "photo").permissions(), owner);
    EXPECT_EQ(fs::status(dir_ / "imagesCache" / "old").permissions(), owner);
    // These two folders have to be made anew with the right mode, while "imagesCache" stays in
    // place with its loosened mode 0744 and must come back to 0700.
    fs::remove_all(dir_ / "videosCache");
    fs::remove_all(dir_ / "temp");
    cache_->createCacheDirectoriesIfNeeded();
    cache_->tempDirectoryPath();
    for (const char* folder : {"imagesCache", "videosCache", "temp"})
        EXPECT_EQ(fs::status(dir_ / folder).permissions(), fs::perms::owner_all) << folder;
}

TEST_F(FileCacheTest, FileIdsThatAreNotFileNamesAreNeverWrittenOrFound) {
    struct Case {
        std::string id;
        bool valid;
    };
    // The last id needs its explicit length of 3; built from the literal alone it would end at the
    // NUL and become the valid id "a".
    const std::vector<Case> cases = {{"abc", true}, {"a.b", true},   {"", false},    {".", false},
                                     {"..", false}, {"../x", false}, {"a/b", false}, {std::string("a\0b", 3), false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(QVFileCache::isValidFileId(c.id), c.valid);
        EXPECT_EQ(cache_->saveImage({c.id, toBytes(pngBytes(2))}), c.valid);
        EXPECT_EQ(cache_->containsImageWithFileId(c.id), c.valid);
        EXPECT_EQ(cache_->videoURLForFileId(c.id).has_value(), c.valid);
    }
    // From inside "imagesCache", "../x" would land exactly here.
    EXPECT_FALSE(fs::exists(dir_ / "x"));
    std::size_t entries = 0;
    for (auto it = fs::directory_iterator(dir_ / "imagesCache"); it != fs::directory_iterator(); ++it) ++entries;
    // The two valid ids "abc" and "a.b" account for both entries, so a refused id or a leftover
    // temporary file would raise the count.
    EXPECT_EQ(entries, 2u);
}

TEST_F(FileCacheTest, SecondSaveIsRefusedAndReportedButSaveIfNotYetOverwritesAndAnnounces) {
    ASSERT_TRUE(cache_->saveImage({"id1", toBytes(pngBytes(2))}));
    int announced = 0;
    // Nothing is stored under "later" yet, so this signal waits for a save. The saves of "id1"
    // below must not reach it, which is why the final count is 1.
    auto d = cache_->getImageAsync("later").subscribeNext([&](const ui::Image&) { ++announced; });
    EXPECT_FALSE(cache_->saveImage({"id1", toBytes(pngBytes(5))}));
    EXPECT_EQ(reports(), (std::vector<std::string>{"File already exists! id1"}));
    EXPECT_EQ(cache_->getImage("id1").pixelWidth(), 2);
    // Despite its name this call replaces the stored picture: it passes true for skipExisting,
    // which turns off the check for an existing file. The width goes from 2 to 5.
    EXPECT_TRUE(cache_->saveImageIfNotYet({"id1", toBytes(pngBytes(5))}));
    EXPECT_EQ(cache_->getImage("id1").pixelWidth(), 5);
    EXPECT_TRUE(cache_->saveImageIfNotYet({"later", toBytes(pngBytes(4))}));
    loop_.runUntilIdle();
    EXPECT_EQ(announced, 1);
}

TEST_F(FileCacheTest, MovieFrameImage_StoredUnderAPictureName_EarlierBareNameStillServes) {
    // Just the leading bytes are those of a JPEG. The save must still succeed and choose ".jpg",
    // so the name comes from these bytes and not from decoding the picture.
    const std::string jpeg = "\xFF\xD8\xFF\xE0 not decoded here";
    ASSERT_TRUE(cache_->saveImage({"clip.mp4", toBytes(jpeg)}));
    EXPECT_TRUE(fs::is_regular_file(dir_ / "imagesCache" / "clip.mp4.jpg"));
    EXPECT_FALSE(fs::exists(dir_ / "imagesCache" / "clip.mp4"));
    EXPECT_TRUE(cache_->containsImageWithFileId("clip.mp4"));
    EXPECT_FALSE(cache_->saveImage({"clip.mp4", toBytes(jpeg)}));  // already there, under its new name
    // A photo keeps its id as its name.
    ASSERT_TRUE(cache_->saveImage({"photo.jpeg", toBytes(pngBytes(2))}));
    EXPECT_TRUE(fs::is_regular_file(dir_ / "imagesCache" / "photo.jpeg"));
    // A frame image an earlier version wrote under the movie's bare id is read and deleted.
    const std::string png = pngBytes(3);
    // Written past the cache, since a save would put the picture's extension after the movie's
    // name.
    std::ofstream(dir_ / "imagesCache" / "old.MOV", std::ios::binary) << png;
    EXPECT_TRUE(cache_->containsImageWithFileId("old.MOV"));
    EXPECT_EQ(cache_->getImage("old.MOV").pixelWidth(), 3);
    EXPECT_TRUE(cache_->deleteImage("old.MOV"));
    EXPECT_FALSE(cache_->containsImageWithFileId("old.MOV"));
    EXPECT_TRUE(cache_->deleteImage("clip.mp4"));
    EXPECT_FALSE(fs::exists(dir_ / "imagesCache" / "clip.mp4.jpg"));
    // Deleting an image that is already gone gives false rather than counting as success.
    EXPECT_FALSE(cache_->deleteImage("clip.mp4"));
}

TEST_F(FileCacheTest, ImageSavedWhileASignalSubscribesReachesIt) {
    // A save on another thread while the signal looks on disk and subscribes is seen either way.
    const auto png = toBytes(pngBytes(2));
    int missed = 0;
    for (int i = 0; i < 300; ++i) {
        const std::string id = "race" + std::to_string(i);
        bool got = false;
        // A new id per round makes the save the first for that id, so it is not refused. It may
        // land before the signal looks on disk, after it has subscribed, or between the two; the
        // last case would lose the image if the look and the subscription were not one step to a
        // save.
        std::thread saver([&] { cache_->saveImage({id, png}); });
        auto d = cache_->getImageAsync(id).subscribeNext([&](const ui::Image&) { got = true; });
        saver.join();
        // After the join the announcement is already queued, so one drain of the loop is enough.
        // Delivery happens on this thread, which lets "got" be a plain bool.
        loop_.runUntilIdle();
        missed += got ? 0 : 1;
    }
    EXPECT_EQ(missed, 0);
}

TEST_F(FileCacheTest, ClearCacheLeavesNothingOfThePreviousApplicant) {
    // SetUp's file in "temp" was already removed when the cache was created, so there is nothing
    // left to clear and the result is false.
    EXPECT_FALSE(cache_->clearCache());  // nothing to remove
    // A recording alone, without any image, goes as well.
    std::ofstream(cache_->tempDirectoryPath() / "rec.mov") << "x";
    EXPECT_TRUE(cache_->clearCache());
    EXPECT_TRUE(fs::is_empty(dir_ / "temp"));
    cache_->saveImage({"id1", toBytes(pngBytes(2))});
    // The movie is placed straight at the path the cache reports, because a movie counts as
    // present by its file there.
    std::ofstream(*cache_->videoURLForFileId("v1")) << "movie";
    std::ofstream(cache_->tempDirectoryPath() / "take.mp4") << "x";
    EXPECT_TRUE(cache_->clearCache());
    EXPECT_FALSE(cache_->containsImageWithFileId("id1"));
    EXPECT_FALSE(cache_->containsVideoWithFileId("v1"));
    EXPECT_TRUE(fs::is_empty(dir_ / "temp"));
}

TEST_F(FileCacheTest, TwoRowsOfOneItemStartOneDownloadAndBothGetTheImage) {
    service_.scriptAnswers("GET", "files/a", {Answer::text(200, pngBytes(7), "image/png")});
    auto f = file("fa", service_.httpBase() + "files/a", QVMediaTypeImage);
    std::vector<int> widths;
    auto d1 =
        cache_->getImageAsyncWithFile(f).subscribeNext([&](const ui::Image& i) { widths.push_back(i.pixelWidth()); });
    // The loop is not turned between the two asks, so the second meets either a link in progress
    // or a file just stored. Neither may lead to a second request.
    auto d2 =
        cache_->getImageAsyncWithFile(f).subscribeNext([&](const ui::Image& i) { widths.push_back(i.pixelWidth()); });
    ASSERT_TRUE(loop_.runUntil([&] { return widths.size() == 2; }));
    EXPECT_EQ(widths, (std::vector<int>{7, 7}));
    const auto requests = service_.requests("GET", "files/a");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("X-AUTH-TOKEN"), "token-1");
    EXPECT_TRUE(cache_->containsImageWithFileId("fa"));
}

TEST_F(FileCacheTest, SessionHeadersGoOnlyToTheServiceItself) {
    // Another port on the same host is another origin, as is plain http to an https service.
    refservice::ReferenceService elsewhere;
    ASSERT_TRUE(elsewhere.start());
    elsewhere.scriptAnswers("GET", "files/c", {Answer::text(200, pngBytes(4), "image/png")});
    service_.scriptAnswers("GET", "files/d", {Answer::text(200, pngBytes(5), "image/png")});
    int got = 0;
    // Both services run on this machine over http and differ in their port, so a check of scheme
    // and host alone would send the token to the wrong one.
    auto d1 = cache_->getImageAsyncWithFile(file("fc", elsewhere.httpBase() + "files/c", QVMediaTypeImage))
                  .subscribeNext([&](const ui::Image&) { ++got; });
    auto d2 = cache_->getImageAsyncWithFile(file("fd", service_.httpBase() + "files/d", QVMediaTypeImage))
                  .subscribeNext([&](const ui::Image&) { ++got; });
    ASSERT_TRUE(loop_.runUntil([&] { return got == 2; }));
    const auto foreign = elsewhere.requests("GET", "files/c");
    ASSERT_EQ(foreign.size(), 1u);
    for (const char* name : {"X-AUTH-TOKEN", "X-APPLICANT-ID", "X-CLIENT-LOCALE"})
        EXPECT_EQ(foreign[0].header(name), std::nullopt) << name;
    const auto own = service_.requests("GET", "files/d");
    ASSERT_EQ(own.size(), 1u);
    EXPECT_EQ(own[0].header("X-AUTH-TOKEN"), "token-1");
    EXPECT_EQ(own[0].header("X-APPLICANT-ID"), "applicant");
    elsewhere.stop();
}

TEST_F(FileCacheTest, RefusedDownloadIsRetriedEveryThreeSecondsWithFreshHeaders) {
    // Three refusals and then a picture: four attempts with three waits between them. A 401 is
    // retried like a server error, as a newer token may cure it.
    service_.scriptAnswers("GET", "files/b",
                           {Answer::text(401, "no"), Answer::text(500, "no"), Answer::text(503, "busy"),
                            Answer::text(200, pngBytes(3), "image/png")});
    auto f = file("fb", service_.httpBase() + "files/b", QVMediaTypeImage);
    bool got = false;
    auto d = cache_->getImageAsyncWithFile(f).subscribeNext([&](const ui::Image&) { got = true; });
    const auto start = loop_.now();
    // Waits for the first request to arrive without turning the loop, so that it was surely built
    // with "token-1" before the token changes. The retry is built later and must carry "token-2".
    ASSERT_TRUE(service_.waitForRequests(1, std::chrono::seconds(5)));
    QVSessionValues::setToken("token-2");
    ASSERT_TRUE(loop_.runUntil([&] { return got; }));
    const auto requests = service_.requests("GET", "files/b");
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].header("X-AUTH-TOKEN"), "token-1");
    EXPECT_EQ(requests[1].header("X-AUTH-TOKEN"), "token-2");
    // Three waits of 3000 ms make 9000 ms. The exact comparison works because the loop's clock
    // advances for timers and not for the time the network takes.
    EXPECT_EQ(loop_.now() - start, 3 * QVFileCache::kRetryDelay);
}

TEST_F(FileCacheTest, BodyThatIsNoImageSavesNothingAndIsNotRetried) {
    service_.scriptAnswers("GET", "files/c", {Answer::text(200, "not an image")});
    auto f = file("fc", service_.httpBase() + "files/c", QVMediaTypeImage);
    auto d = cache_->getImageAsyncWithFile(f).subscribeNext([](const ui::Image&) {});
    // The condition is never met, so the loop runs for the full 10 s of its clock, enough for
    // retries at 3, 6 and 9 s to show up as extra requests.
    loop_.runUntil([&] { return false; }, std::chrono::seconds(10));
    EXPECT_EQ(service_.requests("GET", "files/c").size(), 1u);
    EXPECT_FALSE(cache_->containsImageWithFileId("fc"));
}

TEST_F(FileCacheTest, DownloadOverItsLimitFailsForGoodWithoutRetries) {
    // One byte over the limit: 20 << 20 is 20,971,520, so the body has 20,971,521 bytes.
    service_.scriptAnswers("GET", "files/big",
                           {Answer::text(200, std::string(QVFileCache::kMaximumImageBytes + 1, 'x'), "image/png")});
    auto f = file("fbig", service_.httpBase() + "files/big", QVMediaTypeImage);
    auto d = cache_->getImageAsyncWithFile(f).subscribeNext([](const ui::Image&) {});
    loop_.runUntil([&] { return false; }, 10 * QVFileCache::kRetryDelay);
    // Asked again (a row shown once more): still no new download.
    auto d2 = cache_->getImageAsyncWithFile(f).subscribeNext([](const ui::Image&) {});
    loop_.runUntil([&] { return false; }, 10 * QVFileCache::kRetryDelay);
    EXPECT_EQ(service_.requests("GET", "files/big").size(), 1u);
    EXPECT_FALSE(cache_->containsImageWithFileId("fbig"));
    // The whole list is compared: the second ask must add neither a request nor another report.
    EXPECT_EQ(reports(), std::vector<std::string>{"The file is larger than its limit"});
    EXPECT_EQ(QVFileCache::maximumBytes(QVMediaTypeVideo), QVFileCache::kMaximumMovieBytes);
}

// Chat pictures are decoded at most at the pixel budget (scaled down, drawn at the same size in
// points): twenty large pictures of a hostile service held gigabytes when decoded in full.
TEST_F(FileCacheTest, PicturesAreDecodedWithinThePixelBudgetAtTheirSizeInPoints) {
    // 2600 x 2000 is 5,200,000 pixels, over the decoding budget of 4,194,304 but far below the
    // 50,000,000 at which a picture is refused. It is therefore accepted and scaled by about
    // 0.898, to roughly 2335 x 1796 pixels.
    service_.scriptAnswers("GET", "files/wide", {Answer::text(200, pngBytes(2600, 2000), "image/png")});
    auto f = file("fwide", service_.httpBase() + "files/wide", QVMediaTypeImage);
    std::optional<ui::Image> shown;
    auto d = cache_->getImageAsyncWithFile(f).subscribeNext([&](const ui::Image& image) { shown = image; });
    ASSERT_TRUE(loop_.runUntil([&] { return shown.has_value(); }, std::chrono::seconds(10)));
    // Checks both ways to a picture: the one announced after the download and the one read back
    // from disk.
    for (const ui::Image& image : {*shown, cache_->getImage("fwide")}) {
        ASSERT_FALSE(image.isNull());
        // One factor is widened first so that the product is computed in 64 bits.
        EXPECT_LE(std::int64_t{image.pixelWidth()} * image.pixelHeight(), QVFileCache::kMaximumDecodedImagePixels);
        // The size in points stays that of the full picture; the tolerance of 2 leaves room for
        // rounding the scaled pixel dimensions.
        EXPECT_NEAR(image.size().width, 2600, 2);
        EXPECT_NEAR(image.size().height, 2000, 2);
    }
}

// A picture whose header states more pixels than the budget is refused before it is decoded.
TEST_F(FileCacheTest, APictureOverThePixelBudgetIsRefusedFromItsHeader) {
    // Starts from a real picture of 9000 x 1 and changes just the height it states, so the data
    // stays tiny while the header claims 9000 x 9000, or 81,000,000 pixels.
    std::string stated = pngBytes(9000, 1);
    // The height is big-endian and was 1, so bytes 20 and 21 are already zero; 0x2328 is 9000.
    stated[22] = 0x23, stated[23] = 0x28;  // the header's height (bytes 20-23): 9000 rows
    std::uint32_t crc = 0xFFFFFFFFu;       // the header chunk's CRC-32, over its type and data
    // Bytes 12-15 are the chunk's type and 16-28 its 13 data bytes. Without a matching checksum
    // the picture could be turned down as damaged, and the test would say nothing about the pixel
    // limit.
    for (std::size_t i = 12; i < 29; ++i) {
        crc ^= static_cast<std::uint8_t>(stated[i]);
        // Shifts out one bit at a time; the subtraction gives a mask of all ones when the lowest
        // bit is set and zero otherwise, which applies the polynomial without a branch.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    crc = ~crc;
    // Stored with the high byte first: the shifts are 24, 16, 8 and 0, into bytes 29 to 32.
    for (int i = 0; i < 4; ++i) stated[29 + i] = static_cast<char>(crc >> (24 - 8 * i));
    EXPECT_GT(ui::Image::pixelCountOfData(toBytes(stated)), QVFileCache::kMaximumImagePixels);
    service_.scriptAnswers("GET", "files/huge", {Answer::text(200, stated, "image/png")});
    auto f = file("fhuge", service_.httpBase() + "files/huge", QVMediaTypeImage);
    auto d = cache_->getImageAsyncWithFile(f).subscribeNext([](const ui::Image&) {});
    // 4 s goes past the 3 s retry delay, so a retry after the refusal would be counted below.
    loop_.runUntil([&] { return false; }, std::chrono::seconds(4));
    EXPECT_EQ(service_.requests("GET", "files/huge").size(), 1u);
    EXPECT_FALSE(cache_->containsImageWithFileId("fhuge"));
}

// On a full disk a save fails without leaving a short file under the picture's name, which would
// later count as cached.
TEST_F(FileCacheTest, ASaveThatDoesNotFitLeavesNoFileBehind) {
    const auto bytes = toBytes(pngBytes(64, 64));
    std::string noise(64 << 10, '\0');
    // Varied filler whose value hardly matters; its 65,536 bytes are what makes the file too large
    // for the limit below.
    for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>(i * 2654435761u >> 13);
    QVFileCache::Bytes big(bytes);
    big.insert(big.end(), noise.begin(), noise.end());  // trailing bytes after the PNG's end
    {
        // Files may grow to 4096 bytes while this object lives, so the write breaks off partway.
        // The inner block ends the limit before the checks and the second save.
        const foundation::testing::FileSizeLimit full(4 << 10);
        EXPECT_FALSE(cache_->saveImage({"ffull", big}));
    }
    EXPECT_FALSE(cache_->containsImageWithFileId("ffull"));
    std::size_t entries = 0;
    // Adds 1 for a regular file and 0 for a folder, and looks into subfolders so that a temporary
    // file kept in one is found too.
    for (const auto& entry : fs::recursive_directory_iterator(dir_ / "imagesCache")) entries += entry.is_regular_file();
    EXPECT_EQ(entries, 0u) << "no temporary file is left either";
    // The same bytes are accepted once there is room, which shows that the size limit caused the
    // failure and that the failed save does not block the id.
    EXPECT_TRUE(cache_->saveImage({"ffull", big}));
    EXPECT_EQ(cache_->getImage("ffull").size().width, 64);
}

TEST_F(FileCacheTest, FileWithoutLinkOrUsableIdStartsNoDownload) {
    // A picture is ready at this path, so a download started by mistake for the unusable id would
    // succeed and not go unnoticed.
    service_.scriptAnswers("GET", "files/d", {Answer::text(200, pngBytes(3), "image/png")});
    auto noLink = file("fd", "", QVMediaTypeImage);
    auto badId = file("../fd", service_.httpBase() + "files/d", QVMediaTypeImage);
    auto d1 = cache_->getImageAsyncWithFile(noLink).subscribeNext([](const ui::Image&) {});
    auto d2 = cache_->getImageAsyncWithFile(badId).subscribeNext([](const ui::Image&) {});
    loop_.runUntil([&] { return false; }, std::chrono::seconds(10));
    // Asked without a path, so a request to another address of the service would count too.
    EXPECT_TRUE(service_.requests().empty());
}

TEST_F(FileCacheTest, MovieGivesFrameImageAndUrlFromOneDownload) {
    // The movie's body below is no picture, so a width of 9 can come from nowhere but this
    // extractor.
    QVFileCache::setVideoFrameExtractor([](const fs::path&) { return std::optional(toBytes(pngBytes(9))); });
    service_.scriptAnswers("GET", "files/m", {Answer::text(200, "movie-bytes", "video/mp4")});
    auto f = file("fm", service_.httpBase() + "files/m", QVMediaTypeVideo);
    std::optional<fs::path> url;
    int width = 0;
    // This signal just waits for the movie; the download is started by the image request on the
    // next line, and its one result has to serve both.
    auto dv = cache_->getVideoURLAsyncWithFileId("fm").subscribeNext([&](const fs::path& p) { url = p; });
    auto di = cache_->getImageAsyncWithFile(f).subscribeNext([&](const ui::Image& i) { width = i.pixelWidth(); });
    ASSERT_TRUE(loop_.runUntil([&] { return url && width; }));
    EXPECT_EQ(*url, dir_ / "videosCache" / "fm");
    EXPECT_EQ(width, 9);
    std::ifstream in(*url);
    std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(body, "movie-bytes");
    EXPECT_EQ(service_.requests("GET", "files/m").size(), 1u);
    // On disk now: the URL comes at once and no new download starts.
    std::optional<fs::path> again;
    auto d3 = cache_->getVideoURLAsyncWithFileId("fm").subscribeNext([&](const fs::path& p) { again = p; });
    auto d4 = cache_->getImageAsyncWithFile(f).subscribeNext([](const ui::Image&) {});
    loop_.runUntilIdle();
    EXPECT_EQ(again, url);
    EXPECT_EQ(service_.requests("GET", "files/m").size(), 1u);
}

TEST_F(FileCacheTest, AMovieGoesToAPrivateFileAndAFailedAttemptLeavesNoneBehind) {
    QVFileCache::setVideoFrameExtractor([](const fs::path&) { return std::optional(toBytes(pngBytes(4))); });
    // The refusal has a body on purpose: it gives the failed attempt something to write to a file,
    // which must be gone by the end.
    service_.scriptAnswers("GET", "files/s",
                           {Answer::text(503, "busy, try later"), Answer::text(200, "streamed-movie", "video/mp4")});
    auto f = file("fs.mp4", service_.httpBase() + "files/s", QVMediaTypeVideo);
    std::optional<fs::path> url;
    auto dv = cache_->getVideoURLAsyncWithFileId("fs.mp4").subscribeNext([&](const fs::path& p) { url = p; });
    auto di = cache_->getImageAsyncWithFile(f).subscribeNext([](const ui::Image&) {});
    ASSERT_TRUE(loop_.runUntil([&] { return url.has_value(); }));
    EXPECT_EQ(service_.requests("GET", "files/s").size(), 2u);
    std::ifstream in(*url);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), "streamed-movie");
    // The file keeps its owner-only mode 0600 after the move out of "temp".
    EXPECT_EQ(fs::status(*url).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_TRUE(fs::is_empty(dir_ / "temp")) << "neither the refused answer's body nor the movie's stays there";
}

// The frame of a downloaded movie is made without the cache's lock: a save from the main thread
// (a row, the engine) goes through meanwhile.
TEST_F(FileCacheTest, MakingAMoviesFrameHoldsUpNoSaveMeanwhile) {
    // Shared pointers keep these values alive for the extractor, which is held process-wide and
    // runs apart from this function. "started" is set and read on the main queue and needs no
    // atomic; "timedOut" is written where the extractor runs.
    auto started = std::make_shared<bool>(false);
    auto release = std::make_shared<std::promise<void>>();
    auto timedOut = std::make_shared<std::atomic<bool>>(false);
    // A std::function must be copyable and a plain future is not, hence the shared one.
    QVFileCache::setVideoFrameExtractor([started, timedOut, released = release->get_future().share()](const fs::path&) {
        dispatch::mainQueue()->async([started] { *started = true; });
        *timedOut = released.wait_for(std::chrono::seconds(10)) == std::future_status::timeout;
        return std::optional(toBytes(pngBytes(5)));
    });
    service_.scriptAnswers("GET", "files/l", {Answer::text(200, "long-movie", "video/mp4")});
    auto f = file("fl.mp4", service_.httpBase() + "files/l", QVMediaTypeVideo);
    int width = 0;
    auto di = cache_->getImageAsyncWithFile(f).subscribeNext([&](const ui::Image& i) { width = i.pixelWidth(); });
    ASSERT_TRUE(loop_.runUntil([&] { return *started; }));
    // The extractor is still blocked here, as the promise is fulfilled after this save. If the
    // lock were held around the extractor, this call would return when the 10 s were over.
    EXPECT_TRUE(cache_->saveImage({"photo", toBytes(pngBytes(2))}));
    release->set_value();
    ASSERT_TRUE(loop_.runUntil([&] { return width != 0; }));
    EXPECT_EQ(width, 5);
    EXPECT_FALSE(*timedOut) << "the save waited for the frame";
}

}  // namespace
