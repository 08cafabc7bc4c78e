/*
 * Builds the retry panel's views once, refills them for a retry and fits them into whatever frame
 * the panel has. configureForReason() stores the reason and the sample photo, sets texts and
 * pictures and asks for a layout; layoutSubviews() later reads those two stored values to choose
 * between layoutSample() and layoutGeneral(). Both measure the texts first and give the pictures
 * the height that is left. The host is held weakly: once it is gone, texts fall back to the
 * built-in wording and pictures to null images.
 */
#include "sdk/liveness/QVLiveness3DRetryView.h"

#include "contracts/QVLiveness3DThemeProtocol.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/Layer.h"
#include "sdk/liveness/QVLiveness3DVC.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Default for a picture without a usable ratio: a 9:16 portrait frame.
constexpr double kDefaultPictureRatio = 0.5625;
// Used three times across the panel in layoutSample(): left of the first picture column, between
// the two columns and right of the second.
constexpr double kColumnMargin = 18;

// Has the same line setting as the probe label in string(), so a label wraps as it was measured
// and its text fits the height the layout gives it.
std::shared_ptr<ui::Label> makeLabel(const ui::Font& font, const ui::Color& color) {
    auto label = std::make_shared<ui::Label>();
    label->setTextAlignment(ui::TextAlignment::Center);
    label->setFont(font);
    label->setTextColor(color);
    label->setNumberOfLines(0);
    return label;
}

// The size given here is only a start, as both layouts set the frame anew. Clipping goes with the
// corner radius, so that the picture is cut to the rounded corners.
std::shared_ptr<ui::ImageView> makeImageView() {
    auto view = std::make_shared<ui::ImageView>(ui::Rect{0, 0, 320, 140});
    view->setContentMode(ui::ContentMode::ScaleAspectFit);
    view->layer()->setCornerRadius(4);
    view->setClipsToBounds(true);
    return view;
}

// Width over height, with 0 standing for "no usable ratio", which lets layoutSample() try one
// picture after the other. A 90 x 160 image gives 0.5625; a zero height gives infinity or NaN, and
// the finite check turns both into 0.
double ratioOf(const ui::Image& image) {
    if (image.isNull()) return 0;
    const auto size = image.size();
    const double r = size.width / size.height;
    return std::isfinite(r) && r > 0 ? r : 0;
}

}  // namespace

// The theme's colours are read here and not again, so the host must have its theme before it
// creates the panel. Without a host or a theme, or where a theme colour is none, the defaults
// apply. The buttons get no actions here; the host adds them.
QVLiveness3DRetryView::QVLiveness3DRetryView(std::weak_ptr<QVLiveness3DVC> hostVC) : hostVC_(std::move(hostVC)) {
    setClipsToBounds(true);
    const auto host = hostVC_.lock();
    const auto theme = host ? host->theme() : nullptr;
    const auto textColor = (theme ? theme->retryTextColor() : std::nullopt).value_or(ui::Color::whiteColor());

    titleLabel_ = makeLabel(ui::Font::system(26, ui::FontWeight::Medium),
                            (theme ? theme->retryTitleColor() : std::nullopt).value_or(ui::Color::whiteColor()));
    titleLabel_->setText(loc("liveness_retry_title", "Let\u2019s try that again"));
    briefLabel_ = makeLabel(ui::Font::system(15), textColor);
    hintLabel_ = makeLabel(ui::Font::system(15), textColor);
    imageLabel1_ = makeLabel(ui::Font::system(11), textColor);
    imageLabel2_ = makeLabel(ui::Font::system(11), textColor);
    imageView1_ = makeImageView();
    imageView2_ = makeImageView();

    closeButton_ = std::make_shared<ui::Button>();
    closeButton_->setImage(imageNamed("liveness-close-icon"), ui::StateNormal);
    // With the 44-point side set in layoutSubviews(), insets of 14 leave a 16 x 16 icon inside a
    // larger tap area.
    closeButton_->setContentEdgeInsets({14, 14, 14, 14});

    retryButton_ = std::make_shared<ui::Button>();
    const auto titleColor = (theme ? theme->retryButtonColor() : std::nullopt).value_or(ui::Color::whiteColor());
    retryButton_->setTitle(loc("liveness_try_again", "TRY AGAIN"), ui::StateNormal);
    retryButton_->setTitleColor(titleColor, ui::StateNormal);
    retryButton_->setTitleColor(
        (theme ? theme->retryButtonHighlightColor() : std::nullopt).value_or(ui::Color::grayColor()),
        ui::StateHighlighted);
    retryButton_->setTitleFont(ui::Font::boldSystem(18));
    retryButton_->layer()->setCornerRadius(2);
    retryButton_->layer()->setBorderWidth(1);
    retryButton_->layer()->setBorderColor(titleColor);

    bgLayer_ = std::make_shared<ui::GradientLayer>();

    for (const auto& label : {titleLabel_, briefLabel_, hintLabel_, imageLabel1_, imageLabel2_}) addSubview(label);
    addSubview(imageView1_);
    addSubview(imageView2_);
    addSubview(closeButton_);
    addSubview(retryButton_);
    // Index 0 puts the gradient beneath the subviews added above; on top it would cover the texts
    // and buttons.
    layer()->insertSublayer(bgLayer_, 0);
}

