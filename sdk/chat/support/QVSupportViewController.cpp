/*
 * Builds a support screen from a centred line and a tappable write area, and turns a tap into a
 * mail link or an alert. loadView creates the views; viewDidLoad then sets the backgrounds and
 * attaches the tap handler. The layout methods place the contact label first, since the write area
 * hangs below it, and draw the divider last. The icon is rendered in a theme colour, so it is made
 * again when the traits change. Whether mail can be sent is decided at each tap.
 */
#include "sdk/chat/support/QVSupportViewController.h"

#include <cctype>

#include "platform/ui/AlertController.h"
#include "platform/ui/Control.h"
#include "platform/ui/DeviceProfile.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/services/Services.h"
#include "sdk/chat/kit/QVScreenTheme.h"
#include "sdk/chat/kit/QVUIExtensions.h"
#include "sdk/core/extensions/QVWeak.h"
#include "sdk/core/image/QVImageWorker.h"
#include "sdk/core/session/QVSessionValues.h"
#include "sdk/core/theme/KYCColorConfig.h"

namespace {

constexpr double kIconSize = 24;

// Percent-encodes everything outside the characters a URL fragment allows.
std::string encodeForFragment(const std::string& text) {
    static constexpr std::string_view kAllowed = "-._~!$&'()*+,;=:@/?";
    std::string out;
    // Works on bytes, so a multi-byte UTF-8 character becomes several escapes: a space gives %20,
    // "é" gives %C3%A9. The unsigned type keeps isalnum's argument in range and c >> 4 within 0 to
    // 15.
    for (unsigned char c : text) {
        // isalnum depends on the locale; the second test makes sure that only ASCII letters and
        // digits pass unescaped.
        if (std::isalnum(c) && c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (kAllowed.find(static_cast<char>(c)) != std::string_view::npos) {
            out.push_back(static_cast<char>(c));
        } else {
            static constexpr char kHex[] = "0123456789ABCDEF";
            out += {'%', kHex[c >> 4], kHex[c & 15]};
        }
    }
    return out;
}

std::shared_ptr<ui::Label> makeLabel(const std::string& text, const ui::Font& font, const ui::Color& color, int lines) {
    auto label = std::make_shared<ui::Label>();
    label->setText(text);
    label->setFont(font);
    label->setTextColor(color);
    label->setNumberOfLines(lines);
    return label;
}

}  // namespace

QVSupportViewController::QVSupportViewController(std::string email) : email_(std::move(email)) {
    setTitle(qv_screenText("support_title"));
    navigationItem().title = title();
}

std::string QVSupportViewController::mailLink(const std::string& email, const std::string& subject) {
    // The whole link is encoded at once. This works because ":", "?", "=" and "@" are among the
    // allowed characters and keep their meaning.
    return encodeForFragment("mailto:" + email + "?subject=" + subject);
}

void QVSupportViewController::loadView() {
    ui::ViewController::loadView();
    const auto colors = qv_screenColors();
    const ui::Color text = qv_or(colors->supportText(), ui::Color::blackColor());
    contactLabel_ = makeLabel(qv_screenText("support_subtitle"), ui::Font::system(15),
                              qv_or(colors->supportSubtitle(), ui::Color::grayColor()), 1);
    contactLabel_->setTextAlignment(ui::TextAlignment::Center);
    emailLabel_ = makeLabel(qv_screenText("support_email_title"), qv_mediumFontOfSize(20), text, 1);
    emailLabel_->setUnderlined(true);
    // Zero lines means no limit, so the description wraps and its height decides how tall the
    // write area gets.
    descriptionLabel_ = makeLabel(qv_screenText("support_email_subtitle"), ui::Font::system(15), text, 0);
    writeButton_ = std::make_shared<ui::Control>();
    iconImageView_ = std::make_shared<ui::ImageView>();
    line_ = std::make_shared<ui::Layer>();
    view()->addSubview(contactLabel_);
    view()->addSubview(writeButton_);
    writeButton_->addSubview(emailLabel_);
    writeButton_->addSubview(descriptionLabel_);
    writeButton_->addSubview(iconImageView_);
    writeButton_->layer()->addSublayer(line_);
}

void QVSupportViewController::viewDidLoad() {
    ui::ViewController::viewDidLoad();
    const auto colors = qv_screenColors();
    view()->setBackgroundColor(colors->supportBackground());
    line_->setBackgroundColor(colors->supportDivider());
    qv_opaqueOnPress(*writeButton_);
    // The controller owns the button, so a handler holding the controller strongly could keep both
    // alive. A tap after the controller is gone does nothing.
    std::weak_ptr<ui::ViewController> weak = weak_from_this();
    qv_onClick(*writeButton_, [weak](ui::Control&) {
        if (auto self = qv_lock<QVSupportViewController>(weak)) self->writeMail();
    });
    applyImages();
}

void QVSupportViewController::viewWillLayoutSubviews() {
    const ui::Rect b = view()->bounds();
    const double top = view()->safeAreaInsets().top + 30;
    const ui::Size contact = contactLabel_->sizeThatFits({b.width() - 40, 1e6});
    contactLabel_->setFrame({(b.width() - contact.width) / 2, top, contact.width, contact.height});
    // The write area: the icon on the left, the title and the description beside it.
    const double width = std::max(0.0, b.width() - 40);
    const double textX = kIconSize + 20;
    // For a view 375 wide, the area is 335, the text starts at 24 + 20 = 44 and 335 - 44 - 20 =
    // 271 is left for it. The clamp keeps a very narrow view from giving a negative width.
    const double textWidth = std::max(0.0, width - textX - 20);
    const ui::Size email = emailLabel_->sizeThatFits({textWidth, 1e6});
    const ui::Size descr = descriptionLabel_->sizeThatFits({textWidth, 1e6});
    iconImageView_->setFrame({0, 0, kIconSize, kIconSize});
    emailLabel_->setFrame({textX, 10, std::min(email.width, textWidth), email.height});
    descriptionLabel_->setFrame({textX, 10 + email.height + 15, textWidth, descr.height});
    // Repeats the vertical steps used for the two labels and adds 20 below: a title of 24 and a
    // description of 36 give 10 + 24 + 15 + 36 + 20 = 105.
    const double height = 10 + email.height + 15 + descr.height + 20;
    writeButton_->setFrame({20, contactLabel_->frame().maxY() + 26, width, height});
}

void QVSupportViewController::viewDidLayoutSubviews() {
    // A one-pixel hairline at the bottom of the write area, once it has its real size.
    const double pixel = 1.0 / ui::DeviceProfile::current().scale;
    const ui::Rect area = writeButton_->bounds();
    line_->setFrame({0, area.height() - pixel, area.width(), pixel});
}

void QVSupportViewController::applyImages() {
    // A trait change can arrive before loadView has created the icon view.
    if (!iconImageView_) return;
    iconImageView_->setImage(
        QVImageWorker::image(QVSessionValues::imageNamed("emailIcon"), qv_screenColors()->supportIcon()));
}

void QVSupportViewController::writeMail() {
    const std::string link = mailLink(email_, qv_screenText("support_mail_title"));
    auto& services = ui::Services::shared();
    // Both checks must pass; if either fails, the alert offers the address instead.
    if (services.mail->canSendMail() && services.urlOpener->canOpen(link)) {
        services.urlOpener->open(link);
        return;
    }
    const auto colors = qv_screenColors();
    auto alert = std::make_shared<ui::AlertController>("", qv_screenText("support_email_error"));
    ui::AlertAction cancel;
    cancel.title = qv_screenText("alert_cancel");
    cancel.style = ui::AlertActionStyle::Cancel;

    if (auto c = colors->alertNegative()) qv_setTitleTextColor(cancel, *c);
    // The handler keeps its own copy of the address, so it does not depend on this controller when
    // it runs.
    const std::string email = email_;
    ui::AlertAction copy;
    copy.title = qv_screenText("alert_mail_copy_to_pasteboard");
    copy.style = ui::AlertActionStyle::Default;
    copy.handler = [email](const ui::AlertAction&) { ui::Services::shared().pasteboard->setString(email); };

    if (auto c = colors->alertPositive()) qv_setTitleTextColor(copy, *c);
    alert->addAction(std::move(cancel));
    alert->addAction(std::move(copy));
    presentViewController(alert, true);
}
