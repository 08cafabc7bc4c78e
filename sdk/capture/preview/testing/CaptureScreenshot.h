#pragma once
// Where the capture screens' tests write their screenshots, and their comparison with the
// references committed in the module's tests/data.
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/ui/Image.h"
#include "platform/ui/Renderer.h"

inline std::filesystem::path captureScreenshotPath(const std::string& name) {
    const auto dir = std::filesystem::path(QV_BINARY_DIR) / "screenshots" / "capture";
    std::filesystem::create_directories(dir);
    return dir / (name + ".png");
}

// The share of `shot`'s pixels that differ from tests/data/<name>.png by more than a rasteriser's
// glyph edges may (1 when the reference is missing or of another size). QV_UPDATE_REFERENCE=1
// rewrites the reference first. References are taken at scale 1 to stay small.
inline double differenceFromReference(const ui::Image& shot, const std::string& name) {
    const auto reference = std::filesystem::path(QV_TEST_DATA_DIR) / (name + ".png");
    if (std::getenv("QV_UPDATE_REFERENCE")) {
        std::filesystem::create_directories(reference.parent_path());
        if (!shot.writePng(reference)) return 1;
    }
    const ui::Image expected = ui::Image::fromFile(reference);
    return expected.isNull() ? 1 : ui::imageDifference(shot, expected, 48);
}
