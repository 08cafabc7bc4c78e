#pragma once
// The video steps of an attachment scenario: the liveness screen when it can run, else the selfie
// video screen. The selfie module installs the maker of its flow once; the scenario makes one flow
// when it reaches its first video step, keeps it until the scenario ends and calls open() on the
// main thread for each video step. Without a maker a video step ends the scenario with an error.
//
// The flow holds the host weakly. Screens it pushes through the host's navigation controller are
// registered with addCaptureScreen() so the scenario removes them when it ends (a liveness screen
// on top is popped by the scenario itself).
#include "platform/foundation/Error.h"

#include <functional>
#include <memory>
#include <string>

class QVAttachmentScenario;
class QVBaseNavigationController;
class QVMediaAttachment;
namespace ui {
class ViewController;
}

// What the running scenario offers its video flow. Any thread unless noted.
class QVScenarioVideoHost {
public:
    virtual ~QVScenarioVideoHost();
    // The display text of the current video step: what the applicant reads aloud.
    virtual std::string textToRead() const = 0;
    virtual std::shared_ptr<QVAttachmentScenario> photoScenario() const = 0;
    virtual std::shared_ptr<QVBaseNavigationController> navigationController() = 0;
    // Main thread: the scenario removes the screen when it ends.
    virtual void addCaptureScreen(const std::shared_ptr<ui::ViewController>& screen) = 0;
    // Shows the preview of a recorded item; its accept fills the step.
    virtual void showPreview(std::shared_ptr<QVMediaAttachment> attachment) = 0;
    // Ends the scenario with the cancellation error and removes the capture screens.
    virtual void cancel() = 0;
    // Ends the scenario with `error` and removes the capture screens.
    virtual void photoWithError(const foundation::Error& error) = 0;
    // The flow uploaded its own reply (the liveness sample photo): ends the scenario successfully.
    virtual void uploadCompleted() = 0;
    // For the liveness screen's unauthorized handler: the next token update calls `completion`
    // with true, then the session reconnects with the current token.
    virtual void handleUnauthorized(std::function<void(bool)> completion) = 0;
};

class QVVideoStepFlow {
public:
    using Maker = std::function<std::shared_ptr<QVVideoStepFlow>()>;

    virtual ~QVVideoStepFlow();
    // Main thread: shows the screen of the host's current video step.
    virtual void open(const std::shared_ptr<QVScenarioVideoHost>& host) = 0;

    // Installed by the selfie module; an empty maker removes it.
    static void setMaker(Maker maker);
    // A new flow from the installed maker; none without one.
    static std::shared_ptr<QVVideoStepFlow> make();
};