QVLiveness3DRetryView::~QVLiveness3DRetryView() = default;

std::string QVLiveness3DRetryView::loc(const std::string& key, const std::string& fallback) const {
    if (auto host = hostVC_.lock()) return host->loc(key, fallback);
    return fallback;
}

ui::Image QVLiveness3DRetryView::imageNamed(const std::string& name) const {
    if (auto host = hostVC_.lock()) return host->imageNamed(name);
    return {};
}

// May be called again for a later retry, so each branch overwrites whatever the other one left
// behind. With a sample photo the reason changes no text or picture: the applicant's photo and the
// ideal one are shown with a general hint. Without one the reason picks the hint and two example
// pictures.
void QVLiveness3DRetryView::configureForReason(QVLiveness3DRetryReason reason, const ui::Image& sampleImage) {
    reason_ = reason;
    sampleImage_ = sampleImage;
    if (!sampleImage.isNull()) {
        imageView1_->setImage(sampleImage);
        imageView2_->setImage(imageNamed("liveness-ideal-image"));
        imageLabel1_->setText(loc("liveness_retry_your_image", "Your ZoOm"));
        imageLabel2_->setText(loc("liveness_retry_ideal_image", "Ideal ZoOm"));
        briefLabel_->setText(loc("liveness_retry_brief_check_images",
                                 "But first, please take a look at your images and correct your environment."));
        hintLabel_->setText(loc("liveness_retry_general_hint",
                                "\u2022 Neutral Expression, No Smiling\n\u2022 No Glare or Extreme Lighting"));
    } else {
        struct Pictures {
            const char* key;
            const char* fallback;
            const char* first;
            const char* second;
        };
        // Reasons 1 and 3 share the fallback text and the first picture but differ in text key and
        // second picture. Reasons 0 and 4, like any unknown number, take the default. The pointers
        // refer to string literals, so they stay valid after the lambda returns.
        const Pictures p = [&]() -> Pictures {
            switch (reason) {
                case 1:
                    return {"liveness_retry_hint_bad_lighting", "\u2022 Light Face Evenly", "zoom_good_lighting",
                            "zoom_bad_side_lighting"};
                case 2:
                    return {"liveness_retry_hint_face_angle", "\u2022 Raise Camera Up To Eye Level",
                            "zoom_good_face_angle", "zoom_bad_face_angle"};
                case 3:
                    return {"liveness_retry_hint_back_lighting", "\u2022 Light Face Evenly", "zoom_good_lighting",
                            "zoom-face-guy-lighting-back"};
                default:
                    return {"liveness_retry_hint_check_lighting", "\u2022 Check Lighting and Camera Position",
                            "zoom_good_face_angle", "zoom_good_lighting"};
            }
        }();
        briefLabel_->setText(loc("liveness_retry_brief_check_hints",
                                 "But first, please make sure your environment meets the requirements."));
        // layoutGeneral() does not place the two captions, so captions from an earlier retry with
        // a photo would otherwise stay visible at their old frames.
        imageLabel1_->setText("");
        imageLabel2_->setText("");
        hintLabel_->setText(loc(p.key, p.fallback));
        imageView1_->setImage(imageNamed(p.first));
        imageView2_->setImage(imageNamed(p.second));
    }
    setNeedsLayout();
}

