#include "platform/qt/sqlite_registry.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <cstring>
#include <limits>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include "platform/qt/xdg_folders.h"

namespace korvex {

namespace {

// Marks a file as a store of ours, so a database of some other program that
// the path happens to name is reported as 1009 and never written to.
constexpr int kApplicationId = 0x4B525647;  // "KRVG"
constexpr int kSchemaVersion = 1;

// Keys form a tree: a level is found by its parent and its folded name.
// The root is the implicit key 0.
constexpr const char* kCreateSchema =
    "CREATE TABLE IF NOT EXISTS keys("
    " id INTEGER PRIMARY KEY,"
    " parent INTEGER NOT NULL,"
    " name TEXT NOT NULL,"
    " fold TEXT NOT NULL,"
    " UNIQUE(parent, fold));"
    "CREATE TABLE IF NOT EXISTS vals("
    " key INTEGER NOT NULL,"
    " name TEXT NOT NULL,"
    " fold TEXT NOT NULL,"
    " type INTEGER NOT NULL,"
    " data BLOB NOT NULL,"
    " PRIMARY KEY(key, fold)) WITHOUT ROWID;";

constexpr const char* kFindKey = "SELECT id FROM keys WHERE parent = ?1 AND fold = ?2";
constexpr const char* kAddKey = "INSERT INTO keys(parent, name, fold) VALUES(?1, ?2, ?3)";
// An existing value keeps the name it was created with, as in the registry.
constexpr const char* kSetValue =
    "INSERT INTO vals(key, name, fold, type, data) VALUES(?1, ?2, ?3, ?4, ?5)"
    " ON CONFLICT(key, fold) DO UPDATE SET type = excluded.type, data = excluded.data";
constexpr const char* kGetValue = "SELECT type, data FROM vals WHERE key = ?1 AND fold = ?2";

// The Win32 status that stands for an SQLite result.
qint32 statusOf(int rc) {
    switch (rc & 0xFF) {
        case SQLITE_OK:
        case SQLITE_ROW:
        case SQLITE_DONE:
            return RegistryApi::kSuccess;
        case SQLITE_READONLY:
        case SQLITE_CANTOPEN:
        case SQLITE_PERM:
        case SQLITE_AUTH:
            return RegistryApi::kAccessDenied;
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return RegistryApi::kBusy;
        case SQLITE_FULL:
            return RegistryApi::kDiskFull;
        case SQLITE_NOMEM:
            return RegistryApi::kNotEnoughMemory;
        case SQLITE_IOERR:
            return RegistryApi::kIoFailed;
        default:
            // Not a database, damaged, or a schema that is not ours.
            return RegistryApi::kBadDb;
    }
}

// Resets a cached statement when the call that used it returns.
class StatementUse {
public:
    explicit StatementUse(sqlite3_stmt* statement) : m_statement(statement) {}
    ~StatementUse() {
        if (m_statement == nullptr) return;
        sqlite3_reset(m_statement);
        sqlite3_clear_bindings(m_statement);
    }
    StatementUse(const StatementUse&) = delete;
    StatementUse& operator=(const StatementUse&) = delete;

private:
    sqlite3_stmt* m_statement;
};

void bindText(sqlite3_stmt* statement, int index, const QByteArray& text) {
    sqlite3_bind_text(statement, index, text.constData(), int(text.size()), SQLITE_TRANSIENT);
}

// One row of a pragma or query that returns a single text, or an error.
int queryText(sqlite3* db, const char* sql, QByteArray& text) {
    sqlite3_stmt* statement = nullptr;
    int rc = sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
    if (rc == SQLITE_OK) {
        rc = sqlite3_step(statement);
        if (rc == SQLITE_ROW) {
            text = QByteArray(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)),
                              sqlite3_column_bytes(statement, 0));
            rc = SQLITE_OK;
        } else if (rc == SQLITE_DONE) {
            text.clear();
            rc = SQLITE_OK;
        }
    }
    sqlite3_finalize(statement);
    return rc;
}

int sleepFor(int ms) {
    QElapsedTimer slept;
    slept.start();
    sqlite3_sleep(ms);
    return int(slept.elapsed());
}

}  // namespace

