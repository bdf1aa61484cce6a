#include <QtTest>

#include <cstring>
#include <functional>

#include "settings/mod_reg.h"
#include "support/fake_registry.h"

using namespace korvex;
using namespace korvex::test;

namespace {
const QString kKey = QStringLiteral("Software\\Halvorn\\Korvex\\web");
const QByteArray kKeyBytes = QByteArrayLiteral("Software\\Halvorn\\Korvex\\web");

// A store whose query calls a test can script, to pin what the module
// passes in and how it uses what comes back.
class ScriptedRegistry : public RegistryApi {
public:
    struct Query {
        quint32 capacityIn = 0;
        quint32 typeIn = 0;
    };
    std::function<qint32(int call, char* data, quint32& byteCount)> onQuery;
    QList<Query> queries;
    int opens = 0;
    int closes = 0;

    qint32 RegCreateKeyEx(const QByteArray&, Handle& key) override {
        ++opens;
        key = 7;
        return 0;
    }
    qint32 RegOpenKeyEx(const QByteArray& subKey, Handle& key) override {
        return RegCreateKeyEx(subKey, key);
    }
    qint32 RegSetValueEx(Handle, const QByteArray&, quint32, const char*, quint32) override {
        return 0;
    }
    qint32 RegQueryValueEx(Handle, const QByteArray&, quint32& type, char* data,
                           quint32& byteCount) override {
        queries.append({byteCount, type});
        type = 0;  // the module must set it again before the next call
        return onQuery(int(queries.size()), data, byteCount);
    }
    qint32 RegCloseKey(Handle) override {
        ++closes;
        return 0;
    }
};
}  // namespace

class ModRegTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void storedBytesAndRoundTrip_data();
    void storedBytesAndRoundTrip();
    void singleZeroByteReadsAsEmpty();
    void missingValueReadsEmptyAndCreatesKeyPath();
    void valueNamesAndPathsIgnoreCase();
    void emptyPathOrNameIsInvalidAndTouchesNothing_data();
    void emptyPathOrNameIsInvalidAndTouchesNothing();
    void failedOpenIsPassedOnAndWritesNothing();
    void failedWriteIsPassedOn();
    void readAsksSizeThenReadsIntoBlankFilledBuffer();
    void failedSecondQueryKeepsBufferAndReturnsStatus();
    void valueWithoutZeroKeepsTheTrailingBlank();
    void everyHandleIsClosed();
    void errorTextTable_data();
    void errorTextTable();
    void errorTextCharacterDetails();
};

void ModRegTest::storedBytesAndRoundTrip_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("stored");
    QTest::newRow("empty has no bytes") << QString() << QByteArray();
    QTest::newRow("ATZ with its zero") << QStringLiteral("ATZ") << QByteArray("ATZ\0", 4);
    QTest::newRow("japanese whole") << QStringLiteral("管理者　アドレス")
                                    << (QStringLiteral("管理者　アドレス").toUtf8() + '\0');
    QTest::newRow("one character") << QStringLiteral("x") << QByteArray("x\0", 2);
    QTest::newRow("blanks kept") << QStringLiteral(" a b ") << QByteArray(" a b \0", 6);
}

void ModRegTest::storedBytesAndRoundTrip() {
    QFETCH(QString, text);
    QFETCH(QByteArray, stored);

    FakeRegistry registry;
    Mod_reg reg(registry);
    QCOMPARE(reg.setStringValue(kKey, QStringLiteral("MailServer"), text), 0);
    QVERIFY2(registry.hasValue(kKeyBytes, "MailServer"), "the write stored no value");
    QCOMPARE(registry.bytes(kKeyBytes, "MailServer"), stored);

    QString back = QStringLiteral("stale");
    QCOMPARE(reg.getStringValue(kKey, QStringLiteral("MailServer"), back), 0);
    QCOMPARE(back, text);
}

void ModRegTest::singleZeroByteReadsAsEmpty() {
    FakeRegistry registry;
    RegistryApi::Handle key = 0;
    QCOMPARE(registry.RegCreateKeyEx(kKeyBytes, key), 0);
    QCOMPARE(registry.RegSetValueEx(key, "Init", RegistryApi::kRegSz, "\0", 1), 0);
    registry.RegCloseKey(key);

    Mod_reg reg(registry);
    QString text = QStringLiteral("stale");
    QCOMPARE(reg.getStringValue(kKey, QStringLiteral("Init"), text), 0);
    QCOMPARE(text, QString());
}

void ModRegTest::missingValueReadsEmptyAndCreatesKeyPath() {
    FakeRegistry registry;
    Mod_reg reg(registry);
    QString text = QStringLiteral("stale");
    QCOMPARE(reg.getStringValue(kKey, QStringLiteral("Nothing"), text), 0);
    QCOMPARE(text, QString());
    QVERIFY2(registry.hasKey("Software"), "top level not created");
    QVERIFY2(registry.hasKey("Software\\Halvorn\\Korvex"), "middle level not created");
    QVERIFY2(registry.hasKey(kKeyBytes), "key path not created by the read");
    QVERIFY(!registry.hasValue(kKeyBytes, "Nothing"));
}

