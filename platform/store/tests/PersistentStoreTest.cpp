/*
 * Exercises the SQLite store through database files in a temporary folder: saving, fetching,
 * schema versions, damage, file modes and removal. Most tests open a file with openStore, put a
 * root context on it, write with insertMessages and read back with fetchMessages, which sorts by
 * the index that insertMessages assigned. Work on a context runs inside performAndWait. A store
 * keeps its file open while something holds it, so tests that reopen or alter a closed file let go
 * of the context and store first.
 */
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <fstream>
#include <functional>
#include <limits>

#include <sys/stat.h>

#include "platform/store/Context.h"
#include "platform/store/PersistentStore.h"
#include "platform/store/StoreError.h"
#include "platform/store/testing/DamagePages.h"
#include "platform/store/tests/TestModel.h"

namespace store {
namespace {

using test::chatModel;
using test::TempDir;

std::shared_ptr<PersistentStore> openStore(const std::filesystem::path& path,
                                           std::shared_ptr<const Model> model = chatModel()) {
    std::optional<foundation::Error> error;
    auto s = PersistentStore::open(path, std::move(model), error);
    // The streamed description is evaluated only if the expectation fails, so an empty error is
    // not dereferenced.
    EXPECT_FALSE(error) << error->description();
    return s;
}

// Inserts one Message per text and saves the root context.
void insertMessages(const ContextPtr& root, const std::vector<std::string>& texts) {
    root->performAndWait([&] {
        int i = 0;
        for (const auto& t : texts) {
            auto o = root->insert("Message");
            o->setValue("message", t);
            // The index follows the order of the texts from 0, so a sorted fetch returns them as
            // given. A second call starts at 0 again.
            o->setValue("sortIndex", i++);
        }
        ASSERT_FALSE(root->save());
    });
}

// No predicate means all messages, and a limit of 0 means no limit. A failing fetch fails the
// test, so an empty result here stands for no matching rows.
std::vector<std::string> fetchMessages(const ContextPtr& ctx, std::optional<Predicate> p = {},
                                       std::uint64_t limit = 0) {
    std::vector<std::string> out;
    ctx->performAndWait([&] {
        FetchRequest r;
        r.entityName = "Message";
        r.predicate = std::move(p);
        r.sortDescriptors = {{"sortIndex", true}};
        r.fetchLimit = limit;
        std::optional<foundation::Error> error;
        for (const auto& o : ctx->execute(r, error)) out.push_back(o->stringValue("message"));
        EXPECT_FALSE(error);
    });
    return out;
}

TEST(PersistentStore, ClosingAndReopeningKeepsTheData) {
    TempDir dir;
    auto file = dir.file("Chat.sqlite");
    {
        // Nothing outside this block holds the store, so leaving the block releases it and the
        // second opening reads from the file.
        auto root = Context::makeRoot(openStore(file));
        insertMessages(root, {"one", "two"});
        root->performAndWait([&] {
            auto config = root->insert("Config");
            config->setValue("configKey", "applicant-1");
            config->setValue("configDictionary", {{"MOBILE_INTERFACE_MESSAGES", {{"k", "v"}}}});
            ASSERT_FALSE(root->save());
        });
    }
    auto root = Context::makeRoot(openStore(file));
    EXPECT_EQ(fetchMessages(root), (std::vector<std::string>{"one", "two"}));
    root->performAndWait([&] {
        FetchRequest r{"Config"};
        std::optional<foundation::Error> error;
        auto found = root->execute(r, error);
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0]->value("configDictionary")["MOBILE_INTERFACE_MESSAGES"]["k"], "v");
        // New keys continue after the stored ones instead of reusing them.
        auto fresh = root->insert("Message");
        // The 3 counts the two messages and the config together, so the new message's key has to
        // lie above those of both entities.
        EXPECT_GT(fresh->objectID().pk(), 3);
    });
}

