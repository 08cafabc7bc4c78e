/*
 * Maps a model onto one SQLite file and moves whole-object snapshots between the two. Opening
 * narrows the file mode, prepares tables, columns, indexes and key counters, then checks integrity
 * before the store is handed out. Reads build their SQL from model names and bound values, and
 * fetch and row turn results into snapshots through readRow, which depends on the column order
 * laid down by selectList. The connection, the key counters and the identifier share one mutex.
 * Damage errors from reads and from apply are confirmed only after that mutex is released, because
 * the confirmation locks it again.
 */
#include "platform/store/PersistentStore.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <set>
#include <string_view>
#include <utility>

#include "platform/store/Model.h"
#include "platform/store/StoreError.h"
#include "platform/store/Values.h"
#include "platform/store/detail/SqlText.h"

namespace store {
namespace {

// Atomic because stores opened on different threads draw from it. It starts at 1, while a default
// ObjectID carries store number 0 and so matches no newly opened store.
std::atomic<std::uint64_t> gNextStoreIdentifier{1};

using detail::sqlIdent;

const char* sqlType(AttributeType t) {
    switch (t) {
        case AttributeType::Int32:
        case AttributeType::Int64:
        case AttributeType::Bool:
            return "INTEGER";
        default:
            return "TEXT";
    }
}

// Owns one prepared statement for a scope, so early returns finalize it too. It borrows the
// connection, which must stay open for as long as the statement lives.
class Statement {
public:
    Statement(sqlite3* db, const std::string& sql) : db_(db) {
        rc_ = sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &stmt_, nullptr);
    }
    // sqlite3_finalize accepts null, so a failed prepare needs no special case.
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Empty SQL prepares with SQLITE_OK but yields no statement, hence the second test.
    bool ok() const { return rc_ == SQLITE_OK && stmt_; }
    sqlite3_stmt* get() const { return stmt_; }
    std::string message() const { return sqlite3_errmsg(db_); }

