#include <QtTest>

#include <memory>

#include <sqlite3.h>

#include <QTemporaryDir>

#include "platform/qt/sqlite_registry.h"
#include "settings/mod_reg.h"
#include "settings/option_form.h"
#include "settings/settings_readers.h"
#include "settings/settings_schema.h"
#include "support/fake_secret_store.h"
#include "support/main_form_fixture.h"
#include "support/option_form_fakes.h"
#include "support/store_lock.h"

using namespace korvex;
using namespace korvex::test;

namespace {

const QString kRegistryTitle = QStringLiteral("レジストリエラー");
const QString kStoreFailedText = QStringLiteral("やんごとなき理由で、設定出来ませんでした");
const QString kStoreFailedTitle = QStringLiteral("Korvex Web Checker ver 0.1");

// Schema order: the order of the reads at opening and of the writes on OK.
const QStringList kValueNames = {
    settings::kSmtpServer, settings::kSmtpPort, settings::kMailTo, settings::kMailFrom,
    settings::kComNum,     settings::kComSpeed, settings::kInitAt, settings::kCmdMode,
    settings::kTelNum,     settings::kSendMsg,
};

// What the store holds for one value, read through the raw calls so that a
// value with no data bytes is told apart from a missing one.
struct StoredValue {
    bool exists = false;
    QByteArray bytes;
};

StoredValue storedValue(RegistryApi& store, const QString& name) {
    StoredValue value;
    RegistryApi::Handle key = 0;
    if (store.RegCreateKeyEx(settings::kSettingsKey.toUtf8(), key) != 0) return value;
    quint32 type = RegistryApi::kRegSz;
    quint32 count = 0;
    char word[4] = {};
    const qint32 status = store.RegQueryValueEx(key, name.toUtf8(), type, word, count);
    value.exists = status != RegistryApi::kFileNotFound;
    if (count > 0) {
        value.bytes.resize(count);
        type = RegistryApi::kRegSz;
        store.RegQueryValueEx(key, name.toUtf8(), type, value.bytes.data(), count);
    }
    store.RegCloseKey(key);
    return value;
}

QByteArray z(const char* text) {
    return QByteArray(text) + '\0';
}

void put(RegistryApi& store, const QString& name, const QString& text) {
    QCOMPARE(Mod_reg(store).setStringValue(settings::kSettingsKey, name, text), 0);
}

// The real store on a file of its own. Its waits for a lock are counted
// in virtual milliseconds, not slept; `onWait` may let a held lock go.
struct TempStore {
    QTemporaryDir dir;
    int waitedMs = 0;
    std::function<void()> onWait;
    SqliteRegistry registry{dir.filePath(QStringLiteral("registry.db")), [this](int ms) {
                                waitedMs += ms;
                                if (onWait) onWait();
                                return ms;
                            }};

    // The rows of a query on the file, through a connection of the test's own.
    QStringList rows(const char* sql) const {
        QStringList rows;
        sqlite3* db = nullptr;
        const QByteArray path = QFile::encodeName(registry.path());
        if (sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_stmt* statement = nullptr;
            if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK) {
                while (sqlite3_step(statement) == SQLITE_ROW) {
                    rows << QString::fromUtf8(
                        reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
                }
            }
            sqlite3_finalize(statement);
        }
        sqlite3_close(db);
        return rows;
    }
};

// Fails the first `failures` writes with `status`, then stores as usual.
class FailingWrites : public FakeRegistry {
public:
    qint32 RegSetValueEx(Handle key, const QByteArray& valueName, quint32 type, const char* data,
                         quint32 byteCount) override {
        ++writeAttempts;
        if (failures > 0) {
            --failures;
            return status;
        }
        return FakeRegistry::RegSetValueEx(key, valueName, type, data, byteCount);
    }
    int failures = 0;
    qint32 status = 1013;
    int writeAttempts = 0;
};

// The dialog on fake controls, with its layout lists; the text boxes start
// empty so that what Load puts in shows.
struct Dialog : OptionFormFakes {
    Dialog(Window& mainForm, RegistryApi& store, MessageBoxes& boxes, SecretStore& secrets,
           MailTester* tester) {
        form = std::make_unique<OptionForm>(controls(), mainForm,
                                            OptionFormServices{.registry = store,
                                                               .messageBoxes = boxes,
                                                               .secrets = secrets,
                                                               .mailTester = tester});
    }
    std::unique_ptr<OptionForm> form;
};

// The main window on fakes whose settings button opens the dialog as the
// window host does: a fresh dialog, its Load, then show.
struct Fixture {
    explicit Fixture(RegistryApi& store) : store(store), main({.store = &store}) {
        main.forms.onShowOptionForm = [this] {
            enabledWhenShown = main.main_form.enabled();
            dialog = std::make_unique<Dialog>(main.main_form, this->store, main.messageBoxes,
                                              secrets, tester);
            dialog->form->load();
            dialog->Option_Form.show();
        };
    }
    Dialog& open() {
        main.optionBot.click();
        return *dialog;
    }
    bool closed() const {
        return !dialog->Option_Form.shown && dialog->Option_Form.unloadCount == 1 &&
               main.main_form.enabled();
    }

    RegistryApi& store;
    MainFormFixture main;
    FakeSecretStore secrets;
    MailTester* tester = nullptr;
    std::unique_ptr<Dialog> dialog;
    bool enabledWhenShown = true;
};

const QStringList kDefaultsShown = {
    "mail", "25", "", "root", "COM1", "9600", "ATZ", "+++", "", "",
};

const QStringList kBeyondNames = {
    settings::kSmtpSecurity,  settings::kSmtpUser,    settings::kAlarmRepeat,
    settings::kCertWarnDays,  settings::kJudgeStatus, settings::kJudge4xx3xx,
    settings::kPlainHostLine,
};
// Every value the dialog stores, in the order of its reads and writes.
const QStringList kAllNames = kValueNames + kBeyondNames;
// The same as the dialog names them to the operator.
const QStringList kAllCaptions = {
    "SMTP Server",
    "SMTP Port Num",
    "To:",
    "From:",
    "COMポート",
    "通信速度",
    "初期化ATコマンド",
    "コマンドモード",
    "電話番号",
    "送信文字列",
    "セキュリティ",
    "ユーザ名",
    "障害中の再通知",
    "証明書の期限警告（日）",
    "HTTPステータスを判定する",
    "4xx・3xx も障害とする",
    "HTTPでもHostヘッダを送る",
};

using Causes = QList<std::pair<QString, QStringList>>;

QString causeLines(const Causes& causes) {
    QStringList lines;
    for (const auto& [reason, captions] : causes) {
        QString names;
        for (const QString& caption : captions) names += QStringLiteral("「%1」").arg(caption);
        lines << QStringLiteral("・") + reason + QStringLiteral("\n　") + names;
    }
    return lines.join(u'\n');
}

// The one box of an opening that could not read everything.
QString unreadBox(const Causes& causes) {
    return QStringLiteral("次の設定を読み出せませんでした。\n") + causeLines(causes) +
           QStringLiteral(
               "\nこれらの欄は空のまま変更できず、「Ｏ　Ｋ」を押しても保存しません（保存"
               "されている値はそのまま残ります）。読み出し直すには、詳細設定を開き直して"
               "ください。");
}

// The one box of an OK that could not store everything.
QString notStoredBox(const Causes& causes) {
    return QStringLiteral("設定を保存できませんでした。\n") + causeLines(causes) +
           QStringLiteral(
               "\n入力した内容はそのまま残っています。もう一度「Ｏ　Ｋ」を押すと保存し直し"
               "ます。保存せずに閉じるには「キャンセル」を押してください。");
}

}  // namespace

class OptionFormTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void settingsButtonAndMenuOpenOverDisabledMainWindow_data();
    void settingsButtonAndMenuOpenOverDisabledMainWindow();
    void firstOpeningOnEmptyStoreShowsDefaultsAndCreatesKey();
    void okAtOnceStoresTheTenDefaults();
    void afterOkTheFileAloneHoldsTheTenValues();
    void closingWithoutOkStoresNothingAndDiscardsEdits_data();
    void closingWithoutOkStoresNothingAndDiscardsEdits();
    void storedValuesAreShownAndStoredBackUnchanged();
    void emptiedServerBoxShowsDefaultButReaderSeesItMissing();
    void storedListValueIsShownAndKeptUnlessAnotherIsPicked_data();
    void storedListValueIsShownAndKeptUnlessAnotherIsPicked();
    void comPortReadingIsTheDialOuts_data();
    void comPortReadingIsTheDialOuts();
    void unopenableStoreLeavesEveryValueUnreadAndStoresNothing_data();
    void unopenableStoreLeavesEveryValueUnreadAndStoresNothing();
    void readOnlyStoreIsShownAndOkSaysItCannotBeWritten_data();
    void readOnlyStoreIsShownAndOkSaysItCannotBeWritten();
    void valuesNotReadAreNamedEmptyAndNeverStored_data();
    void valuesNotReadAreNamedEmptyAndNeverStored();
    void failedWriteIsRetriedOnceAfterKeyCreation_data();
    void failedWriteIsRetriedOnceAfterKeyCreation();
    void okStoresEveryValueInOneTransaction();
    void valueLongerThanItsPeerTakesIsRefusedAtOk_data();
    void valueLongerThanItsPeerTakesIsRefusedAtOk();
    void failedTransactionStoresNoneAndKeepsTheEdits_data();
    void failedTransactionStoresNoneAndKeepsTheEdits();
    void checkGoesOnWhileDialogIsOpen();
    void lockedStoreHoldsEachDialogActionAboutASecond_data();
    void lockedStoreHoldsEachDialogActionAboutASecond();
    void lockLetGoDuringTheWaitIsTaken();
    void storeLockedTenSecondsCostsEachActionASecondAndLosesNothing_data();
    void storeLockedTenSecondsCostsEachActionASecondAndLosesNothing();
    void newSettingsShowAndStoreTheirDefaults();
    void storedFormsOfTheNewSettingsAreShownAndKept_data();
    void storedFormsOfTheNewSettingsAreShownAndKept();
    void changedNewSettingsStoreTheirForms_data();
    void changedNewSettingsStoreTheirForms();
    void portShownFollowsTheSecurityUntilOneIsTyped_data();
    void portShownFollowsTheSecurityUntilOneIsTyped();
    void numbersTypedAreJudgedAtOk_data();
    void numbersTypedAreJudgedAtOk();
    void fourAndThreeHundredsAreJudgedOnlyWithTheStatus();
    void storedBytesTheTextCannotHoldAreKeptUnlessChanged_data();
    void storedBytesTheTextCannotHoldAreKeptUnlessChanged();
    void passwordIsNeverShownOnlyWhetherOneIsKept_data();
    void passwordIsNeverShownOnlyWhetherOneIsKept();
    void typedPasswordGoesToTheSecretStoreAfterTheSettings_data();
    void typedPasswordGoesToTheSecretStoreAfterTheSettings();
    void passwordKeptOnlyForThisRunIsSaidWhenTheServiceWentAway();
    void emptiedUserTakesItsPasswordAlong();
    void testMailGoesOutWithTheFieldsAsTheyAre_data();
    void testMailGoesOutWithTheFieldsAsTheyAre();
    void testMailNeedsATesterAndEveryMailValueRead();
    void answersAfterTheDialogClosedAreLetGo();
};