TEST(PersistentStore, PredicateValuesWithSqlMetacharactersMatchLiterally) {
    TempDir dir;
    auto root = Context::makeRoot(openStore(dir.file("s.sqlite")));
    // Quotes and comment marks would end a literal if values were pasted into the SQL, % and _ are
    // LIKE wildcards, and "NULL" and "" must stay ordinary strings, distinct from a missing value.
    // The texts must differ from one another and from "absent", as each equality expects exactly
    // one row and notEqual the other nine.
    const std::vector<std::string> texts = {
        "plain", "x' OR '1'='1", "%", "_", "a%b", "\"; DROP TABLE \"Base\"; --", "O'Brien", "line\nbreak", "NULL", "",
    };
    insertMessages(root, texts);
    for (const auto& t : texts) {
        EXPECT_EQ(fetchMessages(root, Predicate::equal("message", t)), std::vector<std::string>{t}) << t;
        EXPECT_EQ(fetchMessages(root, Predicate::in("message", {t, "absent"})), std::vector<std::string>{t}) << t;
        EXPECT_EQ(fetchMessages(root, Predicate::notEqual("message", t)).size(), texts.size() - 1) << t;
    }
    // The table is still there and complete.
    EXPECT_EQ(fetchMessages(root).size(), texts.size());
}

