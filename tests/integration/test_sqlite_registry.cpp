#include <sqlite3.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QtTest>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "platform/qt/sqlite_registry.h"
#include "settings/mod_reg.h"
#include "settings/settings_readers.h"
#include "settings/settings_schema.h"
#include "support/environment_variable.h"
#include "support/store_lock.h"

using namespace korvex;
using korvex::test::EnvironmentVariable;

namespace {
const QString kKey = QStringLiteral("Software\\Halvorn\\Korvex\\web");
const QByteArray kKeyBytes = kKey.toUtf8();

QString PeerProgram() {
    return QStringLiteral(KORVEX_BINARY_DIR "/tests/registry_peer");
}

QByteArray ReadAll(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return QByteArray("<cannot read>");
    return file.readAll();
}

bool WriteAll(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

// The rows of one query, each row's columns joined by '|', straight from SQLite.
QStringList RawQuery(const QString& path, const char* sql) {
    QStringList rows;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE, nullptr) !=
        SQLITE_OK) {
        sqlite3_close(db);
        return {QStringLiteral("<open failed>")};
    }
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) {
        rows << QStringLiteral("<error> ") + QString::fromUtf8(sqlite3_errmsg(db));
    } else {
        int rc = 0;
        while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
            QStringList columns;
            for (int i = 0; i < sqlite3_column_count(statement); ++i) {
                columns << QString::fromUtf8(
                    reinterpret_cast<const char*>(sqlite3_column_text(statement, i)));
            }
            rows << columns.join(QLatin1Char('|'));
        }
        if (rc != SQLITE_DONE) rows << QStringLiteral("<error> ") + sqlite3_errmsg(db);
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return rows;
}

// The value's bytes as the store hands them out, through a fresh connection.
QByteArray StoredBytes(const QString& db, const QByteArray& key, const QByteArray& name,
                       qint32& status) {
    SqliteRegistry store(db);
    RegistryApi::Handle handle = 0;
    status = store.RegCreateKeyEx(key, handle);
    if (status != 0) return {};
    quint32 type = RegistryApi::kRegSz;
    quint32 count = 0;
    char none = 0;
    status = store.RegQueryValueEx(handle, name, type, &none, count);
    if (status != 0 && status != RegistryApi::kMoreData) return {};
    // One guard byte behind the value shows whether the store writes past it.
    QByteArray buffer(qsizetype(count) + 1, '#');
    status = store.RegQueryValueEx(handle, name, type, buffer.data(), count);
    store.RegCloseKey(handle);
    if (buffer.endsWith('#')) buffer.chop(1);
    return buffer;
}

QString PeerValue(qint64 i, const QString& prefix) {
    return QStringLiteral("値 %1 of %2").arg(i).arg(prefix);
}
QString peerKey(qint64 i) {
    return QStringLiteral("Software\\Halvorn\\Korvex\\Peer\\Set%1").arg(i % 7);
}

// Counts the values prefix0..prefix<last> that read back as the peer wrote them.
int CountPeerValues(Mod_reg& reg, const QString& prefix, qint64 last, QString& firstBad) {
    int good = 0;
    for (qint64 i = 0; i <= last; ++i) {
        QString text;
        const qint32 status = reg.getStringValue(peerKey(i), prefix + QString::number(i), text);
        if (status == 0 && text == PeerValue(i, prefix)) {
            ++good;
        } else if (firstBad.isEmpty()) {
            firstBad = QStringLiteral("%1%2: status %3, text \"%4\"")
                           .arg(prefix)
                           .arg(i)
                           .arg(status)
                           .arg(text);
        }
    }
    return good;
}

// The round of the dialog's save (registry_peer save) that each of the ten
// values comes from, in schema order; 0 for a value not stored yet, -1 for
// one no round stores. The lists keep only the round modulo their length.
QList<qint64> SavedRounds(Mod_reg& reg) {
    const QStringList names = {
        settings::kSmtpServer, settings::kSmtpPort, settings::kMailTo, settings::kMailFrom,
        settings::kComNum,     settings::kComSpeed, settings::kInitAt, settings::kCmdMode,
        settings::kTelNum,     settings::kSendMsg,
    };
    const QStringList prefixes = {"server ", "",      "to ",  "from ", "",
                                  "",        "init ", "cmd ", "tel ",  "msg "};
    QList<qint64> rounds;
    for (int i = 0; i < names.size(); ++i) {
        QString text;
        if (reg.getStringValue(kKey, names[i], text) != 0) {
            rounds << -1;
        } else if (text.isEmpty()) {
            rounds << 0;
        } else if (names[i] == settings::kComNum || names[i] == settings::kComSpeed) {
            rounds << text.toLongLong();  // compared below against the others' round
        } else if (text.startsWith(prefixes[i])) {
            bool ok = false;
            const qint64 round = text.mid(prefixes[i].size()).toLongLong(&ok);
            rounds << (ok ? round : -1);
        } else {
            rounds << -1;
        }
    }
    return rounds;
}

// The ten rounds are those of one save: all from the same round (the lists
// as they store it), or all not stored yet.
bool oneSaveWhole(const QList<qint64>& rounds) {
    const qint64 round = rounds[0];
    if (round == 0)
        return std::all_of(rounds.begin(), rounds.end(), [](qint64 r) { return r == 0; });
    return rounds[1] == round && rounds[2] == round && rounds[3] == round &&
           rounds[4] == round % 16 + 1 && rounds[5] == (round % 2 ? 9600 : 2400) &&
           std::all_of(rounds.begin() + 6, rounds.end(), [round](qint64 r) { return r == round; });
}

// The writes of one OK: every value the dialog stores.
constexpr int kWritesPerSave = 17;

// A store of a few pages, written and closed.
void MakeStore(const QString& db, int values) {
    SqliteRegistry store(db);
    Mod_reg reg(store);
    for (int i = 0; i < values; ++i) {
        reg.setStringValue(kKey, QStringLiteral("Value%1").arg(i),
                           QString(200, QLatin1Char('a' + i % 26)));
    }
}
}  // namespace

class SqliteRegistryTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void roundTripAndStoredBytes_data();
    void roundTripAndStoredBytes();
    void singleZeroByteReadsAsEmpty();
    void missingValueReadsEmptyAndCreatesEveryLevel();
    void sizeQueryAndShortBuffer();
    void emptyKeyPathOrValueNameTouchesNothing();
    void namesIgnoreCaseAndKeepTheCaseTheyWereMadeWith();
    void malformedKeyPathIsRefused();
    void unknownHandleIsRefused();
    void storeIsOursAndFolderIsCreated();
    void newStoreIsPrivateInPrivateFolders();
    void valueSurvivesReopen();
    void fileAloneHoldsEveryValueOnceAWriteReturned_data();
    void fileAloneHoldsEveryValueOnceAWriteReturned();
    void storeLeftInWalModeIsFoldedIntoTheFile();
    void fileDeletedOrReplacedWhileOpenIsNoticed_data();
    void fileDeletedOrReplacedWhileOpenIsNoticed();
    void lockWaitIsBoundedPerCallOrForAllCallsOfAnAction();
    void batchIsStoredWholeOnCommit();
    void lockedBatchStoresNothing_data();
    void lockedBatchStoresNothing();
    void defaultPath_data();
    void defaultPath();

    void readOnlyStoreIsReadButNotWritten_data();
    void readOnlyStoreIsReadButNotWritten();
    void fullDiskGives112AndKeepsWhatWasStored();
    void unusableFileGives1009AndStaysByteIdentical_data();
    void unusableFileGives1009AndStaysByteIdentical();
    void twoProcessesWritingAtOnceLoseNothing();
    void killedWriterLeavesIntactStoreWithEveryReturnedWrite();
    void killedDuringOkLeavesTheTenValuesOfOneSave();
    void twoCopiesSavingAtOnceLeaveTheTenValuesOfOneSave();

