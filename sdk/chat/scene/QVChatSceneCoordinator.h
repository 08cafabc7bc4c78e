#pragma once
// The scene of the chat: builds the navigation controller the host presents (an empty root and
// the chat screen), themes its bar, ends the session when the chat screen would be popped, and
// carries out the reply options of action rows: a message reply, the picker scene, or a capture
// scene after the camera and microphone permissions, followed by the upload with progress.
// A button acts on its first tap: a message scenario is answered once, and an attachment
// scenario opens no second capture scene while one is open, nor a picker scenario a second
// picker. The open capture scene ends with the chat.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/Url.h"
#include "platform/rx/Signal.h"
#include "platform/ui/services/MediaAuthorization.h"
#include "platform/ui/text/AttributedString.h"
#include "sdk/chat/kit/QVSceneCoordinator.h"
#include "sdk/chat/scene/QVCaptureScene.h"
#include "sdk/core/models/QVScenarioButton.h"

class QVAttachmentScenario;
class QVEventManager;
class QVPickerScenario;
struct QVChatScenes;

class QVChatSceneCoordinator : public QVSceneCoordinator, public QVScenarioButtonHandler {
public:
    // Makes the chat screen for the event list manager and the title; QVChatViewController when
    // none is installed.
    using ChatScreenMaker = std::function<std::shared_ptr<ui::ViewController>(std::shared_ptr<QVEventManager>,
                                                                              const ui::AttributedString& title)>;
    // The capture module installs its maker here once; tests may replace the chat screen.
    static void setChatScreenMaker(ChatScreenMaker maker);
    static void setCaptureSceneMaker(QVCaptureSceneMaker maker);
    // Gives the facade this module's chat scene and support screen.
    static void install();
    static QVChatScenes chatScenes();

    QVChatSceneCoordinator();
    ~QVChatSceneCoordinator() override;
    const char* className() const override { return "QVChatSceneCoordinator"; }

    // The coordinator made last, while it lives.
    static std::shared_ptr<QVChatSceneCoordinator> current();

    void setChatAttributedTitle(ui::AttributedString title) { chatAttributedTitle_ = std::move(title); }
    const ui::AttributedString& chatAttributedTitle() const { return chatAttributedTitle_; }
    const std::shared_ptr<ui::ViewController>& chatController() const { return chatController_; }

    void start() override;
    void showSupportScreen();

    // Main thread.
    void didSelectScenario(const std::shared_ptr<QVScenario>& scenario) override;
    void didSelectCloseScenario() override;
    void presentPickerFor(const std::shared_ptr<QVPickerScenario>& scenario);
    void presentPhotoFor(const std::shared_ptr<QVAttachmentScenario>& scenario);

    // Blocks the calling (non-main) thread until every type not yet authorised was answered;
    // shows the alert when any was refused. Answers whether all were granted.
    static bool ensureAVPermissions(const std::vector<ui::MediaType>& types);
    static void presentPermissionAlert();
    static void displayProgressBarWithProgress(const rx::Signal<double>& progress,
                                               const std::shared_ptr<QVCaptureScene>& target);

    static void openVideoByUrl(const std::string& url);
    static void openWebView(const std::optional<foundation::Url>& link, const std::string& title);

protected:
    void didSetNavigationController(const std::shared_ptr<QVBaseNavigationController>& navigation) override;

private:
    struct CaptureSlot;
    struct PickerSlot;
    void openChatController();
    bool wasReplied(const std::shared_ptr<QVScenario>& scenario);

    ui::AttributedString chatAttributedTitle_;
    std::shared_ptr<ui::ViewController> chatController_;
    std::shared_ptr<QVEventManager> manager_;
    std::vector<std::weak_ptr<QVScenario>> replied_;  // message scenarios answered, main thread
    std::shared_ptr<CaptureSlot> capture_;
    std::shared_ptr<PickerSlot> pickers_;
};
