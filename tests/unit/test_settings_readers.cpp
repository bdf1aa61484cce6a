#include <QtTest>

#include <QTemporaryDir>

#include "platform/qt/sqlite_registry.h"
#include "settings/mod_reg.h"
#include "settings/settings_readers.h"
#include "settings/settings_schema.h"
#include "support/main_form_fixture.h"
#include "support/store_lock.h"

using namespace korvex;
using namespace korvex::test;

namespace {

const QStringList kMailNames = {settings::kSmtpServer, settings::kSmtpPort, settings::kMailTo,
                                settings::kMailFrom};
const QStringList kModemNames = {settings::kComNum,  settings::kComSpeed, settings::kInitAt,
                                 settings::kCmdMode, settings::kTelNum,   settings::kSendMsg};

void put(RegistryApi& store, const QString& name, const QString& text) {
    QCOMPARE(Mod_reg(store).SetStringValue(settings::kSettingsKey, name, text), 0);
}

// Stores a text for each name; "-" leaves the value missing, "" stores an
// empty value.
void putAll(RegistryApi& store, const QStringList& names, const QStringList& texts) {
    for (int i = 0; i < names.size(); ++i) {
        if (texts[i] != QLatin1String("-")) put(store, names[i], texts[i]);
    }
}

QString blank(const QString& text) {
    return text == QLatin1String("-") ? QString() : text;
}

}  // namespace

class SettingsReadersTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void missingOnlyForEmptyRequiredValues_data();
    void missingOnlyForEmptyRequiredValues();
    void failedReadsWarnOncePerValueAndCountAsMissing_data();
    void failedReadsWarnOncePerValueAndCountAsMissing();
    void readersReadTheStoreAtEveryCall();
    void warningBoxHasATextForEveryStatus_data();
    void warningBoxHasATextForEveryStatus();
    void lockedStoreHoldsOneAlarmsReadsAboutASecond_data();
    void lockedStoreHoldsOneAlarmsReadsAboutASecond();
};

void SettingsReadersTest::missingOnlyForEmptyRequiredValues_data() {
    QTest::addColumn<bool>("modem");
    QTest::addColumn<QStringList>("texts");  // per value in schema order; "-" missing
    QTest::addColumn<bool>("missing");

    const QStringList mail = {"smtp.local", "25", "ops@example", "root"};
    QTest::newRow("mail complete") << false << mail << false;
    for (int i = 0; i < mail.size(); ++i) {
        QStringList stored = mail;
        stored[i] = QString();
        QTest::addRow("mail: empty %s", qPrintable(kMailNames[i])) << false << stored << true;
        stored[i] = QStringLiteral("-");
        QTest::addRow("mail: missing %s", qPrintable(kMailNames[i])) << false << stored << true;
    }
    QTest::newRow("mail: none stored") << false << QStringList(4, "-") << true;
    QTest::newRow("mail: blank server is present")
        << false << QStringList{" ", "25", "a@b", "c"} << false;

    const QStringList modem = {"3", "9600", "ATZ", "+++", "0123456789", "hello"};
    QTest::newRow("modem complete") << true << modem << false;
    QTest::newRow("modem: only Tel num stored")
        << true << QStringList{"-", "-", "-", "-", "0123456789", "-"} << false;
    QTest::newRow("modem: all but Tel num empty")
        << true << QStringList{"", "", "", "", "0123456789", ""} << false;
    QTest::newRow("modem: empty Tel num")
        << true << QStringList{"3", "9600", "ATZ", "+++", "", "x"} << true;
    QTest::newRow("modem: missing Tel num")
        << true << QStringList{"3", "9600", "ATZ", "+++", "-", "x"} << true;
    QTest::newRow("modem: none stored") << true << QStringList(6, "-") << true;
}

