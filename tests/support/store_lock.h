#pragma once

#include <sqlite3.h>

#include <QFile>
#include <QString>

namespace korvex::test {

// Another program's hold on the SQLite store's lock, through a connection
// of its own: "BEGIN IMMEDIATE" is a writer in the middle of its write
// (reads go on, writes wait), "BEGIN EXCLUSIVE" holds everything off.
class StoreLock {
public:
    explicit StoreLock(const QString& path) {
        sqlite3_open(QFile::encodeName(path).constData(), &m_db);
    }
    ~StoreLock() {
        release();
        sqlite3_close(m_db);
    }
    StoreLock(const StoreLock&) = delete;
    StoreLock& operator=(const StoreLock&) = delete;

    bool take(const char* begin) {
        return sqlite3_exec(m_db, begin, nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    void release() {
        if (sqlite3_get_autocommit(m_db) == 0)
            sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    bool held() const { return sqlite3_get_autocommit(m_db) == 0; }

private:
    sqlite3* m_db = nullptr;
};

}  // namespace korvex::test