private:
    QString dbPath() const { return m_dir->filePath(QStringLiteral("registry.db")); }
    std::unique_ptr<QTemporaryDir> m_dir;
};

void SqliteRegistryTest::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void SqliteRegistryTest::cleanup() {
    m_dir.reset();
}

void SqliteRegistryTest::roundTripAndStoredBytes_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("stored");
    QTest::newRow("empty: no data bytes") << QString() << QByteArray();
    QTest::newRow("ATZ: four bytes") << QStringLiteral("ATZ") << QByteArray("ATZ\0", 4);
    QTest::newRow("japanese unchanged")
        << QStringLiteral("ＡＴ＆Ｆ　初期化コマンド")
        << (QStringLiteral("ＡＴ＆Ｆ　初期化コマンド").toUtf8() + '\0');
    QTest::newRow("long text") << QString(5000, QLatin1Char('x')) << (QByteArray(5000, 'x') + '\0');
}

void SqliteRegistryTest::roundTripAndStoredBytes() {
    QFETCH(QString, text);
    QFETCH(QByteArray, stored);
    {
        SqliteRegistry store(dbPath());
        Mod_reg reg(store);
        QCOMPARE(reg.setStringValue(kKey, QStringLiteral("InitCommand"), text), 0);
        QString back = QStringLiteral("stale");
        QCOMPARE(reg.getStringValue(kKey, QStringLiteral("InitCommand"), back), 0);
        QCOMPARE(back, text);
    }
    qint32 status = -1;
    QCOMPARE(StoredBytes(dbPath(), kKeyBytes, "InitCommand", status), stored);
    QCOMPARE(status, 0);
    QCOMPARE(RawQuery(dbPath(), "SELECT type, typeof(data), length(data) FROM vals"),
             QStringList{QStringLiteral("1|blob|%1").arg(stored.size())});
}

void SqliteRegistryTest::singleZeroByteReadsAsEmpty() {
    SqliteRegistry store(dbPath());
    RegistryApi::Handle key = 0;
    QCOMPARE(store.RegCreateKeyEx(kKeyBytes, key), 0);
    QCOMPARE(store.RegSetValueEx(key, "Init", RegistryApi::kRegSz, "\0", 1), 0);
    QCOMPARE(store.RegCloseKey(key), 0);

    Mod_reg reg(store);
    QString text = QStringLiteral("stale");
    QCOMPARE(reg.getStringValue(kKey, QStringLiteral("Init"), text), 0);
    QCOMPARE(text, QString());
}

void SqliteRegistryTest::missingValueReadsEmptyAndCreatesEveryLevel() {
    {
        SqliteRegistry store(dbPath());
        Mod_reg reg(store);
        QString text = QStringLiteral("stale");
        QCOMPARE(reg.getStringValue(kKey, QStringLiteral("Nothing"), text), 0);
        QCOMPARE(text, QString());
    }
    QCOMPARE(RawQuery(dbPath(), "SELECT name FROM keys ORDER BY id"),
             (QStringList{"Software", "Halvorn", "Korvex", "web"}));
    QCOMPARE(RawQuery(dbPath(), "SELECT count(*) FROM vals"), QStringList{"0"});
}

void SqliteRegistryTest::sizeQueryAndShortBuffer() {
    SqliteRegistry store(dbPath());
    RegistryApi::Handle key = 0;
    QCOMPARE(store.RegCreateKeyEx(kKeyBytes, key), 0);
    QCOMPARE(store.RegSetValueEx(key, "V", RegistryApi::kRegSz, "ATZ", 4), 0);
    QCOMPARE(store.RegSetValueEx(key, "Empty", RegistryApi::kRegSz, nullptr, 0), 0);

    quint32 type = 0;
    quint32 count = 0;
    char buffer[8] = {'#', '#', '#', '#', '#', '#', '#', '#'};
    QCOMPARE(store.RegQueryValueEx(key, "v", type, buffer, count), RegistryApi::kMoreData);
    QCOMPARE(count, 4u);
    QCOMPARE(buffer[0], '#');
    count = 2;
    QCOMPARE(store.RegQueryValueEx(key, "V", type, buffer, count), RegistryApi::kMoreData);
    QCOMPARE(count, 4u);
    QCOMPARE(buffer[0], '#');
    count = 4;
    QCOMPARE(store.RegQueryValueEx(key, "V", type, buffer, count), 0);
    QCOMPARE(QByteArray(buffer, 5), QByteArray("ATZ\0#", 5));
    QCOMPARE(type, RegistryApi::kRegSz);

    count = 0;
    QCOMPARE(store.RegQueryValueEx(key, "Empty", type, buffer, count), 0);
    QCOMPARE(count, 0u);
    count = 0;
    QCOMPARE(store.RegQueryValueEx(key, "Missing", type, buffer, count),
             RegistryApi::kFileNotFound);
    QCOMPARE(count, 0u);
    QCOMPARE(store.RegCloseKey(key), 0);
}

void SqliteRegistryTest::emptyKeyPathOrValueNameTouchesNothing() {
    SqliteRegistry store(dbPath());
    Mod_reg reg(store);
    QString text = QStringLiteral("stale");
    QCOMPARE(reg.createKey(QString()), 1010);
    QCOMPARE(reg.setStringValue(QString(), QStringLiteral("A"), QStringLiteral("1")), 1010);
    QCOMPARE(reg.setStringValue(kKey, QString(), QStringLiteral("1")), 1010);
    QCOMPARE(reg.getStringValue(QString(), QStringLiteral("A"), text), 1010);
    QCOMPARE(reg.getStringValue(kKey, QString(), text), 1010);
    QCOMPARE(text, QString());
    QVERIFY2(!QFile::exists(dbPath()), "the store was opened for an invalid call");
}

void SqliteRegistryTest::namesIgnoreCaseAndKeepTheCaseTheyWereMadeWith() {
    {
        SqliteRegistry store(dbPath());
        Mod_reg reg(store);
        QCOMPARE(reg.setStringValue(kKey, QStringLiteral("MailServer"), QStringLiteral("one")), 0);
        QCOMPARE(reg.setStringValue(QStringLiteral("SOFTWARE\\halvorn\\KORVEX\\Web"),
                                    QStringLiteral("MAILSERVER"), QStringLiteral("two")),
                 0);
        QCOMPARE(reg.setStringValue(kKey, QStringLiteral("ＡＢＣ"), QStringLiteral("wide")), 0);
        QString text;
        QCOMPARE(reg.getStringValue(kKey.toLower(), QStringLiteral("mailserver"), text), 0);
        QCOMPARE(text, QStringLiteral("two"));
        QCOMPARE(reg.getStringValue(kKey, QStringLiteral("ａｂｃ"), text), 0);
        QCOMPARE(text, QStringLiteral("wide"));
        // Not a case variant: a different name.
        QCOMPARE(reg.getStringValue(kKey, QStringLiteral("MailServe"), text), 0);
        QCOMPARE(text, QString());
    }
    QCOMPARE(RawQuery(dbPath(), "SELECT name FROM keys ORDER BY id"),
             (QStringList{"Software", "Halvorn", "Korvex", "web"}));
    QCOMPARE(RawQuery(dbPath(), "SELECT name FROM vals ORDER BY name"),
             (QStringList{"MailServer", "ＡＢＣ"}));
}

