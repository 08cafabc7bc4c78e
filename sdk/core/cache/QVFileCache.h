#pragma once
// The process-wide store of media files on disk, under the data folder:
//   "imagesCache"  one file per file id: the image bytes; a movie's frame image under the movie's
//                  id with the picture's own extension ("clip.mp4.jpg"); a frame image stored
//                  under the movie's bare id by an earlier version is still read and deleted
//   "videosCache"  one movie file per file id
//   "temp"         scratch space for recordings, emptied when the cache is created
// A file id is used as one file name only when it is one: not empty, not "." or "..", without
// "/" or NUL. Other ids name no file: absent, never read or written, no movie URL.
//
// A media row asks for its image or movie as a signal (delivered on the main queue). When the
// file is not on disk the cache downloads it from its link, once per link at a time, with the
// session's request headers rebuilt for every attempt (so a refreshed token is used; only for
// links on the service's own scheme, host and port: other hosts get a plain request), retrying
// every 3.0 s on the injectable clock until it succeeds, and announces it to every waiting signal.
// A download larger than its kind's limit (kMaximumImageBytes, kMaximumMovieBytes) fails for
// good: it is reported and that link is not fetched again while the cache lives. A movie's body
// goes straight to a private file in "temp" as it arrives, moved into "videosCache" once whole
// (a failed attempt's file is removed); an image's is kept in memory until it is checked. The
// lock is not held while a picture is checked or a movie's frame is made.
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dispatch/Clock.h"
#include "platform/rx/Subject.h"
#include "platform/ui/Image.h"

class QVMediaFile;
namespace net {
class URLRequest;
class URLSession;
}  // namespace net

class QVFileCache : public std::enable_shared_from_this<QVFileCache> {
public:
    using Bytes = std::vector<std::uint8_t>;
    // An image saved under a file id: the stored bytes (an attachment's JPEG data or a download).
    struct SavedImage {
        std::string fileId;
        Bytes dataImage;
    };
    struct SavedVideo {
        std::string fileId;
        std::filesystem::path url;
    };
    // Makes the frame image of a downloaded movie (JPEG bytes); the capture side installs it.
    using VideoFrameExtractor = std::function<std::optional<Bytes>(const std::filesystem::path& movie)>;

    static constexpr auto kRetryDelay = std::chrono::milliseconds(3000);
    static constexpr std::size_t kMaximumImageBytes = 20u << 20;
    static constexpr std::size_t kMaximumMovieBytes = 200u << 20;
    // Pictures whose header states more pixels are refused before decoding; pictures are decoded
    // with at most kMaximumDecodedImagePixels (scaled down, drawn at the same size in points).
    static constexpr std::int64_t kMaximumImagePixels = 50'000'000;
    static constexpr std::int64_t kMaximumDecodedImagePixels = 2048 * 2048;

    // The shared cache in the data folder, made on first call.
    static std::shared_ptr<QVFileCache> instance();
    // A cache in another folder with its own URL session (tests, tools).
    static std::shared_ptr<QVFileCache> createAt(const std::filesystem::path& dataFolder,
                                                 std::shared_ptr<net::URLSession> session = nullptr);
    static void setVideoFrameExtractor(VideoFrameExtractor extractor);
    static bool isValidFileId(std::string_view fileId);

    // The file's full image (a movie's frame image), downloading it when needed.
    rx::Signal<ui::Image> getImageAsyncWithFile(const std::shared_ptr<QVMediaFile>& file);
    // The local movie URL: at once when on disk, else each time that id's movie is downloaded.
    rx::Signal<std::filesystem::path> getVideoURLAsyncWithFileId(const std::string& fileId);
    // The stored image at once, else the first image later saved under that id.
    rx::Signal<ui::Image> getImageAsync(const std::string& fileId);

    // Where the id's movie lives, whether or not it exists; none for an id that names no file.
    std::optional<std::filesystem::path> videoURLForFileId(const std::string& fileId) const;