QString SqliteRegistry::defaultPath() {
    const QByteArray named = qgetenv("KORVEX_REGISTRY");
    if (!named.isEmpty()) return QFile::decodeName(named);
    return xdgConfigHome() + QStringLiteral("/korvex/registry.db");
}

SqliteRegistry::SqliteRegistry(QString path, Sleep sleep)
    : m_path(std::move(path)), m_sleep(sleep ? std::move(sleep) : Sleep(sleepFor)) {}

void SqliteRegistry::beginCall() {
    if (m_lockWait == kEachCall) m_waitLeftMs = kCallLockWaitMs;
}

// Every wait stalls the user-interface thread, timers and sockets with it;
// the caller bounds one action of the user or the program as a whole.
int SqliteRegistry::RegSetLockWait(int ms) {
    const int replaced = m_lockWait == kEachCall ? kEachCall : m_waitLeftMs;
    m_lockWait = ms < 0 ? kEachCall : ms;
    m_waitLeftMs = std::max(ms, 0);
    return replaced;
}

// SQLite asks again after each wait while the lock is taken.
int SqliteRegistry::onBusy(void* registry, int attempt) {
    return static_cast<SqliteRegistry*>(registry)->waitForLock(attempt) ? 1 : 0;
}

bool SqliteRegistry::waitForLock(int attempt) {
    if (m_waitLeftMs <= 0) return false;
    // Short steps first: another copy's write takes a few milliseconds.
    static constexpr int kSteps[] = {1, 2, 5, 10, 20, 50};
    const int step = kSteps[std::min<std::size_t>(std::size_t(attempt), std::size(kSteps) - 1)];
    m_waitLeftMs -= std::max(1, m_sleep(std::min(step, m_waitLeftMs)));
    return true;
}

SqliteRegistry::~SqliteRegistry() {
    closeDatabase();
}

// Names are compared in a folded form, stored beside the name as given.
// Valid UTF-8 is lower-cased with Unicode's simple case mapping
// (QString::toLower, which ignores the locale, so the same names match on
// every machine; "ＡＢＣ" matches "ａｂｃ" as on the registry). Bytes that are
// not valid UTF-8 fold only their ASCII letters, byte by byte, so two
// different malformed names never collapse into one.
QByteArray SqliteRegistry::fold(const QByteArray& name) {
    const QString text = QString::fromUtf8(name);
    if (text.toUtf8() == name) return text.toLower().toUtf8();
    QByteArray folded = name;
    for (char& c : folded) {
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    }
    return folded;
}

SqliteRegistry::FileId SqliteRegistry::idOf(const QString& path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) return {};
    return {quint64(info.st_dev), quint64(info.st_ino)};
}

qint32 SqliteRegistry::openDatabase(bool writable) {
    if (m_db != nullptr) {
        // The connection would go on reading and writing a file deleted or
        // renamed over since, and what it wrote would be lost. A batch under
        // way stays on its file: it is committed whole or not at all.
        if (m_batch != Batch::Open && idOf(m_path) != m_file) {
            closeDatabase();
        } else if (!writable || !m_readOnly) {
            return kSuccess;
        }
    }
    sqlite3* db = nullptr;
    const qint32 status = Connect(writable, db);
    // The connection that reads stays while the file cannot be written.
    if (status != kSuccess) return status;
    closeDatabase();
    m_db = db;
    m_readOnly = !writable;
    m_file = idOf(m_path);
    return kSuccess;
}