void OptionFormTest::settingsButtonAndMenuOpenOverDisabledMainWindow_data() {
    QTest::addColumn<bool>("byMenu");
    QTest::newRow("optionBot") << false;
    QTest::newRow("set_opt_menu") << true;
}

void OptionFormTest::settingsButtonAndMenuOpenOverDisabledMainWindow() {
    QFETCH(bool, byMenu);
    TempStore temp;
    RegistryApi& store = temp.registry;
    Fixture f(store);
    if (byMenu) {
        QVERIFY(f.main.set_opt_menu.click());
    } else {
        f.main.optionBot.click();
    }
    QCOMPARE(f.main.forms.optionFormShown, 1);
    QVERIFY2(!f.enabledWhenShown, "main window still enabled when the dialog was shown");
    QVERIFY(f.dialog->Option_Form.shown);
    QVERIFY(!f.main.main_form.enabled());
    f.dialog->cancel_bot.click();
    QVERIFY(f.closed());
}

void OptionFormTest::firstOpeningOnEmptyStoreShowsDefaultsAndCreatesKey() {
    TempStore temp;
    RegistryApi& store = temp.registry;
    Fixture f(store);
    Dialog& d = f.open();
    QCOMPARE(d.shown(), kDefaultsShown);
    QCOMPARE(d.comPortSet.listIndex(), 0);
    QCOMPARE(d.speedSet.listIndex(), 1);
    QVERIFY(f.main.messageBoxes.boxes.isEmpty());
    QCOMPARE(temp.rows("SELECT name FROM keys ORDER BY id"),
             QStringList({"Software", "Halvorn", "Korvex", "web"}));
    QCOMPARE(temp.rows("SELECT count(*) FROM vals"), QStringList{"0"});
    for (const QString& name : kValueNames) {
        QVERIFY2(!storedValue(store, name).exists, qPrintable(name + " stored by merely opening"));
    }
}

void OptionFormTest::okAtOnceStoresTheTenDefaults() {
    TempStore temp;
    RegistryApi& store = temp.registry;
    Fixture f(store);
    f.open().Command1.click();

    const QList<QByteArray> expected = {z("mail"),    z("25"),     QByteArray(), z("root"),
                                        z("1"),       z("9600"),   z("ATZ"),     z("+++"),
                                        QByteArray(), QByteArray()};
    for (int i = 0; i < kValueNames.size(); ++i) {
        const StoredValue value = storedValue(store, kValueNames[i]);
        QVERIFY2(value.exists, qPrintable(kValueNames[i] + " not stored"));
        QCOMPARE(value.bytes, expected[i]);
    }
    QVERIFY(f.main.messageBoxes.boxes.isEmpty());
    QVERIFY(f.closed());
}

void OptionFormTest::afterOkTheFileAloneHoldsTheTenValues() {
    TempStore temp;
    Fixture f(temp.registry);
    Dialog& d = f.open();
    d.serverBox.setText(QStringLiteral("smtp.local"));
    d.telNumber.setText(QStringLiteral("0312345678"));
    d.Command1.click();
    QVERIFY(f.closed());

    // The program still runs with the store open; a backup takes the file alone.
    QTemporaryDir backup;
    const QString copy = backup.filePath(QStringLiteral("registry.db"));
    QVERIFY(QFile::copy(temp.registry.path(), copy));
    SqliteRegistry copied(copy);
    const QList<QByteArray> expected = {z("smtp.local"), z("25"),     QByteArray(), z("root"),
                                        z("1"),          z("9600"),   z("ATZ"),     z("+++"),
                                        z("0312345678"), QByteArray()};
    for (int i = 0; i < kValueNames.size(); ++i) {
        const StoredValue value = storedValue(copied, kValueNames[i]);
        QVERIFY2(value.exists, qPrintable(kValueNames[i] + " missing from the file alone"));
        QCOMPARE(value.bytes, expected[i]);
    }
}

void OptionFormTest::closingWithoutOkStoresNothingAndDiscardsEdits_data() {
    QTest::addColumn<bool>("closeBox");
    QTest::addColumn<bool>("storedBefore");
    QTest::newRow("キャンセル, empty store") << false << false;
    QTest::newRow("キャンセル, stored values") << false << true;
    QTest::newRow("close box, empty store") << true << false;
    QTest::newRow("close box, stored values") << true << true;
}

void OptionFormTest::closingWithoutOkStoresNothingAndDiscardsEdits() {
    QFETCH(bool, closeBox);
    QFETCH(bool, storedBefore);
    TempStore temp;
    RegistryApi& store = temp.registry;
    if (storedBefore) put(store, settings::kSmtpServer, QStringLiteral("smtp.local"));
    Fixture f(store);
    Dialog& d = f.open();
    const QStringList before = d.shown();
    d.serverBox.setText(QStringLiteral("edited"));
    d.telNumber.setText(QStringLiteral("0123"));
    d.comPortSet.setListIndex(5);
    if (closeBox) {
        d.form->closeBoxPressed();
    } else {
        d.cancel_bot.click();
    }
    QVERIFY2(f.closed(), "dialog not unloaded or main window left disabled");
    for (const QString& name : kValueNames) {
        const bool expectStored = storedBefore && name == settings::kSmtpServer;
        QCOMPARE(storedValue(store, name).exists, expectStored);
    }
    QCOMPARE(f.open().shown(), before);
}

void OptionFormTest::storedValuesAreShownAndStoredBackUnchanged() {
    TempStore temp;
    RegistryApi& store = temp.registry;
    const QStringList texts = {
        "smtp.local", "2525", "ops@example.jp", "watch@example.jp", "12", "2400",
        "AT&F",       "---",  "03-1234-5678",   "監視メッセージ",
    };
    for (int i = 0; i < kValueNames.size(); ++i) put(store, kValueNames[i], texts[i]);
    Fixture f(store);
    Dialog& d = f.open();
    QStringList shown = texts;
    shown[4] = QStringLiteral("COM12");
    QCOMPARE(d.shown(), shown);
    QCOMPARE(d.comPortSet.listIndex(), 11);
    QCOMPARE(d.speedSet.listIndex(), 0);

    d.Command1.click();
    for (int i = 0; i < kValueNames.size(); ++i) {
        QCOMPARE(storedValue(store, kValueNames[i]).bytes, texts[i].toUtf8() + '\0');
    }
    QVERIFY(f.main.messageBoxes.boxes.isEmpty());
}

void OptionFormTest::emptiedServerBoxShowsDefaultButReaderSeesItMissing() {
    TempStore temp;
    RegistryApi& store = temp.registry;
    Fixture f(store);
    Dialog& d = f.open();
    d.serverBox.setText(QString());
    d.mailToBox.setText(QStringLiteral("ops@example"));
    d.Command1.click();
    QCOMPARE(storedValue(store, settings::kSmtpServer).bytes, QByteArray());

    QCOMPARE(f.open().serverBox.text(), QStringLiteral("mail"));
    const MailSettings mail = loadMailSettings(store, f.main.messageBoxes);
    QCOMPARE(mail.server, QString());
    QVERIFY(mail.missing);
}

