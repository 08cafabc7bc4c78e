/*
 * Stores chat pictures and movies as files named by their ids, downloads missing ones and tells
 * subscribers when a file is saved. getImageAsyncWithFile starts at most one download per link,
 * attempt runs it and queues another try on failure, and saveDownload checks and stores the
 * result. Pictures are held in memory while they arrive; movies are streamed to the temp folder
 * and then renamed into place. mutex_ guards the sets of links and the saving of files, and
 * saveImage is also called with it already held, so it has to be recursive. Signals listen for
 * saves first and look on disk second.
 */
#include "sdk/core/cache/QVFileCache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <fstream>
#include <iterator>

#include "platform/dispatch/Activity.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/FileLocations.h"
#include "platform/foundation/Url.h"
#include "platform/foundation/UrlOrigin.h"
#include "platform/foundation/Uuid.h"
#include "platform/net/URLRequest.h"
#include "platform/net/URLResponse.h"
#include "platform/net/URLSession.h"
#include "sdk/core/datamodel/QVMediaFile.h"
#include "sdk/core/extensions/QVErrorReport.h"
#include "sdk/core/extensions/QVHTTPHeaders.h"
#include "sdk/core/extensions/QVLog.h"
#include "sdk/core/session/QVSessionValues.h"
#include "sdk/core/store/OCDManager.h"

namespace fs = std::filesystem;

namespace {

// A static inside a function is built on first use, so the extractor can be set even while other
// statics are still being initialised.
std::mutex& extractorMutex() {
    static std::mutex m;
    return m;
}
QVFileCache::VideoFrameExtractor& extractorSlot() {
    static QVFileCache::VideoFrameExtractor extractor;
    return extractor;
}

// Gives the picture for a movie, or nothing when no extractor is set. The extractor is copied
// under the lock and run outside it, so a slow movie does not block a thread that sets another
// one.
std::optional<QVFileCache::Bytes> videoFrame(const fs::path& movie) {
    QVFileCache::VideoFrameExtractor extractor;
    {
        std::lock_guard lock(extractorMutex());
        extractor = extractorSlot();
    }
    if (!extractor) return std::nullopt;
    return extractor(movie);
}

// Media files are the applicant's own (ID photos, recordings): readable by the user only. The
// bytes go to a new file beside the target that is renamed over it once complete, so a full disk
// never leaves a short file under the final name (which would count as cached).
bool writeFile(const fs::path& path, const void* data, std::size_t size) {
    // The random part keeps two writers of the same file apart, and staying in the target's folder
    // keeps the rename within one file system. A leftover is not taken for a cached file, since
    // lookups use the exact id.
    const fs::path temporary =
        path.parent_path() / ("." + path.filename().string() + "." + foundation::Uuid::random().string() + ".part");
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = true;
    const auto* p = static_cast<const char*>(data);
    // A write may take only part of the data: of 10 bytes, 4 written leave 6 for the next round.
    // An interrupted call is repeated, while any other error or a result of zero ends the loop as
    // failed.
    for (std::size_t left = size; ok && left > 0;) {
        const auto n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            ok = false;
        else {
            p += n;
            left -= static_cast<std::size_t>(n);
        }
    }
    // The calls stand on the left of the && so that they run even after a failed write; otherwise
    // the descriptor would leak. The data is flushed before the rename, so the final name does not
    // appear ahead of its contents.
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    std::error_code ec;
    if (ok) fs::rename(temporary, path, ec);
    if (!ok || ec) {
        fs::remove(temporary, ec);
        return false;
    }
    return true;
}

// Creates the folder (and parents) readable by the user only; an existing one is made so too.
void makePrivateFolder(const fs::path& folder) {
    std::error_code ec;
    (void)foundation::FileLocations::ensureDirectory(folder);  // a failed write tells
    // Replaces the whole mode, so rights that an existing folder gave to group or others are taken
    // away.
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);
}