qint32 SqliteRegistry::Connect(bool writable, sqlite3*& out) {
    const QFileInfo file(m_path);
    const QByteArray name = QFile::encodeName(file.absoluteFilePath());
    if (writable) {
        if (!makePrivateFolders(file.absolutePath())) return kAccessDenied;
        // SQLite would make the file as the umask lets it, readable by every
        // user; its journals take the file's own mode.
        const int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) ::close(fd);
    } else {
        struct stat info {};
        if (::stat(name.constData(), &info) != 0)
            return errno == ENOENT || errno == ENOTDIR ? kFileNotFound : kAccessDenied;
    }

    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(name.constData(), &db,
                             writable ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY, nullptr);
    auto fail = [&db](qint32 status) {
        sqlite3_close(db);
        return status;
    };
    if (rc != SQLITE_OK) return fail(statusOf(rc));
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_handler(db, &SqliteRegistry::onBusy, this);
    // SQLite falls back to reading when it may not write the file.
    if (writable && sqlite3_db_readonly(db, "main") != 0) return fail(kAccessDenied);

    // Read before anything writes: a file that is not a database, is damaged
    // or belongs to another program must come out of here byte for byte.
    QByteArray text;
    rc = queryText(db, "SELECT count(*) FROM sqlite_master", text);
    if (rc != SQLITE_OK) return fail(statusOf(rc));
    const bool fresh = text.toInt() == 0;
    rc = queryText(db, "PRAGMA application_id", text);
    if (rc != SQLITE_OK) return fail(statusOf(rc));
    // A database without tables may still be another program's, which has
    // marked it as its own and not filled it yet.
    const int id = text.toInt();
    if (id != kApplicationId && !(fresh && id == 0)) return fail(kBadDb);
    // Damage can also hide behind an empty table list, and in an index that
    // no longer agrees with its table, which only the full check compares;
    // a store of a few pages costs it nothing.
    rc = queryText(db, "PRAGMA integrity_check(1)", text);
    if (rc != SQLITE_OK) return fail(statusOf(rc));
    if (text != "ok") return fail(kBadDb);
    // A sound file marked as ours may still not have the shape the store
    // works on (a table changed, a trigger or view added): every statement
    // it runs must prepare, and nothing else may be in it.
    if (!fresh) {
        rc = queryText(db,
                       "SELECT count(*) FROM sqlite_master"
                       " WHERE name NOT IN ('keys', 'vals', 'sqlite_autoindex_keys_1')",
                       text);
        if (rc != SQLITE_OK) return fail(statusOf(rc));
        if (text.toInt() != 0) return fail(kBadDb);
        for (const char* sql : {kFindKey, kAddKey, kSetValue, kGetValue}) {
            sqlite3_stmt* statement = nullptr;
            rc = sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
            sqlite3_finalize(statement);
            if (rc != SQLITE_OK) return fail(statusOf(rc));
        }
    }
    // Nothing stored yet: a store that only reads has no key to give.
    if (!writable) {
        if (fresh) return fail(kFileNotFound);
        out = db;
        return kSuccess;
    }

    // Only now is the file known to be ours (or empty) and may be changed.
    // A rollback journal lives only while a write runs, so once a write has
    // returned the file alone holds every value: a backup of it, or the loss
    // of a side file taken for a stray, loses nothing. A store an earlier
    // build left in WAL mode is folded back here; that needs the file for
    // this connection alone and is refused at once while another has it
    // open, so the wait is ours.
    for (int attempt = 0;; ++attempt) {
        rc = queryText(db, "PRAGMA journal_mode=DELETE", text);
        if (rc == SQLITE_OK && text == "delete") break;
        if (rc != SQLITE_OK && (rc & 0xFF) != SQLITE_BUSY) return fail(statusOf(rc));
        if (!waitForLock(attempt)) return fail(kBusy);
    }
    // A crash of the machine, not only of the program, keeps every commit.
    rc = sqlite3_exec(db, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return fail(statusOf(rc));
    if (fresh) {
        // Another copy may be making the schema at this moment; the
        // immediate transaction waits for it and IF NOT EXISTS keeps its work.
        const QByteArray schema = QByteArray("BEGIN IMMEDIATE;") + kCreateSchema +
                                  "PRAGMA application_id=" + QByteArray::number(kApplicationId) +
                                  ";PRAGMA user_version=" + QByteArray::number(kSchemaVersion) +
                                  ";COMMIT;";
        rc = sqlite3_exec(db, schema.constData(), nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) {
            if (sqlite3_get_autocommit(db) == 0)
                sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
            return fail(statusOf(rc));
        }
    }
    out = db;
    return kSuccess;
}

void SqliteRegistry::closeDatabase() {
    for (sqlite3_stmt* statement : std::as_const(m_statements)) sqlite3_finalize(statement);
    m_statements.clear();
    m_handles.clear();
    sqlite3_close(m_db);
    m_db = nullptr;
    m_readOnly = false;
}

