/*
 * Checks that the mail password passes through a real keyring on a private session bus and is
 * found in no file in clear. The tests share one bus, one folder and one keyring, and Qt Test runs
 * them in the order they are declared: the first needs the keyring not yet started, the second
 * starts it, the third needs it running, and the last restarts it and looks for what the two
 * before it stored. The stores answer through callbacks, which the read and write helpers turn
 * into plain return values by running the event loop until the answer is there.
 */
#include <QtTest>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>

#include "platform/fallback_secret_store.h"
#include "platform/qt/keychain_secret_store.h"
#include "platform/qt/sqlite_registry.h"
#include "settings/settings_schema.h"
#include "support/dbus_session.h"
#include "support/fake_controls.h"
#include "support/fake_services.h"
#include "support/files_holding.h"
#include "support/secret_service.h"
#include "support/virtual_loop.h"
#include "ui/option_form_widget.h"

using namespace korvex;
using namespace korvex::test;

namespace {

using Result = SecretStore::Result;
constexpr int kWaitMs = 20000;
// Kept as UTF-8 bytes because the file search works on bytes. The non-ASCII characters make a
// lossy conversion on the way to the keyring and back show up in the comparisons.
const QByteArray kSecret = "correct-horse-電池-staple";
const QString kTestService = QStringLiteral("Korvex Web Checker test");

// Starts as an answer that has not come and has failed, so a timeout cannot pass for Ok, NotFound
// or NoService.
struct Answer {
    bool came = false;
    Result result = Result::Failed;
    QString secret;
};

// The program run again, after the keyring's restart: another process.
QStringList peer(const DbusSession& bus, const QStringList& args) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    bus.addTo(env);
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QStringLiteral(KORVEX_BINARY_DIR "/tests/secret_peer"), args);
    // Also taken when the program could not be started. The text equals none of the expected
    // lists, so the caller's comparison fails and shows it.
    if (!process.waitForFinished(kWaitMs)) return {QStringLiteral("<no answer>")};
    // The empty part after the last line break is dropped: "ok\n" gives one element,
    // "ok\nsecret\n" gives two.
    return QString::fromUtf8(process.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
}

}  // namespace

class KeychainSecretStoreTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void withNoSecretServiceEveryCallSaysSo();
    void secretIsKeptByTheKeyringAndNowhereInClear();
    void passwordTypedInTheDialogIsInTheKeyringAndNowhereOnDisk();
    // Last: the program's own connection does not outlive the keyring's
    // restart, so what comes after it runs in processes of their own.
    void afterTheNextLoginTheProgramFindsWhatItKept();

private:
    Answer read(SecretStore& store);
    Answer write(SecretStore& store, const QString& secret);
    // The test's files and the keyring's that hold the secret in clear.
    QStringList filesWithTheSecret() const;

    // Declared before the keyring that is built on it, so it is destroyed after it.
    DbusSession m_bus;
    QTemporaryDir m_dir;
    // The keyring: gnome-keyring-daemon on the test's bus, its login keyring
    // made and unlocked with a password of the test's.
    std::unique_ptr<SecretService> m_keyring;
};

// The program's calls go to the test's bus alone: set before the first.
void KeychainSecretStoreTest::initTestCase() {
    QString why;
    // A skip here skips the whole test class, not this function alone.
    if (!m_bus.start(&why)) QSKIP(qPrintable(why));
    qputenv("DBUS_SESSION_BUS_ADDRESS", m_bus.address().toUtf8());
    QVERIFY(m_dir.isValid());
    // Built but not started: the first test needs a bus on which no secret service answers, yet
    // already asks for the keyring's folder.
    m_keyring = std::make_unique<SecretService>(m_bus, QStringLiteral("keyring-password"));
}

QStringList KeychainSecretStoreTest::filesWithTheSecret() const {
    return filesHolding(m_dir.path(), kSecret) + filesHolding(m_keyring->folder(), kSecret);
}

// The callback shares ownership of the answer, so one that comes after the timeout still writes to
// a living object.
Answer KeychainSecretStoreTest::read(SecretStore& store) {
    auto answer = std::make_shared<Answer>();
    store.read(SecretStore::kSmtpPasswordKey, [answer](Result result, const QString& secret) {
        *answer = {true, result, secret};
    });
    // On a timeout the macro leaves its function with a bare return, which a function returning a
    // value cannot have. The lambda takes that return, and the untouched answer goes back to the
    // caller.
    [&] { QTRY_VERIFY_WITH_TIMEOUT(answer->came, kWaitMs); }();
    return *answer;
}

Answer KeychainSecretStoreTest::write(SecretStore& store, const QString& secret) {
    auto answer = std::make_shared<Answer>();
    store.write(SecretStore::kSmtpPasswordKey, secret, [answer](Result result) {
        *answer = {true, result, {}};
    });
    [&] { QTRY_VERIFY_WITH_TIMEOUT(answer->came, kWaitMs); }();
    return *answer;
}