    bool saveImage(const SavedImage& image) { return saveImage(image, false); }
    bool saveImageIfNotYet(const SavedImage& image) { return saveImage(image, true); }
    // Writes and announces the image; an existing image is kept (and reported) unless `skipExisting`.
    bool saveImage(const SavedImage& image, bool skipExisting);

    bool containsFile(const QVMediaFile& file) const;  // call on the file's context queue
    bool containsImageWithFileId(const std::string& fileId) const;
    bool containsVideoWithFileId(const std::string& fileId) const;
    ui::Image getImage(const std::string& fileId) const;
    bool deleteImage(const std::string& fileId);
    // Empties the images, the movies and "temp" (an applicant change); true when anything went.
    bool clearCache();
    // Removes every entry; true only when at least one went and none failed.
    static bool clearAtPath(const std::filesystem::path& folder);

    void createCacheDirectoriesIfNeeded();
    // The id's stored image file, or where a JPEG for it would go when there is none.
    std::optional<std::filesystem::path> absolutePathForImage(const std::string& fileId) const;
    // Where the image bytes for the id are written: a movie id's frame image gets the picture's
    // extension after the movie's name.
    std::optional<std::filesystem::path> imagePathForSaving(const std::string& fileId, const Bytes& bytes) const;
    static std::optional<std::filesystem::path> absolutePath(const std::string& fileId,
                                                             const std::filesystem::path& folder);
    std::filesystem::path tempDirectoryPath() const;
    const std::filesystem::path& imageCachePath() const { return imageCachePath_; }
    const std::filesystem::path& videoCachePath() const { return videoCachePath_; }

    // What a successful attempt received: the body, or with a stream folder the file it went to
    // (the receiver's to keep or remove) and an empty body.
    struct Download {
        std::string body;
        std::filesystem::path file;
    };
    // Runs the request `makeRequest` builds, after `delay`, until an attempt succeeds (HTTP
    // 2xx); each failure tries again after 3.0 s with a newly built request. An answer larger
    // than `maximumBodyBytes` (0: no limit) ends it for good: `tooLarge` is called, no retry.
    // With `streamFolder` each attempt writes the body to a new file there (mode 0600) as it
    // arrives; a failed attempt's file is removed.
    void retryUntilCompletionWithURLRequest(std::function<net::URLRequest()> makeRequest, dispatch::Duration delay,
                                            std::function<void(Download)> success, std::size_t maximumBodyBytes = 0,
                                            std::function<void()> tooLarge = {},
                                            std::filesystem::path streamFolder = {});
    // The largest download of a media kind (QVMediaType).
    static std::size_t maximumBytes(int mediaType);

    // Guards the check-and-mark of a download and every save; the engine holds it around its saves.
    std::recursive_mutex& lock() { return mutex_; }

private:
    QVFileCache(const std::filesystem::path& dataFolder, std::shared_ptr<net::URLSession> session);
    struct Attempt {
        std::function<net::URLRequest()> makeRequest;
        std::function<void(Download)> success;
        std::size_t maximumBodyBytes = 0;
        std::function<void()> tooLarge;
        std::filesystem::path streamFolder;
    };
    void attempt(Attempt a);
    void retryLater(Attempt a);
    void saveDownload(const std::string& link, const std::string& fileId, int mediaType, Download download);
    void saveMovie(const std::string& fileId, const std::filesystem::path& file);

    std::filesystem::path imageCachePath_;
    std::filesystem::path videoCachePath_;
    std::filesystem::path tempPath_;
    std::shared_ptr<net::URLSession> session_;
    rx::Subject<SavedImage> imageSubject_;
    rx::Subject<SavedVideo> videoURLSubject_;
    std::recursive_mutex mutex_;
    std::set<std::string> filesInProgress_;
    std::set<std::string> tooLarge_;  // links whose file is over its limit
};