void SettingsReadersTest::missingOnlyForEmptyRequiredValues() {
    QFETCH(bool, modem);
    QFETCH(QStringList, texts);
    QFETCH(bool, missing);

    MainFormFixture f;
    putAll(f.registry, modem ? kModemNames : kMailNames, texts);
    QStringList got;
    bool gotMissing = false;
    if (modem) {
        const ModemSettings s = LoadModemSettings(f.registry, f.messageBoxes);
        got = {s.comNum, s.comSpeed, s.initAt, s.cmdMode, s.telNum, s.sendMsg};
        gotMissing = s.missing;
    } else {
        const MailSettings s = LoadMailSettings(f.registry, f.messageBoxes);
        got = {s.server, s.port, s.mailTo, s.mailFrom};
        gotMissing = s.missing;
    }
    QCOMPARE(gotMissing, missing);
    // Returned as stored: no default for an empty one.
    QStringList expected;
    for (const QString& text : texts) expected << blank(text);
    QCOMPARE(got, expected);
    QVERIFY(f.messageBoxes.boxes.isEmpty());
}

void SettingsReadersTest::failedReadsWarnOncePerValueAndCountAsMissing_data() {
    QTest::addColumn<bool>("modem");
    QTest::addColumn<int>("boxes");
    QTest::newRow("mail") << false << 4;
    QTest::newRow("modem") << true << 6;
}

void SettingsReadersTest::failedReadsWarnOncePerValueAndCountAsMissing() {
    QFETCH(bool, modem);
    QFETCH(int, boxes);
    MainFormFixture f;
    putAll(f.registry, kMailNames, {"smtp.local", "25", "ops@example", "root"});
    putAll(f.registry, kModemNames, {"3", "9600", "ATZ", "+++", "0123456789", "hello"});
    f.registry.createStatus = 1009;

    QStringList got;
    bool missing = false;
    if (modem) {
        const ModemSettings s = LoadModemSettings(f.registry, f.messageBoxes);
        got = {s.comNum, s.comSpeed, s.initAt, s.cmdMode, s.telNum, s.sendMsg};
        missing = s.missing;
    } else {
        const MailSettings s = LoadMailSettings(f.registry, f.messageBoxes);
        got = {s.server, s.port, s.mailTo, s.mailFrom};
        missing = s.missing;
    }
    QVERIFY(missing);
    QCOMPARE(f.messageBoxes.boxes.size(), boxes);
    for (const ShownBox& box : f.messageBoxes.boxes) {
        QCOMPARE(box.title, QStringLiteral("レジストリエラー"));
        QCOMPARE(box.text, QStringLiteral("レジストリデータベースが壊れています"));
        QCOMPARE(box.icon, MessageIcon::Exclamation);
    }
    for (const QString& text : got) QVERIFY(text.isEmpty());
}

void SettingsReadersTest::readersReadTheStoreAtEveryCall() {
    MainFormFixture f;
    QVERIFY(LoadMailSettings(f.registry, f.messageBoxes).missing);

    putAll(f.registry, kMailNames, {"smtp.local", "25", "ops@example", "root"});
    MailSettings s = LoadMailSettings(f.registry, f.messageBoxes);
    QVERIFY(!s.missing);
    QCOMPARE(s.server, QStringLiteral("smtp.local"));

    put(f.registry, settings::kSmtpServer, QStringLiteral("smtp2.local"));
    s = LoadMailSettings(f.registry, f.messageBoxes);
    QCOMPARE(s.server, QStringLiteral("smtp2.local"));
}

