#pragma once
// The video step of an attachment scenario: the 3D liveness screen when it can run, else the
// selfie video screen over a new recorder. A recorded movie at the ended stage opens the
// scenario's preview; a failed recording restarts the screen once the app is active again; the
// Cancel button throws the recording away and cancels the scenario. A liveness screen that
// cannot start gives way to the selfie screen. One flow serves one scenario.
#include "contracts/QVLiveness3DDelegate.h"
#include "platform/rx/Disposable.h"
#include "sdk/capture/scenario/QVVideoStepFlow.h"

#include <memory>
#include <vector>

class QVRLVideoViewController;

class QVSelfieVideoFlow final : public QVVideoStepFlow,
                                public QVLiveness3DDelegate,
                                public std::enable_shared_from_this<QVSelfieVideoFlow> {
public:
    // Installs this flow as the scenario's video step flow.
    static void install();

    ~QVSelfieVideoFlow() override;

    void open(const std::shared_ptr<QVScenarioVideoHost>& host) override;

    // The selfie screen over a new recorder, wired to the host (main thread).
    std::shared_ptr<QVRLVideoViewController> createVideoController();
    // Pushes the liveness screen when the plug-in and the settings allow it.
    bool openLiveness3DIfPossible();

    rx::Signal<rx::Unit> liveness3DWantsToUploadPhotos(
        const std::shared_ptr<QVLiveness3DProtocol>& screen,
        const std::vector<std::shared_ptr<QVMediaAttachment>>& photos) override;
    void liveness3DDidComplete(const std::shared_ptr<QVLiveness3DProtocol>& screen,
                               const std::optional<foundation::Error>& error) override;
    void liveness3DDidFailToInitialize(const std::shared_ptr<QVLiveness3DProtocol>& screen,
                                       const std::optional<foundation::Error>& error) override;

private:
    std::weak_ptr<QVScenarioVideoHost> host_;
    std::vector<rx::DisposablePtr> subscriptions_;
};
