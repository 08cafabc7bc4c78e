#pragma once
// The base of the chat, picker and capture coordinators. A coordinator owns the navigation
// controller of its scene; several coordinators may share one (the picker and capture scenes
// live on the chat's).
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

    QVSceneCoordinator();
    ~QVSceneCoordinator() override;

    void start() override {}
    void dismissScene() override {}

    // The stored controller; a new QVBaseNavigationController is made and stored when none is.
    std::shared_ptr<QVBaseNavigationController> navigationController() override;
    void setNavigationController(std::shared_ptr<QVBaseNavigationController> navigation);

    void push(std::shared_ptr<ui::ViewController> controller) { push(std::move(controller), true); }
    // Runs on the main thread; a caller on another thread waits for it. Without a stored
    // navigation controller the pushed screen becomes the root of a new one.
    void push(std::shared_ptr<ui::ViewController> controller, bool animated);

    virtual const char* className() const { return "QVSceneCoordinator"; }

protected:
    virtual void didSetNavigationController(const std::shared_ptr<QVBaseNavigationController>& navigation) {}

private:
    std::shared_ptr<QVBaseNavigationController> navigation_;
};
