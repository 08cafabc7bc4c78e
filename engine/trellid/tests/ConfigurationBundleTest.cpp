/*
 * Checks how LocateBundleMainJson finds a configuration's main JSON from a zip on disk, from zip
 * bytes in memory or from a plain file. The fixture gives each test a fresh folder, a component
 * storage and a small archive. Tests write files, locate the main JSON and read it or a neighbour
 * through its parent path, while failures are compared by the text of the caught
 * std::runtime_error.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/json/Parser.h"
#include "engine/trellid/ConfigurationBundle.h"
#include "engine/utils/ComponentStorage.h"
#include "engine/utils/testing/ZipBuilder.h"

namespace nq::trellid {
namespace {

using Member = nq::testing::ZipMember;
using nq::testing::MakeZip;

class Bundle : public ::testing::Test {
protected:
    // The random number in the folder name keeps test processes that run side by side out of each
    // other's files.
    void SetUp() override {
        std::random_device rd;
        dir_ = std::filesystem::temp_directory_path() / ("nq-trellid-bundle-" + std::to_string(rd()));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    // Creates the folders that the name contains and returns the full path. Binary mode keeps
    // archive bytes unchanged, and the temporary stream has closed by the time the path is
    // returned.
    std::string Write(const std::string& name, const std::string& content) const {
        const auto path = dir_ / name;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << content;
        return path.string();
    }
    // Gives the text of a std::runtime_error. Without an exception it returns a marker that no
    // expected message equals, and other exception types pass through and fail the test.
    std::string RuntimeError(const std::function<void()>& call) const {
        try {
            call();
        } catch (const std::runtime_error& e) {
            return e.what();
        }
        return "<no std::runtime_error>";
    }

    std::filesystem::path dir_;
    std::shared_ptr<nq::utils::ComponentStorage> storage_ = nq::utils::ComponentStorage::Create();
    // The main JSON sits in cfg and names r.json relative to itself, so a lookup from the
    // archive's root would miss it.
    const std::string zip_ = MakeZip({{"trellid.json", R"({"bundle_filename": "cfg/main.json", "other": 1})"},
                                      {"cfg/main.json", R"({"refinder": "r.json"})"},
                                      {"cfg/r.json", "finder"}});
};

TEST_F(Bundle, ArchiveFormsResolveNamesBesideTheMainJson) {
    const std::string path = Write("bundle.zip", zip_);
    std::vector<unsigned char> bytes(zip_.begin(), zip_.end());
    const auto from_path = LocateBundleMainJson(path, storage_);
    const auto from_bytes = LocateBundleMainJson(bytes.data(), bytes.size(), storage_);
    bytes.assign(bytes.size(), 0);  // the caller's buffer may go away
    for (const auto& main : {from_path, from_bytes}) {
        EXPECT_EQ(main.String(), "cfg/main.json");
        const nq::yajl::Parser parser(main);
        EXPECT_EQ((main.ParentPath() / parser.GetRoot()["refinder"].String()).GetTextFileContent(), "finder");
    }
}

TEST_F(Bundle, OtherExtensionsNameTheMainJsonInItsFolder) {
    Write("conf/r.json", "finder");
    // Neither an upper-case extension nor a folder called a.zip turns the path into an archive.
    for (const std::string name : {"conf/main.json", "conf/main", "conf/main.ZIP", "conf/a.zip/main"}) {
        const std::string path = Write(name, R"({"refinder": "r.json"})");
        const auto main = LocateBundleMainJson(path, storage_);
        const nq::yajl::Parser parser(main);
        // Only conf/a.zip/main lies in another folder, with no r.json written beside it, so its
        // neighbour is not read.
        const std::string sibling = std::filesystem::path(path).parent_path() == dir_ / "conf" ? "finder" : "";
        if (!sibling.empty()) {
            EXPECT_EQ((main.ParentPath() / "r.json").GetTextFileContent(), sibling) << name;
        }
        EXPECT_EQ(parser.GetRoot()["refinder"].String(), "r.json") << name;
    }
    // An upper-case ZIP is JSON to the folder form: archive bytes fail in the JSON reader.
    const auto zipped = LocateBundleMainJson(Write("b.ZIP", zip_), storage_);
    // Locating succeeds for these bytes; the error comes once the parser reads them as JSON.
    EXPECT_THROW(nq::yajl::Parser{zipped}, std::invalid_argument);
}

TEST_F(Bundle, FailuresNameTheirCause) {
    for (const std::string name : {"missing.zip", "missing.json"}) {
        const std::string path = (dir_ / name).string();
        EXPECT_EQ(RuntimeError([&] { LocateBundleMainJson(path, storage_); }), "Failed to load " + path);
    }
    const std::string junk = "not an archive";
    EXPECT_EQ(RuntimeError([&] {
                  LocateBundleMainJson(reinterpret_cast<const unsigned char*>(junk.data()), junk.size(), storage_);
              }),
              "Failed to open archive from buffer");

    const std::string prefix = "Failed to get bundle mainfile name from trellid.json: ";
    struct Case {
        std::vector<Member> members;
        std::string reason;  // the start of the underlying text
    };
    // An empty reason pins only the common prefix, for cases whose further wording is not fixed
    // here.
    const Case cases[] = {
        {{{"other.json", "{}"}}, "Failed to load trellid.json"},
        {{{"trellid.json", "{"}}, "trellid.json: "},
        {{{"trellid.json", "{}"}}, ""},
        {{{"trellid.json", R"({"bundle_filename": 5})"}}, ""},
    };
    for (const auto& c : cases) {
        const std::string bytes = MakeZip(c.members);
        const std::string text = RuntimeError([&] {
            LocateBundleMainJson(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), storage_);
        });
        // A search from position 0 backwards can match only at the start, so 0 means that the text
        // begins with the expected words.
        EXPECT_EQ(text.rfind(prefix + c.reason, 0), 0U) << text;
    }
    const std::string number = MakeZip({{"trellid.json", R"({"bundle_filename": 5})"}});
    // Searched for anywhere in the text, since the words between the prefix and this reason are
    // not pinned.
    EXPECT_NE(RuntimeError([&] {
                  LocateBundleMainJson(reinterpret_cast<const unsigned char*>(number.data()), number.size(), storage_);
              }).find("node not a string"),
              std::string::npos);
}

}  // namespace
}  // namespace nq::trellid