// A download's body file while the body arrives (written on the URL session's worker thread).
class BodyFile {
public:
    static std::shared_ptr<BodyFile> create(const fs::path& folder) {
        auto file =
            std::shared_ptr<BodyFile>(new BodyFile(folder / ("download-" + foundation::Uuid::random().string())));
        // O_EXCL refuses a name that already exists. On failure the caller gets null and must not
        // start the transfer.
        file->fd_ = ::open(file->path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        return file->fd_ < 0 ? nullptr : file;
    }
    // Closes but does not delete: after a successful download the file outlives this object and
    // belongs to whoever received its path.
    ~BodyFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    BodyFile(const BodyFile&) = delete;
    BodyFile& operator=(const BodyFile&) = delete;

    bool write(const char* data, std::size_t size) {
        while (size > 0) {
            const auto n = ::write(fd_, data, size);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            data += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }
    // Closes the file; true when everything reached it.
    bool close() { return ::close(std::exchange(fd_, -1)) == 0; }
    // For a transfer that failed. It works before and after close(), because the descriptor is set
    // to -1 once it has been given up and is not closed twice.
    void remove() {
        if (fd_ >= 0) ::close(std::exchange(fd_, -1));
        std::error_code ignored;
        fs::remove(path_, ignored);
    }
    const fs::path& path() const { return path_; }

private:
    explicit BodyFile(fs::path path) : path_(std::move(path)) {}
    fs::path path_;
    int fd_ = -1;
};

// False for no path, a missing file, a folder or a failed lookup; the error code keeps the lookup
// from throwing.
bool isFile(const std::optional<fs::path>& path) {
    std::error_code ec;
    return path && fs::is_regular_file(*path, ec);
}

}  // namespace

std::shared_ptr<QVFileCache> QVFileCache::instance() {
    // Never released: rows and the engine may ask for it until the process ends.
    static const auto* shared =
        new std::shared_ptr<QVFileCache>(createAt(foundation::FileLocations::dataDirectory(), nullptr));
    return *shared;
}

std::shared_ptr<QVFileCache> QVFileCache::createAt(const fs::path& dataFolder,
                                                   std::shared_ptr<net::URLSession> session) {
    return std::shared_ptr<QVFileCache>(new QVFileCache(dataFolder, std::move(session)));
}

void QVFileCache::setVideoFrameExtractor(VideoFrameExtractor extractor) {
    std::lock_guard lock(extractorMutex());
    extractorSlot() = std::move(extractor);
}

// An id is used directly as a file name, so it must name exactly one entry inside the folder.
// "a/b" and ".." would point elsewhere, and a NUL would cut the name short in system calls; "..a"
// is an ordinary name and passes.
bool QVFileCache::isValidFileId(std::string_view fileId) {
    return !fileId.empty() && fileId != "." && fileId != ".." && fileId.find('/') == std::string_view::npos &&
           fileId.find('\0') == std::string_view::npos;
}

QVFileCache::QVFileCache(const fs::path& dataFolder, std::shared_ptr<net::URLSession> session)
    : imageCachePath_(dataFolder / "imagesCache"),
      videoCachePath_(dataFolder / "videosCache"),
      tempPath_(dataFolder / "temp"),
      session_(session ? std::move(session) : net::URLSession::shared()) {
    // What lies in the temp folder is left from earlier downloads that nobody will finish. It also
    // means that a second cache on the same data folder would delete the running downloads of the
    // first.
    clearAtPath(tempPath_);
    createCacheDirectoriesIfNeeded();
}

void QVFileCache::createCacheDirectoriesIfNeeded() {
    for (const auto& folder : {imageCachePath_, videoCachePath_}) makePrivateFolder(folder);
}

std::optional<fs::path> QVFileCache::absolutePath(const std::string& fileId, const fs::path& folder) {
    if (!isValidFileId(fileId)) return std::nullopt;
    return folder / fileId;
}

namespace {

// Ids of movies: their image is a frame picture, not the movie.
bool namesMovie(std::string_view fileId) {
    const auto dot = fileId.rfind('.');
    if (dot == std::string_view::npos) return false;
    std::string ext(fileId.substr(dot + 1));
    // tolower needs a value in the range of unsigned char; a plain char may be negative for bytes
    // outside ASCII. So "clip.MP4" counts as a movie, and an id without a dot does not.
    for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == "mp4" || ext == "mov" || ext == "m4v" || ext == "3gp" || ext == "webm";
}

// Goes by the leading bytes, not by the id. The size is tested first so that short data is not
// read past its end; unknown formats give null.
const char* pictureExtension(const QVFileCache::Bytes& bytes) {
    if (bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF) return ".jpg";
    if (bytes.size() >= 8 && bytes[0] == 0x89 && bytes[1] == 'P' && bytes[2] == 'N' && bytes[3] == 'G') return ".png";
    return nullptr;
}

}  // namespace

std::optional<fs::path> QVFileCache::absolutePathForImage(const std::string& fileId) const {
    const auto bare = absolutePath(fileId, imageCachePath_);
    if (!bare || !namesMovie(fileId)) return bare;
    fs::path jpeg = *bare;
    jpeg += ".jpg";
    fs::path png = *bare;
    png += ".png";
    for (const auto& candidate : {jpeg, png, *bare})
        if (isFile(candidate)) return candidate;
    return jpeg;
}

std::optional<fs::path> QVFileCache::imagePathForSaving(const std::string& fileId, const Bytes& bytes) const {
    auto path = absolutePath(fileId, imageCachePath_);
    if (!path || !namesMovie(fileId)) return path;
    // A frame in neither format keeps the bare id as its name, which absolutePathForImage tries
    // last, so it is still found.
    if (const char* ext = pictureExtension(bytes)) *path += ext;
    return path;
}

std::optional<fs::path> QVFileCache::videoURLForFileId(const std::string& fileId) const {
    return absolutePath(fileId, videoCachePath_);
}

fs::path QVFileCache::tempDirectoryPath() const {
    // Made anew on each call, so the caller can write there even if the folder was deleted in the
    // meantime.
    makePrivateFolder(tempPath_);
    return tempPath_;
}

bool QVFileCache::containsImageWithFileId(const std::string& fileId) const {
    return isFile(absolutePathForImage(fileId));
}
bool QVFileCache::containsVideoWithFileId(const std::string& fileId) const { return isFile(videoURLForFileId(fileId)); }

bool QVFileCache::containsFile(const QVMediaFile& file) const {
    switch (file.mediaType()) {
        case QVMediaTypeVideo:
            return containsVideoWithFileId(file.fileId());
        case QVMediaTypeImage:
            return containsImageWithFileId(file.fileId());
    }
    return false;
}

ui::Image QVFileCache::getImage(const std::string& fileId) const {
    const auto path = absolutePathForImage(fileId);
    if (!isFile(path)) return {};
    std::ifstream in(*path, std::ios::binary);
    const Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The pixel limit bounds the memory a decoded picture can take, whatever the size of its file.
    return ui::Image::fromData(bytes, 1, kMaximumDecodedImagePixels);
}

bool QVFileCache::deleteImage(const std::string& fileId) {
    std::error_code ec;
    bool removed = false;
    // Every stored form of the id goes (a movie's frame image under either name).
    for (auto path = absolutePathForImage(fileId); isFile(path); path = absolutePathForImage(fileId)) {
        if (!fs::remove(*path, ec) || ec) return removed;
        removed = true;
    }
    return removed;
}

bool QVFileCache::saveImage(const SavedImage& image, bool skipExisting) {
    QVLog("Saving %@", image.fileId);
    const auto path = imagePathForSaving(image.fileId, image.dataImage);
    if (!path) return false;
    std::lock_guard lock(mutex_);
    // With skipExisting false a stored picture is left alone and the attempt reported; with true
    // the code goes on and writes.
    if (containsImageWithFileId(image.fileId) && !skipExisting) {
        qv_reportError(std::nullopt, qv_format("File already exists! %@", image.fileId));
        return false;
    }
    createCacheDirectoriesIfNeeded();  // the host may have emptied the data folder meanwhile
    // Written before it is announced, so a subscriber that looks at the disk finds it.
    const bool written = writeFile(*path, image.dataImage.data(), image.dataImage.size());
    // Subscribers get the bytes themselves, so they are served even when the write failed; only
    // the return value tells of that.
    imageSubject_.sendNext(image);
    return written;
}

// True only when there was something to delete and all of it went. A missing folder, an empty one
// and a failed removal all give false, and the first failure leaves the remaining entries in
// place.
bool QVFileCache::clearAtPath(const fs::path& folder) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return false;
    // Collected first, because deleting entries while a directory is being iterated makes it
    // uncertain which ones are still visited.
    std::vector<fs::path> entries;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return false;
        entries.push_back(it->path());
    }
    if (entries.empty()) return false;
    for (const auto& entry : entries) {
        if (fs::remove_all(entry, ec) == 0 || ec) return false;
    }
    return true;
}

