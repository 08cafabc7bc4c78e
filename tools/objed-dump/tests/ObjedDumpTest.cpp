// objed-dump on model files written to a temporary folder.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/objed/proto/detector.pb.h"

namespace {

// Runs the built tool as a child process on model files written for each test, and checks its exit
// status and standard output. The fixture provides a folder, write() puts bytes there and returns
// the path, and dump() takes that path and collects the result. A status of -1 means that the tool
// could not be started or did not exit normally.
struct DumpResult {
    int status;
    std::string out;
};

DumpResult dump(const std::string& argument) {
    // The single quotes keep a path with spaces as one argument; a path containing a single quote
    // would break the command.
    const std::string command = std::string(QV_BINARY_DIR) + "/bin/objed-dump '" + argument + "' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    DumpResult run{-1, ""};
    if (!pipe) return run;
    std::array<char, 512> buffer;
    while (size_t n = fread(buffer.data(), 1, buffer.size(), pipe)) run.out.append(buffer.data(), n);
    // Called only after reading to end of file, so the child is never left blocked on a full pipe
    // while its exit is awaited.
    const int raw = pclose(pipe);
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return run;
}

class ObjedDump : public ::testing::Test {
protected:
    // The test's name is part of the path, so tests running side by side do not remove each
    // other's files.
    std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                ("objed-dump-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                 "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    void SetUp() override { std::filesystem::create_directories(dir); }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string write(const std::string& name, const std::string& bytes) {
        const auto path = dir / name;
        // The temporary stream closes at the end of this statement, so the bytes are on file
        // before the tool opens it.
        std::ofstream(path, std::ios::binary) << bytes;
        return path.string();
    }
};

pb::objed::Detector model() {
    pb::objed::Detector d;
    d.set_type("simpleDetector");
    d.set_minscale(1);
    d.set_maxscale(2.5);
    auto* c = d.mutable_classifier();
    c->set_type("haar1StumpClassifier");
    c->set_width(5);
    c->set_height(5);
    auto* r = c->add_rects();
    // Offsets count from the centre pixel: -2 with width 4 covers -2 to 1, inside the -2 to 2 of a
    // 5-pixel window.
    r->set_x(-2);
    r->set_y(-2);
    r->set_width(4);
    r->set_height(4);
    c->add_preprocs("gray");
    c->add_values(1);
    c->add_values(-1);
    return d;
}

TEST_F(ObjedDump, PrintsTheModelAsJson) {
    const DumpResult run = dump(write("m.bin", model().SerializeAsString()));
    EXPECT_EQ(run.status, 0);
    const size_t type = run.out.find("\"simpleDetector\"");
    const size_t classifier = run.out.find("\"haar1StumpClassifier\"");
    const size_t maxScale = run.out.find("\"maxScale\"");
    ASSERT_NE(type, std::string::npos);
    ASSERT_NE(classifier, std::string::npos);
    ASSERT_NE(maxScale, std::string::npos);
    EXPECT_LT(type, classifier);
    EXPECT_NE(run.out.find("2.5"), std::string::npos);
}

TEST_F(ObjedDump, ReportsWhatItCannotPrint) {
    pb::objed::Detector outside = model();
    outside.mutable_classifier()->mutable_rects(0)->set_x(3);  // leaves the 5 x 5 window
    EXPECT_EQ(dump(write("outside.bin", outside.SerializeAsString())).status, 4);
    // The header announces five bytes and only two follow. The literal is split because "a" and
    // "b" are hex digits and would otherwise extend the \x05 escape.
    EXPECT_EQ(dump(write("broken.bin", std::string("\x0a\x05"
                                                   "ab")))
                  .status,
              3);
    EXPECT_EQ(dump((dir / "missing.bin").string()).status, 2);
}

}  // namespace
