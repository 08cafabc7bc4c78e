/*
 * Runs the ffprobe command through a shell, collects the JSON it prints and turns the first stream
 * into a Probe. A pipe that does not open, a failing exit status, unreadable JSON or an empty
 * stream list each give an empty optional.
 */
#pragma once
// What ffprobe reads from a movie file's first video track (tests).
#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

namespace avtest {

struct Probe {
    std::string format;
    std::string codec;
    int width = 0;
    int height = 0;
    double duration = 0;
};

// None when ffprobe cannot read the file.
inline std::optional<Probe> ffprobe(const std::filesystem::path& file) {
    const std::string command =
        "ffprobe -v error -select_streams v:0 -show_entries "
        "stream=codec_name,width,height:format=format_name,duration -of json '" +
        file.string() + "' 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return std::nullopt;
    std::string text;
    char buffer[512];
    while (const size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) text.append(buffer, n);
    if (::pclose(pipe) != 0) return std::nullopt;
    // With exceptions turned off, bad JSON gives a discarded value, which the is_object test then
    // rejects.
    const auto json = nlohmann::json::parse(text, nullptr, false);
    if (!json.is_object() || !json.contains("streams") || json["streams"].empty()) return std::nullopt;
    const auto& stream = json["streams"][0];
    // ffprobe prints the duration as a string, hence stod.
    return Probe{json["format"].value("format_name", ""), stream.value("codec_name", ""), stream.value("width", 0),
                 stream.value("height", 0), std::stod(json["format"].value("duration", "0"))};
}

}  // namespace avtest