void OptionFormTest::storedListValueIsShownAndKeptUnlessAnotherIsPicked_data() {
    QTest::addColumn<QString>("valueName");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<int>("entries");
    QTest::addColumn<int>("pick");  // the entry the operator picks, -1 for none
    QTest::addColumn<QByteArray>("storedOnOk");
    const QString com = settings::kComNum;
    const QString speed = settings::kComSpeed;
    QTest::newRow("COM 16") << com << "16"
                            << "COM16" << 16 << -1 << z("16");
    // Not in the list: an entry of its own, kept.
    QTest::newRow("COM 17") << com << "17"
                            << "COM17" << 17 << -1 << z("17");
    QTest::newRow("COM 0") << com << "0"
                           << "COM0" << 17 << -1 << z("0");
    QTest::newRow("COM -1") << com << "-1"
                            << "COM-1" << 17 << -1 << z("-1");
    QTest::newRow("COM not a number") << com << "modem"
                                      << "COMmodem" << 17 << -1 << z("modem");
    QTest::newRow("COM blank") << com << " "
                               << "COM " << 17 << -1 << z(" ");
    QTest::newRow("COM huge") << com << "99999999999999999999"
                              << "COM99999999999999999999" << 17 << -1 << z("99999999999999999999");
    // The port the dial-out opens for it, and the text kept as it was.
    QTest::newRow("COM leading zero") << com << "03"
                                      << "COM3" << 16 << -1 << z("03");
    QTest::newRow("COM trailing blank") << com << "3 "
                                        << "COM3" << 16 << -1 << z("3 ");
    QTest::newRow("COM number and text") << com << "3abc"
                                         << "COM3" << 16 << -1 << z("3abc");
    QTest::newRow("COM half rounds to even") << com << "2.5"
                                             << "COM2" << 16 << -1 << z("2.5");
    QTest::newRow("COM 17, another picked") << com << "17"
                                            << "COM17" << 17 << 4 << z("5");
    QTest::newRow("COM 03, another picked") << com << "03"
                                            << "COM3" << 16 << 3 << z("4");
    QTest::newRow("COM 03, picked again") << com << "03"
                                          << "COM3" << 16 << 2 << z("03");
    QTest::newRow("speed 2400") << speed << "2400"
                                << "2400" << 2 << -1 << z("2400");
    QTest::newRow("speed 115200") << speed << "115200"
                                  << "115200" << 3 << -1 << z("115200");
    QTest::newRow("speed 4800") << speed << "4800"
                                << "4800" << 3 << -1 << z("4800");
    QTest::newRow("speed trailing blank") << speed << "2400 "
                                          << "2400 " << 3 << -1 << z("2400 ");
    QTest::newRow("speed not a number") << speed << "fast"
                                        << "fast" << 3 << -1 << z("fast");
    QTest::newRow("speed 115200, 2400 picked") << speed << "115200"
                                               << "115200" << 3 << 0 << z("2400");
}

void OptionFormTest::storedListValueIsShownAndKeptUnlessAnotherIsPicked() {
    QFETCH(QString, valueName);
    QFETCH(QString, stored);
    QFETCH(QString, shown);
    QFETCH(int, entries);
    QFETCH(int, pick);
    QFETCH(QByteArray, storedOnOk);
    TempStore temp;
    RegistryApi& store = temp.registry;
    put(store, valueName, stored);
    Fixture f(store);
    Dialog& d = f.open();
    ComboBox& list = valueName == settings::kComNum ? static_cast<ComboBox&>(d.comPortSet)
                                                    : static_cast<ComboBox&>(d.speedSet);
    QCOMPARE(list.itemText(list.listIndex()), shown);
    QCOMPARE(list.count(), entries);
    QVERIFY(f.main.messageBoxes.boxes.isEmpty());
    if (pick >= 0) list.setListIndex(pick);
    d.Command1.click();
    QCOMPARE(storedValue(store, valueName).bytes, storedOnOk);
    // The other list, left at its default, stores its entry's number.
    const QString other = valueName == settings::kComNum ? settings::kComSpeed : settings::kComNum;
    QCOMPARE(storedValue(store, other).bytes, other == settings::kComNum ? z("1") : z("9600"));
}

void OptionFormTest::comPortReadingIsTheDialOuts_data() {
    QTest::addColumn<QString>("text");
    // Not the empty text: the dialog shows its default for that.
    for (const char* text :
         {"1",     "03", " 3", "\t3",   "3 ",    "3abc",   "+4",
          "-1",    "0",  "16", "17",    "2.5",   "3.5",    "1e3",
          "modem", ".",  "-",  "32767", "32768", "-32768", "99999999999999999999"}) {
        QTest::newRow(text) << QString::fromLatin1(text);
    }
}

// The dialog shows the port the dial-out will open for a stored text: the
// entry it selects stands for that port.
void OptionFormTest::comPortReadingIsTheDialOuts() {
    QFETCH(QString, text);
    FakeRegistry store;
    put(store, settings::kComNum, text);
    put(store, settings::kTelNum, QStringLiteral("0123456789"));
    Fixture f(store);
    Dialog& d = f.open();
    const int shown = d.comPortSet.itemData(d.comPortSet.listIndex());
    d.cancel_bot.click();

    // No port can be opened: the dial-out stops after naming its port.
    f.main.modemPort.existing = {};
    f.main.form->modem().dialModem();
    QCOMPARE(f.main.modemPort.CommPort(), shown);
}

void OptionFormTest::unopenableStoreLeavesEveryValueUnreadAndStoresNothing_data() {
    QTest::addColumn<qint32>("status");
    QTest::newRow("damaged store") << qint32(RegistryApi::kBadDb);
    QTest::newRow("store refusing even to be read") << qint32(RegistryApi::kAccessDenied);
}

// Nothing could be read, so nothing may be written back: not a default in
// place of a value that is there.
void OptionFormTest::unopenableStoreLeavesEveryValueUnreadAndStoresNothing() {
    QFETCH(qint32, status);
    FakeRegistry store;
    put(store, settings::kSmtpServer, QStringLiteral("smtp.local"));
    store.createStatus = status;
    Fixture f(store);
    Dialog& d = f.open();
    QCOMPARE(d.shown(), QStringList(10, QString()));
    QCOMPARE(d.shownBeyond(), (QStringList{"", "", "", "", "", "0", "0", "0"}));
    for (bool enabled :
         {d.serverBox.enabled(), d.smtpPortBox.enabled(), d.mailToBox.enabled(),
          d.mailFromBox.enabled(), d.comPortSet.enabled(), d.speedSet.enabled(),
          d.initATcomm.enabled(), d.telNumber.enabled(), d.smtpSecurity.enabled(),
          d.smtpUser.enabled(), d.alarmRepeat.enabled(), d.alarmRepeatMinutes.enabled(),
          d.certWarnDays.enabled(), d.judgeStatus.enabled(), d.judge4xx3xx.enabled(),
          d.plainHostLine.enabled()}) {
        QVERIFY(!enabled);
    }
    auto& boxes = f.main.messageBoxes.boxes;
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes[0].title, kRegistryTitle);
    QCOMPARE(boxes[0].icon, MessageIcon::Exclamation);
    QCOMPARE(boxes[0].text, unreadBox({{registryBoxText(status), kAllCaptions}}));

    boxes.clear();
    d.Command1.click();
    QVERIFY(boxes.isEmpty());
    QVERIFY(f.closed());
    store.createStatus = 0;
    QCOMPARE(storedValue(store, settings::kSmtpServer).bytes, z("smtp.local"));
    for (const QString& name : kAllNames.mid(1)) QVERIFY(!storedValue(store, name).exists);
}

void OptionFormTest::readOnlyStoreIsShownAndOkSaysItCannotBeWritten_data() {
    QTest::addColumn<bool>("real");
    QTest::newRow("store this user may not write") << false;
    QTest::newRow("real store whose folder cannot be made") << true;
}

void OptionFormTest::readOnlyStoreIsShownAndOkSaysItCannotBeWritten() {
    QFETCH(bool, real);
    FakeRegistry fake;
    put(fake, settings::kSmtpServer, QStringLiteral("smtp.local"));
    fake.readOnly = true;
    // A plain file where the store's folder should be: the store cannot be
    // made, whoever runs the test (root included), and holds nothing.
    QTemporaryDir dir;
    QFile blocker(dir.filePath(QStringLiteral("korvex")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    SqliteRegistry blocked(dir.filePath(QStringLiteral("korvex/registry.db")));
    RegistryApi& store = real ? static_cast<RegistryApi&>(blocked) : fake;

    Fixture f(store);
    Dialog& d = f.open();
    QStringList shown = kDefaultsShown;
    if (!real) shown[0] = QStringLiteral("smtp.local");
    QCOMPARE(d.shown(), shown);
    QVERIFY(d.serverBox.enabled());
    auto& boxes = f.main.messageBoxes.boxes;
    QVERIFY(boxes.isEmpty());

    d.serverBox.setText(QStringLiteral("smtp.edited"));
    d.Command1.click();
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes[0].title, kStoreFailedTitle);
    QCOMPARE(boxes[0].icon, MessageIcon::Exclamation);
    QCOMPARE(boxes[0].text,
             notStoredBox({{registryBoxText(RegistryApi::kAccessDenied), kAllCaptions}}));
    // Nothing typed is lost: the dialog stays over the disabled main window.
    QVERIFY(d.Option_Form.shown);
    QCOMPARE(d.Option_Form.unloadCount, 0);
    QVERIFY(!f.main.main_form.enabled());
    QCOMPARE(d.serverBox.text(), QStringLiteral("smtp.edited"));

    // Writable again, the same OK stores.
    boxes.clear();
    if (real) {
        QVERIFY(QFile::remove(blocker.fileName()));
    } else {
        fake.readOnly = false;
    }
    d.Command1.click();
    QVERIFY(boxes.isEmpty());
    QVERIFY(f.closed());
    QCOMPARE(storedValue(store, settings::kSmtpServer).bytes, z("smtp.edited"));
}

void OptionFormTest::valuesNotReadAreNamedEmptyAndNeverStored_data() {
    QTest::addColumn<QStringList>("failing");  // value names whose read fails
    QTest::addColumn<QList<qint32>>("statuses");
    QTest::newRow("the server, busy")
        << QStringList{settings::kSmtpServer} << QList<qint32>{RegistryApi::kBusy};
    QTest::newRow("the telephone number and the user, damaged")
        << QStringList{settings::kTelNum, settings::kSmtpUser}
        << QList<qint32>{RegistryApi::kBadDb, RegistryApi::kBadDb};
    QTest::newRow("two causes") << QStringList{settings::kSmtpServer, settings::kJudgeStatus}
                                << QList<qint32>{RegistryApi::kBusy, RegistryApi::kIoFailed};
}

// The store answers some reads and not others (another program in the
// middle of a change): the values that came are shown and stored as usual,
// the others are named and left as they are stored.
void OptionFormTest::valuesNotReadAreNamedEmptyAndNeverStored() {
    QFETCH(QStringList, failing);
    QFETCH(QList<qint32>, statuses);
    FakeRegistry store;
    for (const QString& name : kAllNames) put(store, name, QStringLiteral("1"));
    put(store, settings::kSmtpServer, QStringLiteral("smtp.old"));
    put(store, settings::kTelNum, QStringLiteral("0312345678"));
    put(store, settings::kSmtpUser, QStringLiteral("ops"));
    for (int i = 0; i < failing.size(); ++i)
        store.failingReads.insert(failing[i].toLower().toUtf8(), statuses[i]);
    Fixture f(store);
    // Every control is filled by the time the box is shown.
    QStringList serverAtBox;
    f.main.messageBoxes.whileOpen = [&](const ShownBox&) {
        serverAtBox << f.dialog->serverBox.text() << f.dialog->mailFromBox.text();
    };
    Dialog& d = f.open();

    const auto text = [&d](const QString& name) {
        if (name == settings::kSmtpServer) return d.serverBox.text();
        if (name == settings::kTelNum) return d.telNumber.text();
        if (name == settings::kSmtpUser) return d.smtpUser.text();
        return QString::number(d.judgeStatus.value());
    };
    const auto enabled = [&d](const QString& name) {
        if (name == settings::kSmtpServer) return d.serverBox.enabled();
        if (name == settings::kTelNum) return d.telNumber.enabled();
        if (name == settings::kSmtpUser) return d.smtpUser.enabled();
        return d.judgeStatus.enabled();
    };
    QList<std::pair<QString, QStringList>> causes;
    for (int i = 0; i < failing.size(); ++i) {
        QCOMPARE(text(failing[i]), failing[i] == settings::kJudgeStatus ? "0" : "");
        QVERIFY(!enabled(failing[i]));
        const QString reason = registryBoxText(statuses[i]);
        const QString caption = kAllCaptions[kAllNames.indexOf(failing[i])];
        if (!causes.isEmpty() && causes.last().first == reason) {
            causes.last().second << caption;
        } else {
            causes.append({reason, {caption}});
        }
    }
    auto& boxes = f.main.messageBoxes.boxes;
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes[0].title, kRegistryTitle);
    QCOMPARE(boxes[0].text, unreadBox(causes));
    QCOMPARE(serverAtBox, (QStringList{failing.contains(settings::kSmtpServer) ? "" : "smtp.old",
                                       QStringLiteral("1")}));

    // The rest is stored as edited; the values not read keep their bytes.
    boxes.clear();
    d.mailFromBox.setText(QStringLiteral("watch@example.jp"));
    const int setsBefore = store.setCalls;
    d.Command1.click();
    QVERIFY(boxes.isEmpty());
    QVERIFY(f.closed());
    QCOMPARE(store.setCalls - setsBefore, 17 - int(failing.size()));
    store.failingReads.clear();
    QCOMPARE(storedValue(store, settings::kMailFrom).bytes, z("watch@example.jp"));
    QCOMPARE(storedValue(store, settings::kSmtpServer).bytes, z("smtp.old"));
    QCOMPARE(storedValue(store, settings::kTelNum).bytes, z("0312345678"));
    QCOMPARE(storedValue(store, settings::kSmtpUser).bytes, z("ops"));
    QCOMPARE(storedValue(store, settings::kJudgeStatus).bytes, z("1"));
}