bool QVFileCache::clearCache() {
    std::lock_guard lock(mutex_);
    // Every folder, each on its own: the previous applicant's movies and recordings go too.
    bool removed = false;
    // The call stands left of the ||; the other way round, the first folder that was emptied would
    // keep the rest from being cleared.
    for (const auto& folder : {imageCachePath_, videoCachePath_, tempPath_}) removed = clearAtPath(folder) || removed;
    return removed;
}

namespace {

// Listens for saves before it looks on disk, so a file saved in between is not missed: the file
// on disk is sent and completes the signal unless a save under the id came first; with `once`
// the first save completes it too.
template <class T, class Saved, class FromDisk>
rx::Signal<T> storedThenSaved(rx::Signal<Saved> saves, std::function<std::optional<T>(const Saved&)> match,
                              FromDisk fromDisk, bool once) {
    return rx::Signal<T>::create([saves, match, fromDisk, once](const rx::SubscriberPtr<T>& s) -> rx::DisposablePtr {
        struct State {
            std::mutex mutex;
            bool sent = false;
            bool done = false;
        };
        auto state = std::make_shared<State>();
        // Saves and the disk lookup may run on different threads, and the state's mutex makes them
        // take turns. If a save comes first, sent is set and the disk result is dropped, so the
        // value does not arrive twice. Without once, done stays false, so later saves still pass
        // and the signal remains open.
        auto live = saves.subscribeNext([s, state, match, once](const Saved& saved) {
            auto value = match(saved);
            if (!value) return;
            std::lock_guard lock(state->mutex);
            if (state->done) return;
            state->sent = true;
            state->done = once;
            s->sendNext(*value);
            if (once) s->sendCompleted();
        });
        if (auto value = fromDisk()) {
            std::lock_guard lock(state->mutex);
            if (!state->sent && !state->done) {
                // Makes the handler above ignore every later save, since the signal completes
                // here.
                state->done = true;
                s->sendNext(*value);
                s->sendCompleted();
            }
        }
        return live;
    });
}

}  // namespace