    // Binds JSON scalars: null, integers, floats, booleans as 0/1, texts; containers as JSON text.
    bool bind(int index, const nlohmann::json& v) {
        int rc;
        if (v.is_null()) {
            rc = sqlite3_bind_null(stmt_, index);
        } else if (v.is_boolean()) {
            rc = sqlite3_bind_int64(stmt_, index, v.get<bool>() ? 1 : 0);
        } else if (v.is_number_integer()) {
            rc = sqlite3_bind_int64(stmt_, index, v.get<std::int64_t>());
        } else if (v.is_number_float()) {
            rc = sqlite3_bind_double(stmt_, index, v.get<double>());
        } else if (v.is_string()) {
            const auto& s = v.get_ref<const std::string&>();
            // SQLITE_TRANSIENT makes SQLite copy the text, so the statement does not depend on the
            // JSON value staying alive.
            rc = sqlite3_bind_text(stmt_, index, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
        } else {
            auto s = v.dump();
            // The dumped string dies at the end of this block, before the statement is stepped, so
            // the copy is essential here.
            rc = sqlite3_bind_text(stmt_, index, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
        }
        return rc == SQLITE_OK;
    }
    // Fills the placeholders in order. SQLite counts parameters from 1, so values[0] goes to index
    // 1.
    bool bindAll(const std::vector<nlohmann::json>& values) {
        for (std::size_t i = 0; i < values.size(); ++i)
            if (!bind(static_cast<int>(i) + 1, values[i])) return false;
        return true;
    }

private:
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
    int rc_;
};

// Extended result codes keep the primary code in their low byte. SQLITE_CORRUPT_INDEX is 779, or
// 0x30B, and masks to 11, which is SQLITE_CORRUPT.
bool isDamage(int code) {
    const int primary = code & 0xFF;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

// A failure that says the file is damaged ("database disk image is malformed", "file is not a
// database") gets its own code, so that the store can be set aside instead of failing for good.
foundation::Error sqlError(sqlite3* db, const std::string& what) {
    // Reads the connection's latest error, so it has to run before another SQLite call on that
    // connection replaces it.
    const int code = db ? sqlite3_extended_errcode(db) : SQLITE_ERROR;
    return storeError(isDamage(code) ? kStoreDamaged : kStoreQueryFailed,
                      what + ": " + (db ? sqlite3_errmsg(db) : "no database"));
}

// SQLite's check of every page and index ("ok" when sound); an error when it cannot even run.
std::optional<foundation::Error> integrityError(sqlite3* db) {
    sqlite3_stmt* raw = nullptr;
    // The argument 1 ends the check at the first problem, so reading a single row is enough.
    if (sqlite3_prepare_v2(db, "PRAGMA quick_check(1)", -1, &raw, nullptr) != SQLITE_OK)
        return sqlError(db, "checking the store");
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> st(raw, sqlite3_finalize);
    if (sqlite3_step(st.get()) != SQLITE_ROW) return sqlError(db, "checking the store");
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st.get(), 0));
    if (text && std::string_view(text) == "ok") return std::nullopt;
    return storeError(kStoreDamaged, std::string("the store is damaged: ") + (text ? text : "no answer"));
}

foundation::Error closedError() { return storeError(kStoreNotLoaded, "the store file is closed"); }

// Creates the file for the user alone before SQLite opens it (its journals then take that mode),
// and narrows the mode of a file and journals that an earlier version left wider.
bool makePrivate(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    // The mode given to open applies only to a file it creates, so an existing file is narrowed
    // here.
    const bool ok = ::fchmod(fd, 0600) == 0;
    ::close(fd);
    // The results are ignored: chmod fails for a side file that does not exist, which is normal
    // for a new store.
    for (const char* suffix : {"-wal", "-shm", "-journal"}) ::chmod((path.string() + suffix).c_str(), 0600);
    return ok;
}

// For SQL without placeholders. The message belongs to SQLite's allocator, so it is copied before
// being freed, and the error quotes at most the first 40 characters of the SQL.
std::optional<foundation::Error> exec(sqlite3* db, const std::string& sql) {
    char* msg = nullptr;
    if (const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &msg); rc != SQLITE_OK) {
        std::string text = msg ? msg : "unknown";
        sqlite3_free(msg);
        return storeError(isDamage(rc) ? kStoreDamaged : kStoreQueryFailed, sql.substr(0, 40) + ": " + text);
    }
    return std::nullopt;
}

nlohmann::json columnValue(sqlite3_stmt* st, int col, AttributeType type) {
    int t = sqlite3_column_type(st, col);
    // Tested before the type, because SQLite would read NULL as 0 for an integer and the missing
    // value would be lost.
    if (t == SQLITE_NULL) return nullptr;
    switch (type) {
        case AttributeType::Int32:
        case AttributeType::Int64:
            return coerce(nlohmann::json(static_cast<std::int64_t>(sqlite3_column_int64(st, col))), type);
        case AttributeType::Bool:
            return sqlite3_column_int64(st, col) != 0;
        case AttributeType::String: {
            const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, col));
            // The byte count is asked for after the text, as it then describes the UTF-8 form just
            // returned. Passing it explicitly also keeps embedded zero bytes.
            return std::string(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(st, col)));
        }
        case AttributeType::Json: {
            const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, col));
            std::string text(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(st, col)));
            // The false argument turns parse exceptions off. Malformed text gives a discarded
            // value, which is read as null instead of ending the whole fetch.
            auto v = nlohmann::json::parse(text, nullptr, false);
            return v.is_discarded() ? nlohmann::json() : coerce(v, type);
        }
    }
    return nullptr;
}

}  // namespace

// Takes a fresh identifier but does not touch the file; open() connects and fills the key counters
// before anyone else sees the object.
PersistentStore::PersistentStore(std::filesystem::path path, std::shared_ptr<const Model> model)
    : path_(std::move(path)), model_(std::move(model)), identifier_(gNextStoreIdentifier.fetch_add(1)) {}

PersistentStore::~PersistentStore() {
    if (db_) sqlite3_close_v2(db_);
}

