#pragma once
// The scene of one picker scenario: pushes the picker screen on the chat's navigation controller
// and sends the first pick on its signal, then completes. Made with sceneOn: the screen keeps its
// scene, which only borrows the navigation controller, so closing the chat frees both.
#include <string>
#include <vector>

#include "platform/rx/Signal.h"
#include "platform/rx/Subject.h"
#include "sdk/chat/kit/QVSceneCoordinator.h"
#include "sdk/chat/picker/QVPickViewControllerDelegate.h"
#include "sdk/core/texts/QVSectionModel.h"

class QVPickerSceneCoordinator : public QVSceneCoordinator, public QVPickViewControllerDelegate {
public:
    const char* className() const override { return "QVPickerSceneCoordinator"; }

    std::string title;
    std::vector<QVSectionModel> sectionModels;

    void start() override;
    // Takes every picker screen off the stack.
    void dismissScene() override;
    rx::Signal<QVCellModel> pickerSignal() const { return pickerSubject_.signal(); }
    void pick(const QVCellModel& model) override;
    void call_me_when_canceled();

private:
    rx::Subject<QVCellModel> pickerSubject_;
    bool done_ = false;
};
