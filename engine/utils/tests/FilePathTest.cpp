/*
 * Pins how FilePath builds, joins and splits path text and how it reads through a loader. The text
 * cases need no files on disk; the reading tests write theirs into a TempDir. Failures are
 * compared by message through RuntimeErrorOf, which returns "<no exception>" when nothing is
 * thrown, so a read that wrongly succeeds fails the test too.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "engine/utils/FileLoader.h"
#include "engine/utils/FilePath.h"
#include "engine/utils/RootedFileLoader.h"
#include "engine/utils/testing/ErrorOf.h"
#include "engine/utils/tests/TempDir.h"

using nq::utils::ComponentStorage;
using nq::utils::FileLoader;
using nq::utils::FilePath;
using nq::utils::RootedFileLoader;

namespace {

FilePath PathOf(const std::string& text) { return FilePath(std::make_shared<FileLoader>(), text, {}, true); }

using nq::testing::RuntimeErrorOf;

}  // namespace

// Backslashes count as separators at the end but are not rewritten inside the text. A leading '/'
// survives unless the text is nothing but separators.
TEST(FilePath, ConstructionDropsTrailingSeparators) {
    const std::pair<const char*, const char*> cases[] = {
        {"conf/", "conf"}, {"a/b//", "a/b"}, {"/", ""}, {"a\\b\\/", "a\\b"}, {"", ""}, {"/abs/x", "/abs/x"},
    };
    for (const auto& [given, held] : cases) EXPECT_EQ(PathOf(given).String(), held) << given;
}

TEST(FilePath, Joins) {
    struct Case {
        const char* base;
        const char* name;
        const char* joined;
    };
    // Leading separators of the name are dropped before joining, unless it has nothing else:
    // "conf" and "//" give "conf///". An empty base takes the name as it is. A name starting with
    // ":/" discards the base, and only then are trailing separators removed.
    const Case cases[] = {
        {"conf", "", "conf"},
        {"conf", "/refinder.json", "conf/refinder.json"},
        {"conf", "\\\\x", "conf/x"},
        {"conf", "//", "conf///"},
        {"conf", "sub/", "conf/sub/"},
        {"conf", "a/b.json", "conf/a/b.json"},
        {"", "/abs", "/abs"},
        {"", "//", "//"},
        {"conf", ":/models/a.bin", "models/a.bin"},
        {"", ":/models/a.bin/", "models/a.bin"},
        {"conf/deep", ":/", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ((PathOf(c.base) / c.name).String(), c.joined) << c.base << " / " << c.name;
        // operator/= must agree with operator/, so each row starts again from a fresh base.
        FilePath in_place = PathOf(c.base);
        in_place /= c.name;
        EXPECT_EQ(in_place.String(), c.joined);
    }
}

TEST(FilePath, DerivedPathsKeepLoaderStorageAndFlag) {
    const auto storage = ComponentStorage::Create();
    const auto loader = std::make_shared<FileLoader>();
    const FilePath base(loader, "conf/a", storage, false);
    // Covers a plain join, a ":/" join that discards the base, the parent and a replaced text.
    for (const FilePath& derived : {base / "x", base / ":/y", base.ParentPath(), base.ReplacedPath("z/")}) {
        EXPECT_EQ(derived.Loader(), loader);
        EXPECT_EQ(derived.Storage().lock(), storage);
        EXPECT_FALSE(derived.Flag());
    }
    EXPECT_EQ(base.ReplacedPath("z//").String(), "z");
    EXPECT_TRUE(storage->Empty());
}

TEST(FilePath, ExtensionAndParent) {
    // Whatever follows the last dot counts, even across a separator, hence "d/x" for "conf.d/x".
    const std::pair<const char*, const char*> extensions[] = {
        {"bundle.zip", "zip"}, {"a.tar.gz", "gz"},  {"file", ""}, {"a.", ""}, {".", ""}, {"..", ""},
        {".hidden", "hidden"}, {"conf.d/x", "d/x"},
    };
    for (const auto& [path, ext] : extensions) EXPECT_EQ(PathOf(path).Extension(), ext) << path;

    // Without a separator, or with only a leading one, the parent is empty.
    const std::pair<const char*, const char*> parents[] = {
        {"a/b/c", "a/b"}, {"c", ""}, {"/c", ""}, {"a\\b", "a"}, {"x/y.zip", "x"},
    };
    for (const auto& [path, parent] : parents) EXPECT_EQ(PathOf(path).ParentPath().String(), parent) << path;

    EXPECT_EQ(FileLoader::getDirectory("x\\y.zip"), "x");
    EXPECT_EQ(FileLoader::getFilename("x\\y.zip"), "y.zip");
    EXPECT_EQ(FileLoader::getDirectory("y.zip"), "");
    // FileLoader does not strip the trailing separator as FilePath does, so the filename is empty.
    EXPECT_EQ(FileLoader::getFilename("a/b/"), "");
}

TEST(FilePath, ReadsThroughPlainAndRootedLoaders) {
    TempDir dir;
    // The explicit length keeps the zero byte, which must come back along with the "\r\n".
    const std::string binary("a\0b\r\nc", 6);
    dir.Write("conf/main.json", "{\"x\": 1}\n");
    dir.Write("conf/models/m.bin", binary);

    const FilePath plain = PathOf(dir.path().string()) / "conf";
    EXPECT_EQ((plain / "main.json").GetTextFileContent(), "{\"x\": 1}\n");
    EXPECT_EQ((plain / "models/m.bin").GetBinaryFileContent(), binary);
    const std::string missing = (plain / "none.json").String();
    EXPECT_EQ(RuntimeErrorOf([&] { (plain / "none.json").GetTextFileContent(); }), "Failed to load " + missing);

    // The path text starts empty, so the loader receives just "models/m.bin" and puts the root in
    // front.
    const FilePath rooted(new RootedFileLoader((dir.path() / "conf").string()), "", {}, true);
    EXPECT_EQ((rooted / "models" / "m.bin").GetBinaryFileContent(), binary);
    EXPECT_EQ((rooted / "models/../main.json").GetTextFileContent(), "{\"x\": 1}\n");
    const std::string prefix = (dir.path() / "conf").string() + "/";
    EXPECT_EQ(RuntimeErrorOf([&] { (rooted / "nothing").GetBinaryFileContent(); }),
              "Failed to load " + prefix + "nothing");

    // An empty root gives an empty prefix, and the full path reaches the base loader unchanged.
    const FilePath unrooted(new RootedFileLoader(""), dir.path().string() + "/conf/main.json", {}, true);
    EXPECT_EQ(unrooted.GetTextFileContent(), "{\"x\": 1}\n");
}

TEST(FilePath, RootedLoaderRefusesNamesThatLeaveItsRoot) {
    TempDir dir;
    // This file exists outside the root, so the failures below come from the name check and not
    // from a missing file.
    dir.Write("secret.txt", "secret");
    dir.Write("root/inside.txt", "inside");
    dir.Write("root/sub/other.txt", "other");
    const RootedFileLoader loader((dir.path() / "root").string());
    const std::string prefix = (dir.path() / "root").string() + "/";
    for (const std::string name : {"../secret.txt", "a/../../secret.txt", "./../secret.txt"}) {
        EXPECT_EQ(RuntimeErrorOf([&] { loader.getTextFileContents(name); }), "Failed to load " + prefix + name) << name;
    }
    // Going up is allowed while the depth stays at zero or above: 1, 0, 1 here.
    EXPECT_EQ(loader.getTextFileContents("sub/../inside.txt"), "inside");
}

// Each message names the method that was called, so the two readers are checked separately.
TEST(FilePath, ReadingWithoutLoaderFails) {
    const FilePath empty;
    EXPECT_EQ(RuntimeErrorOf([&] { empty.GetTextFileContent(); }),
              "Calling GetTextFileContent in FilePath without file loader");
    EXPECT_EQ(RuntimeErrorOf([&] { empty.GetBinaryFileContent(); }),
              "Calling GetBinaryFileContent in FilePath without file loader");
}

TEST(FilePath, PlainLoaderRefusesNamesWithZeroBytes) {
    TempDir dir;
    const std::string file = dir.Write("a", "text");
    // Cut at the zero byte, this name would be that of the existing file, and the read would
    // wrongly succeed.
    const std::string name = file + std::string("\0.other", 7);
    // RuntimeErrorOf copies what() as a C string, so the compared text ends at the zero byte.
    EXPECT_EQ(RuntimeErrorOf([&] { FileLoader().getTextFileContents(name); }), "Failed to load " + file);
}
