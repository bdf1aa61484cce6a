#include <QtTest>

#include <memory>

#include <sqlite3.h>

#include <QTemporaryDir>

#include "platform/qt/sqlite_registry.h"
#include "settings/mod_reg.h"
#include "settings/option_form.h"
#include "settings/settings_readers.h"
#include "settings/settings_schema.h"
#include "support/main_form_fixture.h"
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
    QCOMPARE(Mod_reg(store).SetStringValue(settings::kSettingsKey, name, text), 0);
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
struct Dialog {
    Dialog(Window& mainForm, RegistryApi& store, MessageBoxes& boxes) {
        for (int n = 1; n <= 16; ++n) comPortSet.addItem(QStringLiteral("COM%1").arg(n), n);
        speedSet.addItem(QStringLiteral("2400"), 2400);
        speedSet.addItem(QStringLiteral("9600"), 9600);
        cmdATcomm.setEnabled(false);
        sendMSG.setEnabled(false);

        form = std::make_unique<OptionForm>(OptionFormControls{.Option_Form = Option_Form,
                                                               .serverBox = serverBox,
                                                               .smtpPortBox = smtpPortBox,
                                                               .mailToBox = mailToBox,
                                                               .mailFromBox = mailFromBox,
                                                               .comPortSet = comPortSet,
                                                               .speedSet = speedSet,
                                                               .initATcomm = initATcomm,
                                                               .cmdATcomm = cmdATcomm,
                                                               .telNumber = telNumber,
                                                               .sendMSG = sendMSG,
                                                               .cancel_bot = cancel_bot,
                                                               .Command1 = Command1},
                                            mainForm, store, boxes);
    }

    // What each control shows, in schema order (the lists by entry text).
    QStringList shown() const {
        return {serverBox.text(),
                smtpPortBox.text(),
                mailToBox.text(),
                mailFromBox.text(),
                comPortSet.itemText(comPortSet.listIndex()),
                speedSet.itemText(speedSet.listIndex()),
                initATcomm.text(),
                cmdATcomm.text(),
                telNumber.text(),
                sendMSG.text()};
    }

    FakeWindow Option_Form;
    FakeTextBox serverBox, smtpPortBox, mailToBox, mailFromBox, initATcomm, cmdATcomm, telNumber,
        sendMSG;
    FakeComboBox comPortSet, speedSet;
    FakeButton cancel_bot{QStringLiteral("キャンセル")}, Command1{QStringLiteral("Ｏ　Ｋ")};
    std::unique_ptr<OptionForm> form;
};

