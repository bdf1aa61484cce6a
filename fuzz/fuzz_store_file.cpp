// The settings store opening whatever file its path names: the bytes are
// written to a file of their own, opened as the store, read and written.
// Every call gives a status; a file that is not a sound store of ours, or
// that the store refuses, is left byte for byte as it was.
//
// Input: the file's bytes.

#include <sqlite3.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "fuzz_input.h"
#include "platform/qt/sqlite_registry.h"

using namespace korvex::fuzz;

namespace {

// ---- The store as the settings module calls it.
using Store = korvex::SqliteRegistry;
using Api = korvex::RegistryApi;
// Waits for a lock are counted, not slept.
Store openStore(const QString& path) {
    return Store(path, [](int ms) { return ms; });
}
const QByteArray kKey = QByteArrayLiteral("Software\\Halvorn\\Korvex\\web");
constexpr int kApplicationId = 0x4B525647;  // what marks a store of ours
// ----

const QList<qint32> kStatuses = {Api::kSuccess,       Api::kFileNotFound,    Api::kAccessDenied,
                                 Api::kInvalidHandle, Api::kNotEnoughMemory, Api::kInvalidParameter,
                                 Api::kDiskFull,      Api::kBadPathname,     Api::kBusy,
                                 Api::kMoreData,      Api::kBadDb,           Api::kIoFailed};

void checkStatus(qint32 status, const char* call) {
    check(kStatuses.contains(status), call, QStringLiteral("status %1").arg(status));
}

// On tmpfs a commit's sync costs nothing.
const QString& folder() {
    static QTemporaryDir dir(QDir(QStringLiteral("/dev/shm")).exists()
                                 ? QStringLiteral("/dev/shm/korvex-fuzz-XXXXXX")
                                 : QDir::tempPath() + QStringLiteral("/korvex-fuzz-XXXXXX"));
    static const QString path = dir.path();
    return path;
}

bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Whether SQLite itself, reading only, takes the file for a sound database
// that is ours or holds nothing yet.
bool isSoundStore(const QString& path) {
    sqlite3* db = nullptr;
    bool sound = false;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr) ==
        SQLITE_OK) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db,
                               "SELECT (SELECT count(*) FROM sqlite_master),"
                               " (SELECT application_id FROM pragma_application_id),"
                               " (SELECT integrity_check FROM pragma_integrity_check(1))",
                               -1, &s, nullptr) == SQLITE_OK &&
            sqlite3_step(s) == SQLITE_ROW) {
            const int tables = sqlite3_column_int(s, 0);
            const int id = sqlite3_column_int(s, 1);
            const QByteArray quick(reinterpret_cast<const char*>(sqlite3_column_text(s, 2)));
            sound = quick == "ok" && (id == kApplicationId || (tables == 0 && id == 0));
        }
        sqlite3_finalize(s);
    }
    sqlite3_close(db);
    return sound;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString path = folder() + QStringLiteral("/registry.db");
    const QString copy = folder() + QStringLiteral("/original.db");
    QFile::remove(path + QStringLiteral("-journal"));
    check(writeFile(path, bytes) && writeFile(copy, bytes), "the file could not be written");

    bool opened = false;
    {
        Store store = openStore(path);
        Api::Handle key = 0;
        const qint32 created = store.RegCreateKeyEx(kKey, key);
        checkStatus(created, "RegCreateKeyEx gave no status of the store");
        opened = created == Api::kSuccess;
        if (opened) {
            quint32 type = 0;
            quint32 count = 0;
            qint32 status = store.RegQueryValueEx(key, "smtp server", type, nullptr, count);
            checkStatus(status, "the size query gave no status of the store");
            if (status == Api::kSuccess && count > 0 && count < 1 << 20) {
                QByteArray value(count, '\0');
                status = store.RegQueryValueEx(key, "smtp server", type, value.data(), count);
                checkStatus(status, "the read gave no status of the store");
            }
            const QByteArray text = QByteArrayLiteral("mail.example");
            status = store.RegSetValueEx(key, "smtp server", Api::kRegSz, text.constData(),
                                         quint32(text.size() + 1));
            checkStatus(status, "the write gave no status of the store");
            if (status == Api::kSuccess) {
                QByteArray back(text.size() + 1, 'x');
                quint32 count = quint32(back.size());
                status = store.RegQueryValueEx(key, "SMTP Server", type, back.data(), count);
                check(status == Api::kSuccess && back == text + '\0',
                      "a value written is not read back", QString::number(status));
            }
            checkStatus(store.RegCloseKey(key), "RegCloseKey gave no status of the store");
        }
    }
    if (!opened) {
        check(readFile(path) == bytes, "a file the store refused was changed");
    } else if (!bytes.isEmpty()) {
        check(isSoundStore(copy), "a file that is no sound store of ours was taken as one");
    }
    check(!QFile::exists(path + QStringLiteral("-journal")), "a journal left behind");
    return 0;
}