void SettingsReadersTest::warningBoxHasATextForEveryStatus_data() {
    QTest::addColumn<qint32>("status");
    QTest::addColumn<QString>("text");
    // Every status the store gives, by number, so a renumbered one shows.
    QTest::newRow("2 value gone between the two queries")
        << 2 << "レジストリの値が見つかりません（読み出しの途中で削除されました）";
    QTest::newRow("5 access denied")
        << 5
        << "レジストリへのアクセスが拒否されました。設定ファイルまたはそのフォルダに書き込む権限が"
           "ありません";
    QTest::newRow("6 invalid handle") << 6 << "レジストリキーのハンドルが無効です";
    QTest::newRow("14 not enough memory")
        << 14 << "メモリが足りないため、レジストリを操作できませんでした";
    QTest::newRow("87 invalid parameter")
        << 87 << "値が大きすぎるか正しくないため、レジストリに書き込めませんでした";
    QTest::newRow("112 disk full")
        << 112 << "ディスクがいっぱいのため、レジストリに書き込めませんでした";
    QTest::newRow("161 bad path name") << 161 << "レジストリキーのパスが正しくありません";
    QTest::newRow("170 busy")
        << 170
        << "ほかのプログラムがレジストリを使用中のため、操作できませんでした。しばらくしてから"
           "やり直してください";
    QTest::newRow("234 value grew between the two queries")
        << 234 << "レジストリの値が読み出しの途中で変わりました。もう一度やり直してください";
    // The registry's own table wins where it has a text.
    QTest::newRow("1009 damaged store") << 1009 << Mod_reg::RegistryErrorText(1009);
    QTest::newRow("1010 empty name") << 1010 << Mod_reg::RegistryErrorText(1010);
    QTest::newRow("1016 input or output failed") << 1016 << Mod_reg::RegistryErrorText(1016);
    QTest::newRow("any other number")
        << 4321 << "レジストリの操作に失敗しました（エラー番号 4321）";
    QTest::newRow("negative") << -7 << "レジストリの操作に失敗しました（エラー番号 -7）";
}

void SettingsReadersTest::warningBoxHasATextForEveryStatus() {
    QFETCH(qint32, status);
    QFETCH(QString, text);
    QVERIFY(!text.isEmpty());
    MainFormFixture f;
    f.registry.createStatus = status;
    LoadMailSettings(f.registry, f.messageBoxes);
    QCOMPARE(f.messageBoxes.boxes.size(), 4);
    for (const ShownBox& box : f.messageBoxes.boxes) {
        QCOMPARE(box.title, QStringLiteral("レジストリエラー"));
        QCOMPARE(box.text, text);
        QCOMPARE(box.icon, MessageIcon::Exclamation);
    }
}

void SettingsReadersTest::lockedStoreHoldsOneAlarmsReadsAboutASecond_data() {
    QTest::addColumn<bool>("mail");
    QTest::addColumn<bool>("modem");
    QTest::addColumn<int>("waitedMs");
    QTest::newRow("ticking Mail") << true << false << 500;
    QTest::newRow("ticking Com") << false << true << 500;
    QTest::newRow("an alarm: mail and modem") << true << true << 1000;
}

void SettingsReadersTest::lockedStoreHoldsOneAlarmsReadsAboutASecond() {
    QFETCH(bool, mail);
    QFETCH(bool, modem);
    QFETCH(int, waitedMs);
    QTemporaryDir dir;
    int waited = 0;
    // Waits are counted in virtual milliseconds, not slept.
    SqliteRegistry store(dir.filePath(QStringLiteral("registry.db")), [&waited](int ms) {
        waited += ms;
        return ms;
    });
    putAll(store, kMailNames, {"smtp.local", "25", "ops@example", "root"});
    putAll(store, kModemNames, {"3", "9600", "ATZ", "+++", "0123456789", "hello"});
    StoreLock lock(store.path());
    QVERIFY(lock.take("BEGIN EXCLUSIVE"));

    MainFormFixture f({.store = &store});
    // The start-up's own look for the remembered watch is not the alarm's.
    waited = 0;
    bool missing = false;
    if (mail) missing = LoadMailSettings(store, f.messageBoxes).missing || missing;
    if (modem) missing = LoadModemSettings(store, f.messageBoxes).missing || missing;
    QCOMPARE(waited, waitedMs);
    QCOMPARE(f.messageBoxes.boxes.size(), (mail ? 4 : 0) + (modem ? 6 : 0));
    for (const ShownBox& box : f.messageBoxes.boxes)
        QCOMPARE(box.text, registryBoxText(RegistryApi::kBusy));
    QVERIFY(missing);
}

QTEST_GUILESS_MAIN(SettingsReadersTest)
#include "test_settings_readers.moc"