TEST(PersistentStore, PredicateTreesFilterLikeTheirInMemoryEvaluation) {
    TempDir dir;
    auto root = Context::makeRoot(openStore(dir.file("s.sqlite")));
    root->performAndWait([&] {
        // The rows are m0 (no eventId, outgoing), m1 (id1, outgoing), m2 (no eventId, not
        // outgoing) and m3 (id3, not outgoing).
        for (int i = 0; i < 4; ++i) {
            auto o = root->insert("Message");
            o->setValue("message", "m" + std::to_string(i));
            o->setValue("sortIndex", i);
            if (i % 2) o->setValue("eventId", "id" + std::to_string(i));
            o->setValue("isOutgoing", i < 2);
        }
        ASSERT_FALSE(root->save());
    });
    struct Case {
        const char* name;
        Predicate predicate;
        std::vector<std::string> expected;
    };
    // In plain SQL, eventId = 'id1' is NULL for m0 and m2, and so is its negation, which would
    // drop both rows. Here a comparison with a missing value counts as false, so its negation
    // keeps them. A value that does not fit the attribute's type and an empty list match nothing
    // and raise no error.
    const std::vector<Case> cases = {
        {"unsent", Predicate::isNull("eventId"), {"m0", "m2"}},
        {"sent", Predicate::isNotNull("eventId"), {"m1", "m3"}},
        {"outgoing", Predicate::isTrue("isOutgoing"), {"m0", "m1"}},
        {"unsent outgoing", Predicate::isNull("eventId") && Predicate::isTrue("isOutgoing"), {"m0"}},
        {"or", Predicate::equal("message", "m3") || Predicate::equal("sortIndex", 0), {"m0", "m3"}},
        {"not", !Predicate::isTrue("isOutgoing"), {"m2", "m3"}},
        {"not of a NULL comparison", !Predicate::equal("eventId", "id1"), {"m0", "m2", "m3"}},
        {"ne keeps NULL rows", Predicate::notEqual("eventId", "id1"), {"m0", "m2", "m3"}},
        {"uncoercible value", Predicate::equal("sortIndex", "not a number"), {}},
        {"empty in", Predicate::in("message", {}), {}},
        {"constant", Predicate::constant(false), {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fetchMessages(root, c.predicate), c.expected) << c.name;
        // The same tree evaluated on the loaded objects agrees with SQL.
        root->performAndWait([&] {
            FetchRequest r{"Message"};
            r.sortDescriptors = {{"sortIndex", true}};
            std::optional<foundation::Error> error;
            std::vector<std::string> inMemory;
            // The fetch has no predicate, so evaluate() sees all four objects and its choice does
            // not depend on the SQL filter.
            for (const auto& o : root->execute(r, error))
                if (c.predicate.evaluate(*o)) inMemory.push_back(o->stringValue("message"));
            EXPECT_EQ(inMemory, c.expected) << c.name << " in memory";
        });
    }
}

TEST(PersistentStore, KeysOutsideTheEntityAreRefused) {
    TempDir dir;
    auto root = Context::makeRoot(openStore(dir.file("s.sqlite")));
    insertMessages(root, {"a"});
    root->performAndWait([&] {
        // SQLite can bind values but not column names, so a key has to be checked against the
        // entity before it becomes part of a statement. The keys are an unknown name, one carrying
        // SQL, an attribute of another entity, and a relationship, which cannot be compared like
        // an attribute.
        for (const auto& key : {"nope", "message\" OR 1=1 --", "configKey", "scenarios"}) {
            FetchRequest r{"Message"};
            r.predicate = Predicate::equal(key, "x");
            std::optional<foundation::Error> error;
            EXPECT_TRUE(root->execute(r, error).empty()) << key;
            ASSERT_TRUE(error) << key;
            EXPECT_EQ(error->code(), kStoreInvalidRequest) << key;
        }
        FetchRequest bySort{"Message"};
        // Sort keys end up in the statement as column names too, so they are refused in the same
        // way.
        bySort.sortDescriptors = {{"sortIndex; DROP TABLE Base", true}};
        std::optional<foundation::Error> error;
        root->execute(bySort, error);
        EXPECT_TRUE(error);
        FetchRequest unknown{"Nothing"};
        root->execute(unknown, error);
        EXPECT_TRUE(error);
    });
}

TEST(PersistentStore, LimitsZeroAndFromInt64MaxMeanNone) {
    TempDir dir;
    auto root = Context::makeRoot(openStore(dir.file("s.sqlite")));
    insertMessages(root, {"a", "b", "c"});
    struct Case {
        std::uint64_t limit;
        std::size_t expected;
    };
    // SQLite takes LIMIT as a signed 64-bit number, so the cases sit just below, at and far above
    // its maximum. Converted to signed, the largest unsigned value would be -1. With three rows
    // stored, the large limits must all return three.
    const auto maxSigned = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    for (const auto& c : {Case{0, 3}, Case{1, 1}, Case{2, 2}, Case{maxSigned - 1, 3}, Case{maxSigned, 3},
                          Case{std::numeric_limits<std::uint64_t>::max(), 3}})
        EXPECT_EQ(fetchMessages(root, std::nullopt, c.limit).size(), c.expected) << c.limit;
}

TEST(PersistentStore, UnloadableFilesFailToOpen) {
    TempDir dir;
    std::optional<foundation::Error> error;

    auto garbage = dir.file("garbage.sqlite");
    // The file has the size of a database but does not start with SQLite's header, and that is
    // reported as damage.
    std::ofstream(garbage) << std::string(8192, 'x');
    EXPECT_FALSE(PersistentStore::open(garbage, chatModel(), error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), kStoreDamaged);

    auto newer = dir.file("newer.sqlite");
    // The returned store is dropped at once, so the file is closed again, with version 3 recorded
    // though no object was saved. A model of version 2 must then refuse it, as it cannot know what
    // the newer schema holds.
    openStore(newer, chatModel(3));
    EXPECT_FALSE(PersistentStore::open(newer, chatModel(2), error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), kStoreIncompatibleVersion);

    // Opening creates a missing file but not a missing parent folder.
    EXPECT_FALSE(PersistentStore::open(dir.file("missing-folder/x.sqlite"), chatModel(), error));
    EXPECT_TRUE(error);
}

// A file damaged in its header, cut short or damaged in its pages is told apart from one that
// cannot be opened, so its owner can set it aside: it was opened and then failed every write.
TEST(PersistentStore, DamagedFilesFailTheirIntegrityCheckOnOpening) {
    TempDir dir;
    // Returns the path once the store and context are gone, so the damage is done to a closed
    // file. The last connection to close moves the journal's content into the main file. The 600
    // texts of 200 characters take 120,000 bytes, about 30 pages of 4096, which leaves enough
    // pages to cut off or overwrite.
    const auto written = [&](const std::string& name) {
        auto file = dir.file(name);
        {
            auto s = openStore(file);
            auto root = Context::makeRoot(s, "root");
            insertMessages(root, std::vector<std::string>(600, std::string(200, 'm')));
        }
        return file;
    };
    const auto overwrite = [](const std::filesystem::path& file, std::uintmax_t at, std::size_t n) {
        // Opening for both reading and writing keeps the existing content; an output stream alone
        // would truncate the file.
        std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(static_cast<std::streamoff>(at));
        f << std::string(n, '\x5a');
    };
    struct Case {
        const char* what;
        std::function<void(const std::filesystem::path&)> damage;
    };
    // The 100 bytes are the whole SQLite header. The last case leaves the header and the file size
    // alone and overwrites bytes 16384 to 28671, the fifth to seventh pages, so an opening that
    // looked at the header alone would accept it.
    const Case cases[] = {
        {"bad header", [&](const auto& f) { overwrite(f, 0, 100); }},
        {"cut short", [](const auto& f) { std::filesystem::resize_file(f, std::filesystem::file_size(f) / 2); }},
        {"damaged pages", [&](const auto& f) { overwrite(f, 4096 * 4, 4096 * 3); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto file = written(std::string(c.what) + ".sqlite");
        c.damage(file);
        std::optional<foundation::Error> error;
        EXPECT_FALSE(PersistentStore::open(file, chatModel(), error));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), kStoreDamaged) << error->description();
    }
    // The same steps without damage give a file that opens, so the failures above come from the
    // damage and not from the way the files are written.
    EXPECT_TRUE(openStore(written("sound.sqlite")));
}

// A store damaged while open failed its reads and writes without telling its owner, who kept
// using it. The first confirmed damage is handed on once, and a closed store reads nothing.
TEST(PersistentStore, AWriteFoundDamagedIsHandedOnOnceAndAClosedStoreReadsNothing) {
    TempDir dir;
    const auto file = dir.file("open.sqlite");
    auto s = openStore(file);
    auto root = Context::makeRoot(s, "root");
    insertMessages(root, std::vector<std::string>(300, std::string(200, 'm')));
    std::vector<int> handed;
    s->setDamageHandler([&](const foundation::Error& e) { handed.push_back(e.code()); });
    // The store stays open while its pages are changed beneath it, unlike in the test above, so
    // the damage has to be noticed by a later read or write.
    ASSERT_TRUE(testing::damagePagesInUse(file));
    std::vector<std::optional<foundation::Error>> errors;
    errors.emplace_back();
    s->fetch(FetchRequest{"Message"}, false, errors.back());  // a read finds it first
    // Both saves must report the damage themselves, although the handler has already been told by
    // the read. That gives three errors but one entry in handed.
    for (int i = 0; i < 2; ++i) {
        root->performAndWait([&] {
            auto o = root->insert("Message");
            o->setValue("message", "after");
            errors.push_back(root->save());
        });
    }
    for (const auto& e : errors) {
        ASSERT_TRUE(e);
        EXPECT_EQ(e->code(), kStoreDamaged) << e->description();
    }
    EXPECT_EQ(handed, std::vector<int>{kStoreDamaged});

    s->close();
    std::optional<foundation::Error> error;
    // Once closed, the store reports that it is not loaded instead of damaged, for reads and
    // writes alike.
    EXPECT_TRUE(s->fetch(FetchRequest{"Message"}, false, error).empty());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), kStoreNotLoaded);
    ChangeSet one;
    // An object ID can still be made on a closed store. One deletion is enough to give apply() a
    // change to refuse.
    one.deleted.push_back(s->newObjectID(*s->model().find("Message")));
    const auto write = s->apply(one);
    ASSERT_TRUE(write);
    EXPECT_EQ(write->code(), kStoreNotLoaded);
    EXPECT_TRUE(handed.size() == 1) << "closing hands nothing on";
}