void SqliteRegistryTest::malformedKeyPathIsRefused() {
    SqliteRegistry store(dbPath());
    RegistryApi::Handle key = 0;
    QCOMPARE(store.RegCreateKeyEx("\\Software", key), SqliteRegistry::kBadPathname);
    QCOMPARE(store.RegCreateKeyEx("Software\\\\web", key), SqliteRegistry::kBadPathname);
    // One trailing backslash names the same key.
    QCOMPARE(store.RegCreateKeyEx(kKeyBytes + '\\', key), 0);
    QCOMPARE(store.RegSetValueEx(key, "A", RegistryApi::kRegSz, "x", 2), 0);
    QCOMPARE(store.RegCloseKey(key), 0);
    qint32 status = -1;
    QCOMPARE(StoredBytes(dbPath(), kKeyBytes, "A", status), QByteArray("x\0", 2));
}

void SqliteRegistryTest::unknownHandleIsRefused() {
    SqliteRegistry store(dbPath());
    RegistryApi::Handle key = 0;
    QCOMPARE(store.RegCreateKeyEx(kKeyBytes, key), 0);
    QCOMPARE(store.RegCloseKey(key), 0);
    quint32 type = 0;
    quint32 count = 0;
    QCOMPARE(store.RegSetValueEx(key, "A", RegistryApi::kRegSz, "x", 2),
             SqliteRegistry::kInvalidHandle);
    QCOMPARE(store.RegQueryValueEx(key, "A", type, nullptr, count), SqliteRegistry::kInvalidHandle);
    QCOMPARE(store.RegCloseKey(key), SqliteRegistry::kInvalidHandle);
}

void SqliteRegistryTest::storeIsOursAndFolderIsCreated() {
    const QString db = m_dir->filePath(QStringLiteral("missing/deeper/registry.db"));
    {
        SqliteRegistry store(db);
        Mod_reg reg(store);
        QCOMPARE(reg.createKey(kKey), 0);
    }
    QVERIFY2(QFile::exists(db), "no store file in the created folder");
    QCOMPARE(RawQuery(db, "PRAGMA application_id"), QStringList{"1263687239"});
}

// The store will hold mail account names: readable by its owner alone,
// however open the umask, in the folders it makes; folders that were there
// keep their modes.
void SqliteRegistryTest::newStoreIsPrivateInPrivateFolders() {
    const QString existing = m_dir->filePath(QStringLiteral("config"));
    QVERIFY(QDir().mkpath(existing));
    QVERIFY(::chmod(QFile::encodeName(existing).constData(), 0755) == 0);
    const QString db = existing + QStringLiteral("/korvex/deeper/registry.db");
    const mode_t umaskBefore = ::umask(022);
    {
        SqliteRegistry store(db);
        Mod_reg reg(store);
        QCOMPARE(reg.setStringValue(kKey, settings::kMailFrom, QStringLiteral("ops@example.jp")),
                 0);
        QCOMPARE(reg.setStringValue(kKey, settings::kMailTo, QStringLiteral("on-call@example.jp")),
                 0);
    }
    ::umask(umaskBefore);
    const auto mode = [](const QString& path) {
        struct stat info {};
        if (::stat(QFile::encodeName(path).constData(), &info) != 0) return -1;
        return int(info.st_mode & 07777);
    };
    QCOMPARE(mode(db), 0600);
    QCOMPARE(mode(existing + QStringLiteral("/korvex/deeper")), 0700);
    QCOMPARE(mode(existing + QStringLiteral("/korvex")), 0700);
    QCOMPARE(mode(existing), 0755);
    // No journal or other side file is left beside it.
    QCOMPARE(QDir(existing + QStringLiteral("/korvex/deeper")).entryList(QDir::Files),
             QStringList{"registry.db"});
}

void SqliteRegistryTest::valueSurvivesReopen() {
    {
        SqliteRegistry store(dbPath());
        Mod_reg reg(store);
        QCOMPARE(reg.setStringValue(kKey, QStringLiteral("TelNo"), QStringLiteral("0312345678")),
                 0);
    }
    SqliteRegistry store(dbPath());
    Mod_reg reg(store);
    QString text;
    QCOMPARE(reg.getStringValue(kKey, QStringLiteral("TelNo"), text), 0);
    QCOMPARE(text, QStringLiteral("0312345678"));
}

void SqliteRegistryTest::fileAloneHoldsEveryValueOnceAWriteReturned_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("store still open") << "open";
    QTest::newRow("writer ended at once") << "ended";
}

// A backup of the one file, or a side file removed as stray, loses nothing.
void SqliteRegistryTest::fileAloneHoldsEveryValueOnceAWriteReturned() {
    QFETCH(QString, how);
    const int count = 25;
    std::unique_ptr<SqliteRegistry> open;
    if (how == QLatin1String("open")) {
        open = std::make_unique<SqliteRegistry>(dbPath());
        Mod_reg reg(*open);
        for (int i = 0; i < count; ++i) {
            QCOMPARE(reg.setStringValue(peerKey(i), QStringLiteral("F%1").arg(i),
                                        PeerValue(i, QStringLiteral("F"))),
                     0);
        }
    } else {
        // As the program ends: at once, the store still open, no destructor.
        QProcess writer;
        writer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        writer.start(PeerProgram(),
                     {"write", dbPath(), "F", QString::number(count), "end-at-once"});
        QVERIFY2(writer.waitForFinished(60000), "writer did not finish");
        QCOMPARE(writer.exitStatus(), QProcess::NormalExit);
        QCOMPARE(writer.exitCode(), 0);
        QCOMPARE(writer.readAllStandardOutput().count('\n'), count);
    }

    QTemporaryDir copyDir;
    const QString copy = copyDir.filePath(QStringLiteral("registry.db"));
    QVERIFY(QFile::copy(dbPath(), copy));
    QCOMPARE(RawQuery(copy, "PRAGMA integrity_check"), QStringList{"ok"});
    {
        SqliteRegistry store(copy);
        Mod_reg reg(store);
        QString firstBad;
        QCOMPARE(CountPeerValues(reg, QStringLiteral("F"), count - 1, firstBad), count);
        QVERIFY2(firstBad.isEmpty(), qPrintable(firstBad));
    }
    // No side file is left that a user might delete as stray.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files), QStringList{"registry.db"});
}

