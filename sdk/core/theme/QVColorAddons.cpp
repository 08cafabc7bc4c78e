/*
 * Parses hex colours and derives pressed, blended and comparison results from a colour's
 * components. The highlight, shadow and pressed operations go through mapVariants, which rebuilds
 * a dynamic colour from its separately computed light and dark halves. The lightness test,
 * blending calculation, comparison and CSS text read components() once and so work on a single
 * variant. Channels are fractions from 0 to 1 and are scaled to 255 only for the lightness test
 * and the CSS text.
 */
#include "sdk/core/theme/QVColorAddons.h"

#include <cmath>
#include <cstdint>
#include <functional>

namespace {

using Components = ui::Color::Components;

// Applies `f` to each variant, keeping a dark variant dark.
ui::Color mapVariants(const ui::Color& color, const std::function<ui::Color(const ui::Color&)>& f) {
    const ui::Color light = f(color.lightVariant());
    if (auto dark = color.darkVariant()) return ui::Color::dynamic(light, f(*dark));
    return light;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// Only empty text gives a transparent colour: "#" alone passes the first test, reads no digits and
// ends as opaque black.
ui::Color qv_argbHex(std::string_view text) {
    if (text.empty()) return ui::Color::clearColor();
    if (text.front() == '#') text.remove_prefix(1);
    // Like a hex scanner: optional spaces and "0x", digits up to the first other character,
    // saturating at 32 bits.
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
    std::uint64_t v = 0;
    for (char c : text) {
        const int d = hexDigit(c);
        if (d < 0) break;
        // Before the shift v fits in 32 bits, so 36 bits suffice and the 64-bit value cannot
        // overflow. "123456789" reaches 0x123456789 at its ninth digit, is capped at 0xffffffff
        // and becomes opaque white.
        v = (v << 4) | static_cast<unsigned>(d);
        if (v > 0xffffffffull) {
            v = 0xffffffffull;
            break;
        }
    }
    const auto value = static_cast<std::uint32_t>(v);
    const double red = ((value >> 16) & 0xff) / 255.0;
    const double green = ((value >> 8) & 0xff) / 255.0;
    const double blue = (value & 0xff) / 255.0;
    // 0x61000000 has alpha 97/255, while 0x00ff0000 lies below the limit and is opaque red.
    // Six-digit text therefore needs no alpha digits.
    const double alpha = value >= 0x1000000u ? (value >> 24) / 255.0 : 1.0;
    return ui::Color::rgba(red, green, blue, alpha);
}

ui::Color qv_colorWithHighlight(const ui::Color& color, double l) {
    return mapVariants(color, [l](const ui::Color& c) {
        const Components k = c.components();
        // With l = 0.5, a channel of 0 becomes 0.5 and an alpha of 0.4 becomes 0.7.
        return ui::Color::rgba(k.red * (1 - l) + l, k.green * (1 - l) + l, k.blue * (1 - l) + l, k.alpha * (1 - l) + l);
    });
}

ui::Color qv_colorWithShadow(const ui::Color& color, double l) {
    return mapVariants(color, [l](const ui::Color& c) {
        const Components k = c.components();
        // Alpha still rises while the channels fall: with l = 0.2, white at alpha 0.5 becomes grey
        // 0.8 at alpha 0.6.
        return ui::Color::rgba(k.red * (1 - l), k.green * (1 - l), k.blue * (1 - l), k.alpha * (1 - l) + l);
    });
}

bool qv_isLight(const ui::Color& color) {
    // Alpha plays no part. Pure green scores about 149.7 and is light; pure red scores about 76.2
    // and is not.
    const Components k = color.components();
    // A grey colour's white stands in all three channels (the value keeps it there).
    return (k.red * 255 * 299 + k.green * 255 * 587 + k.blue * 255 * 114) / 1000 >= 125;
}

ui::Color qv_highlightedColor(const ui::Color& color) {
    return mapVariants(color, [](const ui::Color& c) {
        // Lightness is judged inside the mapping, so one dynamic colour can have its light half
        // darkened and its dark half lightened.
        return qv_isLight(c) ? qv_colorWithShadow(c, 0.2) : qv_colorWithHighlight(c, 0.5);
    });
}

std::optional<ui::Color> qv_appliedTo(const ui::Color& color, const std::optional<ui::Color>& background) {
    const Components k = color.components();
    if (k.alpha == 0) return background;
    // An opaque colour is returned whole, with any dark variant; the blend below yields a colour
    // without variants.
    if (k.alpha == 1) return color;
    // The background's own alpha is not used: the blend treats it as opaque and the result has
    // alpha 1.
    const Components b = background ? background->components() : Components{1, 1, 1, 1, false};
    const double a = k.alpha;
    return ui::Color::rgba(b.red * (1 - a) + k.red * a, b.green * (1 - a) + k.green * a, b.blue * (1 - a) + k.blue * a,
                           1);
}

bool qv_isEqualToColor(const ui::Color& color, const std::optional<ui::Color>& other) {
    if (!other) return false;
    const Components a = color.components(), b = other->components();
    // Absorbs floating-point rounding, yet is far below one 8-bit step (1/255, about 0.0039).
    constexpr double eps = 1e-7;
    return std::fabs(a.red - b.red) <= eps && std::fabs(a.green - b.green) <= eps &&
           std::fabs(a.blue - b.blue) <= eps && std::fabs(a.alpha - b.alpha) <= eps;
}

std::string HTMLString(const ui::Color& color) {
    const Components k = color.components();
    // The cast drops the fraction: 0.5 * 255 = 127.5 is written as 127.
    return "rgb(" + std::to_string(static_cast<int>(k.red * 255)) + "," +
           std::to_string(static_cast<int>(k.green * 255)) + "," + std::to_string(static_cast<int>(k.blue * 255)) + ")";
}

namespace CustomColors {
ui::Color whiteLight() { return ui::Color::white(242.0 / 255.0); }
ui::Color white90() { return ui::Color::white(250.0 / 255.0); }
ui::Color tealish() { return ui::Color::rgba(42.0 / 255.0, 211.0 / 255.0, 182.0 / 255.0, 1); }
}  // namespace CustomColors
