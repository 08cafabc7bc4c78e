#pragma once
// Colour helpers of the theme and the screens. None reads interface state: on a colour with a
// dark variant each operation applies to both variants.
#include "platform/ui/Color.h"

#include <optional>
#include <string>
#include <string_view>

// Hex text to colour: empty text is the clear colour; a leading '#' is dropped; the rest is read
// as a hexadecimal 32-bit value up to the first non-hex character (nothing readable: opaque
// black); alpha comes from the top byte only when the value is at least 0x1000000.
ui::Color qv_argbHex(std::string_view text);
// Each of red, green, blue, alpha becomes c * (1 - l) + l: towards white and opaque.
ui::Color qv_colorWithHighlight(const ui::Color& color, double level);
// Red, green, blue become c * (1 - l), alpha a * (1 - l) + l: towards black and opaque.
ui::Color qv_colorWithShadow(const ui::Color& color, double level);
// Perceived brightness (299 R + 587 G + 114 B) / 1000 of the 0..255 channels is at least 125.
bool qv_isLight(const ui::Color& color);
// The pressed-state colour: light colours darkened by shadow 0.2, others lightened by highlight 0.5.
ui::Color qv_highlightedColor(const ui::Color& color);
// The colour painted over the background (none: white); alpha 0 gives the background itself
// (none stays none), alpha 1 the colour.
std::optional<ui::Color> qv_appliedTo(const ui::Color& color, const std::optional<ui::Color>& background);
// Components within 1e-7 of each other.
bool qv_isEqualToColor(const ui::Color& color, const std::optional<ui::Color>& other);
// CSS text "rgb(r,g,b)" of the current variant, channels times 255 truncated; alpha ignored.
std::string HTMLString(const ui::Color& color);

namespace CustomColors {
ui::Color whiteLight();  // grey 242/255
ui::Color white90();     // grey 250/255
ui::Color tealish();     // 42, 211, 182
}  // namespace CustomColors