sqlite3_stmt* SqliteRegistry::prepare(const char* sql, qint32& status) {
    sqlite3_stmt* statement = m_statements.value(sql);
    if (statement != nullptr) return statement;
    const int rc =
        sqlite3_prepare_v3(m_db, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr);
    status = statusOf(rc);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(statement);
        return nullptr;
    }
    m_statements.insert(sql, statement);
    return statement;
}

qint32 SqliteRegistry::exec(const char* sql) {
    return statusOf(sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr));
}

qint32 SqliteRegistry::beginWrite() {
    switch (m_batch) {
        case Batch::None:
            return exec("BEGIN IMMEDIATE");
        case Batch::Pending: {
            const qint32 status = exec("BEGIN IMMEDIATE");
            if (status == kSuccess) m_batch = Batch::Open;
            return status;
        }
        case Batch::Open:
            return kSuccess;
        case Batch::Failed:
            break;
    }
    return m_batchStatus;
}

// A write of its own is committed after success, else rolled back. In a
// batch a failed statement takes back only itself, unless SQLite gave up the
// whole transaction.
qint32 SqliteRegistry::endWrite(qint32 status) {
    if (m_batch == Batch::Open) {
        if (status != kSuccess && sqlite3_get_autocommit(m_db) != 0) {
            m_batch = Batch::Failed;
            m_batchStatus = status;
        }
        return status;
    }
    if (status == kSuccess) status = exec("COMMIT");
    if (sqlite3_get_autocommit(m_db) == 0) exec("ROLLBACK");
    return status;
}

// A batch one of whose calls failed before it began cannot be whole; it
// stores nothing, rather than the writes after the cause went away.
qint32 SqliteRegistry::notePending(qint32 status) {
    if (m_batch == Batch::Pending && status != kSuccess) {
        m_batch = Batch::Failed;
        m_batchStatus = status;
    }
    return status;
}

qint32 SqliteRegistry::RegBeginTransaction() {
    if (m_batch != Batch::None) return kInvalidParameter;
    m_batch = Batch::Pending;
    m_batchStatus = kSuccess;
    return kSuccess;
}

qint32 SqliteRegistry::RegCommitTransaction() {
    beginCall();
    const Batch batch = m_batch;
    m_batch = Batch::None;
    switch (batch) {
        case Batch::None:
            return kInvalidParameter;
        case Batch::Pending:
            return kSuccess;  // no write reached the store
        case Batch::Open:
            break;
        case Batch::Failed:
            return m_batchStatus;
    }
    const qint32 status = exec("COMMIT");
    if (sqlite3_get_autocommit(m_db) == 0) exec("ROLLBACK");
    return status;
}

qint32 SqliteRegistry::walkKey(const QList<QByteArray>& levels, bool create, qint64& id,
                               bool& found) {
    id = 0;
    found = false;
    qint32 status = kSuccess;
    sqlite3_stmt* find = prepare(kFindKey, status);
    if (find == nullptr) return status;
    for (const QByteArray& level : levels) {
        const QByteArray folded = fold(level);
        {
            StatementUse use(find);
            sqlite3_bind_int64(find, 1, id);
            bindText(find, 2, folded);
            const int rc = sqlite3_step(find);
            if (rc == SQLITE_ROW) {
                id = sqlite3_column_int64(find, 0);
                continue;
            }
            if (rc != SQLITE_DONE) return statusOf(rc);
        }
        if (!create) return kSuccess;
        sqlite3_stmt* add = prepare(kAddKey, status);
        if (add == nullptr) return status;
        StatementUse use(add);
        sqlite3_bind_int64(add, 1, id);
        bindText(add, 2, level);
        bindText(add, 3, folded);
        const int rc = sqlite3_step(add);
        if (rc != SQLITE_DONE) return statusOf(rc);
        id = sqlite3_last_insert_rowid(m_db);
    }
    found = true;
    return kSuccess;
}

qint32 SqliteRegistry::RegCreateKeyEx(const QByteArray& subKey, Handle& key) {
    beginCall();
    return notePending(openKey(subKey, true, key));
}