void SqliteRegistryTest::storeLeftInWalModeIsFoldedIntoTheFile() {
    // An earlier build kept the store in WAL mode; one killed left its last
    // commits in registry.db-wal only. Both files are copied while a
    // connection holds them, as a kill leaves them.
    MakeStore(dbPath(), 1);
    const QString left = m_dir->filePath(QStringLiteral("left"));
    QVERIFY(QDir().mkpath(left));
    {
        sqlite3* db = nullptr;
        QCOMPARE(sqlite3_open(QFile::encodeName(dbPath()).constData(), &db), SQLITE_OK);
        QCOMPARE(sqlite3_exec(db,
                              "PRAGMA journal_mode=WAL;"
                              "INSERT INTO vals(key, name, fold, type, data)"
                              " SELECT id, 'InWal', 'inwal', 1, CAST('wal' || char(0) AS BLOB)"
                              " FROM keys WHERE fold = 'web'",
                              nullptr, nullptr, nullptr),
                 SQLITE_OK);
        QVERIFY(QFile::exists(dbPath() + QStringLiteral("-wal")));
        QVERIFY(QFile::copy(dbPath(), left + QStringLiteral("/registry.db")));
        QVERIFY(QFile::copy(dbPath() + QStringLiteral("-wal"),
                            left + QStringLiteral("/registry.db-wal")));
        sqlite3_close(db);
    }
    const QString db = left + QStringLiteral("/registry.db");
    {
        SqliteRegistry store(db);
        Mod_reg reg(store);
        QString text;
        QCOMPARE(reg.getStringValue(kKey, QStringLiteral("InWal"), text), 0);
        QCOMPARE(text, QStringLiteral("wal"));
        QCOMPARE(QDir(left).entryList(QDir::Files), QStringList{"registry.db"});
    }
    QTemporaryDir copyDir;
    QVERIFY(QFile::copy(db, copyDir.filePath(QStringLiteral("registry.db"))));
    SqliteRegistry store(copyDir.filePath(QStringLiteral("registry.db")));
    Mod_reg reg(store);
    QString text;
    QCOMPARE(reg.getStringValue(kKey, QStringLiteral("InWal"), text), 0);
    QCOMPARE(text, QStringLiteral("wal"));
    QCOMPARE(reg.getStringValue(kKey, QStringLiteral("Value0"), text), 0);
    QCOMPARE(text, QString(200, QLatin1Char('a')));
}

void SqliteRegistryTest::fileDeletedOrReplacedWhileOpenIsNoticed_data() {
    QTest::addColumn<QString>("change");
    QTest::newRow("deleted") << "deleted";
    QTest::newRow("replaced by another store") << "store";
    QTest::newRow("replaced by a file that is no store") << "foreign";
}

// Every call works on the file the path names now, not on one that was
// deleted or renamed over since an earlier call.
void SqliteRegistryTest::fileDeletedOrReplacedWhileOpenIsNoticed() {
    QFETCH(QString, change);
    SqliteRegistry store(dbPath());
    Mod_reg reg(store);
    QCOMPARE(reg.setStringValue(kKey, QStringLiteral("Before"), QStringLiteral("old")), 0);

    const QString other = m_dir->filePath(QStringLiteral("other.db"));
    QByteArray foreign;
    if (change == QLatin1String("deleted")) {
        QVERIFY(QFile::remove(dbPath()));
    } else if (change == QLatin1String("store")) {
        {
            SqliteRegistry replacement(other);
            QCOMPARE(Mod_reg(replacement)
                         .setStringValue(kKey, QStringLiteral("Replaced"), QStringLiteral("yes")),
                     0);
        }
        QCOMPARE(
            ::rename(QFile::encodeName(other).constData(), QFile::encodeName(dbPath()).constData()),
            0);
    } else {
        foreign = "MailServer=mail.example\n";
        QVERIFY(WriteAll(other, foreign));
        QCOMPARE(
            ::rename(QFile::encodeName(other).constData(), QFile::encodeName(dbPath()).constData()),
            0);
    }

    QString text = QStringLiteral("stale");
    const qint32 read = reg.getStringValue(kKey, QStringLiteral("Before"), text);
    const qint32 write = reg.setStringValue(kKey, QStringLiteral("After"), QStringLiteral("new"));
    if (change == QLatin1String("foreign")) {
        QCOMPARE(read, RegistryApi::kBadDb);
        QCOMPARE(write, RegistryApi::kBadDb);
        QVERIFY2(ReadAll(dbPath()) == foreign, "the file put in its place was changed");
        return;
    }
    QCOMPARE(read, 0);
    QCOMPARE(text, QString());  // the old file's values went with it
    QCOMPARE(write, 0);

    // What the program wrote is in the file a later run opens.
    SqliteRegistry later(dbPath());
    Mod_reg laterReg(later);
    QCOMPARE(laterReg.getStringValue(kKey, QStringLiteral("After"), text), 0);
    QCOMPARE(text, QStringLiteral("new"));
    QCOMPARE(laterReg.getStringValue(kKey, QStringLiteral("Replaced"), text), 0);
    QCOMPARE(text, change == QLatin1String("store") ? QStringLiteral("yes") : QString());
}

void SqliteRegistryTest::lockWaitIsBoundedPerCallOrForAllCallsOfAnAction() {
    QList<int> waits;  // virtual: each wait is counted, not slept
    SqliteRegistry store(dbPath(), [&waits](int ms) {
        waits.append(ms);
        return ms;
    });
    Mod_reg reg(store);
    QCOMPARE(reg.setStringValue(kKey, QStringLiteral("A"), QStringLiteral("1")), 0);
    test::StoreLock lock(dbPath());
    QVERIFY(lock.take("BEGIN EXCLUSIVE"));
    auto waited = [&waits] {
        int sum = 0;
        for (int ms : std::as_const(waits)) sum += ms;
        waits.clear();
        return sum;
    };
    QString text;

    // No bound set: every call waits a short while of its own.
    QCOMPARE(reg.getStringValue(kKey, QStringLiteral("A"), text), RegistryApi::kBusy);
    QCOMPARE(waited(), SqliteRegistry::kCallLockWaitMs);
    QCOMPARE(reg.setStringValue(kKey, QStringLiteral("A"), QStringLiteral("2")),
             RegistryApi::kBusy);
    QCOMPARE(waited(), SqliteRegistry::kCallLockWaitMs);
    {
        // A bound is shared by every call made under it.
        const auto outer = reg.limitLockWait(800);
        {
            const auto inner = reg.limitLockWait(200);
            QCOMPARE(reg.getStringValue(kKey, QStringLiteral("A"), text), RegistryApi::kBusy);
            QCOMPARE(reg.createKey(kKey), RegistryApi::kBusy);
            QCOMPARE(waited(), 200);
        }
        // The outer bound holds again with what it had left.
        QCOMPARE(reg.getStringValue(kKey, QStringLiteral("A"), text), RegistryApi::kBusy);
        QCOMPARE(reg.getStringValue(kKey, QStringLiteral("A"), text), RegistryApi::kBusy);
        QCOMPARE(waited(), 800);
    }
    QCOMPARE(reg.getStringValue(kKey, QStringLiteral("A"), text), RegistryApi::kBusy);
    QCOMPARE(waited(), SqliteRegistry::kCallLockWaitMs);

    // Short waits first, so another program's write of a few milliseconds
    // costs about that much.
    lock.release();
    QVERIFY(lock.take("BEGIN EXCLUSIVE"));
    const auto bound = reg.limitLockWait(100);
    QCOMPARE(reg.getStringValue(kKey, QStringLiteral("A"), text), RegistryApi::kBusy);
    QCOMPARE(waits.mid(0, 4), (QList<int>{1, 2, 5, 10}));
    lock.release();
    QCOMPARE(reg.getStringValue(kKey, QStringLiteral("A"), text), 0);
    QCOMPARE(text, QStringLiteral("1"));
}