void ModRegTest::valueNamesAndPathsIgnoreCase() {
    FakeRegistry registry;
    Mod_reg reg(registry);
    QCOMPARE(reg.setStringValue(kKey, QStringLiteral("TelNo"), QStringLiteral("0123")), 0);
    QString text;
    QCOMPARE(reg.getStringValue(kKey.toUpper(), QStringLiteral("telno"), text), 0);
    QCOMPARE(text, QStringLiteral("0123"));
}

void ModRegTest::emptyPathOrNameIsInvalidAndTouchesNothing_data() {
    QTest::addColumn<QString>("call");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("name");
    QTest::newRow("create, empty path") << "create" << QString() << QString();
    QTest::newRow("set, empty path") << "set" << QString() << "MailServer";
    QTest::newRow("set, empty name") << "set" << kKey << QString();
    QTest::newRow("get, empty path") << "get" << QString() << "MailServer";
    QTest::newRow("get, empty name") << "get" << kKey << QString();
}

void ModRegTest::emptyPathOrNameIsInvalidAndTouchesNothing() {
    QFETCH(QString, call);
    QFETCH(QString, path);
    QFETCH(QString, name);

    FakeRegistry registry;
    Mod_reg reg(registry);
    QString text = QStringLiteral("stale");
    qint32 status = -1;
    if (call == QLatin1String("create")) status = reg.createKey(path);
    if (call == QLatin1String("set")) status = reg.setStringValue(path, name, QStringLiteral("v"));
    if (call == QLatin1String("get")) status = reg.getStringValue(path, name, text);
    QCOMPARE(status, 1010);
    QCOMPARE(registry.createCalls, 0);
    QCOMPARE(registry.setCalls, 0);
    QVERIFY2(!registry.hasKey(kKeyBytes), "a key was created");
    if (call == QLatin1String("get")) QCOMPARE(text, QString());
}

void ModRegTest::failedOpenIsPassedOnAndWritesNothing() {
    FakeRegistry registry;
    registry.createStatus = 5;
    Mod_reg reg(registry);
    QCOMPARE(reg.createKey(kKey), 5);
    QCOMPARE(reg.setStringValue(kKey, QStringLiteral("MailServer"), QStringLiteral("v")), 5);
    QCOMPARE(registry.setCalls, 0);
    QString text = QStringLiteral("stale");
    QCOMPARE(reg.getStringValue(kKey, QStringLiteral("MailServer"), text), 5);
    QCOMPARE(text, QString());
}

void ModRegTest::failedWriteIsPassedOn() {
    FakeRegistry registry;
    registry.setStatus = 1013;
    Mod_reg reg(registry);
    QCOMPARE(reg.setStringValue(kKey, QStringLiteral("MailServer"), QStringLiteral("v")), 1013);
    QCOMPARE(reg.setStringValue(kKey, QStringLiteral("MailServer"), QString()), 1013);
}

void ModRegTest::readAsksSizeThenReadsIntoBlankFilledBuffer() {
    ScriptedRegistry registry;
    QByteArray seen;
    registry.onQuery = [&seen](int call, char* data, quint32& count) -> qint32 {
        if (call == 1) {
            count = 4;
            return RegistryApi::kMoreData;
        }
        // The buffer is one byte longer than the capacity and all blanks.
        seen = QByteArray(data, qsizetype(count) + 1);
        std::memcpy(data, "ATZ\0", 4);
        return 0;
    };
    Mod_reg reg(registry);
    QString text;
    QCOMPARE(reg.getStringValue(kKey, QStringLiteral("Init"), text), 0);
    QCOMPARE(text, QStringLiteral("ATZ"));
    QCOMPARE(registry.queries.size(), 2);
    QCOMPARE(registry.queries[0].capacityIn, 0u);
    QCOMPARE(registry.queries[0].typeIn, RegistryApi::kRegSz);
    QCOMPARE(registry.queries[1].capacityIn, 4u);
    QCOMPARE(registry.queries[1].typeIn, RegistryApi::kRegSz);
    QCOMPARE(seen, QByteArray("     "));
}

void ModRegTest::failedSecondQueryKeepsBufferAndReturnsStatus() {
    ScriptedRegistry registry;
    registry.onQuery = [](int call, char* data, quint32& count) -> qint32 {
        if (call == 1) {
            count = 4;
            return RegistryApi::kMoreData;
        }
        data[0] = 'A';
        data[1] = '\0';
        return 1016;
    };
    Mod_reg reg(registry);
    QString text;
    QCOMPARE(reg.getStringValue(kKey, QStringLiteral("Init"), text), 1016);
    // The whole buffer, uncut: what the call wrote, then blanks.
    QCOMPARE(text, QString(QStringLiteral("A") + QChar(0) + QStringLiteral("   ")));
}

void ModRegTest::valueWithoutZeroKeepsTheTrailingBlank() {
    // A value stored by another program without its zero: the buffer's last
    // blank is never written and stays part of the text.
    FakeRegistry registry;
    RegistryApi::Handle key = 0;
    registry.RegCreateKeyEx(kKeyBytes, key);
    registry.RegSetValueEx(key, "Raw", RegistryApi::kRegSz, "AB", 2);
    registry.RegCloseKey(key);
    Mod_reg reg(registry);
    QString text;
    QCOMPARE(reg.getStringValue(kKey, QStringLiteral("Raw"), text), 0);
    QCOMPARE(text, QStringLiteral("AB "));
}