rx::Signal<ui::Image> QVFileCache::getImageAsync(const std::string& fileId) {
    if (!isValidFileId(fileId)) return rx::Signal<ui::Image>::empty().deliverOn(rx::Scheduler::main());
    std::weak_ptr<const QVFileCache> weak = weak_from_this();
    return storedThenSaved<ui::Image, SavedImage>(
               imageSubject_.signal(),
               [fileId](const SavedImage& saved) -> std::optional<ui::Image> {
                   if (saved.fileId != fileId) return std::nullopt;
                   return ui::Image::fromData(saved.dataImage, 1, kMaximumDecodedImagePixels);
               },
               [weak, fileId]() -> std::optional<ui::Image> {
                   auto self = weak.lock();
                   if (!self) return std::nullopt;
                   // An image that could not be read or decoded counts as not stored, so the
                   // signal goes on waiting for a save.
                   if (auto image = self->getImage(fileId)) return image;
                   return std::nullopt;
               },
               true)
        .deliverOn(rx::Scheduler::main());
}

rx::Signal<fs::path> QVFileCache::getVideoURLAsyncWithFileId(const std::string& fileId) {
    if (!isValidFileId(fileId)) return rx::Signal<fs::path>::empty().deliverOn(rx::Scheduler::main());
    std::weak_ptr<const QVFileCache> weak = weak_from_this();
    return storedThenSaved<fs::path, SavedVideo>(
               videoURLSubject_.signal(),
               [fileId](const SavedVideo& saved) -> std::optional<fs::path> {
                   if (saved.fileId != fileId) return std::nullopt;
                   return saved.url;
               },
               [weak, fileId]() -> std::optional<fs::path> {
                   auto self = weak.lock();
                   if (!self || !self->containsVideoWithFileId(fileId)) return std::nullopt;
                   return self->videoURLForFileId(fileId);
               },
               false)
        .deliverOn(rx::Scheduler::main());
}

