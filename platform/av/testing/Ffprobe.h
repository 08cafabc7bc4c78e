#pragma once
// What ffprobe reads from a movie file: its first video track and its sound track (tests).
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
    double duration = 0;     // of the video track
    std::string audioCodec;  // empty without a sound track
    double audioDuration = 0;
};

// None when ffprobe cannot read the file.
inline std::optional<Probe> ffprobe(const std::filesystem::path& file) {
    const std::string command =
        "ffprobe -v error -show_entries stream=codec_type,codec_name,width,height,duration:format=format_name "
        "-of json '" +
        file.string() + "' 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return std::nullopt;
    std::string text;
    char buffer[512];
    while (const size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) text.append(buffer, n);
    if (::pclose(pipe) != 0) return std::nullopt;
    const auto json = nlohmann::json::parse(text, nullptr, false);
    if (!json.is_object() || !json.contains("streams") || !json.contains("format")) return std::nullopt;
    std::optional<Probe> probe;
    std::string audio;
    double audioDuration = 0;
    for (const auto& stream : json["streams"]) {
        if (stream.value("codec_type", "") == "audio" && audio.empty()) {
            audio = stream.value("codec_name", "");
            audioDuration = std::stod(stream.value("duration", "0"));
        }
        if (stream.value("codec_type", "") != "video" || probe) continue;
        probe = Probe{json["format"].value("format_name", ""),
                      stream.value("codec_name", ""),
                      stream.value("width", 0),
                      stream.value("height", 0),
                      std::stod(stream.value("duration", "0")),
                      ""};
    }
    if (probe) {
        probe->audioCodec = audio;
        probe->audioDuration = audioDuration;
    }
    return probe;
}

}  // namespace avtest
