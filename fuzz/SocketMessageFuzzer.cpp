// Frames from the service into the session's store: any text is mapped, published or refused
// with a report; nothing is read out of bounds and the store stays usable.
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/dispatch/TestRunLoop.h"
#include "sdk/core/datamodel/QVDataModel.h"
#include "sdk/core/extensions/QVErrorReport.h"
#include "sdk/core/network/QVSocketMessageHandler.h"
#include "sdk/core/store/OCDManager.h"

namespace {

// One store for a run of inputs, made anew now and then so it stays small.
struct Session {
    dispatch::TestRunLoop loop;
    std::filesystem::path dir;
    std::shared_ptr<OCDManager> manager;
    std::shared_ptr<QVSocketMessageHandler> handler;
    rx::DisposablePtr subscription;
    int inputs = 0;

    Session() {
        dir = std::filesystem::temp_directory_path() / ("qv-fuzz-socket-" + std::to_string(::getpid()));
        qv_setErrorReportHandler([](const std::optional<foundation::Error>&, const std::string&, const std::string&,
                                    int, const std::string&) {});
        open();
    }
    ~Session() { close(); }
    void open() {
        std::filesystem::remove_all(dir);
        manager = OCDManager::initWithMappingStoreForModelName(QVDataModel::kName, QVDataModel::model(), dir);
        (void)manager->loadStoredData();
        handler = QVSocketMessageHandler::initWithMos(manager->mappingStore());
        subscription = handler->messages().subscribeNext([](const QVSocketMessage&) {});
    }
    void close() {
        if (subscription) subscription->dispose();
        handler.reset();
        loop.runUntilIdle();
        manager.reset();
        std::filesystem::remove_all(dir);
    }
    void feed(std::string_view frame) {
        handler->handle(frame);
        std::atomic<bool> drained{false};
        handler->operationQueue()->async([&] { drained = true; });
        loop.runUntil([&] { return drained.load(); });
        if (++inputs % 500 == 0) {
            close();
            open();
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Session* session = new Session();  // kept to the end: the store's queues outlive inputs
    session->feed(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
