#pragma once
// A font value: family, size in points, weight and slant. Every family maps to the DejaVu fonts
// loaded by GuiApplication, so text measures and draws the same on every machine.
#include <string>

namespace ui {

enum class FontWeight { Light = 300, Regular = 400, Medium = 500, Semibold = 600, Bold = 700 };

struct Font {
    std::string family = "DejaVu Sans";
    double pointSize = 17;
    FontWeight weight = FontWeight::Regular;
    bool italic = false;

    static Font system(double size, FontWeight weight = FontWeight::Regular) { return {"DejaVu Sans", size, weight}; }
    static Font boldSystem(double size) { return system(size, FontWeight::Bold); }
    static Font italicSystem(double size) { return {"DejaVu Sans", size, FontWeight::Regular, true}; }
    static Font monospaced(double size) { return {"DejaVu Sans Mono", size, FontWeight::Regular}; }

    Font withSize(double size) const {
        Font f = *this;
        f.pointSize = size;
        return f;
    }
    // Line metrics in points.
    double ascender() const;
    double descender() const;  // positive, below the baseline
    double lineHeight() const;
    friend bool operator==(const Font&, const Font&) = default;
};

}  // namespace ui
