#pragma once
// The base screen that can hide the status bar while it is shown.
#include "platform/ui/ViewController.h"

class QVViewController : public ui::ViewController {
public:
    std::string className() const override { return "QVViewController"; }

    // Subclasses answer true to hide the status bar once they have appeared.
    virtual bool qv_shouldHideStatusBarOnDidAppear() const { return false; }

    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    bool prefersStatusBarHidden() const override { return hideStatusBar_; }

private:
    bool hideStatusBar_ = false;
};
