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
    QCOMPARE(Mod_reg(store).setStringValue(settings::kSettingsKey, name, text), 0);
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
    void failedReadsWarnOncePerValueAndAreUnreadableNotMissing_data();
    void failedReadsWarnOncePerValueAndAreUnreadableNotMissing();
    void readersReadTheStoreAtEveryCall();
    void warningBoxHasATextForEveryStatus_data();
    void warningBoxHasATextForEveryStatus();
    void lockedStoreHoldsOneAlarmsReadsAboutASecond_data();
    void lockedStoreHoldsOneAlarmsReadsAboutASecond();
    void quietReadersShowNoBoxAndWaitOnlyTheirBound_data();
    void quietReadersShowNoBoxAndWaitOnlyTheirBound();
    void oneReadFailingLeavesTheOthersJudged();
    void mailReaderWarnsOfTheNewValuesOnlyForANewCause_data();
    void mailReaderWarnsOfTheNewValuesOnlyForANewCause();
    void newValuesReadAsTheirFormsOrDefaults_data();
    void newValuesReadAsTheirFormsOrDefaults();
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
        const ModemSettings s = loadModemSettings(f.registry, f.messageBoxes);
        got = {s.comNum, s.comSpeed, s.initAt, s.cmdMode, s.telNum, s.sendMsg};
        gotMissing = s.missing;
    } else {
        const MailSettings s = loadMailSettings(f.registry, f.messageBoxes);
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

void SettingsReadersTest::failedReadsWarnOncePerValueAndAreUnreadableNotMissing_data() {
    QTest::addColumn<bool>("modem");
    QTest::addColumn<int>("boxes");
    QTest::newRow("mail") << false << 4;
    QTest::newRow("modem") << true << 6;
}

void SettingsReadersTest::failedReadsWarnOncePerValueAndAreUnreadableNotMissing() {
    QFETCH(bool, modem);
    QFETCH(int, boxes);
    MainFormFixture f;
    putAll(f.registry, kMailNames, {"smtp.local", "25", "ops@example", "root"});
    putAll(f.registry, kModemNames, {"3", "9600", "ATZ", "+++", "0123456789", "hello"});
    f.registry.createStatus = 1009;

    QStringList got;
    bool missing = true;
    bool unreadable = false;
    qint32 status = 0;
    if (modem) {
        const ModemSettings s = loadModemSettings(f.registry, f.messageBoxes);
        got = {s.comNum, s.comSpeed, s.initAt, s.cmdMode, s.telNum, s.sendMsg};
        missing = s.missing;
        unreadable = s.unreadable;
        status = s.readStatus;
    } else {
        const MailSettings s = loadMailSettings(f.registry, f.messageBoxes);
        got = {s.server, s.port, s.mailTo, s.mailFrom, s.user};
        missing = s.missing;
        unreadable = s.unreadable;
        status = s.readStatus;
    }
    // The settings are there; only they could not be read.
    QVERIFY(!missing);
    QVERIFY(unreadable);
    QCOMPARE(status, 1009);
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
    QVERIFY(loadMailSettings(f.registry, f.messageBoxes).missing);

    putAll(f.registry, kMailNames, {"smtp.local", "25", "ops@example", "root"});
    MailSettings s = loadMailSettings(f.registry, f.messageBoxes);
    QVERIFY(!s.missing);
    QCOMPARE(s.server, QStringLiteral("smtp.local"));

    put(f.registry, settings::kSmtpServer, QStringLiteral("smtp2.local"));
    s = loadMailSettings(f.registry, f.messageBoxes);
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
    QTest::newRow("1009 damaged store") << 1009 << Mod_reg::registryErrorText(1009);
    QTest::newRow("1010 empty name") << 1010 << Mod_reg::registryErrorText(1010);
    QTest::newRow("1016 input or output failed") << 1016 << Mod_reg::registryErrorText(1016);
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
    loadMailSettings(f.registry, f.messageBoxes);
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
    bool unreadable = true;
    if (mail) {
        const MailSettings s = loadMailSettings(store, f.messageBoxes);
        missing = missing || s.missing;
        unreadable = unreadable && s.unreadable && s.readStatus == RegistryApi::kBusy;
    }
    if (modem) {
        const ModemSettings s = loadModemSettings(store, f.messageBoxes);
        missing = missing || s.missing;
        unreadable = unreadable && s.unreadable && s.readStatus == RegistryApi::kBusy;
    }
    QCOMPARE(waited, waitedMs);
    QCOMPARE(f.messageBoxes.boxes.size(), (mail ? 4 : 0) + (modem ? 6 : 0));
    for (const ShownBox& box : f.messageBoxes.boxes)
        QCOMPARE(box.text, registryBoxText(RegistryApi::kBusy));
    // Busy is not missing: the settings are there.
    QVERIFY(!missing);
    QVERIFY(unreadable);
}

void SettingsReadersTest::quietReadersShowNoBoxAndWaitOnlyTheirBound_data() {
    QTest::addColumn<QString>("reader");
    for (const char* reader : {"mail", "modem", "alarm", "check"}) QTest::newRow(reader) << reader;
}

// For a reading tried again in the background: no box, and the window is
// held no longer than the bound given.
void SettingsReadersTest::quietReadersShowNoBoxAndWaitOnlyTheirBound() {
    QFETCH(QString, reader);
    QTemporaryDir dir;
    int waited = 0;
    SqliteRegistry store(dir.filePath(QStringLiteral("registry.db")), [&waited](int ms) {
        waited += ms;
        return ms;
    });
    putAll(store, kMailNames, {"smtp.local", "25", "ops@example", "root"});
    put(store, settings::kTelNum, QStringLiteral("0123456789"));
    put(store, settings::kAlarmRepeat, QStringLiteral("never"));
    put(store, settings::kJudgeStatus, QStringLiteral("0"));
    StoreLock lock(store.path());
    QVERIFY(lock.take("BEGIN EXCLUSIVE"));

    bool unreadable = false;
    bool missing = true;
    qint32 status = 0;
    if (reader == QLatin1String("mail")) {
        const MailSettings s = loadMailSettings(store, 50);
        unreadable = s.unreadable, missing = s.missing, status = s.readStatus;
    } else if (reader == QLatin1String("modem")) {
        const ModemSettings s = loadModemSettings(store, 50);
        unreadable = s.unreadable, missing = s.missing, status = s.readStatus;
    } else if (reader == QLatin1String("alarm")) {
        const AlarmSettings s = loadAlarmSettings(store, 50);
        unreadable = s.unreadable, missing = false, status = s.readStatus;
        QCOMPARE(s.repeat, settings::AlarmRepeat::EachFailure);  // nothing read
    } else {
        const CheckSettings s = loadCheckSettings(store, 50);
        unreadable = s.unreadable, missing = false, status = s.readStatus;
        QVERIFY(s.judgeStatus);
    }
    QCOMPARE(waited, 50);
    QVERIFY(unreadable);
    QVERIFY(!missing);
    QCOMPARE(status, RegistryApi::kBusy);

    // Let go, the same call reads what is stored.
    lock.release();
    if (reader == QLatin1String("mail")) {
        const MailSettings s = loadMailSettings(store, 50);
        QVERIFY(!s.unreadable && !s.missing);
        QCOMPARE(s.server, QStringLiteral("smtp.local"));
    } else if (reader == QLatin1String("modem")) {
        const ModemSettings s = loadModemSettings(store, 50);
        QVERIFY(!s.unreadable && !s.missing);
        QCOMPARE(s.telNum, QStringLiteral("0123456789"));
    } else if (reader == QLatin1String("alarm")) {
        const AlarmSettings s = loadAlarmSettings(store, 50);
        QVERIFY(!s.unreadable);
        QCOMPARE(s.repeat, settings::AlarmRepeat::Never);
    } else {
        const CheckSettings s = loadCheckSettings(store, 50);
        QVERIFY(!s.unreadable);
        QVERIFY(!s.judgeStatus);
    }
}

void SettingsReadersTest::oneReadFailingLeavesTheOthersJudged() {
    MainFormFixture f;
    putAll(f.registry, kMailNames, {"smtp.local", "", "ops@example", "root"});
    f.registry.failingReads.insert("smtp server", RegistryApi::kBusy);
    const MailSettings s = loadMailSettings(f.registry, f.messageBoxes);
    QVERIFY(s.unreadable);
    QCOMPARE(s.readStatus, RegistryApi::kBusy);
    // The port was read, and is empty.
    QVERIFY(s.missing);
    QCOMPARE(s.mailTo, QStringLiteral("ops@example"));
    QCOMPARE(f.messageBoxes.boxes.size(), 1);
}

// The two values beyond the four show a box only for a cause none of the
// four showed, so a store failing every read still shows four.
void SettingsReadersTest::mailReaderWarnsOfTheNewValuesOnlyForANewCause_data() {
    QTest::addColumn<QStringList>("failing");
    QTest::addColumn<QList<qint32>>("statuses");
    QTest::addColumn<int>("boxes");
    QTest::newRow("the security alone")
        << QStringList{"smtp security"} << QList<qint32>{RegistryApi::kBusy} << 1;
    QTest::newRow("the server and the user, one cause")
        << QStringList{"smtp server", "smtp user"}
        << QList<qint32>{RegistryApi::kBusy, RegistryApi::kBusy} << 1;
    QTest::newRow("the server and the user, two causes")
        << QStringList{"smtp server", "smtp user"}
        << QList<qint32>{RegistryApi::kBusy, RegistryApi::kBadDb} << 2;
}

void SettingsReadersTest::mailReaderWarnsOfTheNewValuesOnlyForANewCause() {
    QFETCH(QStringList, failing);
    QFETCH(QList<qint32>, statuses);
    QFETCH(int, boxes);
    MainFormFixture f;
    putAll(f.registry, kMailNames, {"smtp.local", "25", "ops@example", "root"});
    put(f.registry, settings::kSmtpSecurity, QStringLiteral("starttls"));
    put(f.registry, settings::kSmtpUser, QStringLiteral("ops"));
    for (int i = 0; i < failing.size(); ++i)
        f.registry.failingReads.insert(failing[i].toUtf8(), statuses[i]);
    const MailSettings s = loadMailSettings(f.registry, f.messageBoxes);
    QVERIFY(s.unreadable);
    QCOMPARE(s.readStatus, statuses[0]);
    QCOMPARE(f.messageBoxes.boxes.size(), boxes);
}

void SettingsReadersTest::newValuesReadAsTheirFormsOrDefaults_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("stored");  // "-" never stored
    QTest::addColumn<QString>("read");    // what the reader makes of it
    const QString sec = settings::kSmtpSecurity;
    const QString rep = settings::kAlarmRepeat;
    const QString days = settings::kCertWarnDays;
    QTest::newRow("security never stored") << sec << "-"
                                           << "none";
    QTest::newRow("security empty") << sec << ""
                                    << "none";
    QTest::newRow("security none") << sec << "none"
                                   << "none";
    QTest::newRow("security starttls") << sec << "starttls"
                                       << "starttls";
    QTest::newRow("security tls") << sec << "tls"
                                  << "tls";
    QTest::newRow("security another text") << sec << "SSL"
                                           << "unknown";
    QTest::newRow("user") << settings::kSmtpUser << "ops@example.jp"
                          << "ops@example.jp";
    QTest::newRow("repeat never stored") << rep << "-"
                                         << "each";
    QTest::newRow("repeat each") << rep << "each"
                                 << "each";
    QTest::newRow("repeat never") << rep << "never"
                                  << "never";
    QTest::newRow("repeat 30") << rep << "30"
                               << "30 minutes";
    QTest::newRow("repeat 1") << rep << "1"
                              << "1 minutes";
    QTest::newRow("repeat 99999") << rep << "99999"
                                  << "99999 minutes";
    QTest::newRow("repeat 0") << rep << "0"
                              << "each";
    QTest::newRow("repeat 100000") << rep << "100000"
                                   << "each";
    QTest::newRow("repeat -5") << rep << "-5"
                               << "each";
    QTest::newRow("repeat blank after") << rep << "30 "
                                        << "each";
    QTest::newRow("days never stored") << days << "-"
                                       << "14";
    QTest::newRow("days 0") << days << "0"
                            << "0";
    QTest::newRow("days 60") << days << "60"
                             << "60";
    QTest::newRow("days 36500") << days << "36500"
                                << "36500";
    QTest::newRow("days 36501") << days << "36501"
                                << "14";
    QTest::newRow("days not a number") << days << "soon"
                                       << "14";
    QTest::newRow("status never stored") << settings::kJudgeStatus << "-"
                                         << "1";
    QTest::newRow("status off") << settings::kJudgeStatus << "0"
                                << "0";
    QTest::newRow("status other text") << settings::kJudgeStatus << "off"
                                       << "1";
    QTest::newRow("4xx never stored") << settings::kJudge4xx3xx << "-"
                                      << "0";
    QTest::newRow("4xx on") << settings::kJudge4xx3xx << "1"
                            << "1";
    QTest::newRow("4xx other text") << settings::kJudge4xx3xx << "yes"
                                    << "0";
    QTest::newRow("host line never stored") << settings::kPlainHostLine << "-"
                                            << "0";
    QTest::newRow("host line on") << settings::kPlainHostLine << "1"
                                  << "1";
}