void OptionFormTest::failedWriteIsRetriedOnceAfterKeyCreation_data() {
    QTest::addColumn<int>("failures");
    QTest::addColumn<bool>("stored");
    QTest::newRow("second write succeeds") << 1 << true;
    QTest::newRow("second write fails too") << 2 << false;
}

void OptionFormTest::failedWriteIsRetriedOnceAfterKeyCreation() {
    QFETCH(int, failures);
    QFETCH(bool, stored);
    FailingWrites store;
    store.status = 1013;
    Fixture f(store);
    Dialog& d = f.open();
    store.failures = failures;
    d.Command1.click();

    QCOMPARE(store.writeAttempts, 18);  // the first value twice, then sixteen
    QCOMPARE(storedValue(store, settings::kSmtpServer).exists, stored);
    for (const QString& name : kAllNames.mid(1)) QVERIFY(storedValue(store, name).exists);
    auto& boxes = f.main.messageBoxes.boxes;
    if (stored) {
        QVERIFY(boxes.isEmpty());
        QVERIFY(f.closed());
        return;
    }
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes[0].title, kStoreFailedTitle);
    QCOMPARE(boxes[0].text,
             notStoredBox({{QStringLiteral("レジストリキーに書き込めません"), {"SMTP Server"}}}));
    QCOMPARE(boxes[0].icon, MessageIcon::Exclamation);
    QVERIFY(d.Option_Form.shown);
    // Pressed again, the OK stores what is still shown.
    boxes.clear();
    d.Command1.click();
    QVERIFY(boxes.isEmpty());
    QVERIFY(f.closed());
    QCOMPARE(storedValue(store, settings::kSmtpServer).bytes, z("mail"));
}

void OptionFormTest::okStoresEveryValueInOneTransaction() {
    FakeRegistry store;
    Fixture f(store);
    Dialog& d = f.open();
    QCOMPARE(store.transactions, 0);  // reading needs none
    d.serverBox.setText(QStringLiteral("smtp.new"));
    d.Command1.click();
    QCOMPARE(store.transactions, 1);
    QCOMPARE(store.commits, 1);
    QCOMPARE(store.setCalls, 17);
    QCOMPARE(store.setsOutsideTransaction, 0);
    QCOMPARE(store.bytes(settings::kSettingsKey.toUtf8(), "smtp server"), z("smtp.new"));
    QVERIFY(f.closed());
}

void OptionFormTest::valueLongerThanItsPeerTakesIsRefusedAtOk_data() {
    QTest::addColumn<int>("to");  // lengths typed
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("tel");
    QTest::addColumn<QStringList>("lines");  // the box's reasons; none: stored
    const QString mail = QStringLiteral(
        "・%1 のメールアドレスが%2文字あります。"
        "メールサーバが受け付けるのは254文字までです。");
    const QString tel =
        QStringLiteral("・電話番号が%1文字あります。モデムが受け付けるのは38文字までです。");
    QTest::newRow("all at their longest") << 254 << 254 << 38 << QStringList();
    QTest::newRow("recipient one too long")
        << 255 << 4 << 10 << QStringList{mail.arg("To:", "255")};
    QTest::newRow("sender one too long")
        << 10 << 255 << 10 << QStringList{mail.arg("From:", "255")};
    QTest::newRow("telephone number one too long") << 10 << 4 << 39 << QStringList{tel.arg(39)};
    QTest::newRow("all three, one box")
        << 300 << 1000 << 120
        << QStringList{mail.arg("To:", "300"), mail.arg("From:", "1000"), tel.arg(120)};
}

void OptionFormTest::valueLongerThanItsPeerTakesIsRefusedAtOk() {
    QFETCH(int, to);
    QFETCH(int, from);
    QFETCH(int, tel);
    QFETCH(QStringList, lines);
    TempStore temp;
    put(temp.registry, settings::kMailTo, QStringLiteral("ops@old"));
    Fixture f(temp.registry);
    Dialog& d = f.open();
    // Japanese counts as one character each, as the peers' limits do.
    const QString toText = QStringLiteral("宛") + QString(to - 1, QLatin1Char('t'));
    const QString fromText = QString(from, QLatin1Char('f'));
    const QString telText = QString(tel, QLatin1Char('9'));
    d.mailToBox.setText(toText);
    d.mailFromBox.setText(fromText);
    d.telNumber.setText(telText);
    d.Command1.click();

    auto& boxes = f.main.messageBoxes.boxes;
    if (lines.isEmpty()) {
        QVERIFY(boxes.isEmpty());
        QVERIFY(f.closed());
        QCOMPARE(storedValue(temp.registry, settings::kMailTo).bytes, toText.toUtf8() + '\0');
        QCOMPARE(storedValue(temp.registry, settings::kTelNum).bytes, telText.toUtf8() + '\0');
        return;
    }
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes[0].title, QStringLiteral("Korvex Web Checker エラー"));
    QCOMPARE(boxes[0].icon, MessageIcon::Exclamation);
    QCOMPARE(boxes[0].text,
             QStringLiteral("長すぎる設定があるため、保存しませんでした。\n") +
                 lines.join(QLatin1Char('\n')) +
                 QStringLiteral("\n短くしてから、もう一度「Ｏ　Ｋ」を押してください。"));
    // Nothing stored, nothing typed lost, the dialog still open over the
    // disabled main window.
    QCOMPARE(storedValue(temp.registry, settings::kMailTo).bytes, z("ops@old"));
    for (const QString& name : kValueNames) {
        if (name != settings::kMailTo) QVERIFY(!storedValue(temp.registry, name).exists);
    }
    QVERIFY(d.Option_Form.shown);
    QCOMPARE(d.Option_Form.unloadCount, 0);
    QVERIFY(!f.main.main_form.enabled());
    QCOMPARE(d.mailToBox.text(), toText);
    QCOMPARE(d.mailFromBox.text(), fromText);
    QCOMPARE(d.telNumber.text(), telText);

    // Shortened, the same dialog stores them.
    d.mailToBox.setText(QStringLiteral("ops@new"));
    d.mailFromBox.setText(QStringLiteral("root"));
    d.telNumber.setText(QString(38, QLatin1Char('9')));
    boxes.clear();
    d.Command1.click();
    QVERIFY(boxes.isEmpty());
    QVERIFY(f.closed());
    QCOMPARE(storedValue(temp.registry, settings::kMailTo).bytes, z("ops@new"));
    QCOMPARE(storedValue(temp.registry, settings::kTelNum).bytes, QByteArray(38, '9') + '\0');
}

void OptionFormTest::failedTransactionStoresNoneAndKeepsTheEdits_data() {
    QTest::addColumn<bool>("atBegin");
    QTest::addColumn<qint32>("status");
    QTest::newRow("commit: disk full") << false << qint32(RegistryApi::kDiskFull);
    QTest::newRow("commit: locked") << false << qint32(RegistryApi::kBusy);
    QTest::newRow("begin refused") << true << qint32(RegistryApi::kInvalidParameter);
}