std::shared_ptr<PersistentStore> PersistentStore::open(const std::filesystem::path& path,
                                                       std::shared_ptr<const Model> model,
                                                       std::optional<foundation::Error>& error) {
    error.reset();
    if (!model || !model->finalized()) {
        error = storeError(kStoreInvalidRequest, "the model is not finalized");
        return nullptr;
    }
    // The store owns the connection from here on, so the early returns below close it through the
    // destructor. Plain new is used because make_shared cannot reach the private constructor.
    std::shared_ptr<PersistentStore> store(new PersistentStore(path, std::move(model)));
    if (!makePrivate(path)) {
        error = storeError(kStoreOpenFailed, "cannot open " + path.string() + ": " + std::strerror(errno));
        return nullptr;
    }
    // SQLite's own connection mutex is left off, since mutex_ keeps two threads from using the
    // connection at once.
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(path.c_str(), &store->db_, flags, nullptr) != SQLITE_OK) {
        // SQLite usually hands back a connection even when opening fails, and that connection
        // holds the message. It is null only when memory ran out.
        error = storeError(kStoreOpenFailed, "cannot open " + path.string() + ": " +
                                                 (store->db_ ? sqlite3_errmsg(store->db_) : "out of memory"));
        return nullptr;
    }
    sqlite3_extended_result_codes(store->db_, 1);
    // A statement waits up to five seconds for a lock held by another connection before it fails
    // as busy.
    sqlite3_busy_timeout(store->db_, 5000);
    // A file damaged in its pages opens and then fails every write: it is checked first.
    auto e = store->prepareSchema();
    if (!e) e = integrityError(store->db_);
    if (e) {
        // Other failures are folded into kStoreOpenFailed with their text kept. The version and
        // damage codes pass through, so the caller can tell these cases apart.
        error = storeError(kStoreOpenFailed, e->localizedDescription());
        if (e->code() == kStoreIncompatibleVersion || e->code() == kStoreDamaged) error = e;
        return nullptr;
    }
    return store;
}

// Brings the tables up to the model in one transaction, so a failure leaves the earlier schema and
// version in place. It takes no lock because open() calls it before the store is shared. It also
// sets the key counters that newObjectID() draws from.
std::optional<foundation::Error> PersistentStore::prepareSchema() {
    // Reading the version is the first access: a file that is not a database fails here.
    int stored = 0;
    {
        // The enclosing block finalizes this statement early, because SQLite refuses to switch to
        // WAL while another statement is still reading.
        Statement st(db_, "PRAGMA user_version");
        if (!st.ok() || sqlite3_step(st.get()) != SQLITE_ROW) return sqlError(db_, "reading the schema version");
        stored = sqlite3_column_int(st.get(), 0);
    }
    // A new file reports version 0 and passes. With a model at version 3, a file at 4 is refused
    // before its journal mode or tables are touched.
    if (stored > model_->version())
        return storeError(kStoreIncompatibleVersion, "store version " + std::to_string(stored) +
                                                         " is newer than model version " +
                                                         std::to_string(model_->version()));
    if (auto e = exec(db_, "PRAGMA journal_mode=WAL")) return e;
    if (auto e = exec(db_, "PRAGMA synchronous=NORMAL")) return e;
    // IMMEDIATE takes the write lock at once, so no other connection can alter the tables between
    // the column check and the ALTER statements.
    if (auto e = exec(db_, "BEGIN IMMEDIATE")) return e;
    // The error is built as the argument, before ROLLBACK runs and replaces the connection's last
    // error.
    auto fail = [&](foundation::Error e) {
        exec(db_, "ROLLBACK");
        return std::optional<foundation::Error>(std::move(e));
    };
    for (const auto* root : model_->roots()) {
        const auto& cols = model_->columns(*root);
        // An INTEGER PRIMARY KEY column is SQLite's own rowid, so lookups by key need no further
        // index.
        std::string sql = "CREATE TABLE IF NOT EXISTS " + sqlIdent(root->name()) + " (" + sqlIdent(kPrimaryKeyColumn) +
                          " INTEGER PRIMARY KEY, " + sqlIdent(kKindColumn) + " TEXT NOT NULL";
        // These columns stay nullable: one table holds all entities of the hierarchy, and an
        // insert names only the columns of the row's own entity.
        for (const auto& c : cols) sql += ", " + sqlIdent(c.name) + " " + sqlType(c.type);
        sql += ")";
        if (auto e = exec(db_, sql)) return fail(*e);
        // Lightweight migration: columns added to the model since the file was written.
        std::set<std::string> present;
        {
            Statement st(db_, "SELECT name FROM pragma_table_info(?)");
            if (!st.ok() || !st.bind(1, root->name())) return fail(sqlError(db_, "reading table columns"));
            while (sqlite3_step(st.get()) == SQLITE_ROW)
                present.insert(reinterpret_cast<const char*>(sqlite3_column_text(st.get(), 0)));
        }
        // A table created just above already has these columns, so only older files change. Their
        // existing rows hold NULL in an added column.
        for (const auto& c : cols) {
            if (present.count(c.name)) continue;
            if (auto e = exec(db_, "ALTER TABLE " + sqlIdent(root->name()) + " ADD COLUMN " + sqlIdent(c.name) + " " +
                                       sqlType(c.type)))
                return fail(*e);
        }
        if (auto e = exec(db_, "CREATE INDEX IF NOT EXISTS " + sqlIdent(root->name() + "_Z_KIND") + " ON " +
                                   sqlIdent(root->name()) + " (" + sqlIdent(kKindColumn) + ")"))
            return fail(*e);
        // Serves referencing() and the reference clearing in applyLocked(), which search by these
        // columns. It must follow the ALTER step, since the column has to exist first.
        for (const auto& c : cols) {
            if (!c.foreignKey) continue;
            if (auto e = exec(db_, "CREATE INDEX IF NOT EXISTS " + sqlIdent(root->name() + "_" + c.name) + " ON " +
                                       sqlIdent(root->name()) + " (" + sqlIdent(c.name) + ")"))
                return fail(*e);
        }
        Statement st(db_,
                     "SELECT COALESCE(MAX(" + sqlIdent(kPrimaryKeyColumn) + "), 0) FROM " + sqlIdent(root->name()));
        // MAX over an empty table is NULL, which COALESCE turns into 0, so the first key is 1, the
        // smallest that ObjectID::valid() accepts. A highest key of 41 makes 42 the next.
        if (!st.ok() || sqlite3_step(st.get()) != SQLITE_ROW) return fail(sqlError(db_, "reading keys"));
        nextKey_[root] = sqlite3_column_int64(st.get(), 0) + 1;
    }
    // The version is a number from the model, never outside input.
    if (auto e = exec(db_, "PRAGMA user_version=" + std::to_string(model_->version()))) return fail(*e);
    if (auto e = exec(db_, "COMMIT")) return fail(*e);
    return std::nullopt;
}