void SettingsReadersTest::newValuesReadAsTheirFormsOrDefaults() {
    QFETCH(QString, name);
    QFETCH(QString, stored);
    QFETCH(QString, read);
    MainFormFixture f;
    if (stored != QLatin1String("-")) put(f.registry, name, stored);
    const MailSettings mail = loadMailSettings(f.registry, f.messageBoxes);
    const AlarmSettings alarm = loadAlarmSettings(f.registry, f.messageBoxes);
    const CheckSettings check = loadCheckSettings(f.registry, f.messageBoxes);
    QVERIFY(f.messageBoxes.boxes.isEmpty());
    QVERIFY(!mail.unreadable && !alarm.unreadable && !check.unreadable);
    QString got;
    if (name == settings::kSmtpSecurity) {
        got = mail.security == settings::MailSecurity::Unknown
                  ? QStringLiteral("unknown")
                  : settings::mailSecurityText(mail.security);
    } else if (name == settings::kSmtpUser) {
        got = mail.user;
    } else if (name == settings::kAlarmRepeat) {
        got = alarm.repeat == settings::AlarmRepeat::EveryMinutes
                  ? QStringLiteral("%1 minutes").arg(alarm.minutes)
                  : settings::alarmRepeatText({alarm.repeat, 0});
    } else if (name == settings::kCertWarnDays) {
        got = QString::number(check.certWarnDays);
    } else if (name == settings::kJudgeStatus) {
        got = QString::number(int(check.judgeStatus));
    } else if (name == settings::kJudge4xx3xx) {
        got = QString::number(int(check.judge4xx3xx));
    } else {
        got = QString::number(int(check.plainHostLine));
    }
    QCOMPARE(got, read);
}

QTEST_GUILESS_MAIN(SettingsReadersTest)
#include "test_settings_readers.moc"