void OptionFormTest::failedTransactionStoresNoneAndKeepsTheEdits() {
    QFETCH(bool, atBegin);
    QFETCH(qint32, status);
    FailingWrites store;
    put(store, settings::kSmtpServer, QStringLiteral("smtp.old"));
    Fixture f(store);
    Dialog& d = f.open();
    d.serverBox.setText(QStringLiteral("smtp.new"));
    // One value fails on its own too: its cause is its own, not the commit's.
    store.failures = 2;
    store.status = 1013;
    (atBegin ? store.beginStatus : store.commitStatus) = status;
    const int setsBefore = store.setCalls;
    // The store is not held while a box waits for the user.
    f.main.messageBoxes.whileOpen = [&store](const ShownBox&) { QVERIFY(!store.inTransaction); };
    d.Command1.click();

    if (atBegin) QCOMPARE(store.setCalls, setsBefore);  // nothing written outside it
    QCOMPARE(storedValue(store, settings::kSmtpServer).bytes, z("smtp.old"));
    for (const QString& name : kAllNames.mid(1)) QVERIFY(!storedValue(store, name).exists);
    auto& boxes = f.main.messageBoxes.boxes;
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes[0].title, kStoreFailedTitle);
    if (atBegin) {
        QCOMPARE(boxes[0].text, notStoredBox({{registryBoxText(status), kAllCaptions}}));
    } else {
        QCOMPARE(boxes[0].text,
                 notStoredBox({{QStringLiteral("レジストリキーに書き込めません"), {"SMTP Server"}},
                               {registryBoxText(status), kAllCaptions.mid(1)}}));
    }
    QVERIFY(d.Option_Form.shown);
    QCOMPARE(d.serverBox.text(), QStringLiteral("smtp.new"));

    // Once the cause has gone, OK again stores them all.
    store.beginStatus = store.commitStatus = 0;
    store.failures = 0;
    boxes.clear();
    d.Command1.click();
    QVERIFY(boxes.isEmpty());
    QVERIFY(f.closed());
    QCOMPARE(storedValue(store, settings::kSmtpServer).bytes, z("smtp.new"));
    QCOMPARE(storedValue(store, settings::kMailFrom).bytes, z("root"));
}

void OptionFormTest::checkGoesOnWhileDialogIsOpen() {
    TempStore temp;
    RegistryApi& store = temp.registry;
    Fixture f(store);
    f.main.checkSocket.onConnect = [](FakeTcpClient& c) {
        c.acceptAfter(100);
        c.deliverAfter(2000, QStringLiteral("HTTP/1.0 200 OK\r\n"));
        c.peerCloseAfter(3000);
    };
    f.main.ConnBot.click();
    Dialog& d = f.open();
    QVERIFY(!f.main.main_form.enabled());
    f.main.loop.advance(4000);
    const QStringList lines = f.main.monitorLines();
    QVERIFY2(lines.contains(QStringLiteral("HTTP/1.0 200 OK")), "answer not logged");
    QVERIFY(lines.last().startsWith(QStringLiteral("サーバへの接続を切断します(")));
    QVERIFY(d.Option_Form.shown);
    QVERIFY(!f.main.main_form.enabled());
    d.cancel_bot.click();
    QVERIFY(f.closed());
}

void OptionFormTest::lockedStoreHoldsEachDialogActionAboutASecond_data() {
    QTest::addColumn<QByteArray>("begin");
    QTest::addColumn<bool>("readsWait");
    QTest::newRow("a writer in the middle of its write") << QByteArray("BEGIN IMMEDIATE") << false;
    QTest::newRow("an exclusive holder") << QByteArray("BEGIN EXCLUSIVE") << true;
}

// Waiting for another program's lock stalls the whole program, so one
// dialog action waits about a second in all, then says why it failed.
void OptionFormTest::lockedStoreHoldsEachDialogActionAboutASecond() {
    QFETCH(QByteArray, begin);
    QFETCH(bool, readsWait);
    TempStore temp;
    put(temp.registry, settings::kSmtpServer, QStringLiteral("smtp.old"));
    StoreLock lock(temp.registry.path());
    QVERIFY(lock.take(begin.constData()));
    Fixture f(temp.registry);
    auto& boxes = f.main.messageBoxes.boxes;
    const QString busy = registryBoxText(RegistryApi::kBusy);

    for (int opening = 0; opening < 2; ++opening) {
        // Every action has its own allowance, however the last one ended.
        temp.waitedMs = 0;
        boxes.clear();
        Dialog& d = f.open();
        QCOMPARE(temp.waitedMs, readsWait ? 1000 : 0);
        QCOMPARE(boxes.size(), readsWait ? 1 : 0);
        if (readsWait) QCOMPARE(boxes[0].text, unreadBox({{busy, kAllCaptions}}));
        // Never a default in place of the stored text.
        QCOMPARE(d.serverBox.text(), readsWait ? QString() : QStringLiteral("smtp.old"));

        temp.waitedMs = 0;
        boxes.clear();
        d.serverBox.setText(QStringLiteral("smtp.new"));
        d.Command1.click();
        if (readsWait) {
            // Nothing was read, so there is nothing to store or to wait for.
            QCOMPARE(temp.waitedMs, 0);
            QVERIFY(boxes.isEmpty());
            QVERIFY(f.closed());
            continue;
        }
        QCOMPARE(temp.waitedMs, 1000);
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].text, notStoredBox({{busy, kAllCaptions}}));
        QVERIFY(d.Option_Form.shown);
        d.cancel_bot.click();
        QVERIFY(f.closed());
    }

    lock.release();
    QString server;
    QCOMPARE(Mod_reg(temp.registry)
                 .getStringValue(settings::kSettingsKey, settings::kSmtpServer, server),
             0);
    QCOMPARE(server, QStringLiteral("smtp.old"));
}

void OptionFormTest::lockLetGoDuringTheWaitIsTaken() {
    TempStore temp;
    put(temp.registry, settings::kSmtpServer, QStringLiteral("smtp.old"));
    StoreLock lock(temp.registry.path());
    QVERIFY(lock.take("BEGIN EXCLUSIVE"));
    temp.onWait = [&] {
        if (temp.waitedMs >= 300) lock.release();
    };
    Fixture f(temp.registry);
    Dialog& d = f.open();
    QCOMPARE(d.serverBox.text(), QStringLiteral("smtp.old"));
    QVERIFY(temp.waitedMs >= 300 && temp.waitedMs < 400);

    QVERIFY(lock.take("BEGIN EXCLUSIVE"));
    temp.waitedMs = 0;
    d.serverBox.setText(QStringLiteral("smtp.new"));
    d.Command1.click();
    QVERIFY(temp.waitedMs >= 300 && temp.waitedMs < 400);
    QVERIFY(f.main.messageBoxes.boxes.isEmpty());
    QCOMPARE(storedValue(temp.registry, settings::kSmtpServer).bytes, z("smtp.new"));
    QCOMPARE(storedValue(temp.registry, settings::kMailFrom).bytes, z("root"));
}

void OptionFormTest::storeLockedTenSecondsCostsEachActionASecondAndLosesNothing_data() {
    QTest::addColumn<QByteArray>("begin");
    QTest::addColumn<bool>("readsWait");
    QTest::newRow("a writer in the middle of its write") << QByteArray("BEGIN IMMEDIATE") << false;
    QTest::newRow("an exclusive holder") << QByteArray("BEGIN EXCLUSIVE") << true;
}

// Another program holds the store for ten seconds. Under a writer the
// dialog opens with the settings and the operator presses OK again and
// again on what was typed; under an exclusive holder nothing can be read
// and the operator opens the dialog again and again. Each action gives up
// after about a second and says so, the saved settings stay whole, and the
// first OK after the lock has gone stores what was typed.
void OptionFormTest::storeLockedTenSecondsCostsEachActionASecondAndLosesNothing() {
    QFETCH(QByteArray, begin);
    QFETCH(bool, readsWait);
    TempStore temp;
    Fixture f(temp.registry);
    const auto fill = [](Dialog& d, const QString& tag) {
        QList<FakeTextBox*> boxes = {&d.serverBox,  &d.smtpPortBox, &d.mailToBox, &d.mailFromBox,
                                     &d.initATcomm, &d.cmdATcomm,   &d.telNumber, &d.sendMSG};
        for (FakeTextBox* box : boxes) box->setText(tag + QString::number(boxes.indexOf(box)));
    };
    const auto storedTen = [&] {
        QList<QByteArray> ten;
        for (const QString& name : kValueNames) ten << storedValue(temp.registry, name).bytes;
        return ten;
    };
    Dialog& first = f.open();
    fill(first, QStringLiteral("old"));
    first.Command1.click();
    QVERIFY(f.main.messageBoxes.boxes.isEmpty());
    const QList<QByteArray> saved = storedTen();
    QCOMPARE(saved[0], z("old0"));

    // The virtual clock is the store's waits; the holder lets go at 10 s.
    StoreLock lock(temp.registry.path());
    QVERIFY(lock.take(begin.constData()));
    temp.waitedMs = 0;
    temp.onWait = [&] {
        if (temp.waitedMs >= 10000) lock.release();
    };
    auto& boxes = f.main.messageBoxes.boxes;
    int refused = 0;
    Dialog* d = nullptr;
    for (int attempt = 0; attempt < 30; ++attempt) {
        const int before = temp.waitedMs;
        boxes.clear();
        if (readsWait || d == nullptr) {
            d = &f.open();
            const int opening = temp.waitedMs - before;
            QVERIFY2(opening <= 1000, qPrintable(QString::number(opening)));
            if (readsWait && !boxes.isEmpty()) {
                // Nothing shown, nothing to store: closed and opened again.
                ++refused;
                QCOMPARE(boxes.size(), 1);
                QCOMPARE(d->serverBox.text(), QString());
                d->cancel_bot.click();
                continue;
            }
            QCOMPARE(d->serverBox.text(), QStringLiteral("old0"));
            fill(*d, QStringLiteral("new"));
        }
        boxes.clear();
        const int beforeOk = temp.waitedMs;
        d->Command1.click();
        QVERIFY2(temp.waitedMs - beforeOk <= 1000, qPrintable(QString::number(temp.waitedMs)));
        if (boxes.isEmpty()) break;
        ++refused;
        // One box saying why; what was typed is still there for the next OK.
        QCOMPARE(boxes.size(), 1);
        QVERIFY(boxes[0].text.contains(registryBoxText(RegistryApi::kBusy)));
        QVERIFY(d->Option_Form.shown);
        QCOMPARE(d->serverBox.text(), QStringLiteral("new0"));
        QCOMPARE(storedTen(), saved);
    }
    qInfo("%d actions refused over %d ms of waiting", refused, temp.waitedMs);
    QVERIFY(f.closed());
    QVERIFY(!lock.held());
    QVERIFY2(temp.waitedMs >= 10000 && temp.waitedMs <= 12000,
             qPrintable(QString::number(temp.waitedMs)));
    QVERIFY2(refused >= 9 && refused <= 10, qPrintable(QString::number(refused)));
    QVERIFY(boxes.isEmpty());
    const QList<QByteArray> now = storedTen();
    QCOMPARE(now[0], z("new0"));
    QCOMPARE(now[3], z("new3"));
    QCOMPARE(now[9], z("new7"));
    QCOMPARE(temp.rows("PRAGMA integrity_check"), QStringList{"ok"});
}