rx::Signal<ui::Image> QVFileCache::getImageAsyncWithFile(const std::shared_ptr<QVMediaFile>& file) {
    // Starts a download if one is needed and returns the signal that the save will feed. The
    // signal waits for a picture also when the file is a movie: its frame is saved under the same
    // id.
    if (!file) return rx::Signal<ui::Image>::empty();
    auto self = shared_from_this();
    performBlock(file, [self, file] {
        std::unique_lock lock(self->mutex_);
        const auto link = file->link();
        const auto fileId = file->fileId();
        const int kind = file->mediaType();
        // Without a link or a usable name a download could never be saved.
        // A file over its size limit is not fetched again.
        if (link.empty() || !isValidFileId(fileId) || self->containsFile(*file) || self->filesInProgress_.count(link) ||
            self->tooLarge_.count(link))
            return;
        // Checked and inserted under one lock, so two callers asking for the same link start a
        // single download. Each way out must erase the link again: a bad URL below, the size
        // limit, or the end of saveDownload.
        self->filesInProgress_.insert(link);
        // Building and starting the request needs none of the guarded sets, so others can use the
        // cache meanwhile.
        lock.unlock();
        auto url = foundation::Url::parse(link);
        if (!url) {
            std::lock_guard relock(self->mutex_);
            self->filesInProgress_.erase(link);
            return;
        }
        std::weak_ptr<QVFileCache> weak = self;
        self->retryUntilCompletionWithURLRequest(
            [url = *url] {
                // Built anew for every try, so a retry uses the service and the authentication
                // headers that are current then, not those of the first request.
                net::URLRequest request(url);
                request.setHTTPMethod("GET");
                // The applicant's token goes to the service alone; links elsewhere get a plain request.
                if (const auto service = QVSessionValues::restURL(); service && foundation::sameOrigin(*service, url))
                    qv_addHTTPHeadersFromDictionary(request, QVSessionValues::getAuthHeaders());
                QVSessionValues::enhance(request);
                return request;
            },
            dispatch::Duration::zero(),
            [weak, link, fileId, kind](Download download) {
                // Decoding and disk work move to a global queue and off the session's callback. If
                // the cache is gone by then, a streamed file has no owner left and is deleted
                // here.
                dispatch::globalQueue()->async([weak, link, fileId, kind, download = std::move(download)]() mutable {
                    if (auto cache = weak.lock())
                        cache->saveDownload(link, fileId, kind, std::move(download));
                    else if (std::error_code ignored; !download.file.empty())
                        fs::remove(download.file, ignored);
                });
            },
            maximumBytes(kind),
            [weak, link] {
                if (auto cache = weak.lock()) {
                    std::lock_guard relock(cache->mutex_);
                    cache->filesInProgress_.erase(link);
                    cache->tooLarge_.insert(link);
                }
            },
            kind == QVMediaTypeVideo ? self->tempPath_ : fs::path());
    });
    std::string fileId;
    performBlockAndWait(file, [&] { fileId = file->fileId(); });
    return getImageAsync(fileId);
}

void QVFileCache::saveDownload(const std::string& link, const std::string& fileId, int kind, Download download) {
    if (kind == QVMediaTypeVideo) {
        saveMovie(fileId, download.file);
    } else if (kind == QVMediaTypeImage) {
        Bytes bytes(download.body.begin(), download.body.end());
        // Swapping with a new string releases the memory, which clear() need not do, so the body
        // is not held twice while the picture is decoded.
        std::string().swap(download.body);
        // Checked before the lock is taken: a large picture takes a while to decode. Its size is
        // read from the header first, so a picture beyond the budget is never decoded.
        const auto pixels = ui::Image::pixelCountOfData(bytes);
        if (pixels > kMaximumImagePixels)
            qv_reportError(std::nullopt,
                           qv_format("The picture is larger than its limit (%@ pixels)", std::to_string(pixels)));
        else if (pixels > 0 && ui::Image::fromData(bytes, 1, kMaximumDecodedImagePixels)) {
            std::lock_guard lock(mutex_);
            createCacheDirectoriesIfNeeded();
            // The picture may have been saved while this one was being decoded. Testing again
            // under the lock avoids the "already exists" report from saveImage.
            if (!containsImageWithFileId(fileId)) saveImage(SavedImage{fileId, std::move(bytes)});
        }
    }
    std::lock_guard lock(mutex_);
    // Last, once the file is stored: released earlier, the link could be downloaded a second time
    // by a caller that does not see the file yet.
    filesInProgress_.erase(link);
}

void QVFileCache::saveMovie(const std::string& fileId, const fs::path& file) {
    std::optional<fs::path> movie;
    {
        std::lock_guard lock(mutex_);
        createCacheDirectoriesIfNeeded();
        movie = videoURLForFileId(fileId);
        std::error_code ec;
        // Both folders lie under the data folder, so this moves the movie without copying it, and
        // nobody sees a partly written one.
        if (movie) fs::rename(file, *movie, ec);
        if (!movie || ec) {
            // The download would otherwise stay in the temp folder until the next start. Nothing
            // is announced in this case.
            fs::remove(file, ec);
            return;
        }
    }
    // The frame is made without the lock: a long movie would hold up every look at the cache.
    if (!containsImageWithFileId(fileId)) {
        // Without an extractor, or when it yields nothing, the movie is kept and announced without
        // a frame.
        if (auto frame = videoFrame(*movie)) {
            std::lock_guard lock(mutex_);
            // Asked a second time because the lock was free while the frame was made, and another
            // thread may have saved one.
            if (!containsImageWithFileId(fileId)) saveImage(SavedImage{fileId, std::move(*frame)});
        }
    }
    // Sent after the frame, so a subscriber that reacts to the movie can already find its picture
    // in the cache.
    videoURLSubject_.sendNext(SavedVideo{fileId, *movie});
}

