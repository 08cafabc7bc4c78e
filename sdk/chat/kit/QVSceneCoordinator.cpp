/*
 * Keeps a scene's navigation controller either owned or borrowed weakly, with borrows_ telling
 * which slot counts. Setting one kind clears the other before didSetNavigationController() runs,
 * so the hook sees the new state. Pushes go to the current controller on the main thread.
 */
#include "sdk/chat/kit/QVSceneCoordinator.h"

#include "platform/dispatch/MainQueue.h"
#include "sdk/chat/kit/QVBaseNavigationController.h"
#include "sdk/core/extensions/QVLog.h"

QVSceneCoordinator::QVSceneCoordinator() = default;
QVSceneCoordinator::~QVSceneCoordinator() = default;

std::shared_ptr<QVBaseNavigationController> QVSceneCoordinator::navigationController() {
    if (borrows_) return borrowed_.lock();
    // Goes through the setter, so the hook also runs for a controller made on demand.
    if (!navigation_) setNavigationController(std::make_shared<QVBaseNavigationController>());
    return navigation_;
}

void QVSceneCoordinator::setNavigationController(std::shared_ptr<QVBaseNavigationController> navigation) {
    borrows_ = false;
    borrowed_.reset();
    navigation_ = std::move(navigation);
    didSetNavigationController(navigation_);
}

void QVSceneCoordinator::borrowNavigationController(const std::shared_ptr<QVBaseNavigationController>& navigation) {
    navigation_.reset();
    borrowed_ = navigation;
    borrows_ = true;
    didSetNavigationController(navigation);
}

void QVSceneCoordinator::push(std::shared_ptr<ui::ViewController> controller, bool animated) {
    if (!controller) return;
    // Capturing controller by reference works because both branches below finish the work before
    // push() returns.
    auto work = [this, &controller, animated] {
        QVLogUI("\t%@ pushed %@", className(), controller->className());
        // The stored slot, not the creating getter: a first push makes the screen the root.
        if (borrows_) {
            // The locked pointer keeps the borrowed controller alive for the length of the push.
            if (auto navigation = borrowed_.lock()) navigation->pushViewController(controller, animated);
        } else if (navigation_) {
            navigation_->pushViewController(controller, animated);
        } else {
            setNavigationController(std::make_shared<QVBaseNavigationController>(controller));
        }
    };
    auto main = dispatch::MainQueue::shared();
    if (main->isCurrent())
        work();
    else
        main->sync(work);
}
