// Microphone sources: WAV files (as espeak-ng and other writers make them), tones, devices.
#include "platform/av/AudioSource.h"
#include "platform/dispatch/TestRunLoop.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace av {
namespace {

namespace fs = std::filesystem;

void put16(std::ofstream& out, int v) {
    const char b[2] = {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)};
    out.write(b, 2);
}
void put32(std::ofstream& out, std::uint32_t v) {
    put16(out, static_cast<int>(v & 0xFFFF));
    put16(out, static_cast<int>(v >> 16));
}

// A 16-bit PCM file; `dataSize` as written in the header (streaming writers leave it open).
void writeWav(const fs::path& file, int rate, int channels, const std::vector<std::int16_t>& samples,
              std::optional<std::uint32_t> dataSize = std::nullopt) {
    std::ofstream out(file, std::ios::binary);
    out.write("RIFF", 4);
    put32(out, 36 + static_cast<std::uint32_t>(samples.size() * 2));
    out.write("WAVEfmt ", 8);
    put32(out, 16);
    put16(out, 1);
    put16(out, channels);
    put32(out, static_cast<std::uint32_t>(rate));
    put32(out, static_cast<std::uint32_t>(rate * channels * 2));
    put16(out, channels * 2);
    put16(out, 16);
    out.write("LIST", 4);  // a chunk to pass over
    put32(out, 4);
    out.write("INFO", 4);
    out.write("data", 4);
    put32(out, dataSize.value_or(static_cast<std::uint32_t>(samples.size() * 2)));
    for (auto s : samples) put16(out, s);
}

class Sound : public testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("qv-sound-" + std::to_string(::getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

}  // namespace

TEST_F(Sound, WavFilesAreMixedToMonoResampledAndPlayFromTheStartOfEachRecording) {
    // One second of stereo at 22050 Hz: left +0.5, right -0.25 -> mono 0.125.
    std::vector<std::int16_t> stereo;
    for (int i = 0; i < 22050; ++i) stereo.push_back(16384), stereo.push_back(-8192);
    // Sizes as written, left open, and one that claims 4 GB the file does not hold.
    for (const auto size : {std::optional<std::uint32_t>{}, std::optional<std::uint32_t>{0xFFFFFFFFu},
                            std::optional<std::uint32_t>{0xFFFFFFF0u}}) {
        writeWav(dir / "a.wav", 22050, 2, stereo, size);
        std::vector<float> samples;
        foundation::Error error;
        ASSERT_TRUE(readWavFile(dir / "a.wav", samples, &error)) << error.localizedDescription();
        EXPECT_NEAR(double(samples.size()), kAudioSampleRate, 2);
        EXPECT_NEAR(samples[1000], 0.125, 1e-3);
    }
    auto mic = makeAudioSource("wav:" + (dir / "a.wav").string());
    ASSERT_TRUE(mic);
    mic->beginCapture();
    std::vector<float> heard;
    ASSERT_TRUE(mic->read(kAudioSampleRate + 100, heard, nullptr));
    ASSERT_EQ(heard.size(), std::size_t(kAudioSampleRate) + 100);
    EXPECT_NEAR(heard[10], 0.125, 1e-3);
    EXPECT_EQ(heard.back(), 0.0f);  // after the end: nothing more was said
    // A new recording starts the file again, read afresh.
    writeWav(dir / "a.wav", 44100, 1, std::vector<std::int16_t>(100, -16384));
    mic->beginCapture();
    heard.clear();
    mic->read(10, heard, nullptr);
    EXPECT_NEAR(heard[0], -0.5, 1e-3);
}

TEST_F(Sound, WhatCannotBeHeardFailsWithAReason) {
    std::ofstream(dir / "text.wav") << "not a sound file at all";
    for (const std::string& description :
         {"wav:" + (dir / "missing.wav").string(), "wav:" + (dir / "text.wav").string(), std::string("tone:x"),
          std::string("tone:30000"), std::string("mp3:x"), std::string("alsa:qv-no-such-device")}) {
        foundation::Error error;
        EXPECT_FALSE(makeAudioSource(description, &error)) << description;
        EXPECT_FALSE(error.localizedDescription().empty()) << description;
    }
}

TEST_F(Sound, EspeakSpeechIsReadAsSpeech) {
    if (std::system("command -v espeak-ng >/dev/null 2>&1") != 0) GTEST_SKIP() << "espeak-ng is not installed";
    const auto file = dir / "said.wav";
    ASSERT_EQ(std::system(("espeak-ng -w '" + file.string() + "' 'My name is Ada and I agree' 2>/dev/null").c_str()),
              0);
    std::vector<float> samples;
    foundation::Error error;
    ASSERT_TRUE(readWavFile(file, samples, &error)) << error.localizedDescription();
    double sum = 0;
    for (float s : samples) sum += double(s) * s;
    EXPECT_GT(samples.size(), std::size_t(kAudioSampleRate));  // over a second of speech
    EXPECT_GT(std::sqrt(sum / double(samples.size())), 0.02);
}

// A microphone that stops delivering without an error (here a pipe nobody writes to, the read
// blocking in it): reported as the recording error after a second, and let go of in bounded time.
TEST_F(Sound, AMicrophoneThatDeliversNothingIsAnErrorAndLetsGoOfItsThread) {
    dispatch::TestRunLoop loop;
    const auto fifo = dir / "mic";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int writer = ::open(fifo.c_str(), O_RDWR);  // holds the pipe open without blocking
    ASSERT_GE(writer, 0);
    // Enough for the input's look for a tag at the start, then nothing more.
    const std::int16_t start[5] = {1, 1, 1, 1, 1};
    ASSERT_EQ(::write(writer, start, sizeof start), static_cast<ssize_t>(sizeof start));
    foundation::Error error;
    auto mic = makeCaptureDeviceAudioSource("s16le", fifo.string(), &error);
    ASSERT_TRUE(mic) << error.localizedDescription();
    mic->beginCapture();
    std::vector<float> heard;
    loop.advance(std::chrono::milliseconds(900));
    EXPECT_TRUE(mic->read(100, heard, &error)) << "silence this short is a pause";
    loop.advance(std::chrono::milliseconds(200));
    EXPECT_FALSE(mic->read(100, heard, &error));
    EXPECT_NE(error.localizedDescription().find("no sound for over a second"), std::string::npos)
        << error.localizedDescription();
    mic.reset();      // returns although its thread is stuck in the read
    ::close(writer);  // the read ends, and so does the thread
}

}  // namespace av