std::size_t QVFileCache::maximumBytes(int mediaType) {
    return mediaType == QVMediaTypeVideo ? kMaximumMovieBytes : kMaximumImageBytes;
}

void QVFileCache::retryUntilCompletionWithURLRequest(std::function<net::URLRequest()> makeRequest,
                                                     dispatch::Duration delay, std::function<void(Download)> success,
                                                     std::size_t maximumBodyBytes, std::function<void()> tooLarge,
                                                     fs::path streamFolder) {
    Attempt a{std::move(makeRequest), std::move(success), maximumBodyBytes, std::move(tooLarge),
              std::move(streamFolder)};
    // No delay means the first try starts at once on the caller's thread; retries come through
    // here with kRetryDelay.
    if (delay <= dispatch::Duration::zero()) {
        attempt(std::move(a));
        return;
    }
    std::weak_ptr<QVFileCache> weak = weak_from_this();
    // Holds the cache weakly, so a waiting retry does not keep it alive and lapses when it is
    // gone. The timer only queues the work, which then runs on a global queue.
    dispatch::Clock::shared()->scheduleAfter(delay, [weak, a = std::move(a)] {
        dispatch::globalQueue()->async([weak, a] {
            if (auto self = weak.lock()) self->attempt(a);
        });
    });
}

void QVFileCache::retryLater(Attempt a) {
    retryUntilCompletionWithURLRequest(std::move(a.makeRequest), kRetryDelay, std::move(a.success), a.maximumBodyBytes,
                                       std::move(a.tooLarge), std::move(a.streamFolder));
}

// Performs one transfer and ends in one of three ways: success, tooLarge, or another try later. An
// empty streamFolder keeps the body in memory; otherwise a new file takes it, so bytes of a failed
// try do not mix with the next.
void QVFileCache::attempt(Attempt a) {
    std::shared_ptr<BodyFile> file;
    if (!a.streamFolder.empty()) {
        makePrivateFolder(a.streamFolder);
        file = BodyFile::create(a.streamFolder);
        if (!file) {
            qv_reportError(std::nullopt, qv_format("Cannot write a download to %@", a.streamFolder.string()));
            // A full or locked disk may recover, so this is treated like a failed transfer and the
            // link stays marked as in progress.
            retryLater(std::move(a));
            return;
        }
    }
    std::weak_ptr<QVFileCache> weak = weak_from_this();
    // Lets a test run loop wait for the transfer like for queued work.
    auto inFlight = std::make_shared<dispatch::ActivityToken>();
    const auto limit = a.maximumBodyBytes;
    auto task =
        session_->dataTask(a.makeRequest(), [weak, a, inFlight, file](std::optional<std::string> data,
                                                                      std::optional<net::HTTPURLResponse> response,
                                                                      std::optional<foundation::Error> error) {
            const bool ok = !error && response && response->statusCode >= 200 && response->statusCode < 300;
            // The file is closed before its path is handed on, and a failed close counts as a
            // failed download. In that case control falls through to the removal and retry below.
            if (ok && (!file || file->close())) {
                a.success(file ? Download{{}, file->path()} : Download{data ? std::move(*data) : std::string(), {}});
                return;
            }
            if (file) file->remove();
            // Larger than its limit: it would be again.
            if (error && error->domain() == foundation::kURLErrorDomain &&
                error->code() == net::kURLErrorDataLengthExceedsMaximum) {
                qv_reportError(error, "The file is larger than its limit");
                if (a.tooLarge) a.tooLarge();
                return;
            }
            // Any other failure, a status such as 404 included, is tried again after the delay,
            // and no count of tries is kept.
            if (auto self = weak.lock()) self->retryLater(a);
        });
    // A limit of zero means that none is set.
    if (limit) task->setMaximumBodyBytes(limit);
    if (file) task->setBodySink([file](const char* bytes, std::size_t size) { return file->write(bytes, size); });
    task->resume();
}
