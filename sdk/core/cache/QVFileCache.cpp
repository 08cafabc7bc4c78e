#include "sdk/core/cache/QVFileCache.h"

#include <cctype>
#include <fstream>
#include <iterator>

#include "platform/dispatch/Activity.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/FileLocations.h"
#include "platform/foundation/Url.h"
#include "platform/foundation/UrlOrigin.h"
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

std::mutex& extractorMutex() {
    static std::mutex m;
    return m;
}
QVFileCache::VideoFrameExtractor& extractorSlot() {
    static QVFileCache::VideoFrameExtractor extractor;
    return extractor;
}

std::optional<QVFileCache::Bytes> videoFrame(const fs::path& movie) {
    QVFileCache::VideoFrameExtractor extractor;
    {
        std::lock_guard lock(extractorMutex());
        extractor = extractorSlot();
    }
    if (!extractor) return std::nullopt;
    return extractor(movie);
}

bool writeFile(const fs::path& path, const void* data, std::size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    return static_cast<bool>(out.flush());
}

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

bool QVFileCache::isValidFileId(std::string_view fileId) {
    return !fileId.empty() && fileId != "." && fileId != ".." && fileId.find('/') == std::string_view::npos &&
           fileId.find('\0') == std::string_view::npos;
}

QVFileCache::QVFileCache(const fs::path& dataFolder, std::shared_ptr<net::URLSession> session)
    : imageCachePath_(dataFolder / "imagesCache"),
      videoCachePath_(dataFolder / "videosCache"),
      tempPath_(dataFolder / "temp"),
      session_(session ? std::move(session) : net::URLSession::shared()) {
    clearAtPath(tempPath_);
    createCacheDirectoriesIfNeeded();
}

void QVFileCache::createCacheDirectoriesIfNeeded() {
    std::error_code ec;
    for (const auto& folder : {imageCachePath_, videoCachePath_})
        if (!fs::exists(folder, ec)) fs::create_directories(folder, ec);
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
    for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == "mp4" || ext == "mov" || ext == "m4v" || ext == "3gp" || ext == "webm";
}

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
    if (const char* ext = pictureExtension(bytes)) *path += ext;
    return path;
}

std::optional<fs::path> QVFileCache::videoURLForFileId(const std::string& fileId) const {
    return absolutePath(fileId, videoCachePath_);
}

fs::path QVFileCache::tempDirectoryPath() const {
    std::error_code ec;
    fs::create_directories(tempPath_, ec);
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
    return ui::Image::fromData(bytes);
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
    if (containsImageWithFileId(image.fileId) && !skipExisting) {
        qv_reportError(std::nullopt, qv_format("File already exists! %@", image.fileId));
        return false;
    }
    createCacheDirectoriesIfNeeded();  // the host may have emptied the data folder meanwhile
    // Written before it is announced, so a subscriber that looks at the disk finds it.
    const bool written = writeFile(*path, image.dataImage.data(), image.dataImage.size());
    imageSubject_.sendNext(image);
    return written;
}

bool QVFileCache::clearAtPath(const fs::path& folder) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return false;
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
    for (const auto& folder : {imageCachePath_, videoCachePath_, tempPath_}) removed = clearAtPath(folder) || removed;
    return removed;
}

rx::Signal<ui::Image> QVFileCache::getImageAsync(const std::string& fileId) {
    if (!isValidFileId(fileId)) return rx::Signal<ui::Image>::empty().deliverOn(rx::Scheduler::main());
    if (auto image = getImage(fileId)) return rx::Signal<ui::Image>::just(image).deliverOn(rx::Scheduler::main());
    return imageSubject_.signal()
        .filter([fileId](const SavedImage& saved) { return saved.fileId == fileId; })
        .map([](const SavedImage& saved) { return ui::Image::fromData(saved.dataImage); })
        .take(1)
        .deliverOn(rx::Scheduler::main());
}

rx::Signal<fs::path> QVFileCache::getVideoURLAsyncWithFileId(const std::string& fileId) {
    if (!isValidFileId(fileId)) return rx::Signal<fs::path>::empty().deliverOn(rx::Scheduler::main());
    if (containsVideoWithFileId(fileId))
        return rx::Signal<fs::path>::just(*videoURLForFileId(fileId)).deliverOn(rx::Scheduler::main());
    return videoURLSubject_.signal()
        .filter([fileId](const SavedVideo& saved) { return saved.fileId == fileId; })
        .map([](const SavedVideo& saved) { return saved.url; })
        .deliverOn(rx::Scheduler::main());
}