// Locked because removeAll() may replace the number on another thread.
std::uint64_t PersistentStore::identifier() const {
    std::lock_guard lock(mutex_);
    return identifier_;
}

// Draws keys from memory without touching the file. Entities of one hierarchy share a counter
// because they share a table: if it stands at 7, two subentities asking in turn get 7 and 8. The
// entity must belong to this store's model, since an unknown root would start at 0, which is not a
// valid key.
ObjectID PersistentStore::newObjectID(const EntityDescription& entity) {
    std::lock_guard lock(mutex_);
    auto& next = nextKey_[&entity.root()];
    return ObjectID(&entity, next++, identifier_);
}

// Expects the lock held and a statement built on selectList() that stands on a row: key in column
// 0, kind in column 1, model columns after them. When the kind is not in the model or belongs to
// another hierarchy, known becomes false and the returned snapshot is empty, so callers must test
// it first.
ObjectSnapshot PersistentStore::readRow(void* raw, const EntityDescription& root, bool& known) const {
    auto* st = static_cast<sqlite3_stmt*>(raw);
    ObjectSnapshot snap;
    const auto* kindText = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
    const auto* entity = kindText ? model_->find(kindText) : nullptr;
    known = entity && &entity->root() == &root;
    if (!known) return snap;
    snap.entity = entity;
    snap.id = ObjectID(entity, sqlite3_column_int64(st, 0), identifier_);
    const auto& cols = model_->columns(root);
    for (std::size_t i = 0; i < cols.size(); ++i) {
        const auto& c = cols[i];
        // The offset skips the key and the kind: cols[0] is read from result column 2 and cols[3]
        // from column 5.
        int col = static_cast<int>(i) + 2;
        // The table has columns for the whole hierarchy. One that this row's entity does not
        // declare is left out of the snapshot, not reported as null.
        if (c.foreignKey) {
            const auto* rel = entity->relationship(c.name);
            if (!rel || rel->toMany) continue;
            // NULL is recorded as an entry without a target. Otherwise only the target's key is
            // stored, so the ID is built on the destination's root; ID equality compares roots, so
            // the concrete entity is not needed for a match.
            if (sqlite3_column_type(st, col) == SQLITE_NULL)
                snap.toOnes[c.name] = std::nullopt;
            else
                snap.toOnes[c.name] = ObjectID(&rel->destination->root(), sqlite3_column_int64(st, col), identifier_);
        } else if (entity->attribute(c.name)) {
            snap.attributes[c.name] = columnValue(st, col, c.type);
        }
    }
    return snap;
}