void ModRegTest::everyHandleIsClosed() {
    FakeRegistry registry;
    Mod_reg reg(registry);
    QString text;
    reg.createKey(kKey);
    reg.setStringValue(kKey, QStringLiteral("A"), QStringLiteral("1"));
    reg.setStringValue(kKey, QStringLiteral("B"), QString());
    reg.getStringValue(kKey, QStringLiteral("A"), text);
    reg.getStringValue(kKey, QStringLiteral("B"), text);
    reg.getStringValue(kKey, QStringLiteral("missing"), text);
    QCOMPARE(registry.openHandles, 0);
}

void ModRegTest::errorTextTable_data() {
    QTest::addColumn<qint32>("status");
    QTest::addColumn<QString>("text");
    QTest::newRow("0") << 0 << QString();
    QTest::newRow("2") << 2 << QString();
    QTest::newRow("5") << 5 << QString();
    QTest::newRow("234") << 234 << QString();
    QTest::newRow("1008") << 1008 << QString();
    QTest::newRow("1022") << 1022 << QString();
    QTest::newRow("-1009") << -1009 << QString();
    QTest::newRow("1009") << 1009 << "レジストリデータベースが壊れています";
    QTest::newRow("1010") << 1010 << "レジストリキーが無効です";
    QTest::newRow("1011") << 1011 << "レジストリキーをオープンできません";
    QTest::newRow("1012") << 1012 << "レジストリキーを読みとれません";
    QTest::newRow("1013") << 1013 << "レジストリキーに書き込めません";
    QTest::newRow("1014") << 1014
                          << "ログや代替コピーを使ってレジストリデータベースのファイルの1つを復旧し"
                             "ました（復旧は成功しました）";
    QTest::newRow("1015") << 1015
                          << "レジストリが壊れています。レジストリデータを含むファイルの1つが壊れて"
                             "いるか,メモリ内のファイルのイメージが壊れているか、ログや代替コピー"
                             "がないか壊れているために復旧できなかった、などの原因が考えられます";
    QTest::newRow("1016")
        << 1016
        << "レジストリが修復不可能な入出力命令を実行しました。レジストリイメージを"
           "含むファイルの1つに対して、読み出し書き込み、フラッシュができませんで"
           "した";
    QTest::newRow("1017")
        << 1017
        << "システムはレジストリにファイルをロードまたは復旧しようとしましたが指定"
           "されたファイルはレジストリファイルの形式ではありません";
    QTest::newRow("1018") << 1018
                          << "削除のマークが付けられたレジストリキーに不正な操作をしようと"
                             "しました";
    QTest::newRow("1019") << 1019
                          << "レジストリログに必要なスペースを割り当てることができませんでした";
    QTest::newRow("1020") << 1020
                          << "すでにサブキーや値を持つレジストリキーにはシンボリックリンク"
                             "を作成できません";
    QTest::newRow("1021") << 1021 << "揮発性親キーの下に不揮発性のサブキーを作ることはできません";
    QTest::newRow("1369") << 1369
                          << "レジストリのサブツリーのトランザクションは要求された操作と相容"
                             "れません";
}

void ModRegTest::errorTextTable() {
    QFETCH(qint32, status);
    QFETCH(QString, text);
    QCOMPARE(Mod_reg::registryErrorText(status), text);
}

void ModRegTest::errorTextCharacterDetails() {
    // Pinned by code point, so a look-alike glyph in either table cannot slip by.
    const QString t1014 = Mod_reg::registryErrorText(1014);
    QVERIFY2(t1014.contains(QChar(0xFF08)) && t1014.contains(QChar(0xFF09)),
             "1014 needs full-width parentheses");
    QVERIFY(!t1014.contains(QLatin1Char('(')) && !t1014.contains(QLatin1Char(')')));
    for (qint32 status : {1014, 1015, 1016}) {
        QVERIFY2(Mod_reg::registryErrorText(status).contains(QStringLiteral("ファイルの1つ")),
                 qPrintable(QStringLiteral("%1 needs the ASCII digit 1").arg(status)));
    }
    const QString t1015 = Mod_reg::registryErrorText(1015);
    QList<QChar> commas;
    for (QChar c : t1015) {
        if (c == QLatin1Char(',') || c == QChar(0x3001) || c == QChar(0xFF0C)) commas.append(c);
    }
    QCOMPARE(commas, (QList<QChar>{QLatin1Char(','), QChar(0x3001), QChar(0x3001)}));
    QCOMPARE(t1015.indexOf(QLatin1Char(',')), t1015.indexOf(QStringLiteral("壊れているか")) + 6);
    QVERIFY(Mod_reg::registryErrorText(1016).contains(QStringLiteral("読み出し書き込み")));
}

QTEST_GUILESS_MAIN(ModRegTest)
#include "test_mod_reg.moc"