void SqliteRegistryTest::batchIsStoredWholeOnCommit() {
    SqliteRegistry store(dbPath());
    Mod_reg reg(store);
    QCOMPARE(reg.setStringValue(kKey, QStringLiteral("A"), QStringLiteral("old")), 0);
    QCOMPARE(reg.commitTransaction(), RegistryApi::kInvalidParameter);  // none begun
    QCOMPARE(reg.beginTransaction(), 0);
    QCOMPARE(reg.beginTransaction(), RegistryApi::kInvalidParameter);  // one at a time
    QCOMPARE(reg.setStringValue(kKey, QStringLiteral("A"), QStringLiteral("new")), 0);
    QCOMPARE(reg.setStringValue(QStringLiteral("Software\\Halvorn\\New"), QStringLiteral("B"),
                                QStringLiteral("made")),
             0);
    QString text;
    // Its own reads see it; another program sees none of it yet.
    QCOMPARE(reg.getStringValue(kKey, QStringLiteral("A"), text), 0);
    QCOMPARE(text, QStringLiteral("new"));
    QCOMPARE(RawQuery(dbPath(), "SELECT count(*) FROM keys WHERE name = 'New'"), QStringList{"0"});
    QCOMPARE(RawQuery(dbPath(), "SELECT count(*) FROM vals WHERE name = 'B'"), QStringList{"0"});
    QCOMPARE(reg.commitTransaction(), 0);

    SqliteRegistry later(dbPath());
    Mod_reg laterReg(later);
    QCOMPARE(laterReg.getStringValue(kKey, QStringLiteral("A"), text), 0);
    QCOMPARE(text, QStringLiteral("new"));
    QCOMPARE(laterReg.getStringValue(QStringLiteral("Software\\Halvorn\\New"), QStringLiteral("B"),
                                     text),
             0);
    QCOMPARE(text, QStringLiteral("made"));
    // Writes after it stand alone again.
    QCOMPARE(reg.setStringValue(kKey, QStringLiteral("A"), QStringLiteral("alone")), 0);
    QCOMPARE(laterReg.getStringValue(kKey, QStringLiteral("A"), text), 0);
    QCOMPARE(text, QStringLiteral("alone"));
}

void SqliteRegistryTest::lockedBatchStoresNothing_data() {
    QTest::addColumn<QByteArray>("lock");
    QTest::addColumn<bool>("atCommit");
    // Let go after the first write gave up: the rest must not be stored alone.
    QTest::newRow("exclusive holder, let go in the middle")
        << QByteArray("BEGIN EXCLUSIVE") << false;
    QTest::newRow("another writer, let go in the middle") << QByteArray("BEGIN IMMEDIATE") << false;
    // A reader that stays keeps the commit from writing the file.
    QTest::newRow("a reader at commit") << QByteArray("BEGIN; SELECT count(*) FROM vals") << true;
}

void SqliteRegistryTest::lockedBatchStoresNothing() {
    QFETCH(QByteArray, lock);
    QFETCH(bool, atCommit);
    int waited = 0;
    SqliteRegistry store(dbPath(), [&waited](int ms) {
        waited += ms;
        return ms;
    });
    Mod_reg reg(store);
    QCOMPARE(reg.setStringValue(kKey, QStringLiteral("A"), QStringLiteral("old")), 0);
    test::StoreLock holder(dbPath());
    const auto bound = reg.limitLockWait(1000);
    QCOMPARE(reg.beginTransaction(), 0);
    if (!atCommit) QVERIFY(holder.take(lock.constData()));
    const qint32 first = reg.setStringValue(kKey, QStringLiteral("A"), QStringLiteral("new"));
    if (atCommit) QVERIFY(holder.take(lock.constData()));
    if (!atCommit) holder.release();
    const qint32 second = reg.setStringValue(kKey, QStringLiteral("B"), QStringLiteral("new"));
    const qint32 committed = reg.commitTransaction();
    holder.release();
    QCOMPARE(waited, 1000);
    QCOMPARE(first, atCommit ? 0 : RegistryApi::kBusy);
    QCOMPARE(second, atCommit ? 0 : RegistryApi::kBusy);
    QCOMPARE(committed, RegistryApi::kBusy);

    QCOMPARE(RawQuery(dbPath(), "SELECT name FROM vals ORDER BY name"), QStringList{"A"});
    QString text;
    QCOMPARE(reg.getStringValue(kKey, QStringLiteral("A"), text), 0);
    QCOMPARE(text, QStringLiteral("old"));
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files), QStringList{"registry.db"});
}

void SqliteRegistryTest::defaultPath_data() {
    QTest::addColumn<QByteArray>("registry");
    QTest::addColumn<QByteArray>("xdg");
    QTest::addColumn<QString>("expected");
    QTest::newRow("KORVEX_REGISTRY wins")
        << QByteArray("/srv/k/r.db") << QByteArray("/x") << "/srv/k/r.db";
    QTest::newRow("XDG_CONFIG_HOME")
        << QByteArray() << QByteArray("/x/conf") << "/x/conf/korvex/registry.db";
    QTest::newRow("home fallback")
        << QByteArray() << QByteArray() << "/home/op/.config/korvex/registry.db";
    QTest::newRow("relative XDG ignored")
        << QByteArray() << QByteArray("conf") << "/home/op/.config/korvex/registry.db";
}

void SqliteRegistryTest::defaultPath() {
    QFETCH(QByteArray, registry);
    QFETCH(QByteArray, xdg);
    QFETCH(QString, expected);
    const EnvironmentVariable named("KORVEX_REGISTRY", registry);
    const EnvironmentVariable config("XDG_CONFIG_HOME", xdg);
    const EnvironmentVariable home("HOME", QByteArray("/home/op"));
    QCOMPARE(SqliteRegistry::defaultPath(), expected);
}

void SqliteRegistryTest::readOnlyStoreIsReadButNotWritten_data() {
    QTest::addColumn<QString>("what");  // what is made read-only
    QTest::addColumn<bool>("withStore");
    QTest::addColumn<QString>("dbName");
    // CreateKey and SetStringValue are refused (5); GetStringValue reads what
    // is stored, and no store at all reads as no value.
    QTest::newRow("folder, no store yet") << "folder" << false << "registry.db";
    QTest::newRow("folder, store missing below it") << "folder" << false << "sub/registry.db";
    QTest::newRow("folder holding a store") << "folder" << true << "registry.db";
    QTest::newRow("store file only") << "file" << true << "registry.db";
}