namespace {

// Columns are named one by one because ALTER TABLE appends new ones at the end, so an older file
// may hold them in another order than the model. readRow() counts on the order given here.
std::string selectList(const Model& model, const EntityDescription& root) {
    std::string sql = "SELECT " + sqlIdent(kPrimaryKeyColumn) + ", " + sqlIdent(kKindColumn);
    for (const auto& c : model.columns(root)) sql += ", " + sqlIdent(c.name);
    return sql + " FROM " + sqlIdent(root.name());
}

}  // namespace

// The request is checked and turned into SQL before the lock is taken, so a bad one never reaches
// the database. Bindings must be pushed in the order of their question marks: kinds, predicate
// values, then the limit.
std::vector<ObjectSnapshot> PersistentStore::fetch(const FetchRequest& request, bool ignoreLimit,
                                                   std::optional<foundation::Error>& error) {
    error.reset();
    const auto* entity = model_->find(request.entityName);
    if (!entity) {
        error = storeError(kStoreInvalidRequest, "unknown entity " + request.entityName);
        return {};
    }
    const auto& root = entity->root();
    std::vector<nlohmann::json> bindings;
    std::string sql = selectList(*model_, root) + " WHERE " + sqlIdent(kKindColumn) + " IN (";
    std::vector<const EntityDescription*> kinds;
    if (request.includesSubentities)
        kinds = entity->selfAndDescendants();
    else
        kinds = {entity};
    // An entity with two descendants gives IN (?,?,?) and three bound names.
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        sql += i ? ",?" : "?";
        bindings.push_back(kinds[i]->name());
    }
    sql += ")";
    if (request.predicate) {
        sql += " AND ";
        // The predicate receives the text and the bindings together, so its placeholders and
        // values stay in step with the kinds before them.
        if (auto e = request.predicate->toSql(*entity, sql, bindings)) {
            error = storeError(kStoreInvalidRequest, *e);
            return {};
        }
    }
    sql += " ORDER BY ";
    for (const auto& s : request.sortDescriptors) {
        // A column name cannot be bound, so a sort key enters the text only once the model
        // confirms it as an attribute.
        if (!entity->attribute(s.key)) {
            error = storeError(kStoreInvalidRequest, "sort key " + s.key + " is not an attribute of " + entity->name());
            return {};
        }
        sql += sqlIdent(s.key) + (s.ascending ? " ASC, " : " DESC, ");
    }
    // The key breaks ties, so rows with equal sort values keep one order and a limit cuts at a
    // definite place. It also completes the list after the trailing commas, or forms it alone when
    // there are no descriptors.
    sql += sqlIdent(kPrimaryKeyColumn) + " ASC";
    constexpr auto kNoLimit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    // A limit of 0 means no limit. Values from the signed 64-bit maximum upward count as none too,
    // which keeps the cast below from turning negative.
    if (!ignoreLimit && request.fetchLimit > 0 && request.fetchLimit < kNoLimit) {
        sql += " LIMIT ?";
        bindings.push_back(static_cast<std::int64_t>(request.fetchLimit));
    }

    // Must stand before the lock. Locals are destroyed in reverse order, so the mutex is released
    // before this destructor calls confirmDamage(), which takes it again; swapped, the thread
    // would lock a mutex it already holds.
    const DamageCheck check{*this, error};
    std::lock_guard lock(mutex_);
    if (!db_) {
        error = closedError();
        return {};
    }
    Statement st(db_, sql);
    if (!st.ok() || !st.bindAll(bindings)) {
        error = sqlError(db_, "preparing a fetch of " + entity->name());
        return {};
    }
    std::vector<ObjectSnapshot> out;
    int rc;
    while ((rc = sqlite3_step(st.get())) == SQLITE_ROW) {
        bool known = false;
        auto snap = readRow(st.get(), root, known);
        if (known) out.push_back(std::move(snap));
    }
    // The loop also ends when a step fails, so the last code decides: rows read up to then are
    // dropped instead of being passed off as the full result.
    if (rc != SQLITE_DONE) {
        error = sqlError(db_, "fetching " + entity->name());
        return {};
    }
    return out;
}

