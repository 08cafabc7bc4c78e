#pragma once
// The base of the chat, picker and capture coordinators. A coordinator owns the navigation
// controller of its scene; several coordinators may share one (the picker and capture scenes
// live on the chat's). A coordinator made with sceneOn only borrows it: the controller's owner
// (and the screens on it) may keep such a coordinator without a cycle.
#include <memory>

#include "sdk/chat/kit/QVCoordinator.h"

namespace ui {
class ViewController;
}

class QVSceneCoordinator : public QVCoordinator, public std::enable_shared_from_this<QVSceneCoordinator> {
public:
    // A coordinator of the given class, without navigation controller.
    template <class T>
    static std::shared_ptr<T> scene() {
        return std::make_shared<T>();
    }
    // A coordinator of the given class bound to `navigation` (the hook runs).
    template <class T>
    static std::shared_ptr<T> sceneWith(std::shared_ptr<QVBaseNavigationController> navigation) {
        auto coordinator = std::make_shared<T>();
        coordinator->setNavigationController(std::move(navigation));
        return coordinator;
    }
    // A coordinator of the given class on `navigation` that does not keep it alive (the hook runs).
    template <class T>
    static std::shared_ptr<T> sceneOn(const std::shared_ptr<QVBaseNavigationController>& navigation) {
        auto coordinator = std::make_shared<T>();
        coordinator->borrowNavigationController(navigation);
        return coordinator;
    }

    QVSceneCoordinator();
    ~QVSceneCoordinator() override;

    void start() override {}
    void dismissScene() override {}

    // The stored controller; a new QVBaseNavigationController is made and stored when none is.
    // A borrowed controller that is gone gives null.
    std::shared_ptr<QVBaseNavigationController> navigationController() override;
    void setNavigationController(std::shared_ptr<QVBaseNavigationController> navigation);
    void borrowNavigationController(const std::shared_ptr<QVBaseNavigationController>& navigation);

    void push(std::shared_ptr<ui::ViewController> controller) { push(std::move(controller), true); }
    // Runs on the main thread; a caller on another thread waits for it. Without a stored
    // navigation controller the pushed screen becomes the root of a new one; on a borrowed one
    // that is gone it is dropped.
    void push(std::shared_ptr<ui::ViewController> controller, bool animated);

    virtual const char* className() const { return "QVSceneCoordinator"; }

protected:
    virtual void didSetNavigationController(const std::shared_ptr<QVBaseNavigationController>& navigation) {}

private:
    std::shared_ptr<QVBaseNavigationController> navigation_;
    std::weak_ptr<QVBaseNavigationController> borrowed_;
    bool borrows_ = false;
};
