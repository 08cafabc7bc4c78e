#pragma once
// What every scene coordinator offers: start the scene, dismiss it, and the navigation
// controller it lives in.
#include <memory>

class QVBaseNavigationController;

class QVCoordinator {
public:
    virtual ~QVCoordinator() = default;
    virtual void start() = 0;
    virtual void dismissScene() = 0;
    virtual std::shared_ptr<QVBaseNavigationController> navigationController() = 0;
};
