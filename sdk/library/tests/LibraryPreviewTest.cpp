// The library as a host loads it: the previews of received photos decoded the way the library
// wires it when it is loaded (Base64 that skips other characters, then blurred), seen through the
// host surface alone.
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/FileLocations.h"
#include "platform/runtime/PluginLoader.h"
#include "platform/ui/GuiApplication.h"
#include "platform/ui/Image.h"
#include "sdk/core/engine/QVEngine.h"
#include "sdk/core/events/QVEventManager.h"
#include "sdk/core/events/QVEventManagerDelegate.h"
#include "sdk/core/facade/QVFacade.h"
#include "sdk/core/models/QVOrphanImageEvent.h"
#include "tools/reference-service/ReferenceService.h"
#include "tools/reference-service/WebSocketEndpoint.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Encodes three bytes at a time as four characters of six bits each, filling a short last group
// with '='. The single byte 77 gives n = 77 << 16, whose top two groups are 19 and 16, so the
// result is "TQ==".
std::string base64(const std::vector<std::uint8_t>& bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        // Bytes past the end count as zero, so the last group can be shifted like a full one.
        const std::uint32_t n =
            bytes[i] << 16 | (i + 1 < bytes.size() ? bytes[i + 1] << 8 : 0) | (i + 2 < bytes.size() ? bytes[i + 2] : 0);
        out += kAlphabet[n >> 18 & 63];
        out += kAlphabet[n >> 12 & 63];
        // The third character needs a second byte and the fourth a third one; without them the
        // place is padding, which keeps the length a multiple of four.
        out += i + 1 < bytes.size() ? kAlphabet[n >> 6 & 63] : '=';
        out += i + 2 < bytes.size() ? kAlphabet[n & 63] : '=';
    }
    return out;
}

// Keeps the photo rows it is shown.
class Rows final : public QVEventManagerDelegate {
public:
    // There is no table to animate or stub to show, so the callbacks that carry no event do
    // nothing.
    void beginTransaction() override {}
    void commitTransaction() override {}
    // The photo may arrive by show, update, replace or insert, depending on when the delegate is
    // attached, so all four lead to keep().
    void show(const std::vector<QVOrphanEventPtr>& events, std::size_t, bool) override {
        for (const auto& e : events) keep(e);
    }
    void update(const QVOrphanEventPtr& event, std::size_t) override { keep(event); }
    void replace(const QVOrphanEventPtr& event, std::size_t, const QVOrphanEventPtr&) override { keep(event); }
    void insert(const QVOrphanEventPtr& event, std::size_t) override { keep(event); }
    void deleteAtIndex(std::size_t) override {}
    void hideEmptyChatStub() override {}
    void showEmptyChatStub() override {}

    // Returns a shared pointer copied under the lock, so the photo stays usable after a later
    // event has replaced it here.
    std::shared_ptr<QVOrphanImageEvent> photo() {
        std::lock_guard lock(mutex_);
        return photo_;
    }

private:
    void keep(const QVOrphanEventPtr& event) {
        // Events of other kinds and photos without images are passed over, which is why the test
        // may read images[0] unchecked. A later photo replaces an earlier one.
        if (auto photo = std::dynamic_pointer_cast<QVOrphanImageEvent>(event); photo && !photo->images.empty()) {
            std::lock_guard lock(mutex_);
            photo_ = photo;
        }
    }
    std::mutex mutex_;
    std::shared_ptr<QVOrphanImageEvent> photo_;
};

}  // namespace

