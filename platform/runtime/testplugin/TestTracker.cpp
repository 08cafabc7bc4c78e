// A stand-in tracker plug-in: its entry class implements the tracker contract on both sides,
// and a second class implements none.
#include "contracts/QVDocumentTrackerProtocol.h"
#include "platform/runtime/Registry.h"
#include "platform/ui/Color.h"

#include <mutex>

namespace {

class TestTracker final : public QVDocumentTrackerProtocol {
public:
    void setupForSession(const std::shared_ptr<av::CaptureSession>&, const std::shared_ptr<ui::View>&,
                         std::function<void(bool)> handler) override {
        handler_ = std::move(handler);
    }
    bool canRecognizeAnyDocument() override { return !masks_.empty(); }
    // Recognises nothing: it reports success from within this call, provided a handler and at
    // least one mask are set. With the mask "passport.*" the handler gets true; with no masks it
    // is not called.
    void startRecognition() override {
        if (handler_ && !masks_.empty()) handler_(true);
    }
    void stopRecognition() override {}
    ui::Color colorQuadrangle() const override { return color_; }
    void setColorQuadrangle(const ui::Color& color) override { color_ = color; }
    std::vector<std::string> documentMasks() const override { return masks_; }
    void setDocumentMasks(const std::vector<std::string>& masks) override { masks_ = masks; }

private:
    std::function<void(bool)> handler_;
    ui::Color color_{0, 0, 1};
    std::vector<std::string> masks_;
};

// Offers two ways to an instance: the inherited create() makes a new tracker per call, while
// sharedInstance() keeps returning the same one.
class TestTrackerClass final : public runtime::ClassOf<TestTracker>, public QVDocumentTrackerProtocolClass {
public:
    TestTrackerClass() : ClassOf("QVTestDocumentTracker") {}
    std::shared_ptr<QVDocumentTrackerProtocol> sharedInstance() override {
        // Concurrent first callers wait here until the one tracker exists.
        std::call_once(once_, [this] { shared_ = std::make_shared<TestTracker>(); });
        return shared_;
    }

private:
    std::once_flag once_;
    std::shared_ptr<QVDocumentTrackerProtocol> shared_;
};

class PlainObject final : public runtime::Object {};

// Both registrars run while the library is being loaded, so the names can be looked up as soon as
// dlopen returns.
const runtime::Registrar kTracker{std::make_shared<TestTrackerClass>()};
const runtime::Registrar kPlain{std::make_shared<runtime::ClassOf<PlainObject>>("QVTestPlainObject")};

}  // namespace
