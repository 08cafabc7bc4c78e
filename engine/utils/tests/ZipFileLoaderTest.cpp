#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/utils/FilePath.h"
#include "engine/utils/ZipArchive.h"
#include "engine/utils/ZipFileLoader.h"
#include "engine/utils/testing/ErrorOf.h"
#include "engine/utils/testing/ZipBuilder.h"

using nq::utils::FilePath;
using nq::utils::ZipFileLoader;

namespace {

using Member = nq::testing::ZipMember;

// Writes an archive into memory with libzip's writer.
using nq::testing::MakeZip;

void Put32(std::string& bytes, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
}
std::uint32_t Get32(const std::string& bytes, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
    return v;
}
std::uint16_t Get16(const std::string& bytes, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                      (static_cast<unsigned char>(bytes[at + 1]) << 8));
}

// Makes a member claim another uncompressed size, in the central directory and its local header.
std::string WithDeclaredSize(std::string bytes, const std::string& name, std::uint32_t size) {
    for (std::size_t at = 0; at + 46 <= bytes.size(); ++at) {
        if (Get32(bytes, at) != 0x02014b50) continue;
        const std::uint16_t name_length = Get16(bytes, at + 28);
        if (bytes.compare(at + 46, name_length, name) != 0) continue;
        Put32(bytes, at + 24, size);
        Put32(bytes, Get32(bytes, at + 42) + 22, size);
        return bytes;
    }
    ADD_FAILURE() << "no central record for " << name;
    return bytes;
}

using nq::testing::RuntimeErrorOf;

const std::string kBinary("\x01\0\x02\xff", 4);

std::string Bundle() {
    return MakeZip({{"trellid.json", R"({"bundle_filename": "main.json"})"},
                    {"main.json", std::string(5000, 'x')},
                    {"models/a.bin", kBinary},
                    {"empty.txt", ""},
                    {"stored.txt", "hello", true},
                    {"dir/", ""}});
}

}  // namespace

