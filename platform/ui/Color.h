#pragma once
// An RGBA colour, optionally with a dark variant that the current interface style picks.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/ui/TraitCollection.h"

namespace ui {

class Color {
public:
    struct Components {
        double red = 0, green = 0, blue = 0, alpha = 1;
        // A grey colour reports two components (white, alpha), as grey colour spaces do.
        bool grey = false;
        friend bool operator==(const Components&, const Components&) = default;
    };

    Color() = default;  // opaque black
    Color(double r, double g, double b, double a = 1) : light_{r, g, b, a, false} {}

    static Color rgba(double r, double g, double b, double a = 1) { return {r, g, b, a}; }
    static Color white(double white, double alpha = 1);
    static Color fromRGBA8(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a = 255);
    // 0xAARRGGBB.
    static Color fromARGB(std::uint32_t argb);
    // "#rrggbb", "rrggbb", "#aarrggbb"; empty when the text is not six or eight hex digits.
    static std::optional<Color> fromHex(std::string_view text);
    // Answers `dark` while the interface style is dark, `light` otherwise.
    static Color dynamic(const Color& light, const Color& dark);

    static Color clearColor() { return {0, 0, 0, 0}; }
    static Color blackColor() { return white(0); }
    static Color whiteColor() { return white(1); }
    static Color redColor() { return {1, 0, 0}; }
    static Color greenColor() { return {0, 1, 0}; }
    static Color blueColor() { return {0, 0, 1}; }
    static Color grayColor() { return white(0.5); }
    static Color lightGrayColor() { return white(2.0 / 3.0); }

    bool isDynamic() const { return dark_.has_value(); }
    // The components for the given traits; without a dark variant, the one colour.
    Components components(const TraitCollection& traits) const;
    // The components for the current traits.
    Components components() const { return components(TraitCollection::current()); }
    Color resolved(const TraitCollection& traits) const;
    Color lightVariant() const { return fromComponents(light_); }
    std::optional<Color> darkVariant() const;

    double red() const { return components().red; }
    double green() const { return components().green; }
    double blue() const { return components().blue; }
    double alpha() const { return components().alpha; }
    // Component count of the resolved colour's space: 2 for grey, 4 for RGB.
    int componentCount() const { return components().grey ? 2 : 4; }

    Color withAlpha(double alpha) const;
    // 0xAARRGGBB of the resolved colour, components rounded.
    std::uint32_t argb() const;
    // "#rrggbb" or "#aarrggbb" when not opaque.
    std::string hex() const;

    friend bool operator==(const Color&, const Color&) = default;

private:
    static Color fromComponents(const Components& c) {
        Color out;
        out.light_ = c;
        return out;
    }
    Components light_{0, 0, 0, 1, false};
    std::optional<Components> dark_;
};

}  // namespace ui
