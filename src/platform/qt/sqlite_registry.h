#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <functional>

#include "platform/registry_api.h"

struct sqlite3;
struct sqlite3_stmt;

namespace korvex {

// The registry on one SQLite file, shared by every running copy.
//
// Keys form a tree below the one root; key paths and value names compare
// without regard to case and keep the case they were created with. Every
// write, or every batch of writes (RegBeginTransaction), is one committed
// transaction with a rollback journal: a crash or a kill loses nothing that
// was stored and leaves no batch in part, the file alone holds every value
// once a write has returned, and two copies wait for each other's writes
// instead of failing, for as long as RegSetLockWait allows.
//
// The file is opened on the first RegCreateKeyEx and kept open while the
// path names that same file; one deleted or replaced since is let go and the
// path opened again, so no write goes to a file that is gone. An open that
// fails is tried again on the next call. A file that is not a store of ours
// or is damaged gives 1009 and is left exactly as it was. A new file is made
// readable by its owner only (0600), in folders made private (0700): it
// holds mail account names. A store this user may not write (its file, its
// folder or a read-only file system) gives 5 to RegCreateKeyEx and is read
// through RegOpenKeyEx, on a connection that only reads.
class SqliteRegistry : public RegistryApi {
public:
    // How long a call waits for another copy's lock when no bound is set:
    // another copy's write takes milliseconds.
    static constexpr int kCallLockWaitMs = 1000;

    // Waits about `ms` for another program to let the lock go; returns the
    // ms that passed. Tests count the waiting instead of sleeping.
    using Sleep = std::function<int(int ms)>;

    // KORVEX_REGISTRY, else $XDG_CONFIG_HOME/korvex/registry.db
    // (~/.config/korvex/registry.db).
    static QString defaultPath();

    explicit SqliteRegistry(QString path = defaultPath(), Sleep sleep = {});
    ~SqliteRegistry() override;
    SqliteRegistry(const SqliteRegistry&) = delete;
    SqliteRegistry& operator=(const SqliteRegistry&) = delete;

    QString path() const { return m_path; }

    qint32 RegCreateKeyEx(const QByteArray& subKey, Handle& key) override;
    qint32 RegOpenKeyEx(const QByteArray& subKey, Handle& key) override;
    qint32 RegSetValueEx(Handle key, const QByteArray& valueName, quint32 type, const char* data,
                         quint32 byteCount) override;
    qint32 RegQueryValueEx(Handle key, const QByteArray& valueName, quint32& type, char* data,
                           quint32& byteCount) override;
    qint32 RegCloseKey(Handle key) override;
    qint32 RegBeginTransaction() override;
    qint32 RegCommitTransaction() override;
    int RegSetLockWait(int ms) override;

    // The form in which names are compared (see the .cpp).
    static QByteArray fold(const QByteArray& name);

private:
    // Opens the file for writing, or, with `writable` false, for reading at
    // least: a connection that only reads is kept until one that writes can
    // be had. For reading, 2 when there is no store (no file, or one that
    // holds nothing yet).
    qint32 openDatabase(bool writable);
    qint32 Connect(bool writable, sqlite3*& db);
    void closeDatabase();
    static int onBusy(void* registry, int attempt);
    // The call in progress waits a little for a lock; false once it may wait no longer.
    bool waitForLock(int attempt);
    // Gives a call its own allowance of waiting when no bound is set.
    void beginCall();
    sqlite3_stmt* prepare(const char* sql, qint32& status);
    qint32 exec(const char* sql);
    qint32 walkKey(const QList<QByteArray>& levels, bool create, qint64& id, bool& found);
    qint32 openKey(const QByteArray& subKey, bool create, Handle& key);
    qint32 setValue(Handle key, const QByteArray& valueName, quint32 type, const char* data,
                    quint32 byteCount);
    qint32 notePending(qint32 status);
    // A write's own transaction, or the one it joins.
    qint32 beginWrite();
    qint32 endWrite(qint32 status);

    // Device and inode of the open file.
    struct FileId {
        quint64 device = 0;
        quint64 inode = 0;
        bool operator==(const FileId&) const = default;
    };
    static FileId idOf(const QString& path);

    QString m_path;
    Sleep m_sleep;
    int m_lockWait = kEachCall;  // the bound set
    int m_waitLeftMs = 0;
    sqlite3* m_db = nullptr;
    bool m_readOnly = false;  // m_db only reads
    FileId m_file;
    // RegBeginTransaction's batch: begun by its first write; failed when a
    // call failed before it began or SQLite gave it up on an error, so that
    // no later write of it is stored on its own. Once begun, a write that
    // fails on its own is left out and the others stay.
    enum class Batch { None, Pending, Open, Failed };
    Batch m_batch = Batch::None;
    qint32 m_batchStatus = kSuccess;
    QHash<const char*, sqlite3_stmt*> m_statements;
    // An open key: its id, and whether it was opened for reading only.
    struct OpenedKey {
        qint64 id = 0;
        bool readOnly = false;
    };
    QHash<Handle, OpenedKey> m_handles;
    Handle m_nextHandle = 1;
};

}  // namespace korvex