void SqliteRegistryTest::readOnlyStoreIsReadButNotWritten() {
    QFETCH(QString, what);
    QFETCH(bool, withStore);
    QFETCH(QString, dbName);
    const QString folder = m_dir->filePath(QStringLiteral("store"));
    QVERIFY(QDir().mkpath(folder));
    const QString db = folder + QLatin1Char('/') + dbName;
    if (withStore) {
        SqliteRegistry store(db);
        Mod_reg reg(store);
        QCOMPARE(reg.setStringValue(kKey, QStringLiteral("Probe"), QStringLiteral("old")), 0);
        QCOMPARE(reg.setStringValue(kKey, settings::kSmtpServer, QStringLiteral("smtp.ro")), 0);
    }
    const QByteArray before = withStore ? ReadAll(db) : QByteArray();
    const QStringList filesBefore = QDir(folder).entryList(QDir::Files);
    const QString target = what == QLatin1String("file") ? db : folder;

    // Root writes through file modes, so as root the store lies on a
    // read-only bind mount in a mount namespace of its own, which vanishes
    // with the probe; anyone else gets plain modes.
    QProcess probe;
    probe.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const bool root = ::geteuid() == 0;
    QFile::Permissions modes = QFile::permissions(target);
    if (root) {
        if (QStandardPaths::findExecutable(QStringLiteral("unshare")).isEmpty())
            QSKIP("running as root without unshare: no way to make the store read-only");
        probe.start(QStringLiteral("unshare"),
                    {"--mount", "--propagation", "private", "--", "/bin/sh", "-c",
                     "mount --bind \"$1\" \"$1\" && mount -o remount,bind,ro \"$1\" && "
                     "\"$2\" probe \"$3\" && exec \"$2\" dialog \"$3\"",
                     "sh", target, PeerProgram(), db});
    } else {
        QVERIFY(QFile::setPermissions(
            target, what == QLatin1String("file")
                        ? QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther
                        : QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup |
                              QFile::ReadOther | QFile::ExeOther));
        probe.start(QStringLiteral("/bin/sh"),
                    {"-c", "\"$0\" probe \"$1\" && exec \"$0\" dialog \"$1\"", PeerProgram(), db});
    }
    QVERIFY2(probe.waitForFinished(30000), "probe did not finish");
    if (!root) QFile::setPermissions(target, modes);
    const QByteArray output = probe.readAllStandardOutput().trimmed();
    if (root && probe.exitCode() != 0 && output.isEmpty())
        QSKIP("no read-only bind mount possible here (needs CAP_SYS_ADMIN)");
    QCOMPARE(probe.exitCode(), 0);
    // CreateKey, SetStringValue, GetStringValue and the text read; then the
    // settings dialog shows what is stored, and its OK says that it could
    // not store and stays open with what it shows.
    const QList<QByteArray> lines = output.split('\n');
    QCOMPARE(lines.value(0), withStore ? QByteArray("5 5 0 [old]") : QByteArray("5 5 0 []"));
    QCOMPARE(lines.value(1), withStore ? QByteArray("shown smtp.ro") : QByteArray("shown mail"));
    QCOMPARE(lines.value(2),
             QByteArray("box Korvex Web Checker ver 0.1: 設定を保存できませんでした。"));
    QCOMPARE(lines.value(3), QByteArray("open"));
    QCOMPARE(lines.size(), 4);
    QCOMPARE(QDir(folder).entryList(QDir::Files), filesBefore);
    if (withStore) QVERIFY2(ReadAll(db) == before, "the read-only store was changed");

    // Writable again, the same store works.
    SqliteRegistry store(db);
    Mod_reg reg(store);
    QString text;
    QCOMPARE(reg.getStringValue(kKey, QStringLiteral("Probe"), text), 0);
    QCOMPARE(text, withStore ? QStringLiteral("old") : QString());
}

void SqliteRegistryTest::fullDiskGives112AndKeepsWhatWasStored() {
    // A disk of 256 KiB of its own: a tmpfs in a mount namespace that
    // vanishes with the writer. Needs root (CAP_SYS_ADMIN).
    if (::geteuid() != 0 || QStandardPaths::findExecutable(QStringLiteral("unshare")).isEmpty())
        QSKIP("a small disk of its own needs root and unshare");
    const QString folder = m_dir->filePath(QStringLiteral("small"));
    QVERIFY(QDir().mkpath(folder));
    QProcess writer;
    writer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    writer.start(
        QStringLiteral("unshare"),
        {"--mount", "--propagation", "private", "--", "/bin/sh", "-c",
         "mount -t tmpfs -o size=256k korvex-full \"$1\" && exec \"$2\" fill \"$1/registry.db\"",
         "sh", folder, PeerProgram()});
    QVERIFY2(writer.waitForFinished(60000), "writer did not finish");
    const QByteArray output = writer.readAllStandardOutput().trimmed();
    if (writer.exitCode() != 0 && output.isEmpty())
        QSKIP("no tmpfs mount possible here (needs CAP_SYS_ADMIN)");
    QCOMPARE(writer.exitCode(), 0);
    // The failing write's status, every earlier value intact, and a batch
    // that did not fit: its commit fails and none of it is kept.
    QCOMPARE(output, QByteArray("112 1 112 0"));
    QCOMPARE(registryBoxText(RegistryApi::kDiskFull),
             QStringLiteral("ディスクがいっぱいのため、レジストリに書き込めませんでした"));
}

void SqliteRegistryTest::unusableFileGives1009AndStaysByteIdentical_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("random bytes") << "random";
    QTest::newRow("short text") << "text";
    QTest::newRow("SQLite magic, then garbage") << "magic";
    QTest::newRow("another program's database") << "foreign";
    QTest::newRow("another program's database, no table yet") << "foreign-empty";
    QTest::newRow("damaged database without tables") << "damaged-empty";
    QTest::newRow("store with a damaged page") << "damaged";
    QTest::newRow("store in WAL mode whose index disagrees with its table") << "index";
    QTest::newRow("store in WAL mode with a column renamed") << "renamed";
    QTest::newRow("store with a trigger of someone else's") << "trigger";
    QTest::newRow("truncated store") << "truncated";
}

