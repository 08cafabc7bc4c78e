/*
 * Converts colours between packed integers, hex text and fractional components, and chooses
 * between light and dark variants. The choice is made in components(), which argb() and hex() go
 * through, so their results follow the current traits. Components are stored as given and clamped
 * only when packed into bytes.
 */
#include "platform/ui/Color.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace ui {
namespace {
std::uint32_t byteOf(double c) { return static_cast<std::uint32_t>(std::lround(std::clamp(c, 0.0, 1.0) * 255)); }
int hexDigit(char ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
}
}  // namespace

Color Color::white(double w, double alpha) { return fromComponents({w, w, w, alpha, true}); }

Color Color::fromRGBA8(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
    return {r / 255.0, g / 255.0, b / 255.0, a / 255.0};
}

Color Color::fromARGB(std::uint32_t v) {
    return fromRGBA8((v >> 16) & 0xff, (v >> 8) & 0xff, v & 0xff, (v >> 24) & 0xff);
}

std::optional<Color> Color::fromHex(std::string_view text) {
    if (!text.empty() && text.front() == '#') text.remove_prefix(1);
    if (text.size() != 6 && text.size() != 8) return std::nullopt;
    std::uint32_t v = 0;
    for (char ch : text) {
        const int d = hexDigit(ch);
        if (d < 0) return std::nullopt;
        v = (v << 4) | static_cast<std::uint32_t>(d);
    }
    // Six digits leave the alpha byte zero, which would mean transparent: "ff8000" parses to
    // 0x00ff8000 and becomes 0xffff8000.
    if (text.size() == 6) v |= 0xff000000u;
    return fromARGB(v);
}

Color Color::dynamic(const Color& light, const Color& dark) {
    Color out = fromComponents(light.light_);
    // When `dark` is itself dynamic its dark variant is taken; from `light` only the light one is
    // used.
    out.dark_ = dark.dark_ ? *dark.dark_ : dark.light_;
    return out;
}

Color::Components Color::components(const TraitCollection& traits) const {
    return traits.isDark() && dark_ ? *dark_ : light_;
}

// The result has no dark variant, so it no longer follows the interface style.
Color Color::resolved(const TraitCollection& traits) const { return fromComponents(components(traits)); }

std::optional<Color> Color::darkVariant() const {
    if (!dark_) return std::nullopt;
    return fromComponents(*dark_);
}

Color Color::withAlpha(double alpha) const {
    Color out = *this;
    out.light_.alpha = alpha;
    if (out.dark_) out.dark_->alpha = alpha;
    return out;
}

std::uint32_t Color::argb() const {
    const Components c = components();
    return byteOf(c.alpha) << 24 | byteOf(c.red) << 16 | byteOf(c.green) << 8 | byteOf(c.blue);
}

std::string Color::hex() const {
    const std::uint32_t v = argb();
    char buf[16];
    // Opacity is judged after rounding: alpha 0.999 packs to 255 and prints six digits.
    if ((v >> 24) == 0xff)
        std::snprintf(buf, sizeof buf, "#%06x", v & 0xffffffu);
    else
        std::snprintf(buf, sizeof buf, "#%08x", v);
    return buf;
}

}  // namespace ui