qint32 SqliteRegistry::RegOpenKeyEx(const QByteArray& subKey, Handle& key) {
    beginCall();
    return openKey(subKey, false, key);
}

qint32 SqliteRegistry::openKey(const QByteArray& subKey, bool create, Handle& key) {
    QList<QByteArray> levels;
    if (!subKey.isEmpty()) {
        // One trailing backslash is allowed, as with the registry; an empty
        // level anywhere else is a malformed path.
        levels = (subKey.endsWith('\\') ? subKey.chopped(1) : subKey).split('\\');
        for (const QByteArray& level : std::as_const(levels)) {
            if (level.isEmpty()) return kBadPathname;
        }
    }
    qint32 status = openDatabase(create);
    if (status != kSuccess) return status;

    qint64 id = 0;
    bool found = false;
    // Most opens find the key: they need no write and no lock.
    status = walkKey(levels, false, id, found);
    if (status == kSuccess && !found && !create) return kFileNotFound;
    if (status == kSuccess && !found) {
        status = beginWrite();
        if (status != kSuccess) return status;
        status = endWrite(walkKey(levels, true, id, found));
    }
    if (status != kSuccess) return status;
    key = m_nextHandle++;
    m_handles.insert(key, {id, !create});
    return kSuccess;
}

qint32 SqliteRegistry::RegSetValueEx(Handle key, const QByteArray& valueName, quint32 type,
                                     const char* data, quint32 byteCount) {
    beginCall();
    return notePending(setValue(key, valueName, type, data, byteCount));
}

qint32 SqliteRegistry::setValue(Handle key, const QByteArray& valueName, quint32 type,
                                const char* data, quint32 byteCount) {
    const auto handle = m_handles.constFind(key);
    if (handle == m_handles.constEnd()) return kInvalidHandle;
    if (handle->readOnly) return kAccessDenied;
    if (data == nullptr && byteCount > 0) return kInvalidParameter;
    if (byteCount > quint32(std::numeric_limits<int>::max())) return kInvalidParameter;

    qint32 status = kSuccess;
    sqlite3_stmt* set = prepare(kSetValue, status);
    if (set == nullptr) return status;
    status = beginWrite();
    if (status != kSuccess) return status;
    {
        StatementUse use(set);
        sqlite3_bind_int64(set, 1, handle->id);
        bindText(set, 2, valueName);
        bindText(set, 3, fold(valueName));
        sqlite3_bind_int64(set, 4, type);
        // A null pointer would bind NULL; a value with no data bytes is an
        // empty blob.
        sqlite3_bind_blob(set, 5, data != nullptr ? data : "", int(byteCount), SQLITE_TRANSIENT);
        status = statusOf(sqlite3_step(set));
    }
    return endWrite(status);
}

qint32 SqliteRegistry::RegQueryValueEx(Handle key, const QByteArray& valueName, quint32& type,
                                       char* data, quint32& byteCount) {
    beginCall();
    const auto handle = m_handles.constFind(key);
    if (handle == m_handles.constEnd()) return kInvalidHandle;

    qint32 status = kSuccess;
    sqlite3_stmt* get = prepare(kGetValue, status);
    if (get == nullptr) return status;
    StatementUse use(get);
    sqlite3_bind_int64(get, 1, handle->id);
    bindText(get, 2, fold(valueName));
    const int rc = sqlite3_step(get);
    // A missing value leaves the count as it was.
    if (rc == SQLITE_DONE) return kFileNotFound;
    if (rc != SQLITE_ROW) return statusOf(rc);

    type = quint32(sqlite3_column_int64(get, 0));
    const void* bytes = sqlite3_column_blob(get, 1);
    const auto needed = quint32(sqlite3_column_bytes(get, 1));
    // No buffer asks only for the size.
    if (data == nullptr) {
        byteCount = needed;
        return kSuccess;
    }
    if (byteCount < needed) {
        byteCount = needed;
        return kMoreData;
    }
    if (needed > 0) std::memcpy(data, bytes, needed);
    byteCount = needed;
    return kSuccess;
}

qint32 SqliteRegistry::RegCloseKey(Handle key) {
    return m_handles.remove(key) ? kSuccess : kInvalidHandle;
}

}  // namespace korvex