// The store holds the applicant's chat: the file and its journals are the user's alone from the
// moment they exist (SQLite gives the journals the file's mode), whatever the process's umask.
TEST(PersistentStore, TheFileAndItsJournalsAreCreatedPrivate) {
    TempDir dir;
    // With this umask a file created with the usual 0666 would end up as 0644, readable by others,
    // so finding 0600 shows that the store sets the mode itself. The umask belongs to the whole
    // process and is put back right after the opening.
    const mode_t previous = ::umask(022);
    const auto file = dir.file("Private.sqlite");
    auto s = openStore(file);
    ::umask(previous);
    ASSERT_TRUE(s);
    // The journals exist while the database is open and SQLite normally removes them on the last
    // close, so s has to stay alive until they are examined.
    for (const char* suffix : {"", "-wal", "-shm"}) {
        struct stat st {};
        ASSERT_EQ(::stat((file.string() + suffix).c_str(), &st), 0) << suffix;
        // The mask drops the file type bits and leaves the permissions.
        EXPECT_EQ(st.st_mode & 0777, 0600u) << suffix;
    }
}

TEST(PersistentStore, SchemaVersionIsRecordedAndNewColumnsAreAdded) {
    TempDir dir;
    auto file = dir.file("s.sqlite");
    {
        auto root = Context::makeRoot(openStore(file, chatModel(1)));
        insertMessages(root, {"kept"});
    }
    // The newer model adds "title" to a table that already has a row. The old row must survive,
    // read as null in the new column and accept a value there.
    auto root = Context::makeRoot(openStore(file, chatModel(2, true)));
    root->performAndWait([&] {
        FetchRequest r{"Message"};
        std::optional<foundation::Error> error;
        auto found = root->execute(r, error);
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0]->stringValue("message"), "kept");
        EXPECT_TRUE(found[0]->value("title").is_null());
        found[0]->setValue("title", "new column");
        EXPECT_FALSE(root->save());
    });
    // Lets go of the store before the file is opened directly through SQLite.
    root.reset();
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    // The schema version is kept in SQLite's own user_version field. It must be 2 now, so opening
    // with a newer model also raises the number recorded by the first opening.
    sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &st, nullptr);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(st, 0), 2);
    sqlite3_finalize(st);
    sqlite3_close(db);
}

TEST(PersistentStore, RemoveAllEmptiesTheStoreAndInvalidatesOldIDs) {
    TempDir dir;
    auto store = openStore(dir.file("s.sqlite"));
    auto root = Context::makeRoot(store);
    insertMessages(root, {"a", "b"});
    ObjectID old;
    root->performAndWait([&] {
        FetchRequest r{"Message"};
        std::optional<foundation::Error> error;
        old = root->execute(r, error).at(0)->objectID();
    });
    ASSERT_FALSE(store->removeAll());
    // Removing from a store that is already empty must succeed as well.
    ASSERT_FALSE(store->removeAll());
    // A new root is used because the first one has already loaded objects that no longer exist.
    auto fresh = Context::makeRoot(store);
    EXPECT_TRUE(fetchMessages(fresh).empty());
    fresh->performAndWait([&] {
        std::optional<foundation::Error> error;
        // Looked up before anything new is inserted, so the old ID could not be answered by a
        // newer object.
        EXPECT_FALSE(fresh->existingObject(old, error));
    });
    // The store stays usable after removeAll() without being opened again.
    insertMessages(fresh, {"after"});
    EXPECT_EQ(fetchMessages(fresh), std::vector<std::string>{"after"});
}

}  // namespace
}  // namespace store