void SqliteRegistryTest::unusableFileGives1009AndStaysByteIdentical() {
    QFETCH(QString, kind);
    const QString db = dbPath();
    QRandomGenerator random(20240611);
    QByteArray bytes;
    if (kind == QLatin1String("random")) {
        bytes.resize(8192);
        random.fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / 4);
    } else if (kind == QLatin1String("text")) {
        bytes = "MailServer=mail.example\n";
    } else if (kind == QLatin1String("magic")) {
        bytes.resize(4096);
        random.fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / 4);
        bytes.replace(0, 16, QByteArray("SQLite format 3\0", 16));
    } else if (kind == QLatin1String("foreign")) {
        sqlite3* other = nullptr;
        QCOMPARE(sqlite3_open(QFile::encodeName(db).constData(), &other), SQLITE_OK);
        QCOMPARE(sqlite3_exec(other, "CREATE TABLE notes(t TEXT); INSERT INTO notes VALUES('x')",
                              nullptr, nullptr, nullptr),
                 SQLITE_OK);
        sqlite3_close(other);
        bytes = ReadAll(db);
    } else if (kind == QLatin1String("foreign-empty")) {
        // Its program has marked it as its own and made nothing in it yet.
        sqlite3* other = nullptr;
        QCOMPARE(sqlite3_open(QFile::encodeName(db).constData(), &other), SQLITE_OK);
        QCOMPARE(sqlite3_exec(other, "PRAGMA application_id=7", nullptr, nullptr, nullptr),
                 SQLITE_OK);
        sqlite3_close(other);
        bytes = ReadAll(db);
        QVERIFY2(!bytes.isEmpty(), "the id made no file");
    } else if (kind == QLatin1String("damaged-empty")) {
        // Its header counts a second page that the file does not hold whole.
        sqlite3* other = nullptr;
        QCOMPARE(sqlite3_open(QFile::encodeName(db).constData(), &other), SQLITE_OK);
        QCOMPARE(sqlite3_exec(other, "PRAGMA page_size=512; VACUUM", nullptr, nullptr, nullptr),
                 SQLITE_OK);
        sqlite3_close(other);
        bytes = ReadAll(db);
        QCOMPARE(bytes.size(), 512);
        bytes[31] = 2;  // the page count
        bytes += QByteArray(59, '\0');
    } else if (kind == QLatin1String("renamed") || kind == QLatin1String("trigger")) {
        // Marked as ours and sound, but no longer the shape the store works on.
        MakeStore(db, 1);
        sqlite3* other = nullptr;
        QCOMPARE(sqlite3_open(QFile::encodeName(db).constData(), &other), SQLITE_OK);
        const char* change =
            kind == QLatin1String("renamed")
                ? "PRAGMA journal_mode=WAL; ALTER TABLE keys RENAME COLUMN id TO ident"
                : "CREATE TRIGGER keep BEFORE INSERT ON vals"
                  " BEGIN SELECT RAISE(ABORT, 'kept'); END";
        QCOMPARE(sqlite3_exec(other, change, nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(other);
        bytes = ReadAll(db);
    } else if (kind == QLatin1String("index")) {
        // Only a full check finds such damage. An earlier build left the
        // store in WAL mode, which the opening folds back by writing.
        MakeStore(db, 1);
        sqlite3* other = nullptr;
        QCOMPARE(sqlite3_open(QFile::encodeName(db).constData(), &other), SQLITE_OK);
        sqlite3_stmt* query = nullptr;
        QCOMPARE(sqlite3_prepare_v2(other,
                                    "SELECT rootpage, (SELECT page_size FROM pragma_page_size)"
                                    " FROM sqlite_master WHERE name = 'sqlite_autoindex_keys_1'",
                                    -1, &query, nullptr),
                 SQLITE_OK);
        QCOMPARE(sqlite3_step(query), SQLITE_ROW);
        const qsizetype pageSize = sqlite3_column_int(query, 1);
        const qsizetype page = (sqlite3_column_int(query, 0) - 1) * pageSize;
        sqlite3_finalize(query);
        QCOMPARE(sqlite3_exec(other, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr),
                 SQLITE_OK);
        sqlite3_close(other);
        bytes = ReadAll(db);
        QCOMPARE(bytes[18], char(2));  // the header says WAL
        // The index's copy of a folded name; its order stays as it was.
        const qsizetype at = bytes.indexOf("halvorn", page);
        QVERIFY2(at > page && at < page + pageSize, "no name in the index page");
        bytes[at] = 'x';
    } else {
        MakeStore(db, 200);
        bytes = ReadAll(db);
        QVERIFY2(bytes.size() > 8 * 4096, "store too small to damage");
        if (kind == QLatin1String("damaged")) {
            for (int i = 0; i < 64; ++i) bytes[3 * 4096 + 8 + i] = char(0xA5);
        } else {
            bytes.truncate(3 * 4096);
        }
    }
    QVERIFY(WriteAll(db, bytes));

    {
        SqliteRegistry store(db);
        Mod_reg reg(store);
        QString text = QStringLiteral("stale");
        QCOMPARE(reg.createKey(kKey), 1009);
        QCOMPARE(reg.setStringValue(kKey, QStringLiteral("MailServer"), QStringLiteral("x")), 1009);
        QCOMPARE(reg.getStringValue(kKey, QStringLiteral("MailServer"), text), 1009);
        QCOMPARE(text, QString());
        QVERIFY2(ReadAll(db) == bytes, "the file changed while the store was open");
    }
    QVERIFY2(ReadAll(db) == bytes, "the file changed after the store was closed");
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files), QStringList{"registry.db"});
}

void SqliteRegistryTest::twoProcessesWritingAtOnceLoseNothing() {
    const int count = 300;
    QProcess a;
    QProcess b;
    a.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    b.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    a.start(PeerProgram(), {"write", dbPath(), "A", QString::number(count)});
    b.start(PeerProgram(), {"write", dbPath(), "B", QString::number(count)});
    QVERIFY2(a.waitForStarted(10000) && b.waitForStarted(10000), "writers did not start");
    QVERIFY2(a.waitForFinished(120000), "writer A did not finish");
    QVERIFY2(b.waitForFinished(120000), "writer B did not finish");
    const QByteArray outA = a.readAllStandardOutput();
    const QByteArray outB = b.readAllStandardOutput();
    QVERIFY2(a.exitCode() == 0, outA.right(200).constData());
    QVERIFY2(b.exitCode() == 0, outB.right(200).constData());
    QCOMPARE(outA.count('\n'), count);
    QCOMPARE(outB.count('\n'), count);

    SqliteRegistry store(dbPath());
    Mod_reg reg(store);
    QString firstBad;
    QCOMPARE(CountPeerValues(reg, QStringLiteral("A"), count - 1, firstBad), count);
    QCOMPARE(CountPeerValues(reg, QStringLiteral("B"), count - 1, firstBad), count);
    QVERIFY2(firstBad.isEmpty(), qPrintable(firstBad));
    // The shared levels exist once each.
    QCOMPARE(RawQuery(dbPath(), "SELECT count(*) FROM keys"), QStringList{"11"});
}

void SqliteRegistryTest::killedWriterLeavesIntactStoreWithEveryReturnedWrite() {
    // Several kills at different points of the run, each on the store the
    // last one left behind.
    const QList<int> killAfter = {1, 40, 120, 200};
    QList<std::pair<QString, qint64>> confirmed;
    for (int round = 0; round < killAfter.size(); ++round) {
        const QString prefix = QStringLiteral("K%1_").arg(round);
        QProcess writer;
        writer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        writer.start(PeerProgram(), {"write", dbPath(), prefix, "0"});
        QVERIFY2(writer.waitForStarted(10000), "writer did not start");
        QByteArray out;
        QDeadlineTimer deadline(60000);
        while (out.count('\n') < killAfter[round] && !deadline.hasExpired()) {
            if (writer.waitForReadyRead(int(deadline.remainingTime())))
                out += writer.readAllStandardOutput();
            if (writer.state() != QProcess::Running) break;
        }
        QVERIFY2(writer.state() == QProcess::Running, "writer stopped on its own");
        writer.kill();  // SIGKILL
        QVERIFY(writer.waitForFinished(10000));
        out += writer.readAllStandardOutput();
        QCOMPARE(writer.exitStatus(), QProcess::CrashExit);
        QVERIFY2(!out.contains("fail"), out.right(200).constData());

        const QList<QByteArray> lines = out.trimmed().split('\n');
        QVERIFY(lines.size() >= killAfter[round]);
        const qint64 last = lines.last().toLongLong();
        QCOMPARE(last, qint64(lines.size() - 1));

        QCOMPARE(RawQuery(dbPath(), "PRAGMA integrity_check"), QStringList{"ok"});
        SqliteRegistry store(dbPath());
        Mod_reg reg(store);
        QString firstBad;
        confirmed.append({prefix, last});
        // This round's values and every earlier round's.
        for (const auto& [name, upTo] : std::as_const(confirmed))
            QCOMPARE(CountPeerValues(reg, name, upTo, firstBad), int(upTo + 1));
        QVERIFY2(firstBad.isEmpty(), qPrintable(firstBad));
    }
}