// Sends one photo event through the reference service and reads the decoded preview back from the
// event the delegate receives. The picture has a single hard edge, so its pixels tell a blurred
// preview from a merely decoded one.
TEST(LibraryPreviews, AReceivedPhotosPreviewIsDecodedPastLineBreaksAndBlurred) {
    const fs::path dir = fs::temp_directory_path() / ("qv-library-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    foundation::FileLocations::setDataDirectory(dir / "data");
    runtime::PluginLoader::setDirectory(dir / "no-plugins");
    setenv("QV_IGNORE_SSL_KEY", "1", 1);  // before any thread of the library runs
    dispatch::MainQueue::bindMainThread();
    ui::ensureGuiApplication();

    // A 48 x 48 picture, black on the left, white on the right; its Base64 broken into lines.
    constexpr int kSide = 48;
    // Everything starts white and opaque. The loops clear only the three colour bytes of columns 0
    // to 23, so alpha stays 255 over the whole picture.
    std::vector<std::uint8_t> pixels(kSide * kSide * 4, 255);
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide / 2; ++x)
            for (int c = 0; c < 3; ++c) pixels[(y * kSide + x) * 4 + c] = 0;
    const auto sharp = ui::Image::fromPixels(kSide, kSide, kSide * 4, ui::PixelFormat::BGRA8, pixels);
    std::string preview = base64(sharp.pngData());
    // The first line has 60 characters. Each insertion adds two and the position moves on by 61,
    // so later lines have 59 and breaks also fall inside a group of four characters.
    for (std::size_t at = 60; at < preview.size(); at += 61) preview.insert(at, "\r\n");

    refservice::ReferenceService service;
    const json photo = {
        {"eventType", "FILE"},
        {"id", "server-1"},
        {"clientId", "service-1"},
        {"source", "SERVER"},
        {"createdAt", 1700000000000},
        {"files", json::array({{{"clientId", "photo.jpeg"}, {"type", "IMAGE"}, {"preview", preview}}})}};
    refservice::WebSocketScript connection;
    // The greeting goes first, then the photo as an event update on the same connection.
    connection.textFrames = {json{{"method", "connectionEstablished"}}.dump(),
                             json{{"method", "updateEvents"}, {"result", json::array({photo})}}.dump()};
    service.webSocket().scriptConnections({connection});
    service.scriptAnswers("GET", "config/ui", {refservice::Answer::json(200, {{"conf", json::object()}})});
    ASSERT_TRUE(service.start());

    const auto engine =
        QVFacade::setupForApplicant("applicant", "token", "en", "", service.baseAddress(), nullptr, nullptr);
    ASSERT_TRUE(engine);
    engine->connectWithExpirationHandler([] {}, [](bool) {});
    const auto rows = std::make_shared<Rows>();
    const auto manager = QVEventManager::initWithCoordinator({}, engine->eventSource());
    manager->setDelegate(rows);
    // The outcome of the wait is not checked here: after a timeout the engine and service are
    // still shut down, and the null photo fails the assertion below.
    dispatch::RunLoop::main().runUntil([&] { return rows->photo() != nullptr; }, std::chrono::seconds(30));
    engine->shutdown();
    service.stop();
    fs::remove_all(dir);

    const auto shown = rows->photo();
    ASSERT_TRUE(shown);
    const ui::Image& image = shown->images[0]->preview;
    ASSERT_FALSE(image.isNull());
    ASSERT_EQ(image.pixelWidth(), kSide);
    ASSERT_EQ(image.pixelHeight(), kSide);
    const auto bgra = image.bgraBytes();
    // Reads the green byte of a pixel in row 24. The picture is grey, so one colour channel is
    // enough. For x = 12 the index is (24 * 48 + 12) * 4 + 1 = 4657.
    const auto grey = [&](int x) { return int(bgra[(kSide / 2 * kSide + x) * 4 + 1]); };
    // Away from the step the halves keep their colour; beside it the blur mixes them.
    EXPECT_LT(grey(12), 40);
    // Columns 12 and 36 are the middles of the halves, 12 pixels from the edge. The limits mirror
    // each other: 255 - 40 = 215.
    EXPECT_GT(grey(36), 215);
    // Columns 23 and 24 touch the edge. Without a blur they would be 0 and 255, and both checks
    // would fail.
    EXPECT_GT(grey(kSide / 2 - 1), 40);
    EXPECT_LT(grey(kSide / 2), 215);
}
