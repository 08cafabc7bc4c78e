#pragma once
// The plug-in's entry class, found by the name "QVDocumentTracker": the shared reader behind the
// tracker contract.
#include "contracts/QVDocumentTrackerProtocol.h"
#include "platform/runtime/Object.h"
#include "plugins/documenttracker/TrellidReader.h"

class QVDocumentTracker final : public TrellidReader, public QVDocumentTrackerProtocol {
public:
    // The one tracker of the process over the plug-in bundle's engine; TrellidException when the
    // engine cannot be built (a later call tries again).
    static std::shared_ptr<QVDocumentTracker> sharedInstance();
    // A tracker of its own over `core` (tests and tools).
    static std::shared_ptr<QVDocumentTracker> create(std::shared_ptr<TrellidRecognitionCore> core);

    std::string className() const override { return kQVDocumentTrackerClassName; }

    void setupForSession(const std::shared_ptr<av::CaptureSession>& session, const std::shared_ptr<ui::View>& view,
                         std::function<void(bool)> handler) override {
        TrellidReader::setupForSession(session, view, std::move(handler));
    }
    bool canRecognizeAnyDocument() override { return TrellidReader::canRecognizeAnyDocument(); }
    void startRecognition() override { TrellidReader::startRecognition(); }
    void stopRecognition() override { TrellidReader::stopRecognition(); }
    ui::Color colorQuadrangle() const override { return TrellidReader::colorQuadrangle(); }
    void setColorQuadrangle(const ui::Color& color) override { TrellidReader::setColorQuadrangle(color); }
    std::vector<std::string> documentMasks() const override { return trellidMasks(); }
    void setDocumentMasks(const std::vector<std::string>& masks) override { setTrellidMasks(masks); }

private:
    explicit QVDocumentTracker(std::shared_ptr<TrellidRecognitionCore> core) : TrellidReader(std::move(core)) {}
};

// The class object registered under "QVDocumentTracker". Its sharedInstance answers none when the
// engine cannot be built, so the host keeps its manual shutter.
class QVDocumentTrackerClass final : public runtime::ClassOf<runtime::Object>, public QVDocumentTrackerProtocolClass {
public:
    QVDocumentTrackerClass() : ClassOf(kQVDocumentTrackerClassName) {}
    std::shared_ptr<runtime::Object> create() const override { return nullptr; }
    std::shared_ptr<QVDocumentTrackerProtocol> sharedInstance() override;
};