// An invalid ID, one from another store and one without a row all give an empty result with no
// error. The error is kept for a closed file or a failed query.
std::optional<ObjectSnapshot> PersistentStore::row(const ObjectID& id, std::optional<foundation::Error>& error) {
    error.reset();
    const DamageCheck check{*this, error};
    std::lock_guard lock(mutex_);
    if (!db_) {
        error = closedError();
        return std::nullopt;
    }
    // Validity is tested first, which also guarantees that rootEntity() is not null when it is
    // dereferenced below.
    if (!id.valid() || id.storeId() != identifier_) return std::nullopt;
    const auto& root = *id.rootEntity();
    Statement st(db_, selectList(*model_, root) + " WHERE " + sqlIdent(kPrimaryKeyColumn) + " = ?");
    if (!st.ok() || !st.bind(1, id.pk())) {
        error = sqlError(db_, "reading an object");
        return std::nullopt;
    }
    int rc = sqlite3_step(st.get());
    if (rc == SQLITE_DONE) return std::nullopt;
    if (rc != SQLITE_ROW) {
        error = sqlError(db_, "reading an object");
        return std::nullopt;
    }
    bool known = false;
    auto snap = readRow(st.get(), root, known);
    if (!known) return std::nullopt;
    return snap;
}

// Looks in the table of the entity's hierarchy, limited to the entity and its descendants, and
// returns keys in ascending order. The IDs carry the concrete entity, found through each row's
// kind.
std::vector<ObjectID> PersistentStore::referencing(const EntityDescription& entity, const std::string& relationship,
                                                   const ObjectID& target, std::optional<foundation::Error>& error) {
    error.reset();
    const auto* rel = entity.relationship(relationship);
    if (!rel || rel->toMany) {
        error = storeError(kStoreInvalidRequest, relationship + " is not a to-one relationship of " + entity.name());
        return {};
    }
    const DamageCheck check{*this, error};
    std::lock_guard lock(mutex_);
    if (!db_) {
        error = closedError();
        return {};
    }
    // A key from another store, or from before removeAll(), could equal a live key here by number
    // alone, so it is not searched for.
    if (target.storeId() != identifier_) return {};
    const auto& root = entity.root();
    std::vector<nlohmann::json> bindings{target.pk()};
    std::string sql = "SELECT " + sqlIdent(kPrimaryKeyColumn) + ", " + sqlIdent(kKindColumn) + " FROM " +
                      sqlIdent(root.name()) + " WHERE " + sqlIdent(relationship) + " = ? AND " + sqlIdent(kKindColumn) +
                      " IN (";
    auto kinds = entity.selfAndDescendants();
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        sql += i ? ",?" : "?";
        bindings.push_back(kinds[i]->name());
    }
    sql += ") ORDER BY " + sqlIdent(kPrimaryKeyColumn);
    Statement st(db_, sql);
    if (!st.ok() || !st.bindAll(bindings)) {
        error = sqlError(db_, "reading a relationship");
        return {};
    }
    std::vector<ObjectID> out;
    while (sqlite3_step(st.get()) == SQLITE_ROW) {
        const auto* kind = model_->find(reinterpret_cast<const char*>(sqlite3_column_text(st.get(), 1)));
        if (kind) out.emplace_back(kind, sqlite3_column_int64(st.get(), 0), identifier_);
    }
    return out;
}