TEST(ZipFileLoader, ReadsMembersFromACopyOfTheBuffer) {
    std::string bytes = Bundle();
    const FilePath root(new ZipFileLoader(bytes.data(), bytes.size(), ""), "", {}, true);
    bytes.assign(bytes.size(), '\0');  // the loader holds its own copy

    struct Case {
        const char* name;
        std::string content;
    };
    const Case cases[] = {
        {"trellid.json", R"({"bundle_filename": "main.json"})"},
        {"main.json", std::string(5000, 'x')},
        {"models/a.bin", kBinary},
        {"empty.txt", ""},
        {"stored.txt", "hello"},
        {"dir/", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ((root / c.name).GetBinaryFileContent(), c.content) << c.name;
        EXPECT_EQ((root / c.name).GetTextFileContent(), c.content) << c.name;
    }
    EXPECT_EQ((root / "models" / ":/models/a.bin").GetBinaryFileContent(), kBinary);
}

TEST(ZipFileLoader, MissingMembersNameTheArchive) {
    const std::string bytes = Bundle();
    const ZipFileLoader loader(bytes.data(), bytes.size(), "");
    const std::string names[] = {
        "TRELLID.json", "Main.json", "a.bin", "models", "/main.json", std::string("main.json\0x", 11), ""};
    for (const auto& name : names) {
        // what() ends at a zero byte, so compare the same way.
        const std::string expected = ("Failed to load " + name + " from archive ").c_str();
        EXPECT_EQ(RuntimeErrorOf([&] { loader.getTextFileContents(name); }), expected);
        EXPECT_EQ(RuntimeErrorOf([&] { loader.getBinaryFileContents(name); }), expected);
    }
}

TEST(ZipFileLoader, BytesThatAreNoArchiveAreRefused) {
    const std::string bundle = Bundle();
    const std::string cases[] = {
        "",
        "not a zip at all",
        std::string(4096, '\0'),
        bundle.substr(0, bundle.size() / 2),
        bundle.substr(0, bundle.size() - 10),
        std::string("PK\x05\x06", 4) + std::string(18, '\xff'),
    };
    for (const auto& bytes : cases)
        EXPECT_EQ(RuntimeErrorOf([&] { ZipFileLoader(bytes.data(), bytes.size(), ""); }),
                  "Failed to open archive from buffer")
            << bytes.size();
    EXPECT_EQ(RuntimeErrorOf([&] { ZipFileLoader(nullptr, 100, ""); }), "Failed to open archive from buffer");
}

TEST(ZipFileLoader, MembersWithWrongOrAbsurdSizesAreRefused) {
    const std::string bundle = Bundle();
    struct Case {
        const char* what;
        std::uint32_t declared;
    };
    const Case cases[] = {
        {"absurd size, above the member limit", 0xFFFFFFF0u},
        {"large size below the limit, little data", 0x3FFFFFF0u},
        {"longer than the data", 1000},
        {"shorter than the data", 3},
        {"empty though data follows", 0},
    };
    for (const auto& c : cases) {
        const std::string bytes = WithDeclaredSize(bundle, "stored.txt", c.declared);
        const ZipFileLoader loader(bytes.data(), bytes.size(), "");
        EXPECT_EQ(RuntimeErrorOf([&] { loader.getTextFileContents("stored.txt"); }),
                  "Failed to load text data from stored.txt (internal ptr is null)")
            << c.what;
        EXPECT_EQ(RuntimeErrorOf([&] { loader.getBinaryFileContents("stored.txt"); }),
                  "Failed to load binary data from stored.txt (internal ptr is null)")
            << c.what;
        EXPECT_EQ(loader.getBinaryFileContents("models/a.bin"), kBinary) << c.what;
    }
}

TEST(ZipFileLoader, CorruptMemberDataIsRefused) {
    std::string bytes = Bundle();
    // Damage the compressed data of main.json (5000 'x' deflate to a few dozen bytes).
    std::size_t data = 0;
    for (std::size_t at = 0; at + 30 <= bytes.size(); ++at) {
        if (Get32(bytes, at) != 0x04034b50) continue;
        const std::uint16_t name_length = Get16(bytes, at + 26);
        if (bytes.compare(at + 30, name_length, "main.json") != 0) continue;
        data = at + 30 + name_length + Get16(bytes, at + 28);
        ASSERT_GT(Get32(bytes, at + 18), 8u) << "compressed size";
        break;
    }
    ASSERT_GT(data, 0u);
    for (std::size_t i = data + 2; i < data + 8; ++i) bytes[i] = static_cast<char>(bytes[i] ^ 0x5a);
    const ZipFileLoader loader(bytes.data(), bytes.size(), "");
    EXPECT_EQ(RuntimeErrorOf([&] { loader.getTextFileContents("main.json"); }),
              "Failed to load text data from main.json (internal ptr is null)");
    EXPECT_EQ(loader.getTextFileContents("empty.txt"), "");
}

TEST(ZipFileLoader, ConcurrentReadsAreSerialised) {
    const std::string bytes = Bundle();
    const ZipFileLoader loader(bytes.data(), bytes.size(), "");
    std::vector<std::thread> threads;
    std::vector<int> good(4, 0);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i) good[t] += loader.getBinaryFileContents("main.json").size() == 5000;
        });
    for (auto& th : threads) th.join();
    for (int g : good) EXPECT_EQ(g, 25);
}

TEST(ZipArchive, OpenCloseAndEntries) {
    const std::string bytes = Bundle();
    nq::utils::ZipArchive archive(bytes.data(), bytes.size(), "");
    EXPECT_FALSE(archive.isOpen());
    ASSERT_TRUE(archive.open(nq::utils::ZipArchive::OpenMode::ReadOnly, true));
    EXPECT_EQ(archive.mode(), nq::utils::ZipArchive::OpenMode::ReadOnly);
    using State = nq::utils::ZipEntry::State;
    EXPECT_TRUE(archive.hasEntry("dir/", false, true, State::Current));
    EXPECT_FALSE(archive.hasEntry("dir/", true, true, State::Current));
    EXPECT_FALSE(archive.hasEntry("MAIN.JSON", false, true, State::Current));
    EXPECT_TRUE(archive.hasEntry("MAIN.JSON", false, false, State::Current));
    const auto entry = archive.getEntry("main.json", false, true, State::Original);
    EXPECT_EQ(entry.size(), 5000u);
    EXPECT_EQ(entry.readAsBinary(State::Original)->size(), 5000u);
    EXPECT_FALSE(archive.getEntry("none", false, true, State::Current).isValid());
    archive.close();
    EXPECT_FALSE(archive.isOpen());
    EXPECT_FALSE(entry.readAsText(State::Current).has_value());
}
