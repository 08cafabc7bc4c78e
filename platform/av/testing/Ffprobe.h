#pragma once
// What ffprobe reads from a movie file (its first video track and its sound track, the packets'
// times) and what FFmpeg's decoder says of it (tests).
#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace avtest {

struct Probe {
    std::string format;
    std::string codec;
    int width = 0;
    int height = 0;
    double duration = 0;     // of the video track
    std::string audioCodec;  // empty without a sound track
    double audioDuration = 0;
    std::string frameRate;         // r_frame_rate, "30/1"
    std::string averageFrameRate;  // avg_frame_rate
};

namespace detail {
inline std::optional<std::string> run(const std::string& command) {
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return std::nullopt;
    std::string text;
    char buffer[512];
    while (const size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) text.append(buffer, n);
    if (::pclose(pipe) != 0) return std::nullopt;
    return text;
}
}  // namespace detail

// What FFmpeg's decoder reports while decoding the whole file (errors only); none when ffmpeg
// cannot run.
inline std::optional<std::string> decodeErrors(const std::filesystem::path& file) {
    return detail::run("ffmpeg -nostdin -v error -i '" + file.string() + "' -f null - 2>&1");
}

// The decoding time stamps of each packet, per stream ("video", "audio"), in file order.
inline std::map<std::string, std::vector<long long>> packetTimes(const std::filesystem::path& file) {
    std::map<std::string, std::vector<long long>> out;
    const auto streams = detail::run("ffprobe -v error -show_entries stream=index,codec_type -of json '" +
                                     file.string() + "' 2>/dev/null");
    const auto packets = detail::run("ffprobe -v error -show_entries packet=stream_index,dts -of json '" +
                                     file.string() + "' 2>/dev/null");
    if (!streams || !packets) return out;
    std::map<int, std::string> kinds;
    for (const auto& s : nlohmann::json::parse(*streams, nullptr, false).value("streams", nlohmann::json::array()))
        kinds[s.value("index", -1)] = s.value("codec_type", "");
    for (const auto& p : nlohmann::json::parse(*packets, nullptr, false).value("packets", nlohmann::json::array()))
        if (p.contains("dts")) out[kinds[p.value("stream_index", -1)]].push_back(p["dts"].get<long long>());
    return out;
}

// None when ffprobe cannot read the file.
inline std::optional<Probe> ffprobe(const std::filesystem::path& file) {
    const std::string command =
        "ffprobe -v error -show_entries "
        "stream=codec_type,codec_name,width,height,duration,r_frame_rate,avg_frame_rate:format=format_name "
        "-of json '" +
        file.string() + "' 2>/dev/null";
    const auto text = detail::run(command);
    if (!text) return std::nullopt;
    const auto json = nlohmann::json::parse(*text, nullptr, false);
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
                      "",
                      0,
                      stream.value("r_frame_rate", ""),
                      stream.value("avg_frame_rate", "")};
    }
    if (probe) {
        probe->audioCodec = audio;
        probe->audioDuration = audioDuration;
    }
    return probe;
}

}  // namespace avtest
