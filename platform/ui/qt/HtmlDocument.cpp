/*
 * Lays out and paints HTML pages with litehtml, which gets its fonts, text widths, images and
 * drawing from Qt. Impl is the container litehtml calls back into: parse creates the document
 * against it, layout measures text through it, and draw lends it a painter for the length of the
 * call. Images are not loaded here; their addresses are collected as litehtml asks for them, and
 * the caller hands in the pixels with setImage. A document made with the estimating measure can be
 * laid out but not painted. layout has to run before size, links or draw can give useful results.
 */
#include "platform/ui/qt/HtmlDocument.h"

#include <litehtml/litehtml.h>

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QTransform>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <limits>
#include <set>

#include "platform/foundation/Url.h"
#include "platform/ui/GuiApplication.h"
#include "platform/ui/qt/QtFont.h"
#include "platform/ui/qt/QtImage.h"
#include "platform/ui/text/MarkupScan.h"

namespace ui {
namespace {

// The defaults every page starts from; the page's own style sheets come after.
constexpr const char* kBaseStyle = R"css(
html, address, blockquote, body, dd, div, dl, dt, fieldset, form, frame, frameset, h1, h2, h3, h4, h5, h6,
noframes, ol, p, ul, center, dir, hr, menu, pre, article, aside, footer, header, main, nav, section, figure,
figcaption, details, summary { display: block; }
head, style, script, title, meta, link, template, noscript { display: none; }
li { display: list-item; }
table { display: table; border-collapse: separate; border-spacing: 2px; }
thead { display: table-header-group; } tbody { display: table-row-group; } tfoot { display: table-footer-group; }
tr { display: table-row; } td, th { display: table-cell; padding: 1px; } th { font-weight: bold; text-align: center; }
caption { display: table-caption; text-align: center; }
img { display: inline-block; }
br { display: block; }
body { margin: 8px; font-family: sans-serif; font-size: 16px; line-height: 1.3; }
p, blockquote, figure, dl, pre { margin-top: 1em; margin-bottom: 1em; }
h1 { font-size: 2em; margin-top: 0.67em; margin-bottom: 0.67em; font-weight: bold; }
h2 { font-size: 1.5em; margin-top: 0.83em; margin-bottom: 0.83em; font-weight: bold; }
h3 { font-size: 1.17em; margin-top: 1em; margin-bottom: 1em; font-weight: bold; }
h4 { margin-top: 1.33em; margin-bottom: 1.33em; font-weight: bold; }
h5 { font-size: 0.83em; margin-top: 1.67em; margin-bottom: 1.67em; font-weight: bold; }
h6 { font-size: 0.67em; margin-top: 2.33em; margin-bottom: 2.33em; font-weight: bold; }
blockquote { margin-left: 40px; margin-right: 40px; }
ul, ol, dir, menu { margin-top: 1em; margin-bottom: 1em; padding-left: 40px; }
ul { list-style-type: disc; } ol { list-style-type: decimal; }
ul ul, ol ul { list-style-type: circle; margin-top: 0; margin-bottom: 0; }
dd { margin-left: 40px; }
b, strong, th { font-weight: bold; }
i, em, cite, var, address { font-style: italic; }
pre, code, kbd, samp, tt { font-family: monospace; }
pre { white-space: pre; }
small { font-size: 0.83em; } big { font-size: 1.17em; }
sub { vertical-align: sub; font-size: 0.83em; } sup { vertical-align: super; font-size: 0.83em; }
u, ins { text-decoration: underline; } s, strike, del { text-decoration: line-through; }
center { text-align: center; }
hr { margin-top: 0.5em; margin-bottom: 0.5em; border-top: 1px solid; }
a { text-decoration: underline; cursor: pointer; }
)css";

// Writes six hex digits and drops alpha. The clamp keeps each part at two digits: 1.2 would
// otherwise give 306, which is 132 in hex, and spoil the string. 0.5 gives 127.5, rounded to 128,
// or 80.
std::string cssColor(const Color& c) {
    const auto part = [](double v) { return static_cast<int>(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
    char buf[16];
    std::snprintf(buf, sizeof buf, "#%02x%02x%02x", part(c.red()), part(c.green()), part(c.blue()));
    return buf;
}

QColor toQColor(const litehtml::web_color& c) { return QColor(c.red, c.green, c.blue, c.alpha); }

QRectF toRect(const litehtml::position& p) { return QRectF(p.x, p.y, p.width, p.height); }

// Reads the horizontal radii alone. When all four are zero the box stays square; otherwise the
// largest serves every corner, so 4, 4, 0 and 0 round the whole box by 4.
QPainterPath roundedPath(const litehtml::position& p, const litehtml::border_radiuses& r) {
    QPainterPath path;
    if (r.top_left_x == 0 && r.top_right_x == 0 && r.bottom_left_x == 0 && r.bottom_right_x == 0) {
        path.addRect(toRect(p));
        return path;
    }
    // One radius per box is as far as the pages this screen shows go.
    const double radius = std::max({r.top_left_x, r.top_right_x, r.bottom_left_x, r.bottom_right_x});
    path.addRoundedRect(toRect(p), radius, radius);
    return path;
}

// A font with the whole-pixel metrics litehtml was given for it. draw_text takes the ascent from
// here, so that baselines agree with the layout.
struct FontEntry {
    QFont font;
    litehtml::font_metrics metrics;
};

// A font measured by estimate: no QFont is made (its constructor reads the application's font).
struct EstimatedFont {
    int size = 0;
};

// Counts characters of a null-terminated UTF-8 string. Continuation bytes start with the bits 10
// and are skipped, so the two bytes C3 A9, an accented e, count once.
std::size_t codePoints(const char* text) {
    std::size_t n = 0;
    for (const char* c = text; *c; ++c) n += (static_cast<unsigned char>(*c) & 0xC0) != 0x80;
    return n;
}

}  // namespace

// Holds the page's state as well as the callbacks. litehtml keeps a plain pointer to this object,
// so it must stay at one address for as long as the document lives; the unique_ptr that owns it
// sees to that.
struct HtmlDocument::Impl final : litehtml::document_container {
    std::string baseUrl;
    std::string title;
    // The order in which addresses were first asked for, which the map below cannot give because
    // it sorts by address.
    std::vector<std::string> imageOrder;
    std::map<std::string, Image> images;  // absolute address -> pixels (null while loading)
    HtmlDocument::Measure measure = HtmlDocument::Measure::Fonts;
    std::size_t textMeasures = 0;
    // Entries are held by pointer because the address of each one is its litehtml font handle;
    // growing the vector must not move them.
    std::vector<std::unique_ptr<FontEntry>> fonts;
    std::vector<std::unique_ptr<EstimatedFont>> estimatedFonts;
    // Clips that were set and not yet deleted. While painting, each has one matching save on the
    // painter.
    std::vector<QRectF> clips;
    litehtml::context context;
    // Declared after the fonts and the context, so it is destroyed before them; while it goes,
    // litehtml still hands its fonts back through delete_font.
    litehtml::document::ptr document;
    // The width of the last layout in whole pixels, 0 before the first one.
    int width = 0;
    // Set for the length of draw. While it is null, set_clip and del_clip keep their list and
    // touch no painter.
    QPainter* painter = nullptr;
    std::optional<QRectF> paintArea;  // while drawing: the part of the page being painted

    // Resolves src against base, or against baseUrl when base is null or empty; if that fails, src
    // has to parse as an address by itself. An empty result means there is no usable address.
    // Loading, sizing and painting an image all build their key here, so they meet at the same map
    // entry.
    std::string absolute(const char* src, const char* base) const {
        if (!src || !*src) return {};
        const std::string from = base && *base ? std::string(base) : baseUrl;
        if (auto b = foundation::Url::parse(from)) {
            if (auto r = b->resolving(src)) return r->string();
        }
        if (auto u = foundation::Url::parse(src)) return u->string();
        return {};
    }
    // The drawing handle is the address of the painter that draw passed to litehtml.
    static QPainter& p(litehtml::uint_ptr hdc) { return *reinterpret_cast<QPainter*>(hdc); }

    // Returns the new entry's address as the font handle. text_width casts it back to a type
    // chosen by measure, so measure must not change once parsing has begun.
    litehtml::uint_ptr create_font(const char* faceName, int size, int weight, litehtml::font_style italic,
                                   unsigned int decoration, litehtml::font_metrics* fm) override {
        if (measure == HtmlDocument::Measure::Estimate) {
            auto entry = std::make_unique<EstimatedFont>();
            entry->size = std::max(1, size);
            if (fm) {
                // For size 16 this gives ascent 13 (from 12.8), descent 3 (from 3.2), height 16
                // and x-height 8.
                fm->ascent = static_cast<int>(std::lround(entry->size * 0.8));
                fm->descent = static_cast<int>(std::lround(entry->size * 0.2));
                fm->height = fm->ascent + fm->descent;
                fm->x_height = entry->size / 2;
                fm->draw_spaces = decoration != litehtml::font_decoration_none;
            }
            estimatedFonts.push_back(std::move(entry));
            return reinterpret_cast<litehtml::uint_ptr>(estimatedFonts.back().get());
        }
        std::string face = faceName ? faceName : "";
        for (auto& ch : face) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        // Two families are told apart: names containing mono or courier in any letter case, and
        // the system font for the rest. The base style's monospace falls in the first group.
        const bool mono = face.find("mono") != std::string::npos || face.find("courier") != std::string::npos;
        Font font = mono ? Font::monospaced(size) : Font::system(size);
        // Weights fall into three steps: 600 and up is bold, 300 and below is light, and values
        // between them, such as 500, are regular.
        font.weight = weight >= 600 ? FontWeight::Bold : weight <= 300 ? FontWeight::Light : FontWeight::Regular;
        font.italic = italic == litehtml::fontStyleItalic;
        auto entry = std::make_unique<FontEntry>();
        entry->font = toQFont(font);
        entry->font.setUnderline(decoration & litehtml::font_decoration_underline);
        entry->font.setStrikeOut(decoration & litehtml::font_decoration_linethrough);
        entry->font.setOverline(decoration & litehtml::font_decoration_overline);
        const QFontMetricsF m(entry->font);
        entry->metrics.ascent = static_cast<int>(std::lround(m.ascent()));
        entry->metrics.descent = static_cast<int>(std::lround(m.descent()));
        // The height is the sum of the rounded parts, so both fit in it: 14.5 and 3.5 round to 15
        // and 4 and give 19, where rounding their sum would give 18.
        entry->metrics.height = entry->metrics.ascent + entry->metrics.descent;
        entry->metrics.x_height = static_cast<int>(std::lround(m.xHeight()));
        // Decorated text needs its spaces drawn as well, or an underline would break between
        // words.
        entry->metrics.draw_spaces = decoration != litehtml::font_decoration_none;
        if (fm) *fm = entry->metrics;
        fonts.push_back(std::move(entry));
        return reinterpret_cast<litehtml::uint_ptr>(fonts.back().get());
    }
    void delete_font(litehtml::uint_ptr) override {}  // kept until the document goes
    int text_width(const char* text, litehtml::uint_ptr hFont) override {
        ++textMeasures;
        if (measure == HtmlDocument::Measure::Estimate) {
            const auto* f = reinterpret_cast<EstimatedFont*>(hFont);
            // Takes an average advance of 0.55 of the font size: four characters at size 16 come
            // to 35.2, rounded up to 36.
            return static_cast<int>(std::ceil(static_cast<double>(codePoints(text)) * f->size * 0.55));
        }
        const auto* f = reinterpret_cast<FontEntry*>(hFont);
        // Rounding up gives a run at least the room it measures; cutting off the fraction could
        // let the next run overlap it.
        return static_cast<int>(std::ceil(QFontMetricsF(f->font).horizontalAdvance(QString::fromUtf8(text))));
    }
    void draw_text(litehtml::uint_ptr hdc, const char* text, litehtml::uint_ptr hFont, litehtml::web_color color,
                   const litehtml::position& pos) override {
        const auto* f = reinterpret_cast<FontEntry*>(hFont);
        QPainter& painter = p(hdc);
        painter.setFont(f->font);
        painter.setPen(toQColor(color));
        // Qt places text by its baseline while pos is the top of the box, hence the added ascent.
        // The handle is a FontEntry here because draw returns early for estimated documents.
        painter.drawText(QPointF(pos.x, pos.y + f->metrics.ascent), QString::fromUtf8(text));
    }
    // CSS has 96 pixels and 72 points to the inch, so 12 points are 16 pixels.
    int pt_to_px(int pt) const override { return static_cast<int>(std::lround(pt * 96.0 / 72.0)); }
    int get_default_font_size() const override { return 16; }
    const char* get_default_font_name() const override { return "sans-serif"; }
    void draw_list_marker(litehtml::uint_ptr hdc, const litehtml::list_marker& marker) override {
        QPainter& painter = p(hdc);
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF r = toRect(marker.pos);
        const QColor c = toQColor(marker.color);
        switch (marker.marker_type) {
            case litehtml::list_style_type_circle:
                painter.setPen(QPen(c, 1));
                painter.setBrush(Qt::NoBrush);
                // A pen 1 wide straddles its path; drawing half a pixel further in keeps the ring
                // inside the marker's box.
                painter.drawEllipse(r.adjusted(0.5, 0.5, -0.5, -0.5));
                break;
            case litehtml::list_style_type_disc:
                painter.setPen(Qt::NoPen);
                painter.setBrush(c);
                painter.drawEllipse(r);
                break;
            case litehtml::list_style_type_none:
                break;
            default:
                painter.fillRect(r, c);
                break;
        }
        painter.restore();
    }
    // Records the address with a null image and loads nothing. Leaving a known address alone keeps
    // pixels that were already set and lists each address once.
    void load_image(const char* src, const char* baseurl, bool) override {
        const std::string url = absolute(src, baseurl);
        if (url.empty() || images.count(url)) return;
        images.emplace(url, Image());
        imageOrder.push_back(url);
    }
    // An image has no size of its own until its pixels arrive. After setImage the page has to be
    // laid out again before the real size counts.
    void get_image_size(const char* src, const char* baseurl, litehtml::size& sz) override {
        const auto it = images.find(absolute(src, baseurl));
        if (it == images.end() || it->second.isNull()) {
            sz.width = sz.height = 0;
            return;
        }
        const Size s = it->second.size();
        sz.width = static_cast<int>(std::lround(s.width));
        sz.height = static_cast<int>(std::lround(s.height));
    }
    // Paints the colour first and the image over it, both cut to the rounded border box. The clips
    // set here only narrow the painter's clip, so save and restore bracket the whole work.
    void draw_background(litehtml::uint_ptr hdc, const litehtml::background_paint& bg) override {
        QPainter& painter = p(hdc);
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        const QPainterPath clip = roundedPath(bg.border_box, bg.border_radius);
        painter.setClipPath(clip, Qt::IntersectClip);
        if (bg.color.alpha) painter.fillRect(toRect(bg.clip_box), toQColor(bg.color));
        if (!bg.image.empty()) {
            const auto it = images.find(absolute(bg.image.c_str(), bg.baseurl.c_str()));
            if (it != images.end() && !it->second.isNull() && bg.image_size.width > 0 && bg.image_size.height > 0) {
                // Only the part of the box being painted, each repeat with one pattern fill: a
                // small image repeated over a huge box costs as much as over the screen.
                QRectF area = toRect(bg.clip_box);
                if (paintArea) area = area.intersected(*paintArea);
                const double w = bg.image_size.width, h = bg.image_size.height;
                const bool repeatX = bg.repeat == litehtml::background_repeat_repeat ||
                                     bg.repeat == litehtml::background_repeat_repeat_x;
                const bool repeatY = bg.repeat == litehtml::background_repeat_repeat ||
                                     bg.repeat == litehtml::background_repeat_repeat_y;
                const double x = bg.position_x, y = bg.position_y;
                // Along a repeating axis the fill spans the visible area, along the other one
                // tile. A 10 by 10 image at (0, 0) repeated along x, over an area 300 by 50 from
                // the same corner, fills a strip 300 by 10.
                QRectF tiles(repeatX ? area.left() : x, repeatY ? area.top() : y, repeatX ? area.width() : w,
                             repeatY ? area.height() : h);
                tiles = tiles.intersected(area);
                if (!tiles.isEmpty()) {
                    painter.setClipRect(toRect(bg.clip_box), Qt::IntersectClip);
                    const int tw = std::max(1, static_cast<int>(std::lround(w)));
                    const int th = std::max(1, static_cast<int>(std::lround(h)));
                    // A texture brush repeats an image at the image's own size, so the tile is
                    // first scaled to the size the page asks for.
                    QImage tile = toQImage(it->second);
                    if (tile.width() != tw || tile.height() != th)
                        tile = tile.scaled(tw, th, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
                    QBrush brush(tile);
                    // Moves the pattern's start from the painter's origin to the image position.
                    // Repeats to the left of and above that point then line up too.
                    brush.setTransform(QTransform::fromTranslate(x, y));
                    painter.fillRect(tiles, brush);
                }
            }
        }
        painter.restore();
    }
    // Fills each side as a plain rectangle along its edge of the box. The styles none and hidden
    // sort at or below border_style_hidden and draw nothing. Left and right are painted last, so
    // they cover the corners.
    void draw_borders(litehtml::uint_ptr hdc, const litehtml::borders& b, const litehtml::position& box,
                      bool) override {
        QPainter& painter = p(hdc);
        const auto side = [&](const litehtml::border& s, QRectF r) {
            if (s.width <= 0 || s.style <= litehtml::border_style_hidden) return;
            painter.fillRect(r, toQColor(s.color));
        };
        side(b.top, QRectF(box.x, box.y, box.width, b.top.width));
        side(b.bottom, QRectF(box.x, box.bottom() - b.bottom.width, box.width, b.bottom.width));
        side(b.left, QRectF(box.x, box.y, b.left.width, box.height));
        side(b.right, QRectF(box.right() - b.right.width, box.y, b.right.width, box.height));
    }
    void set_caption(const char* caption) override { title = caption ? caption : ""; }
    void set_base_url(const char* base) override {
        // A base that gives no address leaves the former one in place; a relative one is resolved
        // against the address held so far.
        if (const std::string url = absolute(base, nullptr); !url.empty()) baseUrl = url;
    }
    void link(const std::shared_ptr<litehtml::document>&, const litehtml::element::ptr&) override {}
    void on_anchor_click(const char*, const litehtml::element::ptr&) override {}
    void set_cursor(const char*) override {}
    // Goes through QString so that letters outside ASCII change case too. Capitalizing changes the
    // first character of the text passed in; the empty check protects the access to s[0].
    void transform_text(litehtml::tstring& text, litehtml::text_transform tt) override {
        QString s = QString::fromStdString(text);
        if (tt == litehtml::text_transform_uppercase) s = s.toUpper();
        if (tt == litehtml::text_transform_lowercase) s = s.toLower();
        if (tt == litehtml::text_transform_capitalize && !s.isEmpty()) s[0] = s[0].toUpper();
        text = s.toStdString();
    }
    // Style sheets of other addresses are not fetched: the page's own styles and the defaults apply.
    void import_css(litehtml::tstring&, const litehtml::tstring&, litehtml::tstring&) override {}
    // Clips to the plain rectangle. Intersecting makes nested clips narrow each other, and the
    // save lets del_clip return to the outer one.
    void set_clip(const litehtml::position& pos, const litehtml::border_radiuses&, bool, bool) override {
        clips.push_back(toRect(pos));
        if (painter) {
            painter->save();
            painter->setClipRect(clips.back(), Qt::IntersectClip);
        }
    }
    // The early return keeps the painter's saves and restores paired when there is no clip left to
    // delete.
    void del_clip() override {
        if (clips.empty()) return;
        clips.pop_back();
        if (painter) painter->restore();
    }
    // The heights reported to litehtml, 10000 here and 800 in get_media_features, are constants,
    // so the width is the one dimension a caller can lay out for.
    void get_client_rect(litehtml::position& client) const override {
        client.x = client.y = 0;
        client.width = width;
        client.height = 10000;
    }
    // Null makes litehtml create its own element for the tag.
    std::shared_ptr<litehtml::element> create_element(const char*, const litehtml::string_map&,
                                                      const std::shared_ptr<litehtml::document>&) override {
        return nullptr;
    }
    void get_media_features(litehtml::media_features& media) const override {
        media.type = litehtml::media_type_screen;
        media.width = media.device_width = width;
        media.height = media.device_height = 800;
        media.color = 8;
        media.monochrome = 0;
        media.color_index = 256;
        media.resolution = 96;
    }
    void get_language(litehtml::tstring& language, litehtml::tstring& culture) const override {
        language = "en";
        culture.clear();
    }
};

HtmlDocument::HtmlDocument(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HtmlDocument::~HtmlDocument() = default;

// Needs nothing but the markup text, so a caller can ask before any tree is built; parse does not
// call it. Depth and element count are limited, while the largest size_t leaves links unlimited.
bool HtmlDocument::withinBounds(std::string_view html) {
    return markupWithinLimits(html, {.maxDepth = kMaximumDepth,
                                     .maxElements = kMaximumElements,
                                     .maxLinks = std::numeric_limits<std::size_t>::max()});
}

std::unique_ptr<HtmlDocument> HtmlDocument::parse(const std::string& html, const std::string& baseUrl,
                                                  const Colors& colors, Measure measure) {
    auto impl = std::make_unique<Impl>();
    // baseUrl and measure are set before the document is created, because litehtml asks for fonts
    // and images during that call and the callbacks read both.
    impl->baseUrl = baseUrl;
    impl->measure = measure;
    // The colours come after the base rules, so they win where both set a colour with equal
    // weight, yet stay in the master sheet, which the page's own styles override.
    const std::string style = std::string(kBaseStyle) + "html { color: " + cssColor(colors.text) +
                              "; }\na { color: " + cssColor(colors.link) + "; }\n";
    impl->context.load_master_stylesheet(style.c_str());
    impl->document = litehtml::document::createFromString(html.c_str(), impl.get(), &impl->context);
    // The other methods use the document and its root without checking, so a page that yields
    // neither ends here with null.
    if (!impl->document || !impl->document->root()) return nullptr;
    return std::unique_ptr<HtmlDocument>(new HtmlDocument(std::move(impl)));
}

const std::string& HtmlDocument::title() const { return impl_->title; }
const std::vector<std::string>& HtmlDocument::imageUrls() const { return impl_->imageOrder; }

// The address must be spelled as imageUrls returns it; one that litehtml never asked for is
// ignored.
void HtmlDocument::setImage(const std::string& url, Image image) {
    const auto it = impl_->images.find(url);
    if (it != impl_->images.end()) it->second = std::move(image);
}

// Returns a null image both for an unknown address and for one whose pixels have not arrived.
Image HtmlDocument::image(const std::string& url) const {
    const auto it = impl_->images.find(url);
    return it == impl_->images.end() ? Image() : it->second;
}

double HtmlDocument::layout(double width) {
    // Rounds down so the page does not exceed the room given, with a minimum of 1: 320.7 becomes
    // 320, and 0 becomes 1. It is stored before render because the callbacks read it.
    impl_->width = std::max(1, static_cast<int>(std::floor(width)));
    impl_->document->render(impl_->width);
    return impl_->document->height();
}

std::size_t HtmlDocument::textMeasures() const { return impl_->textMeasures; }

// Content that cannot wrap may be wider than the layout width, so the larger value counts: a table
// 500 wide in a page laid out at 320 gives 500.
Size HtmlDocument::size() const {
    return {static_cast<double>(std::max(impl_->width, impl_->document->width())),
            static_cast<double>(impl_->document->height())};
}

// Draws the page with its corner at the painter's origin; clip is in page coordinates. The painter
// and area kept in impl_ belong to this one call, so a document can serve one draw at a time.
void HtmlDocument::draw(QPainter& painter, const Rect& clip) const {
    if (impl_->measure == Measure::Estimate) return;  // its fonts cannot draw
    // Rounds outwards so that partly covered pixels are painted. A clip from 10.6 with width 20.9
    // ends at 31.5: starting at 10, a width of 21 would stop at 31, and the extra 1 reaches 32.
    const litehtml::position c(static_cast<int>(std::floor(clip.minX())), static_cast<int>(std::floor(clip.minY())),
                               static_cast<int>(std::ceil(clip.width())) + 1,
                               static_cast<int>(std::ceil(clip.height())) + 1);
    painter.save();
    impl_->painter = &painter;
    impl_->paintArea = QRectF(c.x, c.y, c.width, c.height);
    // The loop after this call removes clips that litehtml left set, so that their saves are
    // undone before the outer restore.
    impl_->document->draw(reinterpret_cast<litehtml::uint_ptr>(&painter), 0, 0, &c);
    while (!impl_->clips.empty()) impl_->del_clip();
    impl_->paintArea.reset();
    // The painter is the caller's and may be gone after this call, so no pointer to it is kept.
    impl_->painter = nullptr;
    painter.restore();
}

// Takes a point in page coordinates and collects the links anew on each call. Where frames
// overlap, the first one in the list wins.
std::optional<std::string> HtmlDocument::linkAt(Point p) const {
    for (const auto& link : links())
        if (link.frame.contains(p)) return link.url;
    return std::nullopt;
}

// Gives one entry for each box, so a link wrapped over two lines yields two frames with the same
// address. Frames reflect the last layout, and links whose address cannot be resolved are left
// out.
std::vector<HtmlDocument::Link> HtmlDocument::links() const {
    std::vector<Link> out;
    for (const auto& el : impl_->document->root()->select_all("a[href]")) {
        const std::string url = impl_->absolute(el->get_attr("href"), nullptr);
        if (url.empty()) continue;
        // An inline link is the line boxes of its text, placed in its parent's content box.
        litehtml::position::vector boxes;
        el->get_inline_boxes(boxes);
        litehtml::position origin;
        if (auto parent = el->parent()) origin = parent->get_placement();
        if (boxes.empty()) {  // a block link: its own box
            const litehtml::position own = el->get_placement();
            // The element's own placement is already relative to the page, so the parent's origin
            // must not be added to it.
            origin = litehtml::position();
            boxes.push_back(own);
        }
        for (const auto& b : boxes) {
            // A box without area cannot be hit, so it gets no entry.
            if (b.width <= 0 || b.height <= 0) continue;
            out.push_back({url,
                           {static_cast<double>(origin.x + b.x), static_cast<double>(origin.y + b.y),
                            static_cast<double>(b.width), static_cast<double>(b.height)}});
        }
    }
    return out;
}

}  // namespace ui
