/*
 * Puts a picker screen on the navigation stack and turns its outcome into a signal. start()
 * creates the screen with this scene as its delegate, and the screen reports back through pick().
 * A cancellation ends the signal with an error instead, and done_ lets only the first outcome
 * through.
 */
#include "sdk/chat/picker/QVPickerSceneCoordinator.h"

#include <algorithm>

#include "platform/dispatch/Queue.h"
#include "sdk/chat/kit/QVBaseNavigationController.h"
#include "sdk/chat/picker/QVPickViewController.h"
#include "sdk/core/extensions/QVErrors.h"

void QVPickerSceneCoordinator::start() {
    // The title and sections are handed over here, so they must be set before start().
    auto picker = std::make_shared<QVPickViewController>(title, sectionModels);
    picker->delegate = std::static_pointer_cast<QVPickerSceneCoordinator>(shared_from_this());
    push(picker);
}

void QVPickerSceneCoordinator::pick(const QVCellModel& model) {
    if (done_) return;
    // Set before sending, so a subscriber that calls back into the scene cannot cause a second
    // reply.
    done_ = true;
    pickerSubject_.sendNext(model);
    pickerSubject_.sendCompleted();
}

void QVPickerSceneCoordinator::call_me_when_canceled() {
    if (done_) return;
    done_ = true;
    pickerSubject_.sendError(qv_cancelled());
}

void QVPickerSceneCoordinator::dismissScene() {
    auto navigation = navigationController();
    if (!navigation) return;
    auto stack = navigation->viewControllers();
    stack.erase(std::remove_if(stack.begin(), stack.end(),
                               [](const auto& c) { return dynamic_cast<QVPickViewController*>(c.get()) != nullptr; }),
                stack.end());
    dispatch::mainQueue()->async([navigation, stack] { navigation->setViewControllers(stack, true); });
}
