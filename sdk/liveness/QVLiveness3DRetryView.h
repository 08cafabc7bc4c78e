#pragma once
// The "try again" panel laid over the scan frame when the service asks for another scan: title,
// brief, the applicant's sample photo beside the ideal picture (or two hint pictures for the
// reason), hint, retry and close buttons. Content is fitted into the panel's height, the pictures
// shrinking first. Texts and pictures come from the host screen's loc() and imageNamed(), colours
// from its theme; the host owns the frame, background, border and the buttons' actions.
#include "platform/ui/Image.h"
#include "platform/ui/View.h"

#include <memory>
#include <string>

namespace ui {
class Button;
class GradientLayer;
class ImageView;
class Label;
struct Font;
}  // namespace ui

class QVLiveness3DVC;

// 0 general, 1 bad lighting, 2 face angle, 3 back lighting (failure to acquire), 4 not available.
using QVLiveness3DRetryReason = int;

// Layout of the panel, in points.
inline constexpr double vSpacing = 15;
inline constexpr double maxTopShift = 15;
inline constexpr double imageLabelTopMargin = 10;
inline constexpr double textPadding = 18;
inline constexpr double buttonPadding = 18;
inline constexpr double buttonHeight = 52;
inline constexpr double closeSide = 44;
inline constexpr double hintImageHeight = 120;

class QVLiveness3DRetryView : public ui::View {
public:
    explicit QVLiveness3DRetryView(std::weak_ptr<QVLiveness3DVC> hostVC);
    ~QVLiveness3DRetryView() override;
    std::string className() const override { return "QVLiveness3DRetryView"; }

    // Fills texts and pictures for a retry and asks for a new layout.
    void configureForReason(QVLiveness3DRetryReason reason, const ui::Image& sampleImage);
    // Pulses the retry button once.
    void animate();

    QVLiveness3DRetryReason reason() const { return reason_; }
    const ui::Image& sampleImage() const { return sampleImage_; }

    const std::shared_ptr<ui::Label>& titleLabel() const { return titleLabel_; }
    const std::shared_ptr<ui::Label>& briefLabel() const { return briefLabel_; }
    const std::shared_ptr<ui::Label>& hintLabel() const { return hintLabel_; }
    const std::shared_ptr<ui::Label>& imageLabel1() const { return imageLabel1_; }
    const std::shared_ptr<ui::Label>& imageLabel2() const { return imageLabel2_; }
    const std::shared_ptr<ui::ImageView>& imageView1() const { return imageView1_; }
    const std::shared_ptr<ui::ImageView>& imageView2() const { return imageView2_; }
    const std::shared_ptr<ui::Button>& retryButton() const { return retryButton_; }
    const std::shared_ptr<ui::Button>& closeButton() const { return closeButton_; }
    const std::shared_ptr<ui::GradientLayer>& bgLayer() const { return bgLayer_; }

    // The height the label's text needs at that width (0 for no label).
    static double heightOfLabel(const ui::Label* label, double width);
    // The text's bounding size in that font within `size`, rounded up to whole points.
    static ui::Size string(const std::string& text, const ui::Font& font, ui::Size size);

    void layoutSubviews() override;

private:
    std::string loc(const std::string& key, const std::string& fallback) const;
    ui::Image imageNamed(const std::string& name) const;
    void layoutSample(double top, double area, double width);
    void layoutGeneral(double top, double area, double width);

    std::weak_ptr<QVLiveness3DVC> hostVC_;
    QVLiveness3DRetryReason reason_ = 0;
    ui::Image sampleImage_;
    std::shared_ptr<ui::Label> titleLabel_, briefLabel_, hintLabel_, imageLabel1_, imageLabel2_;
    std::shared_ptr<ui::ImageView> imageView1_, imageView2_;
    std::shared_ptr<ui::Button> retryButton_, closeButton_;
    std::shared_ptr<ui::GradientLayer> bgLayer_;
};
