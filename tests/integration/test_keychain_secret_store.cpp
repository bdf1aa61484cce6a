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

#include <sys/prctl.h>

#include <csignal>

#include "platform/fallback_secret_store.h"
#include "platform/qt/keychain_secret_store.h"
#include "platform/qt/sqlite_registry.h"
#include "settings/settings_schema.h"
#include "support/dbus_session.h"
#include "support/fake_controls.h"
#include "support/fake_services.h"
#include "support/files_holding.h"
#include "support/virtual_loop.h"
#include "ui/option_form_widget.h"

using namespace korvex;
using namespace korvex::test;

namespace {

using Result = SecretStore::Result;
constexpr int kWaitMs = 20000;
const QByteArray kSecret = "correct-horse-電池-staple";
const QString kTestService = QStringLiteral("Korvex Web Checker test");

// A GNOME Keyring of the test's own: gnome-keyring-daemon with only its
// secret service, on the test's session bus, its keyrings in a home of its
// own, the login keyring made and unlocked with a password the test gives.
// Stopped by its PID.
class Keyring {
public:
    Keyring(const DbusSession& bus, QString home) : m_bus(bus), m_home(std::move(home)) {}
    ~Keyring() { stop(); }

    bool start(QString* why) {
        stop();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        m_bus.addTo(env);
        env.insert(QStringLiteral("HOME"), m_home);
        env.insert(QStringLiteral("XDG_DATA_HOME"), m_home + QStringLiteral("/.local/share"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_home + QStringLiteral("/run"));
        env.remove(QStringLiteral("GNOME_KEYRING_CONTROL"));
        QDir().mkpath(m_home + QStringLiteral("/run"));
        QFile::setPermissions(m_home + QStringLiteral("/run"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        m_daemon.setProcessEnvironment(env);
        m_daemon.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_daemon.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        m_daemon.start(QStringLiteral("gnome-keyring-daemon"),
                       {"--foreground", "--unlock", "--components=secrets"});
        if (!m_daemon.waitForStarted(kWaitMs)) {
            *why = QStringLiteral("gnome-keyring-daemon did not start: run scripts/setup.sh");
            return false;
        }
        // The login keyring's password on its standard input, then its end.
        m_daemon.write("keyring-password");
        m_daemon.closeWriteChannel();
        return true;
    }
    // Once it owns the secret service's name on the bus.
    bool ready() {
        const QDBusConnection bus =
            QDBusConnection::connectToBus(m_bus.address(), QStringLiteral("korvex-keyring-test"));
        return m_daemon.state() == QProcess::Running && bus.interface() &&
               bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.secrets"));
    }
    void stop() {
        if (m_daemon.state() == QProcess::NotRunning) return;
        m_daemon.terminate();
        if (!m_daemon.waitForFinished(kWaitMs)) {
            m_daemon.kill();
            m_daemon.waitForFinished(kWaitMs);
        }
    }

private:
    const DbusSession& m_bus;
    QString m_home;
    QProcess m_daemon;
};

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
    if (!process.waitForFinished(kWaitMs)) return {QStringLiteral("<no answer>")};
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

    DbusSession m_bus;
    QTemporaryDir m_dir;
    std::unique_ptr<Keyring> m_keyring;
};

// The program's calls go to the test's bus alone: set before the first.
void KeychainSecretStoreTest::initTestCase() {
    QString why;
    if (!m_bus.start(&why)) QSKIP(qPrintable(why));
    qputenv("DBUS_SESSION_BUS_ADDRESS", m_bus.address().toUtf8());
    QVERIFY(m_dir.isValid());
    m_keyring = std::make_unique<Keyring>(m_bus, m_dir.filePath(QStringLiteral("home")));
}

Answer KeychainSecretStoreTest::read(SecretStore& store) {
    auto answer = std::make_shared<Answer>();
    store.read(SecretStore::kSmtpPasswordKey, [answer](Result result, const QString& secret) {
        *answer = {true, result, secret};
    });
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
    QCOMPARE(write(store, QString::fromUtf8(kSecret)).result, Result::NoService);
    const Answer kept = read(store);
    QCOMPARE(kept.result, Result::NoService);
    QCOMPARE(kept.secret, QString::fromUtf8(kSecret));
    QVERIFY(filesHolding(m_dir.path(), kSecret).isEmpty());
}

void KeychainSecretStoreTest::secretIsKeptByTheKeyringAndNowhereInClear() {
    QString why;
    QVERIFY2(m_keyring->start(&why), qPrintable(why));
    QTRY_VERIFY_WITH_TIMEOUT(m_keyring->ready(), kWaitMs);
    KeychainSecretStore keychain(kTestService);
    QCOMPARE(read(keychain).result, Result::NotFound);
    QCOMPARE(write(keychain, QStringLiteral("first")).result, Result::Ok);
    QCOMPARE(write(keychain, QString::fromUtf8(kSecret)).result, Result::Ok);
    const Answer answer = read(keychain);
    QCOMPARE(answer.result, Result::Ok);
    QCOMPARE(answer.secret, QString::fromUtf8(kSecret));
    // Another service's secret of the same key is another.
    KeychainSecretStore other(QStringLiteral("Korvex Web Checker other"));
    QCOMPARE(read(other).result, Result::NotFound);
    // The keyring's file holds it encrypted.
    QVERIFY(filesHolding(m_dir.path(), kSecret).isEmpty());
}

void KeychainSecretStoreTest::passwordTypedInTheDialogIsInTheKeyringAndNowhereOnDisk() {
    QTRY_VERIFY_WITH_TIMEOUT(m_keyring->ready(), kWaitMs);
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
    QCOMPARE(filesHolding(m_dir.path(), kSecret), QStringList());

    // Opened again: one is kept, and it is not shown.
    dialog = open();
    QTRY_COMPARE_WITH_TIMEOUT(note(), QStringLiteral("保存されています（変えるときだけ入力）"),
                              kWaitMs);
    QCOMPARE(dialog->findChild<QLineEdit*>(QStringLiteral("smtpPassword"))->text(), QString());
    delete dialog.data();
}

void KeychainSecretStoreTest::afterTheNextLoginTheProgramFindsWhatItKept() {
    QString why;
    QVERIFY2(m_keyring->start(&why), qPrintable(why));
    QTRY_VERIFY_WITH_TIMEOUT(m_keyring->ready(), kWaitMs);
    const QString key = SecretStore::kSmtpPasswordKey;
    const QString secret = QString::fromUtf8(kSecret);
    for (const QString& service : {kTestService, KeychainSecretStore::kService}) {
        QCOMPARE(peer(m_bus, {"read", service, key}), (QStringList{"ok", secret}));
        QCOMPARE(peer(m_bus, {"remove", service, key}), QStringList{"ok"});
        QCOMPARE(peer(m_bus, {"read", service, key}), QStringList{"not-found"});
    }
}

QTEST_MAIN(KeychainSecretStoreTest)
#include "test_keychain_secret_store.moc"