rx::Signal<ui::Image> QVFileCache::getImageAsyncWithFile(const std::shared_ptr<QVMediaFile>& file) {
    if (!file) return rx::Signal<ui::Image>::empty();
    auto self = shared_from_this();
    performBlock(file, [self, file] {
        std::unique_lock lock(self->mutex_);
        const auto link = file->link();
        const auto fileId = file->fileId();
        const int kind = file->mediaType();
        // Without a link or a usable name a download could never be saved.
        if (link.empty() || !isValidFileId(fileId) || self->containsFile(*file) || self->filesInProgress_.count(link))
            return;
        self->filesInProgress_.insert(link);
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
                net::URLRequest request(url);
                request.setHTTPMethod("GET");
                // The applicant's token goes to the service alone; links elsewhere get a plain request.
                if (const auto service = QVSessionValues::restURL(); service && foundation::sameOrigin(*service, url))
                    qv_addHTTPHeadersFromDictionary(request, QVSessionValues::getAuthHeaders());
                QVSessionValues::enhance(request);
                return request;
            },
            dispatch::Duration::zero(),
            [weak, link, fileId, kind](const std::string& body) {
                dispatch::globalQueue()->async([weak, link, fileId, kind, body] {
                    if (auto cache = weak.lock()) cache->saveDownload(link, fileId, kind, body);
                });
            });
    });
    std::string fileId;
    performBlockAndWait(file, [&] { fileId = file->fileId(); });
    return getImageAsync(fileId);
}

void QVFileCache::saveDownload(const std::string& link, const std::string& fileId, int kind, const std::string& body) {
    std::lock_guard lock(mutex_);
    createCacheDirectoriesIfNeeded();
    if (kind == QVMediaTypeVideo) {
        if (const auto movie = videoURLForFileId(fileId); movie && writeFile(*movie, body.data(), body.size())) {
            if (!containsImageWithFileId(fileId)) {
                if (auto frame = videoFrame(*movie)) saveImage(SavedImage{fileId, std::move(*frame)});
            }
            videoURLSubject_.sendNext(SavedVideo{fileId, *movie});
        }
    } else if (kind == QVMediaTypeImage) {
        const Bytes bytes(body.begin(), body.end());
        if (!containsImageWithFileId(fileId) && ui::Image::fromData(bytes)) saveImage(SavedImage{fileId, bytes});
    }
    filesInProgress_.erase(link);
}

void QVFileCache::retryUntilCompletionWithURLRequest(std::function<net::URLRequest()> makeRequest,
                                                     dispatch::Duration delay,
                                                     std::function<void(const std::string&)> success) {
    if (delay <= dispatch::Duration::zero()) {
        attempt(std::move(makeRequest), std::move(success));
        return;
    }
    std::weak_ptr<QVFileCache> weak = weak_from_this();
    dispatch::Clock::shared()->scheduleAfter(delay, [weak, makeRequest, success] {
        dispatch::globalQueue()->async([weak, makeRequest, success] {
            if (auto self = weak.lock()) self->attempt(makeRequest, success);
        });
    });
}

void QVFileCache::attempt(std::function<net::URLRequest()> makeRequest,
                          std::function<void(const std::string&)> success) {
    std::weak_ptr<QVFileCache> weak = weak_from_this();
    // Lets a test run loop wait for the transfer like for queued work.
    auto inFlight = std::make_shared<dispatch::ActivityToken>();
    auto task = session_->dataTask(
        makeRequest(), [weak, makeRequest, success, inFlight](std::optional<std::string> data,
                                                              std::optional<net::HTTPURLResponse> response,
                                                              std::optional<foundation::Error> error) {
            const bool ok = !error && response && response->statusCode >= 200 && response->statusCode < 300;
            if (ok) {
                success(data.value_or(std::string()));
                return;
            }
            if (auto self = weak.lock()) self->retryUntilCompletionWithURLRequest(makeRequest, kRetryDelay, success);
        });
    task->resume();
}