// OK stores its ten values together: a kill at any moment of a save leaves
// the ten of one save, never some of the old and some of the new.
void SqliteRegistryTest::killedDuringOkLeavesTheTenValuesOfOneSave() {
    const int runs = qEnvironmentVariableIntValue("KORVEX_SAVE_KILLS") > 0
                         ? qEnvironmentVariableIntValue("KORVEX_SAVE_KILLS")
                         : 30;
    QRandomGenerator random(20261222);
    qint64 savesReturned = 0;
    qint64 leftBefore = 0;  // nothing stored yet
    QStringList mixed;
    for (int run = 0; run < runs; ++run) {
        QProcess saver;
        saver.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        saver.start(PeerProgram(), {"save", dbPath()});
        QVERIFY2(saver.waitForStarted(10000), "saver did not start");
        // Killed after any write of its first three saves.
        const int writes = 1 + int(random.bounded(30));
        QByteArray out;
        QDeadlineTimer deadline(60000);
        while (out.count("w\n") < writes && saver.state() == QProcess::Running &&
               !deadline.hasExpired()) {
            if (saver.waitForReadyRead(int(deadline.remainingTime())))
                out += saver.readAllStandardOutput();
        }
        QVERIFY2(saver.state() == QProcess::Running, out.right(200).constData());
        saver.kill();  // SIGKILL
        QVERIFY(saver.waitForFinished(10000));
        out += saver.readAllStandardOutput();
        QVERIFY2(!out.contains("box"), out.right(200).constData());
        // Each run starts again at round 1, on what the last one left.
        qint64 returned = 0;
        for (const QByteArray& line : out.split('\n')) {
            if (!line.isEmpty() && line != "w") {
                QCOMPARE(line.toLongLong(), returned + 1);
                returned = line.toLongLong();
            }
        }

        SqliteRegistry store(dbPath());
        Mod_reg reg(store);
        const QList<qint64> rounds = SavedRounds(reg);
        const qint64 round = rounds[0];
        // The save that returned last, the one the kill cut into, or, when
        // none of this run returned, what the last run left.
        const bool expected = returned > 0 ? (round == returned || round == returned + 1)
                                           : (round == leftBefore || round == 1);
        const bool oneSave =
            expected &&
            (round == 0 ? std::all_of(rounds.begin(), rounds.end(), [](qint64 r) { return r == 0; })
                        : rounds[4] == round % 16 + 1 && rounds[5] == (round % 2 ? 9600 : 2400) &&
                              std::all_of(rounds.begin() + 6, rounds.end(),
                                          [round](qint64 r) { return r == round; }) &&
                              rounds[1] == round && rounds[2] == round && rounds[3] == round);
        leftBefore = round;
        if (!oneSave) {
            QStringList shown;
            for (qint64 r : rounds) shown << QString::number(r);
            mixed << QStringLiteral("run %1 after round %2: %3")
                         .arg(run)
                         .arg(returned)
                         .arg(shown.join(QLatin1Char(' ')));
        }
        savesReturned += returned;
    }
    qInfo("%lld of %d kills left a mix", static_cast<long long>(mixed.size()), runs);
    QVERIFY2(mixed.isEmpty(), qPrintable(mixed.mid(0, 5).join(QLatin1Char('\n'))));
    QVERIFY2(savesReturned > 0, "no save returned before its kill");
}

// Two copies of the program pressing OK over and over on one store, both
// killed at a random write: the store holds the ten values of one save, of
// one copy or the other, never a mix.
void SqliteRegistryTest::twoCopiesSavingAtOnceLeaveTheTenValuesOfOneSave() {
    const int runs = qEnvironmentVariableIntValue("KORVEX_SAVE_KILLS") > 0
                         ? qEnvironmentVariableIntValue("KORVEX_SAVE_KILLS")
                         : 10;
    QRandomGenerator random(20261223);
    struct Saver {
        qint64 first = 0;
        int killAt = 0;  // writes
        QByteArray out;
        qint64 lastReturned = 0;
        QProcess process;
    };
    qint64 leftBefore = 0;
    qint64 returnedSaves = 0;
    int boxes = 0;
    QStringList mixed;
    for (int run = 0; run < runs; ++run) {
        // Rounds of their own, so that every save can be told apart.
        Saver savers[2];
        for (int i = 0; i < 2; ++i) {
            Saver& saver = savers[i];
            saver.first = 1 + run * 100000 + i * 50000;
            saver.killAt = 20 + int(random.bounded(60));
            saver.process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            QObject::connect(&saver.process, &QProcess::readyReadStandardOutput, [&saver] {
                saver.out += saver.process.readAllStandardOutput();
                if (saver.out.count("w\n") >= saver.killAt) saver.process.kill();  // SIGKILL
            });
        }
        for (Saver& saver : savers)
            saver.process.start(PeerProgram(),
                                {"save-beside", dbPath(), QString::number(saver.first)});
        for (Saver& saver : savers) QVERIFY2(saver.process.waitForStarted(10000), "no saver");
        QTRY_VERIFY_WITH_TIMEOUT(savers[0].process.state() == QProcess::NotRunning &&
                                     savers[1].process.state() == QProcess::NotRunning,
                                 60000);
        QList<std::pair<qint64, qint64>> ranges;  // each copy's possible rounds
        for (Saver& saver : savers) {
            saver.out += saver.process.readAllStandardOutput();
            QCOMPARE(saver.process.exitStatus(), QProcess::CrashExit);  // killed, not ended
            qint64 rounds = 0;
            for (const QByteArray& line : saver.out.split('\n')) {
                if (line.startsWith("box ")) {
                    // The other copy held the store too long, or changed a
                    // value between its size and its read at the opening.
                    ++boxes;
                    const QString text = QString::fromUtf8(line.mid(4));
                    QVERIFY2(
                        text.startsWith(QStringLiteral("設定を保存できませんでした。")) ||
                            text.startsWith(QStringLiteral("次の設定を読み出せませんでした。")),
                        line.constData());
                    QVERIFY2(text.contains(registryBoxText(RegistryApi::kBusy)) ||
                                 text.contains(registryBoxText(RegistryApi::kMoreData)),
                             line.constData());
                } else if (!line.isEmpty() && line != "w") {
                    saver.lastReturned = line.toLongLong();
                    ++rounds;
                }
            }
            returnedSaves += rounds;
            // From its last returned save to one cut into after any refused.
            ranges.append({saver.lastReturned ? saver.lastReturned : saver.first,
                           saver.first + saver.out.count("w\n") / kWritesPerSave});
        }
        SqliteRegistry store(dbPath());
        Mod_reg reg(store);
        const QList<qint64> rounds = SavedRounds(reg);
        const qint64 round = rounds[0];
        const bool fromOne = std::any_of(ranges.begin(), ranges.end(), [round](const auto& r) {
            return round >= r.first && round <= r.second;
        });
        if (!oneSaveWhole(rounds) || !(fromOne || round == leftBefore)) {
            QStringList shown;
            for (qint64 r : rounds) shown << QString::number(r);
            mixed << QStringLiteral("run %1 (returned %2 and %3): %4")
                         .arg(run)
                         .arg(savers[0].lastReturned)
                         .arg(savers[1].lastReturned)
                         .arg(shown.join(QLatin1Char(' ')));
        }
        leftBefore = round;
    }
    qInfo("%d runs, %lld saves returned, %d boxes, %lld left a mix", runs,
          static_cast<long long>(returnedSaves), boxes, static_cast<long long>(mixed.size()));
    QVERIFY2(mixed.isEmpty(), qPrintable(mixed.mid(0, 5).join(QLatin1Char('\n'))));
    QVERIFY2(returnedSaves > 0, "no save returned before its kill");
    QCOMPARE(RawQuery(dbPath(), "PRAGMA integrity_check"), QStringList{"ok"});
}

QTEST_GUILESS_MAIN(SqliteRegistryTest)
#include "test_sqlite_registry.moc"