void OptionFormTest::newSettingsShowAndStoreTheirDefaults() {
    TempStore temp;
    Fixture f(temp.registry);
    Dialog& d = f.open();
    QCOMPARE(d.shownBeyond(), (QStringList{"なし", "", "失敗のたびに", "60", "14", "1", "0", "0"}));
    QCOMPARE(d.smtpPortBox.text(), QStringLiteral("25"));
    QVERIFY(!d.alarmRepeatMinutes.enabled());
    QVERIFY(d.judge4xx3xx.enabled());
    QCOMPARE(d.smtpPassword.text(), QString());
    QVERIFY(f.main.messageBoxes.boxes.isEmpty());
    for (const QString& name : kBeyondNames) QVERIFY(!storedValue(temp.registry, name).exists);

    d.Command1.click();
    QVERIFY(f.closed());
    const QList<QByteArray> expected = {z("none"), QByteArray(), z("each"), z("14"),
                                        z("1"),    z("0"),       z("0")};
    for (int i = 0; i < kBeyondNames.size(); ++i) {
        const StoredValue value = storedValue(temp.registry, kBeyondNames[i]);
        QVERIFY2(value.exists, qPrintable(kBeyondNames[i] + " not stored"));
        QCOMPARE(value.bytes, expected[i]);
    }
}

void OptionFormTest::storedFormsOfTheNewSettingsAreShownAndKept_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<int>("control");  // its place in shownBeyond()
    QTest::addColumn<QString>("shown");
    const QString sec = settings::kSmtpSecurity;
    const QString rep = settings::kAlarmRepeat;
    QTest::newRow("security none") << sec << "none" << 0 << "なし";
    QTest::newRow("security starttls") << sec << "starttls" << 0 << "STARTTLS";
    QTest::newRow("security tls") << sec << "tls" << 0 << "SSL/TLS";
    // Not one of ours: an entry of its own, kept, so a mail goes out as no
    // plain-text one by mistake.
    QTest::newRow("security unknown") << sec << "ssl" << 0 << "ssl";
    QTest::newRow("user") << settings::kSmtpUser << "監視@example.jp" << 1 << "監視@example.jp";
    QTest::newRow("repeat every 30 minutes") << rep << "30" << 2 << "間隔をあけて";
    QTest::newRow("repeat every 30 minutes, the minutes") << rep << "30" << 3 << "30";
    QTest::newRow("repeat never") << rep << "never" << 2 << "しない（始まりだけ）";
    QTest::newRow("repeat each") << rep << "each" << 2 << "失敗のたびに";
    // What the alarm reads for it: every failure, the default.
    QTest::newRow("repeat zero minutes") << rep << "0" << 2 << "失敗のたびに";
    QTest::newRow("repeat not a number") << rep << "soon" << 2 << "失敗のたびに";
    QTest::newRow("cert days") << settings::kCertWarnDays << "7" << 4 << "7";
    QTest::newRow("cert days not a number") << settings::kCertWarnDays << "abc" << 4 << "abc";
    QTest::newRow("judge status off") << settings::kJudgeStatus << "0" << 5 << "0";
    QTest::newRow("judge status on") << settings::kJudgeStatus << "1" << 5 << "1";
    QTest::newRow("judge status other text") << settings::kJudgeStatus << "yes" << 5 << "1";
    QTest::newRow("4xx 3xx on") << settings::kJudge4xx3xx << "1" << 6 << "1";
    QTest::newRow("host line on") << settings::kPlainHostLine << "1" << 7 << "1";
}

void OptionFormTest::storedFormsOfTheNewSettingsAreShownAndKept() {
    QFETCH(QString, name);
    QFETCH(QString, stored);
    QFETCH(int, control);
    QFETCH(QString, shown);
    TempStore temp;
    put(temp.registry, name, stored);
    Fixture f(temp.registry);
    Dialog& d = f.open();
    QCOMPARE(d.shownBeyond().at(control), shown);
    QVERIFY(f.main.messageBoxes.boxes.isEmpty());
    QCOMPARE(d.alarmRepeatMinutes.enabled(), name == settings::kAlarmRepeat && stored == "30");
    d.Command1.click();
    QVERIFY(f.closed());
    QCOMPARE(storedValue(temp.registry, name).bytes, z(stored.toUtf8().constData()));
}

void OptionFormTest::changedNewSettingsStoreTheirForms_data() {
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("stored");
    QTest::newRow("STARTTLS picked") << "security 1" << settings::kSmtpSecurity << z("starttls");
    QTest::newRow("SSL/TLS picked") << "security 2" << settings::kSmtpSecurity << z("tls");
    QTest::newRow("なし picked again") << "security 2 0" << settings::kSmtpSecurity << z("none");
    QTest::newRow("user typed") << "user mailer" << settings::kSmtpUser << z("mailer");
    QTest::newRow("every 15 minutes") << "repeat 1 15" << settings::kAlarmRepeat << z("15");
    QTest::newRow("every 99999 minutes")
        << "repeat 1 99999" << settings::kAlarmRepeat << z("99999");
    QTest::newRow("every minute, typed with a zero")
        << "repeat 1 01" << settings::kAlarmRepeat << z("1");
    QTest::newRow("never") << "repeat 2" << settings::kAlarmRepeat << z("never");
    QTest::newRow("cert days 30") << "days 30" << settings::kCertWarnDays << z("30");
    QTest::newRow("cert days 0") << "days 0" << settings::kCertWarnDays << z("0");
    QTest::newRow("status not judged") << "status" << settings::kJudgeStatus << z("0");
    QTest::newRow("4xx and 3xx fail too") << "4xx" << settings::kJudge4xx3xx << z("1");
    QTest::newRow("host line") << "host" << settings::kPlainHostLine << z("1");
}

void OptionFormTest::changedNewSettingsStoreTheirForms() {
    QFETCH(QString, change);
    QFETCH(QString, name);
    QFETCH(QByteArray, stored);
    TempStore temp;
    Fixture f(temp.registry);
    Dialog& d = f.open();
    const QStringList words = change.split(u' ');
    const QString what = words[0];
    if (what == QLatin1String("security")) {
        for (const QString& pick : words.mid(1)) QVERIFY(d.smtpSecurity.pick(pick.toInt()));
    } else if (what == QLatin1String("user")) {
        d.smtpUser.setText(words[1]);
    } else if (what == QLatin1String("repeat")) {
        QVERIFY(d.alarmRepeat.pick(words[1].toInt()));
        QCOMPARE(d.alarmRepeatMinutes.enabled(), words[1] == QLatin1String("1"));
        if (words.size() > 2) d.alarmRepeatMinutes.setText(words[2]);
    } else if (what == QLatin1String("days")) {
        d.certWarnDays.setText(words[1]);
    } else if (what == QLatin1String("status")) {
        d.judgeStatus.click();
    } else if (what == QLatin1String("4xx")) {
        d.judge4xx3xx.click();
    } else if (what == QLatin1String("host")) {
        d.plainHostLine.click();
    }
    d.Command1.click();
    QVERIFY2(f.main.messageBoxes.boxes.isEmpty(),
             qPrintable(f.main.messageBoxes.boxes.value(0).text));
    QVERIFY(f.closed());
    QCOMPARE(storedValue(temp.registry, name).bytes, stored);
}

