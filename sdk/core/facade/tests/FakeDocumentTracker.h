#pragma once
// A document tracker plug-in stand-in for the facade's tests: its class registers under the
// tracker's name and hands out one shared tracker that records the outline colour.
#include "contracts/QVDocumentTrackerProtocol.h"
#include "platform/runtime/Registry.h"
#include "platform/ui/Color.h"

class FakeTracker final : public QVDocumentTrackerProtocol {
public:
    void setupForSession(const std::shared_ptr<av::CaptureSession>&, const std::shared_ptr<ui::View>&,
                         std::function<void(bool)>) override {}
    bool canRecognizeAnyDocument() override { return false; }
    void startRecognition() override {}
    void stopRecognition() override {}
    ui::Color colorQuadrangle() const override { return color; }
    void setColorQuadrangle(const ui::Color& c) override { color = c; }
    std::vector<std::string> documentMasks() const override { return {}; }
    void setDocumentMasks(const std::vector<std::string>&) override {}
    ui::Color color{0, 0, 0, 0};
};

class FakeTrackerClass final : public runtime::ClassOf<FakeTracker>, public QVDocumentTrackerProtocolClass {
public:
    FakeTrackerClass() : ClassOf(kQVDocumentTrackerClassName) {}
    std::shared_ptr<QVDocumentTrackerProtocol> sharedInstance() override { return shared; }
    std::shared_ptr<FakeTracker> shared = std::make_shared<FakeTracker>();
};
