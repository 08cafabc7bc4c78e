#pragma once
// Invites the applicant to write to the host's support address: a tap on the write area opens
// a new mail, or, where mail cannot be sent, offers to copy the address.
#include <memory>
#include <string>

#include "platform/ui/ViewController.h"

namespace ui {
class Control;
class ImageView;
class Label;
class Layer;
}  // namespace ui

class QVSupportViewController : public ui::ViewController {
public:
    explicit QVSupportViewController(std::string email);
    std::string className() const override { return "QVSupportViewController"; }

    const std::string& email() const { return email_; }
    ui::Control& writeButton() const { return *writeButton_; }
    // The mail link for the address and the subject.
    static std::string mailLink(const std::string& email, const std::string& subject);

    void loadView() override;
    void viewDidLoad() override;
    void viewWillLayoutSubviews() override;
    void viewDidLayoutSubviews() override;
    void traitCollectionDidChange() override { applyImages(); }

    // What a tap on the write area does.
    void writeMail();

private:
    void applyImages();
    std::string email_;
    std::shared_ptr<ui::Label> contactLabel_, emailLabel_, descriptionLabel_;
    std::shared_ptr<ui::Control> writeButton_;
    std::shared_ptr<ui::Layer> line_;
    std::shared_ptr<ui::ImageView> iconImageView_;
};