// Scales the layer, not the frame, so the layout is not disturbed: at its peak the 52-point-high
// button is drawn 54.6 points high, then it goes back.
void QVLiveness3DRetryView::animate() {
    auto pulse = std::make_shared<ui::Animation>();
    pulse->keyPath = "transform.scale";
    pulse->values = {1.0, 1.05};
    pulse->duration = 0.25;
    pulse->repeatCount = 1;
    pulse->autoreverses = true;
    pulse->removedOnCompletion = true;
    retryButton_->layer()->addAnimation("pay_attention", pulse);
}

// Measures with a throwaway label, so no visible view changes. The cast to float before rounding
// up drops tiny double excesses: 18.00000001 becomes 18 and stays 18, where rounding up the double
// would give 19. An empty text takes no space at all.
ui::Size QVLiveness3DRetryView::string(const std::string& text, const ui::Font& font, ui::Size size) {
    if (text.empty()) return {0, 0};
    ui::Label probe;
    probe.setText(text);
    probe.setFont(font);
    probe.setNumberOfLines(0);
    const auto fit = probe.sizeThatFits(size);
    return {std::ceil(static_cast<float>(fit.width)), std::ceil(static_cast<float>(fit.height))};
}

// The height limit is the largest double, so only the width restricts the text and the result is
// its full wrapped height.
double QVLiveness3DRetryView::heightOfLabel(const ui::Label* label, double width) {
    if (!label) return 0;
    return string(label->text(), label->font(), {width, std::numeric_limits<double>::max()}).height;
}

void QVLiveness3DRetryView::layoutSubviews() {
    const auto b = bounds();
    const double w = b.width();
    bgLayer_->setFrame(layer()->bounds());
    closeButton_->setFrame({0, 0, closeSide, closeSide});
    // A panel narrower than the paddings gets a zero-wide button, never a negative one.
    retryButton_->setFrame(
        {buttonPadding, b.maxY() - buttonHeight - buttonPadding, std::max(0.0, w - 2 * buttonPadding), buttonHeight});
    // The content area lies between the close and retry buttons. For bounds 480 high starting at
    // 0, top is 44 + 7.5 = 51.5, the retry button starts at 480 - 52 - 18 = 410, bottom is 410 -
    // 30 = 380, and the area is 328.5.
    const double top = closeButton_->frame().maxY() + vSpacing / 2;
    const double bottom = retryButton_->frame().minY() - 2 * vSpacing;
    if (!sampleImage_.isNull())
        layoutSample(top, bottom - top, w);
    else
        layoutGeneral(top, bottom - top, w);
}