std::optional<foundation::Error> PersistentStore::apply(const ChangeSet& changes) {
    std::optional<foundation::Error> e;
    {
        std::lock_guard lock(mutex_);
        // Tested before the connection, so an empty change set succeeds even on a closed store.
        if (changes.empty()) return std::nullopt;
        if (!db_) return closedError();
        e = exec(db_, "BEGIN IMMEDIATE");
        // applyLocked() stops at its first failure, and the rollback discards what it had written
        // by then. The first error stays in e; the outcome of ROLLBACK is not looked at.
        if (!e && (e = applyLocked(changes))) exec(db_, "ROLLBACK");
        // A COMMIT that fails as busy leaves the transaction open, and the next BEGIN would then
        // fail, so it is rolled back.
        if (!e && (e = exec(db_, "COMMIT"))) exec(db_, "ROLLBACK");
    }
    // Stands outside the block because confirmDamage() takes the lock itself.
    confirmDamage(e);
    return e;
}

void PersistentStore::confirmDamage(std::optional<foundation::Error>& error) {
    if (!error || error->code() != kStoreDamaged) return;
    std::function<void(const foundation::Error&)> notify;
    {
        std::lock_guard lock(mutex_);
        // The lock was free since the failure, so another thread may have closed the store. The
        // error then stays as it was, unconfirmed.
        if (!db_) return;
        // No integrity error means the file is sound, so the failure is told as an ordinary failed
        // query and the handler is not run.
        if (!integrityError(db_)) {
            error = storeError(kStoreQueryFailed, error->localizedDescription());
            return;
        }
        // exchange returns the old flag, so only the first confirmed damage copies the handler.
        // The flag is set even when no handler is installed, and one installed later is not told
        // of that damage.
        if (!std::exchange(damageSeen_, true)) notify = damageHandler_;
    }
    // Called on a copy with the lock released, so the handler can itself call close(), which locks
    // the mutex and clears the member.
    if (notify) notify(*error);
}

void PersistentStore::setDamageHandler(std::function<void(const foundation::Error&)> handler) {
    std::lock_guard lock(mutex_);
    damageHandler_ = std::move(handler);
}

// Waits for a read or write in progress, since those hold the lock. The null pointer is what later
// calls test, and it makes a second close harmless. Dropping the handler also releases what it
// captured.
void PersistentStore::close() {
    std::lock_guard lock(mutex_);
    if (db_) sqlite3_close_v2(db_);
    db_ = nullptr;
    damageHandler_ = nullptr;
}