void KeychainSecretStoreTest::withNoSecretServiceEveryCallSaysSo() {
    KeychainSecretStore keychain(kTestService);
    QCOMPARE(read(keychain).result, Result::NoService);
    QCOMPARE(write(keychain, QString::fromUtf8(kSecret)).result, Result::NoService);
    // Kept for this run only, in memory.
    FallbackSecretStore store(keychain);
    // The result stays NoService although the text is held, so a caller can tell that it will not
    // outlast the run.
    QCOMPARE(write(store, QString::fromUtf8(kSecret)).result, Result::NoService);
    const Answer kept = read(store);
    QCOMPARE(kept.result, Result::NoService);
    QCOMPARE(kept.secret, QString::fromUtf8(kSecret));
    QVERIFY(filesWithTheSecret().isEmpty());
}

void KeychainSecretStoreTest::secretIsKeptByTheKeyringAndNowhereInClear() {
    QString why;
    QVERIFY2(m_keyring->start(&why), qPrintable(why));
    KeychainSecretStore keychain(kTestService);
    QCOMPARE(read(keychain).result, Result::NotFound);
    // Written twice under one key: the read below must give the second text, so a write replaces
    // what was there.
    QCOMPARE(write(keychain, QStringLiteral("first")).result, Result::Ok);
    QCOMPARE(write(keychain, QString::fromUtf8(kSecret)).result, Result::Ok);
    const Answer answer = read(keychain);
    QCOMPARE(answer.result, Result::Ok);
    QCOMPARE(answer.secret, QString::fromUtf8(kSecret));
    // Another service's secret of the same key is another.
    KeychainSecretStore other(QStringLiteral("Korvex Web Checker other"));
    QCOMPARE(read(other).result, Result::NotFound);
    // The keyring's file holds it encrypted.
    QVERIFY(filesWithTheSecret().isEmpty());
}

void KeychainSecretStoreTest::passwordTypedInTheDialogIsInTheKeyringAndNowhereOnDisk() {
    QVERIFY(m_keyring->running());
    // No service name given, so this goes under the program's own one, apart from the entry the
    // test before left.
    KeychainSecretStore keychain;
    FallbackSecretStore secrets(keychain);
    SqliteRegistry registry(m_dir.filePath(QStringLiteral("config/korvex/registry.db")));
    VirtualLoop loop;
    FakeMessageBoxes boxes(loop);
    FakeWindow mainForm;
    const auto open = [&] {
        mainForm.setEnabled(false);
        return QPointer<QWidget>(showOptionFormWidget(mainForm, registry, boxes, secrets));
    };
    QPointer<QWidget> dialog = open();
    const auto note = [&dialog] {
        return dialog->findChild<QLabel*>(QStringLiteral("smtpPasswordNote"))->text();
    };
    // The note is filled in when the keyring's answer arrives, so it is waited for before anything
    // is typed.
    QTRY_COMPARE_WITH_TIMEOUT(note(), QStringLiteral("保存されていません"), kWaitMs);
    dialog->findChild<QLineEdit*>(QStringLiteral("smtpUser"))->setText(QStringLiteral("ops"));
    dialog->findChild<QLineEdit*>(QStringLiteral("smtpPassword"))
        ->setText(QString::fromUtf8(kSecret));
    dialog->findChild<QPushButton*>(QStringLiteral("Command1"))->click();
    QTRY_VERIFY_WITH_TIMEOUT(!dialog, kWaitMs);
    QVERIFY(mainForm.enabled());
    QVERIFY2(boxes.boxes.isEmpty(), qPrintable(boxes.boxes.value(0).text));
    QVERIFY2(QFile::exists(registry.path()), "nothing stored");
    // Not in the store, not in the keyring's files in clear, nowhere.
    QCOMPARE(filesWithTheSecret(), QStringList());

    // Opened again: one is kept, and it is not shown.
    dialog = open();
    QTRY_COMPARE_WITH_TIMEOUT(note(), QStringLiteral("保存されています（変えるときだけ入力）"),
                              kWaitMs);
    QCOMPARE(dialog->findChild<QLineEdit*>(QStringLiteral("smtpPassword"))->text(), QString());
    // No button closes this one. It is deleted while the registry, boxes and secrets it was given
    // still exist.
    delete dialog.data();
}

void KeychainSecretStoreTest::afterTheNextLoginTheProgramFindsWhatItKept() {
    QString why;
    m_keyring->stop();
    QVERIFY2(m_keyring->start(&why), qPrintable(why));
    const QString key = SecretStore::kSmtpPasswordKey;
    const QString secret = QString::fromUtf8(kSecret);
    // The second test left its secret under the first name, the third under the other. Removing
    // each and reading again shows that the removal holds for another process too.
    for (const QString& service : {kTestService, KeychainSecretStore::kService}) {
        QCOMPARE(peer(m_bus, {"read", service, key}), (QStringList{"ok", secret}));
        QCOMPARE(peer(m_bus, {"remove", service, key}), QStringList{"ok"});
        QCOMPARE(peer(m_bus, {"read", service, key}), QStringList{"not-found"});
    }
}

QTEST_MAIN(KeychainSecretStoreTest)
#include "test_keychain_secret_store.moc"