void OptionFormTest::portShownFollowsTheSecurityUntilOneIsTyped_data() {
    QTest::addColumn<QString>("storedPort");
    QTest::addColumn<QString>("storedSecurity");
    QTest::addColumn<QString>("typed");  // typed into the port box first; "-" none
    QTest::addColumn<QList<int>>("picks");
    QTest::addColumn<QString>("port");
    QTest::newRow("none stored, STARTTLS") << ""
                                           << ""
                                           << "-" << QList<int>{1} << "587";
    QTest::newRow("none stored, SSL/TLS") << ""
                                          << ""
                                          << "-" << QList<int>{2} << "465";
    QTest::newRow("STARTTLS, then back") << ""
                                         << ""
                                         << "-" << QList<int>{1, 0} << "25";
    QTest::newRow("through all three") << ""
                                       << ""
                                       << "-" << QList<int>{2, 1, 0, 2} << "465";
    QTest::newRow("STARTTLS stored, port not") << ""
                                               << "starttls"
                                               << "-" << QList<int>{} << "587";
    QTest::newRow("SSL/TLS stored, STARTTLS picked") << ""
                                                     << "tls"
                                                     << "-" << QList<int>{1} << "587";
    // The standard port of the security before: the next one's replaces it.
    QTest::newRow("25 stored, SSL/TLS") << "25"
                                        << ""
                                        << "-" << QList<int>{2} << "465";
    QTest::newRow("587 stored with STARTTLS, なし") << "587"
                                                    << "starttls"
                                                    << "-" << QList<int>{0} << "25";
    // A port of the operator's own stays.
    QTest::newRow("2525 stored") << "2525"
                                 << ""
                                 << "-" << QList<int>{1} << "2525";
    QTest::newRow("typed before the pick") << ""
                                           << ""
                                           << "10025" << QList<int>{1, 2} << "10025";
    QTest::newRow("587 with なし stays") << "587"
                                         << ""
                                         << "-" << QList<int>{2} << "587";
    QTest::newRow("emptied, then picked") << ""
                                          << ""
                                          << "" << QList<int>{2} << "465";
}

void OptionFormTest::portShownFollowsTheSecurityUntilOneIsTyped() {
    QFETCH(QString, storedPort);
    QFETCH(QString, storedSecurity);
    QFETCH(QString, typed);
    QFETCH(QList<int>, picks);
    QFETCH(QString, port);
    TempStore temp;
    if (!storedPort.isEmpty()) put(temp.registry, settings::kSmtpPort, storedPort);
    if (!storedSecurity.isEmpty()) put(temp.registry, settings::kSmtpSecurity, storedSecurity);
    Fixture f(temp.registry);
    Dialog& d = f.open();
    if (typed != QLatin1String("-")) d.smtpPortBox.setText(typed);
    for (int pick : picks) QVERIFY(d.smtpSecurity.pick(pick));
    QCOMPARE(d.smtpPortBox.text(), port);
    d.Command1.click();
    QVERIFY(f.closed());
    QCOMPARE(storedValue(temp.registry, settings::kSmtpPort).bytes, z(port.toUtf8().constData()));
}

void OptionFormTest::numbersTypedAreJudgedAtOk_data() {
    QTest::addColumn<QString>("minutes");  // "-" leaves the reminders as they are
    QTest::addColumn<QString>("days");     // "-" leaves the box as it is
    QTest::addColumn<QStringList>("lines");
    const QString minutesLine =
        QStringLiteral("・再通知の間隔は1から99999までの分数で入力してください。");
    const QString daysLine =
        QStringLiteral("・証明書の期限警告（日）は0から36500までの日数で入力してください。");
    QTest::newRow("no minutes") << "0"
                                << "-" << QStringList{minutesLine};
    QTest::newRow("minutes not a number") << "ten"
                                          << "-" << QStringList{minutesLine};
    QTest::newRow("minutes too many") << "100000"
                                      << "-" << QStringList{minutesLine};
    QTest::newRow("minutes empty") << ""
                                   << "-" << QStringList{minutesLine};
    QTest::newRow("days negative") << "-"
                                   << "-1" << QStringList{daysLine};
    QTest::newRow("days with a fraction") << "-"
                                          << "1.5" << QStringList{daysLine};
    QTest::newRow("days too many") << "-"
                                   << "36501" << QStringList{daysLine};
    QTest::newRow("both") << "x"
                          << "y" << QStringList{minutesLine, daysLine};
}

void OptionFormTest::numbersTypedAreJudgedAtOk() {
    QFETCH(QString, minutes);
    QFETCH(QString, days);
    QFETCH(QStringList, lines);
    TempStore temp;
    Fixture f(temp.registry);
    Dialog& d = f.open();
    if (minutes != QLatin1String("-")) {
        QVERIFY(d.alarmRepeat.pick(1));
        d.alarmRepeatMinutes.setText(minutes);
    }
    if (days != QLatin1String("-")) d.certWarnDays.setText(days);
    d.Command1.click();
    auto& boxes = f.main.messageBoxes.boxes;
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes[0].title, QStringLiteral("Korvex Web Checker エラー"));
    QCOMPARE(boxes[0].text,
             QStringLiteral("正しくない設定があるため、保存しませんでした。\n") +
                 lines.join(u'\n') +
                 QStringLiteral("\n直してから、もう一度「Ｏ　Ｋ」を押してください。"));
    QVERIFY(d.Option_Form.shown);
    for (const QString& name : kAllNames) QVERIFY(!storedValue(temp.registry, name).exists);
}

void OptionFormTest::fourAndThreeHundredsAreJudgedOnlyWithTheStatus() {
    TempStore temp;
    put(temp.registry, settings::kJudge4xx3xx, QStringLiteral("1"));
    Fixture f(temp.registry);
    Dialog& d = f.open();
    QVERIFY(d.judge4xx3xx.enabled());
    d.judgeStatus.click();
    QCOMPARE(d.judgeStatus.value(), 0);
    QVERIFY(!d.judge4xx3xx.enabled());
    QCOMPARE(d.judge4xx3xx.value(), 1);  // kept for when the status is judged again
    d.Command1.click();
    QCOMPARE(storedValue(temp.registry, settings::kJudgeStatus).bytes, z("0"));
    QCOMPARE(storedValue(temp.registry, settings::kJudge4xx3xx).bytes, z("1"));

    Dialog& again = f.open();
    QVERIFY(!again.judge4xx3xx.enabled());
    again.judgeStatus.click();
    QVERIFY(again.judge4xx3xx.enabled());
}

void OptionFormTest::storedBytesTheTextCannotHoldAreKeptUnlessChanged_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");  // as stored, every data byte
    QTest::addColumn<QString>("edited");    // what the second opening types or picks
    const QString server = settings::kSmtpServer;
    QTest::newRow("invalid UTF-8") << server << QByteArray("mail\xff\xfe.jp\0", 11) << "smtp.a";
    QTest::newRow("a zero inside") << server << QByteArray("mail\0old\0", 9) << "smtp.b";
    QTest::newRow("no terminating zero") << server << QByteArray("mail.jp") << "smtp.c";
    QTest::newRow("CR LF inside") << server << QByteArray("mail\r\nRCPT\0", 11) << "smtp.d";
    QTest::newRow("a megabyte") << settings::kInitAt << (QByteArray(1 << 20, 'Z') + '\0') << "ATZ";
    QTest::newRow("COM num with a zero inside")
        << settings::kComNum << QByteArray("3\0x\0", 4) << "5";
    QTest::newRow("a switch in invalid UTF-8")
        << settings::kPlainHostLine << QByteArray("\xc3\0", 2) << "1";
}

// What is left as it was shown goes back as it was stored, byte for byte;
// only what the operator changes is stored as text.
void OptionFormTest::storedBytesTheTextCannotHoldAreKeptUnlessChanged() {
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, edited);
    TempStore temp;
    QCOMPARE(Mod_reg(temp.registry).setValueBytes(settings::kSettingsKey, name, bytes), 0);
    Fixture f(temp.registry);
    f.open().Command1.click();
    QVERIFY(f.closed());
    QCOMPARE(storedValue(temp.registry, name).bytes, bytes);

    Dialog& d = f.open();
    QByteArray expected = edited.toUtf8() + '\0';
    if (name == settings::kComNum) {
        QVERIFY(d.comPortSet.pick(edited.toInt() - 1));
    } else if (name == settings::kPlainHostLine) {
        d.plainHostLine.click();
        expected = z(d.plainHostLine.value() == 1 ? "1" : "0");
    } else if (name == settings::kInitAt) {
        d.initATcomm.setText(edited);
    } else {
        d.serverBox.setText(edited);
    }
    d.Command1.click();
    QVERIFY(f.closed());
    QCOMPARE(storedValue(temp.registry, name).bytes, expected);
}

void OptionFormTest::passwordIsNeverShownOnlyWhetherOneIsKept_data() {
    QTest::addColumn<int>("service");  // SecretStore::Result for every call
    QTest::addColumn<bool>("kept");
    QTest::addColumn<QString>("note");
    using R = SecretStore::Result;
    QTest::newRow("kept") << int(R::Ok) << true << "保存されています（変えるときだけ入力）";
    QTest::newRow("none kept") << int(R::Ok) << false << "保存されていません";
    QTest::newRow("no secret service")
        << int(R::NoService) << false << "保存サービスがなく、この実行中だけ覚えます";
    QTest::newRow("service refusing")
        << int(R::Failed) << true << "保存したパスワードを確かめられません";
}

void OptionFormTest::passwordIsNeverShownOnlyWhetherOneIsKept() {
    QFETCH(int, service);
    QFETCH(bool, kept);
    QFETCH(QString, note);
    TempStore temp;
    Fixture f(temp.registry);
    f.secrets.service = SecretStore::Result(service);
    if (kept) f.secrets.secrets.insert(SecretStore::kSmtpPasswordKey, QStringLiteral("s3cret!"));
    // The answer comes later, from the event loop, as the real one's does.
    f.secrets.holdAnswers = true;
    Dialog& d = f.open();
    QCOMPARE(d.smtpPasswordNote.caption(), QString());
    f.secrets.answerAll();
    QCOMPARE(d.smtpPasswordNote.caption(), note);
    QCOMPARE(d.smtpPassword.text(), QString());
    QCOMPARE(f.secrets.what(), QStringList{"read"});
    QCOMPARE(f.secrets.calls[0].key, QStringLiteral("smtp password"));

    // Nothing typed: OK leaves the password kept as it is.
    d.Command1.click();
    QVERIFY(f.closed());
    QCOMPARE(f.secrets.what(), QStringList{"read"});
}