// The main window on fakes whose settings button opens the dialog as the
// window host does: a fresh dialog, its Load, then show.
struct Fixture {
    explicit Fixture(RegistryApi& store) : store(store), main({.store = &store}) {
        main.forms.onShowOptionForm = [this] {
            enabledWhenShown = main.main_form.enabled();
            dialog = std::make_unique<Dialog>(main.main_form, this->store, main.messageBoxes);
            dialog->form->Option_Form_Load();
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
    std::unique_ptr<Dialog> dialog;
    bool enabledWhenShown = true;
};

const QStringList kDefaultsShown = {
    "mail", "25", "", "root", "COM1", "9600", "ATZ", "+++", "", "",
};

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
    void unopenableStoreWarnsPerValueAndStillCloses_data();
    void unopenableStoreWarnsPerValueAndStillCloses();
    void failedReadFillsControlBeforeItsBox();
    void failedWriteIsRetriedOnceAfterKeyCreation_data();
    void failedWriteIsRetriedOnceAfterKeyCreation();
    void okStoresTheTenInOneTransaction();
    void valueLongerThanItsPeerTakesIsRefusedAtOk_data();
    void valueLongerThanItsPeerTakesIsRefusedAtOk();
    void failedTransactionStoresNoneAndWarnsOncePerValue_data();
    void failedTransactionStoresNoneAndWarnsOncePerValue();
    void checkGoesOnWhileDialogIsOpen();
    void lockedStoreHoldsEachDialogActionAboutASecond_data();
    void lockedStoreHoldsEachDialogActionAboutASecond();
    void lockLetGoDuringTheWaitIsTaken();
    void storeLockedTenSecondsCostsEachActionASecondAndLosesNothing_data();
    void storeLockedTenSecondsCostsEachActionASecondAndLosesNothing();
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
        d.form->Option_Form_QueryUnload();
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
    const MailSettings mail = LoadMailSettings(store, f.main.messageBoxes);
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
    f.main.MSComm1.existing = {};
    f.main.form->modem().DialModem();
    QCOMPARE(f.main.MSComm1.CommPort(), shown);
}

void OptionFormTest::unopenableStoreWarnsPerValueAndStillCloses_data() {
    QTest::addColumn<bool>("real");
    QTest::newRow("store refusing full access") << false;
    QTest::newRow("real store whose folder cannot be made") << true;
}

void OptionFormTest::unopenableStoreWarnsPerValueAndStillCloses() {
    QFETCH(bool, real);
    FakeRegistry fake;
    put(fake, settings::kSmtpServer, QStringLiteral("smtp.local"));
    fake.createStatus = RegistryApi::kAccessDenied;
    // A plain file where the store's folder should be: the store cannot be
    // opened for writing, whoever runs the test (root included).
    QTemporaryDir dir;
    QFile blocker(dir.filePath(QStringLiteral("korvex")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    SqliteRegistry blocked(dir.filePath(QStringLiteral("korvex/registry.db")));
    RegistryApi& store = real ? static_cast<RegistryApi&>(blocked) : fake;

    Fixture f(store);
    Dialog& d = f.open();
    QCOMPARE(d.shown(), kDefaultsShown);
    auto& boxes = f.main.messageBoxes.boxes;
    // A store that is not there reads as holding nothing, without a box.
    QCOMPARE(boxes.size(), real ? 0 : 10);
    for (const ShownBox& box : boxes) {
        QCOMPARE(box.title, kRegistryTitle);
        // Access denied is outside the registry's table; the box has a text of its own.
        QCOMPARE(box.text, registryBoxText(RegistryApi::kAccessDenied));
        QVERIFY(!box.text.isEmpty());
        QCOMPARE(box.icon, MessageIcon::Exclamation);
    }
    QVERIFY(d.Option_Form.shown);

    boxes.clear();
    d.Command1.click();
    QCOMPARE(boxes.size(), 10);
    for (const ShownBox& box : boxes) {
        QCOMPARE(box.title, kStoreFailedTitle);
        QCOMPARE(box.text, kStoreFailedText);
        QCOMPARE(box.icon, MessageIcon::None);
    }
    QVERIFY2(f.closed(), "dialog must close after the tenth failed value");
    if (!real) {
        fake.createStatus = 0;
        QCOMPARE(storedValue(fake, settings::kSmtpServer).bytes, z("smtp.local"));
        QVERIFY(!storedValue(fake, settings::kSmtpPort).exists);
    } else {
        QVERIFY(QFileInfo(blocker.fileName()).isFile());
    }
}

void OptionFormTest::failedReadFillsControlBeforeItsBox() {
    FakeRegistry store;
    store.createStatus = 1009;
    Fixture f(store);
    QStringList seenAtBox;
    f.main.messageBoxes.whileOpen = [&](const ShownBox& box) {
        QCOMPARE(box.text, Mod_reg::RegistryErrorText(1009));
        seenAtBox << f.dialog->shown().at(int(seenAtBox.size()));
    };
    f.open();
    QCOMPARE(seenAtBox, kDefaultsShown);
}

void OptionFormTest::failedWriteIsRetriedOnceAfterKeyCreation_data() {
    QTest::addColumn<int>("failures");
    QTest::addColumn<bool>("stored");
    QTest::addColumn<int>("registryBoxes");
    QTest::newRow("second write succeeds") << 1 << true << 0;
    QTest::newRow("second write fails too") << 2 << false << 1;
}

void OptionFormTest::failedWriteIsRetriedOnceAfterKeyCreation() {
    QFETCH(int, failures);
    QFETCH(bool, stored);
    QFETCH(int, registryBoxes);
    FailingWrites store;
    store.status = 1013;
    Fixture f(store);
    Dialog& d = f.open();
    store.failures = failures;
    d.Command1.click();

    QCOMPARE(store.writeAttempts, 11);  // the first value twice, then nine
    QCOMPARE(storedValue(store, settings::kSmtpServer).exists, stored);
    for (const QString& name : kValueNames.mid(1)) QVERIFY(storedValue(store, name).exists);
    const auto& boxes = f.main.messageBoxes.boxes;
    QCOMPARE(boxes.size(), registryBoxes);
    if (registryBoxes > 0) {
        QCOMPARE(boxes[0].title, kRegistryTitle);
        QCOMPARE(boxes[0].text, QStringLiteral("レジストリキーに書き込めません"));
        QCOMPARE(boxes[0].icon, MessageIcon::Exclamation);
    }
    QVERIFY(f.closed());
}

void OptionFormTest::okStoresTheTenInOneTransaction() {
    FakeRegistry store;
    Fixture f(store);
    Dialog& d = f.open();
    QCOMPARE(store.transactions, 0);  // reading needs none
    d.serverBox.setText(QStringLiteral("smtp.new"));
    d.Command1.click();
    QCOMPARE(store.transactions, 1);
    QCOMPARE(store.commits, 1);
    QCOMPARE(store.setCalls, 10);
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

void OptionFormTest::failedTransactionStoresNoneAndWarnsOncePerValue_data() {
    QTest::addColumn<bool>("atBegin");
    QTest::addColumn<qint32>("status");
    QTest::newRow("commit: disk full") << false << qint32(RegistryApi::kDiskFull);
    QTest::newRow("commit: locked") << false << qint32(RegistryApi::kBusy);
    QTest::newRow("begin refused") << true << qint32(RegistryApi::kInvalidParameter);
}

void OptionFormTest::failedTransactionStoresNoneAndWarnsOncePerValue() {
    QFETCH(bool, atBegin);
    QFETCH(qint32, status);
    FailingWrites store;
    put(store, settings::kSmtpServer, QStringLiteral("smtp.old"));
    Fixture f(store);
    Dialog& d = f.open();
    d.serverBox.setText(QStringLiteral("smtp.new"));
    // One value fails on its own too: its box is its own, not the commit's.
    store.failures = 2;
    store.status = 1013;
    (atBegin ? store.beginStatus : store.commitStatus) = status;
    const int setsBefore = store.setCalls;
    // The store is not held while a box waits for the user.
    f.main.messageBoxes.whileOpen = [&store](const ShownBox&) { QVERIFY(!store.inTransaction); };
    d.Command1.click();

    if (atBegin) QCOMPARE(store.setCalls, setsBefore);  // nothing written outside it
    QCOMPARE(storedValue(store, settings::kSmtpServer).bytes, z("smtp.old"));
    for (const QString& name : kValueNames.mid(1)) QVERIFY(!storedValue(store, name).exists);
    const auto& boxes = f.main.messageBoxes.boxes;
    QCOMPARE(boxes.size(), 10);
    for (int i = 0; i < boxes.size(); ++i) {
        const QString text = !atBegin && i == 0 ? QStringLiteral("レジストリキーに書き込めません")
                                                : registryBoxText(status);
        QCOMPARE(boxes[i].title, kRegistryTitle);
        QCOMPARE(boxes[i].text, text);
    }
    QVERIFY(f.closed());
}

void OptionFormTest::checkGoesOnWhileDialogIsOpen() {
    TempStore temp;
    RegistryApi& store = temp.registry;
    Fixture f(store);
    f.main.Winsock1.onConnect = [](FakeTcpClient& c) {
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
    QTest::addColumn<QString>("okBox");  // the box each value of OK shows
    QTest::newRow("a writer in the middle of its write")
        << QByteArray("BEGIN IMMEDIATE") << false << registryBoxText(RegistryApi::kBusy);
    QTest::newRow("an exclusive holder")
        << QByteArray("BEGIN EXCLUSIVE") << true << kStoreFailedText;
}

// Waiting for another program's lock stalls the whole program, so one
// dialog action waits about a second in all, then says why it failed.
void OptionFormTest::lockedStoreHoldsEachDialogActionAboutASecond() {
    QFETCH(QByteArray, begin);
    QFETCH(bool, readsWait);
    QFETCH(QString, okBox);
    TempStore temp;
    put(temp.registry, settings::kSmtpServer, QStringLiteral("smtp.old"));
    StoreLock lock(temp.registry.path());
    QVERIFY(lock.take(begin.constData()));
    Fixture f(temp.registry);
    auto& boxes = f.main.messageBoxes.boxes;

    for (int opening = 0; opening < 2; ++opening) {
        // Every action has its own allowance, however the last one ended.
        temp.waitedMs = 0;
        boxes.clear();
        Dialog& d = f.open();
        QCOMPARE(temp.waitedMs, readsWait ? 1000 : 0);
        QCOMPARE(boxes.size(), readsWait ? 10 : 0);
        for (const ShownBox& box : boxes) {
            QCOMPARE(box.title, kRegistryTitle);
            QCOMPARE(box.text, registryBoxText(RegistryApi::kBusy));
        }
        QCOMPARE(d.serverBox.text(),
                 readsWait ? QStringLiteral("mail") : QStringLiteral("smtp.old"));

        temp.waitedMs = 0;
        boxes.clear();
        d.serverBox.setText(QStringLiteral("smtp.new"));
        d.Command1.click();
        QCOMPARE(temp.waitedMs, 1000);
        QCOMPARE(boxes.size(), 10);
        for (const ShownBox& box : boxes) QCOMPARE(box.text, okBox);
        QVERIFY(f.closed());
    }

    lock.release();
    QString server;
    QCOMPARE(Mod_reg(temp.registry)
                 .GetStringValue(settings::kSettingsKey, settings::kSmtpServer, server),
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
    QTest::addColumn<QString>("okBox");
    QTest::newRow("a writer in the middle of its write")
        << QByteArray("BEGIN IMMEDIATE") << false << registryBoxText(RegistryApi::kBusy);
    QTest::newRow("an exclusive holder")
        << QByteArray("BEGIN EXCLUSIVE") << true << kStoreFailedText;
}

// Another program holds the store for ten seconds while the operator opens
// the dialog and presses OK again and again: each action gives up after
// about a second with its boxes, the saved settings stay whole, and the
// first OK after the lock has gone stores all ten.
void OptionFormTest::storeLockedTenSecondsCostsEachActionASecondAndLosesNothing() {
    QFETCH(QByteArray, begin);
    QFETCH(bool, readsWait);
    QFETCH(QString, okBox);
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
    int failedOks = 0;
    for (int attempt = 0; attempt < 30; ++attempt) {
        const int before = temp.waitedMs;
        boxes.clear();
        Dialog& d = f.open();
        const int opening = temp.waitedMs - before;
        QVERIFY2(opening <= 1000, qPrintable(QString::number(opening)));
        if (lock.held()) QCOMPARE(opening, readsWait ? 1000 : 0);
        fill(d, QStringLiteral("new"));
        boxes.clear();
        const int beforeOk = temp.waitedMs;
        d.Command1.click();
        QVERIFY2(temp.waitedMs - beforeOk <= 1000, qPrintable(QString::number(temp.waitedMs)));
        QVERIFY(f.closed());
        if (boxes.isEmpty()) break;
        ++failedOks;
        // One box per value, each saying why; the file keeps the last save.
        QCOMPARE(boxes.size(), 10);
        for (const ShownBox& box : boxes) QCOMPARE(box.text, okBox);
        if (!readsWait) QCOMPARE(storedTen(), saved);
    }
    qInfo("%d OKs refused over %d ms of waiting", failedOks, temp.waitedMs);
    QVERIFY(!lock.held());
    QVERIFY2(temp.waitedMs >= 10000 && temp.waitedMs <= 12000,
             qPrintable(QString::number(temp.waitedMs)));
    QVERIFY2(failedOks >= (readsWait ? 4 : 9) && failedOks <= 10,
             qPrintable(QString::number(failedOks)));
    QVERIFY(boxes.isEmpty());
    const QList<QByteArray> now = storedTen();
    QCOMPARE(now[0], z("new0"));
    QCOMPARE(now[3], z("new3"));
    QCOMPARE(now[9], z("new7"));
    QCOMPARE(temp.rows("PRAGMA integrity_check"), QStringList{"ok"});
}

QTEST_GUILESS_MAIN(OptionFormTest)
#include "test_option_form.moc"