// Needs the lock and the transaction from apply(), since a failure leaves earlier rows for the
// caller to roll back. Deletes come last, so they also clear references that inserts and updates
// of the same set have just written.
std::optional<foundation::Error> PersistentStore::applyLocked(const ChangeSet& changes) {
    // Appends names and values in step. An attribute missing from the snapshot is written as null,
    // so an update replaces the object's whole state, not just the changed fields.
    auto values = [&](const ObjectSnapshot& s, std::vector<std::string>& names, std::vector<nlohmann::json>& vals) {
        for (const auto* a : s.entity->allAttributes()) {
            names.push_back(a->name);
            auto it = s.attributes.find(a->name);
            vals.push_back(it == s.attributes.end() ? nlohmann::json() : coerce(it->second, a->type));
        }
        for (const auto* r : s.entity->allRelationships()) {
            if (r->toMany) continue;
            names.push_back(r->name);
            auto it = s.toOnes.find(r->name);
            // A key from another store would point at an unrelated row here, so such a reference
            // is saved as null.
            if (it == s.toOnes.end() || !it->second || it->second->storeId() != identifier_)
                vals.emplace_back(nullptr);
            else
                vals.emplace_back(it->second->pk());
        }
    };
    for (const auto& s : changes.inserted) {
        if (!s.entity || s.id.storeId() != identifier_) continue;  // from a store that was emptied
        std::vector<std::string> names;
        // Key and kind lead the values to match the two fixed columns, while names holds only the
        // rest: three names make five values and five placeholders.
        std::vector<nlohmann::json> vals{s.id.pk(), s.entity->name()};
        values(s, names, vals);
        // REPLACE overwrites a row that already has this key instead of failing.
        std::string sql = "INSERT OR REPLACE INTO " + sqlIdent(s.entity->root().name()) + " (" +
                          sqlIdent(kPrimaryKeyColumn) + ", " + sqlIdent(kKindColumn);
        for (const auto& n : names) sql += ", " + sqlIdent(n);
        sql += ") VALUES (?, ?";
        for (std::size_t i = 0; i < names.size(); ++i) sql += ", ?";
        sql += ")";
        Statement st(db_, sql);
        if (!st.ok() || !st.bindAll(vals) || sqlite3_step(st.get()) != SQLITE_DONE)
            return sqlError(db_, "inserting into " + s.entity->root().name());
    }
    for (const auto& s : changes.updated) {
        if (!s.entity || s.id.storeId() != identifier_) continue;
        std::vector<std::string> names;
        std::vector<nlohmann::json> vals;
        values(s, names, vals);
        // Without attributes or to-one relationships the SET list would be empty, which is not
        // valid SQL.
        if (names.empty()) continue;
        std::string sql = "UPDATE " + sqlIdent(s.entity->root().name()) + " SET ";
        for (std::size_t i = 0; i < names.size(); ++i) sql += (i ? ", " : "") + sqlIdent(names[i]) + " = ?";
        sql += " WHERE " + sqlIdent(kPrimaryKeyColumn) + " = ?";
        // Added last because its placeholder follows those of SET: with two names, they bind as 1
        // and 2 and the key as 3.
        vals.emplace_back(s.id.pk());
        Statement st(db_, sql);
        // An update that matches no row also ends in SQLITE_DONE, so an object already gone from
        // the file is passed over without an error.
        if (!st.ok() || !st.bindAll(vals) || sqlite3_step(st.get()) != SQLITE_DONE)
            return sqlError(db_, "updating " + s.entity->root().name());
    }
    for (const auto& id : changes.deleted) {
        if (!id.valid() || id.storeId() != identifier_) continue;
        const auto& root = *id.rootEntity();
        {
            Statement st(db_,
                         "DELETE FROM " + sqlIdent(root.name()) + " WHERE " + sqlIdent(kPrimaryKeyColumn) + " = ?");
            if (!st.ok() || !st.bind(1, id.pk()) || sqlite3_step(st.get()) != SQLITE_DONE)
                return sqlError(db_, "deleting from " + root.name());
        }
        // Rows that still point at the deleted object (never loaded into the saving context)
        // lose the reference rather than keep a dangling key.
        for (const auto* other : model_->roots()) {
            // Subentities are walked as well, because their relationships are columns of the same
            // root table. The kind condition confines each UPDATE to rows of the entity being
            // examined.
            for (const auto* e : other->selfAndDescendants()) {
                for (const auto* r : e->allRelationships()) {
                    // Keys are unique only within one hierarchy, so key 7 under another root names
                    // a different object and must not be cleared.
                    if (r->toMany || &r->destination->root() != &root) continue;
                    Statement st(db_, "UPDATE " + sqlIdent(other->name()) + " SET " + sqlIdent(r->name) +
                                          " = NULL WHERE " + sqlIdent(r->name) + " = ? AND " + sqlIdent(kKindColumn) +
                                          " = ?");
                    if (!st.ok() || !st.bind(1, id.pk()) || !st.bind(2, e->name()) ||
                        sqlite3_step(st.get()) != SQLITE_DONE)
                        return sqlError(db_, "clearing references in " + other->name());
                }
            }
        }
    }
    return std::nullopt;
}

std::optional<foundation::Error> PersistentStore::removeAll() {
    std::lock_guard lock(mutex_);
    if (!db_) return closedError();
    if (auto e = exec(db_, "BEGIN IMMEDIATE")) return e;
    for (const auto* root : model_->roots()) {
        if (auto e = exec(db_, "DELETE FROM " + sqlIdent(root->name()))) {
            exec(db_, "ROLLBACK");
            return e;
        }
        // Keys start over, so a new ID can repeat an old number; the new identifier below tells
        // the two apart.
        nextKey_[root] = 1;
    }
    if (auto e = exec(db_, "COMMIT")) {
        exec(db_, "ROLLBACK");
        return e;
    }
    // Runs after COMMIT because a checkpoint cannot run inside a write transaction. It moves the
    // log into the main file and cuts it to zero length; its failure is ignored, since the
    // deletion already stands.
    exec(db_, "PRAGMA wal_checkpoint(TRUNCATE)");
    // Replaced only after the commit, so IDs handed out earlier still carry the current number if
    // the removal fails.
    identifier_ = gNextStoreIdentifier.fetch_add(1);
    return std::nullopt;
}

}  // namespace store
