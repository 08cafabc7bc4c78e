#pragma once
// Where the capture screens' tests write their screenshots.
#include <filesystem>
#include <string>

inline std::filesystem::path captureScreenshotPath(const std::string& name) {
    const auto dir = std::filesystem::path(QV_BINARY_DIR) / "screenshots" / "capture";
    std::filesystem::create_directories(dir);
    return dir / (name + ".png");
}