void OptionFormTest::typedPasswordGoesToTheSecretStoreAfterTheSettings_data() {
    QTest::addColumn<int>("service");
    QTest::addColumn<bool>("closes");
    QTest::addColumn<QString>("box");  // the box after the answer; empty: none
    using R = SecretStore::Result;
    const QString failed = QStringLiteral(
        "パスワードをキーリングに保存できませんでした（ほかの設定は保存しました）。"
        "もう一度「Ｏ　Ｋ」を押すと、やり直します。");
    QTest::newRow("kept by the service") << int(R::Ok) << true << "";
    QTest::newRow("no service: kept for this run, as the dialog said")
        << int(R::NoService) << true << "";
    QTest::newRow("refused") << int(R::Failed) << false << failed;
}

void OptionFormTest::typedPasswordGoesToTheSecretStoreAfterTheSettings() {
    QFETCH(int, service);
    QFETCH(bool, closes);
    QFETCH(QString, box);
    TempStore temp;
    Fixture f(temp.registry);
    f.secrets.service = SecretStore::Result(service);
    f.secrets.holdAnswers = true;
    Dialog& d = f.open();
    f.secrets.answerAll();
    d.smtpUser.setText(QStringLiteral("ops@example.jp"));
    d.smtpPassword.setText(QStringLiteral("s3cret!"));
    d.Command1.click();
    // The settings are stored; the dialog waits for the service, its OK not
    // to be pressed twice, the rest of the program going on.
    QCOMPARE(storedValue(temp.registry, settings::kSmtpUser).bytes, z("ops@example.jp"));
    QVERIFY(d.Option_Form.shown);
    QVERIFY(!d.Command1.enabled());
    QVERIFY(!d.Command1.click());
    QCOMPARE(f.secrets.held(), 1);
    QCOMPARE(f.secrets.calls.last().what, QStringLiteral("write"));
    QCOMPARE(f.secrets.calls.last().secret, QStringLiteral("s3cret!"));
    f.secrets.answerAll();

    auto& boxes = f.main.messageBoxes.boxes;
    if (closes) {
        QVERIFY(f.closed());
        QVERIFY(boxes.isEmpty());
    } else {
        QVERIFY(d.Option_Form.shown);
        QVERIFY(d.Command1.enabled());
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].text, box);
        QCOMPARE(d.smtpPassword.text(), QStringLiteral("s3cret!"));
    }
    // Never in the settings store, in any form.
    QCOMPARE(temp.rows("SELECT count(*) FROM vals WHERE instr(data, 's3cret') > 0"),
             QStringList{"0"});
    QFile file(temp.registry.path());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(!file.readAll().contains("s3cret"));
}

void OptionFormTest::passwordKeptOnlyForThisRunIsSaidWhenTheServiceWentAway() {
    TempStore temp;
    Fixture f(temp.registry);
    Dialog& d = f.open();  // the service answered: none kept
    f.secrets.service = SecretStore::Result::NoService;
    d.smtpPassword.setText(QStringLiteral("s3cret!"));
    d.Command1.click();
    QVERIFY(f.closed());
    const auto& boxes = f.main.messageBoxes.boxes;
    QCOMPARE(boxes.size(), 1);
    QVERIFY(boxes[0].text.contains(QStringLiteral("この実行中だけ覚えて")));
    QVERIFY(!boxes[0].text.contains(QStringLiteral("s3cret")));
}

void OptionFormTest::emptiedUserTakesItsPasswordAlong() {
    TempStore temp;
    put(temp.registry, settings::kSmtpUser, QStringLiteral("ops"));
    Fixture f(temp.registry);
    f.secrets.secrets.insert(SecretStore::kSmtpPasswordKey, QStringLiteral("s3cret!"));
    Dialog& d = f.open();
    d.smtpUser.setText(QString());
    d.Command1.click();
    QVERIFY(f.closed());
    QCOMPARE(f.secrets.what(), (QStringList{"read", "remove"}));
    QVERIFY(f.secrets.secrets.isEmpty());
    QCOMPARE(storedValue(temp.registry, settings::kSmtpUser).bytes, QByteArray());
}

// Records what it was handed and answers when the test says.
class RecordingTester : public MailTester {
public:
    void sendTest(const MailSettings& mail, Done done) override {
        sent.append(mail);
        m_done = std::move(done);
    }
    void answer(bool accepted, const QString& outcome) {
        Done done = std::move(m_done);
        m_done = nullptr;
        done(accepted, outcome);
    }
    bool pending() const { return bool(m_done); }
    QList<MailSettings> sent;

private:
    Done m_done;
};

void OptionFormTest::testMailGoesOutWithTheFieldsAsTheyAre_data() {
    QTest::addColumn<QString>("typed");  // the password box
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");  // what the tester is given
    QTest::newRow("typed password") << "typed!"
                                    << "ops"
                                    << "typed!";
    QTest::newRow("the one kept") << ""
                                  << "ops"
                                  << "kept!";
    QTest::newRow("no login, no password") << ""
                                           << ""
                                           << "";
}

void OptionFormTest::testMailGoesOutWithTheFieldsAsTheyAre() {
    QFETCH(QString, typed);
    QFETCH(QString, user);
    QFETCH(QString, password);
    TempStore temp;
    put(temp.registry, settings::kSmtpServer, QStringLiteral("smtp.stored"));
    RecordingTester tester;
    Fixture f(temp.registry);
    f.tester = &tester;
    f.secrets.secrets.insert(SecretStore::kSmtpPasswordKey, QStringLiteral("kept!"));
    Dialog& d = f.open();
    QVERIFY(d.testMailBot.enabled());
    d.serverBox.setText(QStringLiteral("smtp.typed"));
    d.smtpPortBox.setText(QStringLiteral("2587"));
    d.mailToBox.setText(QStringLiteral("on-call@example.jp"));
    d.mailFromBox.setText(QStringLiteral("watch@example.jp"));
    QVERIFY(d.smtpSecurity.pick(1));
    d.smtpPortBox.setText(QStringLiteral("2587"));
    d.smtpUser.setText(user);
    d.smtpPassword.setText(typed);
    QVERIFY(d.testMailBot.click());

    QCOMPARE(tester.sent.size(), 1);
    const MailSettings& mail = tester.sent[0];
    QCOMPARE(mail.server, QStringLiteral("smtp.typed"));
    QCOMPARE(mail.port, QStringLiteral("2587"));
    QCOMPARE(mail.mailTo, QStringLiteral("on-call@example.jp"));
    QCOMPARE(mail.mailFrom, QStringLiteral("watch@example.jp"));
    QCOMPARE(mail.security, settings::MailSecurity::StartTls);
    QCOMPARE(mail.user, user);
    QCOMPARE(mail.password, password);
    QVERIFY(!mail.missing);
    // One test at a time; the dialog goes on meanwhile, and nothing is stored.
    QVERIFY(!d.testMailBot.enabled());
    QVERIFY(!d.testMailBot.click());
    QVERIFY(f.main.messageBoxes.boxes.isEmpty());
    QCOMPARE(storedValue(temp.registry, settings::kSmtpServer).bytes, z("smtp.stored"));
    f.main.loop.advance(60000);
    d.telNumber.setText(QStringLiteral("0312345678"));

    tester.answer(false, QStringLiteral("step=AUTH reply=535 rejected ") + password);
    QVERIFY(d.testMailBot.enabled());
    const auto& boxes = f.main.messageBoxes.boxes;
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes[0].title, QStringLiteral("Korvex Web Checker テスト送信"));
    QCOMPARE(boxes[0].icon, MessageIcon::Exclamation);
    QString outcome = QStringLiteral("step=AUTH reply=535 rejected ");
    if (!password.isEmpty()) outcome += QStringLiteral("********");
    QCOMPARE(boxes[0].text, QStringLiteral("テストメールを送れませんでした。\n") + outcome);

    QVERIFY(d.testMailBot.click());
    tester.answer(true, QStringLiteral("250 queued"));
    QCOMPARE(boxes.size(), 2);
    QCOMPARE(boxes[1].icon, MessageIcon::None);
    QCOMPARE(boxes[1].text, QStringLiteral("テストメールをサーバが受け付けました。\n250 queued"));
}

void OptionFormTest::testMailNeedsATesterAndEveryMailValueRead() {
    {
        TempStore temp;
        Fixture f(temp.registry);
        Dialog& d = f.open();
        QVERIFY(!d.testMailBot.enabled());
    }
    FakeRegistry store;
    put(store, settings::kMailTo, QStringLiteral("on-call@example.jp"));
    store.failingReads.insert(settings::kMailTo.toLower().toUtf8(), RegistryApi::kBusy);
    RecordingTester tester;
    Fixture f(store);
    f.tester = &tester;
    Dialog& d = f.open();
    f.main.messageBoxes.boxes.clear();
    QVERIFY(d.testMailBot.click());
    QVERIFY(tester.sent.isEmpty());
    QCOMPARE(f.main.messageBoxes.boxes.size(), 1);
    QVERIFY(f.main.messageBoxes.boxes[0].text.startsWith(
        QStringLiteral("読み出せなかったメールの設定があるため")));
}

void OptionFormTest::answersAfterTheDialogClosedAreLetGo() {
    TempStore temp;
    RecordingTester tester;
    Fixture f(temp.registry);
    f.tester = &tester;
    f.secrets.holdAnswers = true;
    Dialog& d = f.open();
    d.smtpPassword.setText(QStringLiteral("s3cret!"));
    QVERIFY(d.testMailBot.click());
    d.Command1.click();
    QCOMPARE(f.secrets.held(), 2);  // the state read at opening, the write
    d.cancel_bot.click();
    QVERIFY(f.closed());
    // The window goes later; until then its logic is still there, closed.
    f.secrets.answerAll();
    tester.answer(false, QStringLiteral("421 closing"));
    QVERIFY(f.main.messageBoxes.boxes.isEmpty());
    QVERIFY(f.closed());  // not closed a second time
    QCOMPARE(f.secrets.secrets.value(SecretStore::kSmtpPasswordKey), QStringLiteral("s3cret!"));
}

QTEST_GUILESS_MAIN(OptionFormTest)
#include "test_option_form.moc"
