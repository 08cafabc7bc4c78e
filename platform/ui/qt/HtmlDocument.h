#pragma once
// A web page laid out and drawn by the HTML engine (litehtml) through Qt: fonts, text, boxes,
// borders, list markers and images. Private to platform/ui.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/Color.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Image.h"

class QPainter;

namespace ui {

class HtmlDocument {
public:
    struct Colors {
        Color text;
        Color link;
    };
    struct Link {
        std::string url;  // absolute
        Rect frame;       // in page coordinates
    };

    // Bounds of a page the engine is given: its parser and style lookups recurse once per level of
    // nesting and grow with the square of the depth.
    static constexpr int kMaximumDepth = 512;
    static constexpr std::size_t kMaximumElements = 100000;
    // A quick scan of the markup, before it is parsed: whether its elements nest at most
    // kMaximumDepth deep and number at most kMaximumElements, counted as the engine's parser
    // builds them (see markupWithinLimits).
    static bool withinBounds(std::string_view html);

    // How text is measured: with the fonts it is drawn in, or by an estimate from the font size
    // alone that touches neither Qt's font machinery nor its locks (for a build in a forked
    // process, where another thread may have held them at the fork).
    enum class Measure { Fonts, Estimate };

    // Parses the page; relative addresses resolve against `baseUrl`. None for a page the engine
    // makes nothing of. Any thread (one at a time per document); with Measure::Fonts the GUI
    // application must exist. A document measured by estimate lays out but is not drawn.
    static std::unique_ptr<HtmlDocument> parse(const std::string& html, const std::string& baseUrl,
                                               const Colors& colors, Measure measure = Measure::Fonts);
    ~HtmlDocument();
    HtmlDocument(const HtmlDocument&) = delete;
    HtmlDocument& operator=(const HtmlDocument&) = delete;

    const std::string& title() const;
    // Absolute addresses of the images the page asked for, in the order it asked.
    const std::vector<std::string>& imageUrls() const;
    // Gives an image its pixels; lay out again afterwards.
    void setImage(const std::string& url, Image image);
    Image image(const std::string& url) const;

    // Lays the page out for a width in points; answers its height.
    double layout(double width);
    Size size() const;
    // Text measurements the engine asked for since parsing: the work of laying out outside the
    // engine's own code.
    std::size_t textMeasures() const;
    void draw(QPainter& painter, const Rect& clip) const;

    // The link under a point of the page, absolute; none where there is no link.
    std::optional<std::string> linkAt(Point p) const;
    std::vector<Link> links() const;

    struct Impl;

private:
    explicit HtmlDocument(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace ui