void QVLiveness3DRetryView::layoutSample(double top, double area, double w) {
    const double textWidth = std::max(0.0, w - 2 * textPadding);
    const double hT = heightOfLabel(titleLabel_.get(), textWidth);
    double hB = heightOfLabel(briefLabel_.get(), textWidth);
    const double hH = heightOfLabel(hintLabel_.get(), textWidth);

    // Both pictures share one ratio so that their frames are equal in size: the applicant's photo
    // decides, then the ideal picture, then the default.
    double r = ratioOf(imageView1_->image());
    if (r == 0) r = ratioOf(imageView2_->image());
    if (r == 0) r = kDefaultPictureRatio;

    const double column = std::max(0.0, (w - 3 * kColumnMargin) / 2);
    double hC1 = heightOfLabel(imageLabel1_.get(), column);
    double hC2 = heightOfLabel(imageLabel2_.get(), column);
    double pictureH = column / r;
    double pictureW = column;
    double needed = hT + vSpacing + hB + vSpacing + pictureH + imageLabelTopMargin + std::max(hC1, hC2) + vSpacing + hH;
    // The texts keep their height and the pictures take the loss. At width 320 a column is 133
    // wide, and ratio 0.5625 makes the picture 236.4 high; if texts and gaps need 172 and the area
    // is 300, the picture becomes 128 high and 72 wide.
    if (needed > area) {
        pictureH = area - (needed - pictureH);
        pictureW = r * pictureH;
        // Texts and gaps alone already overflow, so the pictures, their captions and the brief are
        // dropped, while title and hint keep their measured heights.
        if (pictureH < 0) {
            pictureH = pictureW = hC1 = hC2 = hB = 0;
        }
        needed = area;
    }
    // Centres content in spare height, but moves it down by at most 15: 20 spare points shift it
    // by 10, 60 spare points by 15. Shrunk content has needed equal to area, hence no shift.
    const double shift = std::max(0.0, std::min((area - needed) / 2, maxTopShift));

    titleLabel_->setFrame({textPadding, top + shift, textWidth, hT});
    briefLabel_->setFrame({textPadding, titleLabel_->frame().maxY() + vSpacing, textWidth, hB});
    const double x1 = kColumnMargin + column / 2;
    const double cy = briefLabel_->frame().maxY() + vSpacing + pictureH / 2;
    imageView1_->setFrame({x1 - pictureW / 2, cy - pictureH / 2, pictureW, pictureH});
    imageView2_->setFrame({w - x1 - pictureW / 2, cy - pictureH / 2, pictureW, pictureH});
    imageLabel1_->setFrame({kColumnMargin, imageView1_->frame().maxY() + imageLabelTopMargin, column, hC1});
    imageLabel2_->setFrame(
        {w - kColumnMargin - column, imageView2_->frame().maxY() + imageLabelTopMargin, column, hC2});
    hintLabel_->setFrame(
        {textPadding, std::max(imageLabel1_->frame().maxY(), imageLabel2_->frame().maxY()) + vSpacing, textWidth, hH});
}

void QVLiveness3DRetryView::layoutGeneral(double top, double area, double w) {
    const double textWidth = std::max(0.0, w - 2 * textPadding);
    const double hT = heightOfLabel(titleLabel_.get(), textWidth);
    double hB = heightOfLabel(briefLabel_.get(), textWidth);
    const double hH = heightOfLabel(hintLabel_.get(), textWidth);
    const double gap = reason_ == 2 ? 15 : 0;
    constexpr double kBriefToPictures = 22.5;

    double needed = hT + vSpacing + hB + kBriefToPictures + 2 * hintImageHeight + gap + hH;
    double pictureH = hintImageHeight;
    if (needed > area) {
        // The two stacked pictures share equally what the texts leave. With an area of 350 and
        // 122.5 for texts and gaps, each gets 113.75 instead of 120. A negative share means that
        // even the texts do not fit; then the brief goes as well.
        const double shrunk = (area - (needed - 2 * hintImageHeight)) / 2;
        pictureH = std::max(0.0, shrunk);
        if (shrunk < 0) hB = 0;
        needed = area;
    }
    const double shift = std::max(0.0, std::min((area - needed) / 2, maxTopShift));

    titleLabel_->setFrame({textPadding, top + shift, textWidth, hT});
    briefLabel_->setFrame({textPadding, titleLabel_->frame().maxY() + vSpacing, textWidth, hB});
    imageView1_->setFrame({textPadding, briefLabel_->frame().maxY() + kBriefToPictures, textWidth, pictureH});
    imageView2_->setFrame({textPadding, imageView1_->frame().maxY(), textWidth, pictureH});
    hintLabel_->setFrame({textPadding, imageView2_->frame().maxY() + gap, textWidth, hH});
}
