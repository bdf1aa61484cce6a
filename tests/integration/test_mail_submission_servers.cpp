/*
 * Sends mail with the program's own mail code to SMTP servers started on this machine and checks
 * both ends: the monitor lines, caption and event log of the program, and the bytes and messages
 * the server kept. Most tests start a server, put its port and login into the fixture's settings,
 * call sendErrorMail and wait until the dialogue is over. The last one builds the whole program
 * instead, with its settings dialog and a keyring on a private bus, and then runs the built
 * executable as a second process. The test CA has to exist before any of them, since the servers'
 * certificates come from it.
 */
#include <QtTest>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QJsonObject>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>

#include "alarm/error_mail.h"
#include "app/program.h"
#include "shared/event_line.h"
#include "support/dbus_session.h"
#include "support/files_holding.h"
#include "support/main_form_fixture.h"
#include "support/observed_tcp_client.h"
#include "support/postfix_server.h"
#include "support/secret_service.h"
#include "support/smtp_store.h"
#include "support/test_ca.h"
#include "support/ticked_timer.h"

using namespace korvex;
using namespace korvex::test;

namespace {

// A limit, not a delay: the waits end as soon as their condition holds, so only a failing test
// takes this long.
constexpr int kWaitMs = 20000;
const QString kAlarm = QStringLiteral("Server Error : (1) 10061Connection refused");
// Put in the caption before a mail is sent. A delivered mail must leave it as it is, a failed one
// replaces it with the mail's own error.
const QString kWebError = QStringLiteral("(1) 10061Connection refused");
// This and the next are only the starts of their monitor lines, up to the bracket; what follows is
// not compared.
const QString kEndLine = QStringLiteral("メールの送信が終了しました(");
const QString kFailLine = QStringLiteral("メール送信に失敗しました(");
// Blank and non-ASCII characters test the encoding at the login. The ASCII part is also searched
// for on its own in the last test.
const QString kPassword = QStringLiteral("right password 電池");

// The main window with the real mail socket, which checks the server's
// certificate against the test's CA; the step timer ticks once the program
// has handled each of the socket's events. The password is in a secret
// store of the fixture's.
struct SubmissionFixture {
    SubmissionFixture() : f({.real = {.mailTimer = &timer3, .mailSocket = &winsock2}}) {
        // The lambda keeps this fixture's address, so a fixture must stay where it was built.
        winsock2.afterEvent = [this] { timer3.tickSoon(); };
    }
    // Everything but the password goes into the registry; the password goes into the fixture's
    // secret store, as the program expects to find it there. Call it before the mail is sent.
    void put(const QByteArray& server, quint16 port, const QByteArray& to, const QByteArray& from,
             const QByteArray& security, const QByteArray& user, const QString& password) {
        f.putMailSettings(server, QByteArray::number(port), to, from);
        f.registry.put(MainFormFixture::settingsKey(), "smtp security", security);
        f.registry.put(MainFormFixture::settingsKey(), "smtp user", user);
        f.secrets.secrets.insert(SecretStore::kSmtpPasswordKey, password);
    }
    // Until the dialogue has ended, its way.
    bool ended() {
        // The end is read off the step timer, whose interval is 0 when no step is pending. Call it
        // after sendErrorMail; false means the dialogue was still running after kWaitMs.
        return QTest::qWaitFor([this] { return timer3.interval() == 0; }, kWaitMs);
    }

    // The form is handed pointers to these two, so they stand before it: built earlier and
    // destroyed later.
    ObservedTcpClient winsock2;
    TickedTimer timer3;
    MainFormFixture f;
};

// Every message box that opens, its text noted and answered once it is up.
class BoxWatch : public QObject {
public:
    QStringList texts;

protected:
    // Installed on the application, so it sees the events of all objects in the main thread and
    // picks out message boxes being shown. It swallows nothing: the event goes on to its receiver.
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* box = qobject_cast<QMessageBox*>(watched);
        if (box && event->type() == QEvent::Show) {
            // Queued, because the show event arrives while the box is still opening; accepting it
            // there would come before the box waits for its answer. With the box as context, the
            // call is dropped if the box is destroyed first.
            QMetaObject::invokeMethod(
                box,
                [this, box] {
                    texts << box->text();
                    box->accept();
                },
                Qt::QueuedConnection);
        }
        return QObject::eventFilter(watched, event);
    }
};

// Hidden windows of the same name are passed over. Null when none is shown, which the caller has
// to check.
QWidget* shownTopLevel(const QString& name) {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->objectName() == name && w->isVisible()) return w;
    }
    return nullptr;
}

}  // namespace

// The error mail and the test mail against real servers with real TLS and
// logins: aiosmtpd and Debian's Postfix, each with a certificate of the
// test's own CA, which the program trusts through SSL_CERT_FILE.
class MailSubmissionServersTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void mailGoesToAiosmtpdOverTlsAfterItsLogin_data();
    void mailGoesToAiosmtpdOverTlsAfterItsLogin();
    void postfixDeliversTheMailIntoItsMailbox_data();
    void postfixDeliversTheMailIntoItsMailbox();
    void serverWithoutStartTlsGetsNoLoginInClear();
    void certificateNotTrustedGetsItsLineAndNoLogin_data();
    void certificateNotTrustedGetsItsLineAndNoLogin();
    // Last: it points the process at a session bus of its own.
    void passwordLivesInTheKeyringOnlyAndServesAfterARestart();

private:
    // SSL_CERT_FILE names a file of this CA, so it has to live as long as the tests do.
    TestCa m_ca;
};

void MailSubmissionServersTest::initTestCase() {
    QString why;
    QVERIFY2(m_ca.create(&why), qPrintable(why));
    // Before the first handshake: OpenSSL reads it for each.
    qputenv("SSL_CERT_FILE", m_ca.trustFile().toLocal8Bit());
}

void MailSubmissionServersTest::mailGoesToAiosmtpdOverTlsAfterItsLogin_data() {
    QTest::addColumn<bool>("implicitTls");
    QTest::newRow("STARTTLS, required") << false;
    QTest::newRow("TLS from the first byte") << true;
}

void MailSubmissionServersTest::mailGoesToAiosmtpdOverTlsAfterItsLogin() {
    QFETCH(bool, implicitTls);
    SmtpStore store;
    // The two modes differ in when encryption starts: with StartTls the connection opens in clear
    // and is upgraded on command, with Implicit the handshake comes first. The client's setting
    // below must match.
    store.useTls(implicitTls ? SmtpStore::Tls::Implicit : SmtpStore::Tls::StartTls, m_ca.valid());
    store.requireStartTls();
    store.requireAuth(QStringLiteral("ops"), kPassword);
    QString why;
    QVERIFY2(store.start(&why), qPrintable(why));

    SubmissionFixture m;
    MainFormFixture& f = m.f;
    m.put("127.0.0.1", store.port, "ops@korvex.test", "root@korvex.test",
          implicitTls ? "tls" : "starttls", "ops", kPassword);
    f.ErrMsgWin.setCaption(kWebError);
    f.form->mail().sendErrorMail(kAlarm);
    QVERIFY2(m.ended(), qPrintable(f.monitorLines().join(u'|')));

    QVERIFY2(f.monitorLines().last().startsWith(kEndLine), qPrintable(f.monitorLines().join(u'|')));
    QCOMPARE(f.ErrMsgWin.caption(), kWebError);
    // The whole filtered list is compared, so a second mail or a failure logged besides the
    // success would show.
    QCOMPARE(f.eventLog.events().filter(QStringLiteral("mail-")),
             QStringList{QStringLiteral("mail-accepted")});
    const QJsonObject record = store.stored(1);
    QCOMPARE(record.value(QStringLiteral("login")).toString(), QStringLiteral("ops"));
    QCOMPARE(record.value(QStringLiteral("tls")).toBool(), true);
    QCOMPARE(record.value(QStringLiteral("helo")).toString(), QStringLiteral("client.korvex.test"));
    QVERIFY(store.message(1).contains(kAlarm.toUtf8()));
    // STARTTLS before anything of the login.
    const QByteArray received = store.received();
    QVERIFY2(received.startsWith("EHLO client.korvex.test\r\n"), received.constData());
    if (!implicitTls) {
        QVERIFY2(received.indexOf("STARTTLS\r\n") < received.indexOf("AUTH "),
                 received.constData());
    }
    // QUIT went out before the close, over TLS too.
    QTRY_VERIFY_WITH_TIMEOUT(store.received().endsWith("QUIT\r\n"), kWaitMs);
}

void MailSubmissionServersTest::postfixDeliversTheMailIntoItsMailbox_data() {
    QTest::addColumn<bool>("implicitTls");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("errorLine");  // how it starts; empty: delivered
    QTest::newRow("submission with STARTTLS") << false << kPassword << QString();
    QTest::newRow("smtps") << true << kPassword << QString();
    // The right login name with a wrong password, so the server is reached and encrypted and
    // refuses only at AUTH.
    QTest::newRow("wrong password")
        << false << QStringLiteral("wrong") << "(2) 535 5.7.8 Error: authentication failed";
}

void MailSubmissionServersTest::postfixDeliversTheMailIntoItsMailbox() {
    QFETCH(bool, implicitTls);
    QFETCH(QString, password);
    QFETCH(QString, errorLine);
    PostfixServer postfix;
    postfix.setCertificate(m_ca.valid());
    postfix.addLogin(QStringLiteral("sender"), kPassword);
    postfix.addMailbox(QStringLiteral("ops"));
    QString why;
    QVERIFY2(postfix.start(&why), qPrintable(why));

    SubmissionFixture m;
    MainFormFixture& f = m.f;
    // One Postfix listens on both ports; the row picks the port and the security setting that
    // belongs to it.
    m.put("127.0.0.1", implicitTls ? postfix.smtpsPort() : postfix.submissionPort(),
          "ops@korvex.test", "sender@korvex.test", implicitTls ? "tls" : "starttls", "sender",
          password);
    f.ErrMsgWin.setCaption(kWebError);
    f.form->mail().sendErrorMail(kAlarm);
    QVERIFY2(m.ended(), qPrintable(f.monitorLines().join(u'|')));

    if (!errorLine.isEmpty()) {
        // Only the start is compared, as the server may add text of its own after it.
        QVERIFY2(f.ErrMsgWin.caption().startsWith(errorLine), qPrintable(f.ErrMsgWin.caption()));
        QVERIFY(f.monitorLines().last().startsWith(kFailLine));
        QCOMPARE(f.eventLog.events().filter(QStringLiteral("mail-")),
                 QStringList{QStringLiteral("mail-failed step=AUTH reply=535")});
        // The monitor window logs the dialogue, and the password must not turn up there even when
        // the login is refused.
        QVERIFY(!f.monitorWin.text().contains(password));
        QVERIFY(postfix.delivered(QStringLiteral("ops")).isEmpty());
        return;
    }
    QVERIFY2(f.monitorLines().last().startsWith(kEndLine), qPrintable(f.monitorLines().join(u'|')));
    QCOMPARE(f.ErrMsgWin.caption(), kWebError);
    // Postfix answers 250 once the mail is in its queue and delivers it afterwards, so the mailbox
    // may still be empty when the dialogue has ended.
    const bool arrived = QTest::qWaitFor(
        [&] { return postfix.delivered(QStringLiteral("ops")).size() == 1; }, kWaitMs);
    QVERIFY2(arrived, qPrintable(postfix.undelivered()));
    const QByteArray message = postfix.delivered(QStringLiteral("ops")).first();
    // Taken only after the login: Postfix refuses recipients before it.
    QVERIFY2(message.contains("Delivered-To: ops@korvex.test") &&
                 message.contains("Subject: www Web Server Error") &&
                 message.contains(kAlarm.toUtf8()),
             message.constData());
}

void MailSubmissionServersTest::serverWithoutStartTlsGetsNoLoginInClear() {
    // Started without useTls, so it offers no STARTTLS, while the settings below demand it. It
    // does want a login, which tempts the client to send one in clear.
    SmtpStore store;
    store.requireAuth(QStringLiteral("ops"), kPassword);
    QString why;
    QVERIFY2(store.start(&why), qPrintable(why));

    SubmissionFixture m;
    MainFormFixture& f = m.f;
    m.put("127.0.0.1", store.port, "ops@korvex.test", "root@korvex.test", "starttls", "ops",
          kPassword);
    f.form->mail().sendErrorMail(kAlarm);
    QVERIFY(m.ended());

    QCOMPARE(f.ErrMsgWin.caption(), QStringLiteral("(2) 12201Mail server does not offer STARTTLS"));
    QVERIFY(f.monitorLines().last().startsWith(kFailLine));
    // Waited for first, so that the bytes compared next are the complete dialogue.
    QTRY_COMPARE_WITH_TIMEOUT(store.quitCount(), 1, kWaitMs);
    // The exact bytes prove that neither AUTH nor MAIL was sent: after the greeting the client
    // only takes its leave.
    QCOMPARE(store.received(), QByteArray("EHLO client.korvex.test\r\nQUIT\r\n"));
    QVERIFY(!QFile::exists(store.file(QStringLiteral("1.json"))));
}

void MailSubmissionServersTest::certificateNotTrustedGetsItsLineAndNoLogin_data() {
    QTest::addColumn<QString>("certificate");
    QTest::addColumn<bool>("implicitTls");
    QTest::addColumn<QString>("errorLine");
    QTest::newRow("self-signed, after STARTTLS")
        << "self-signed" << false << "(2) 12045TLS certificate is self-signed and not trusted";
    QTest::newRow("expired, TLS from the first byte")
        << "expired" << true << "(2) 12037TLS certificate has expired";
    QTest::newRow("another host's, after STARTTLS")
        << "other" << false << "(2) 12038TLS certificate is for another address";
}

void MailSubmissionServersTest::certificateNotTrustedGetsItsLineAndNoLogin() {
    QFETCH(QString, certificate);
    QFETCH(bool, implicitTls);
    QFETCH(QString, errorLine);
    SmtpStore store;
    // The row's word picks the certificate. The last branch takes whatever is neither of the first
    // two, here "other".
    const IssuedCertificate leaf = certificate == QLatin1String("self-signed") ? m_ca.selfSigned()
                                   : certificate == QLatin1String("expired")   ? m_ca.expired()
                                                                               : m_ca.otherName();
    store.useTls(implicitTls ? SmtpStore::Tls::Implicit : SmtpStore::Tls::StartTls, leaf);
    store.requireStartTls();
    store.requireAuth(QStringLiteral("ops"), kPassword);
    QString why;
    QVERIFY2(store.start(&why), qPrintable(why));

    SubmissionFixture m;
    MainFormFixture& f = m.f;
    m.put("127.0.0.1", store.port, "ops@korvex.test", "root@korvex.test",
          implicitTls ? "tls" : "starttls", "ops", kPassword);
    f.form->mail().sendErrorMail(kAlarm);
    QVERIFY(m.ended());

    QCOMPARE(f.ErrMsgWin.caption(), errorLine);
    QVERIFY(f.monitorLines().last().startsWith(kFailLine));
    // The step tells where the handshake failed. With TLS from the first byte it belongs to
    // connecting, so the expired row logs step=connect; after STARTTLS the step is still EHLO, as
    // in the self-signed row. The error line follows in quotes.
    QCOMPARE(
        f.eventLog.events().filter(QStringLiteral("mail-")),
        QStringList{QStringLiteral("mail-failed step=%1 ")
                        .arg(implicitTls ? QStringLiteral("connect") : QStringLiteral("EHLO")) +
                    event_line::quoted(errorLine)});
    // Nothing after the handshake reached the server, the login least of all.
    const QByteArray received = store.received();
    QVERIFY2(!received.contains("AUTH") && !received.contains("MAIL"), received.constData());
    // These two commands are all that may travel in clear before the handshake.
    if (!implicitTls) QVERIFY(received.startsWith("EHLO client.korvex.test\r\nSTARTTLS\r\n"));
    QVERIFY(!QFile::exists(store.file(QStringLiteral("1.json"))));
}

// Three stages: the settings are typed, tried and kept in a running program; then its files are
// searched for the password; then a new process sends with what was kept. The server numbers its
// messages through all three: 1 is the dialog's test mail, 2 the alarm's, 3 the new process's.
void MailSubmissionServersTest::passwordLivesInTheKeyringOnlyAndServesAfterARestart() {
    QTemporaryDir home;
    QVERIFY(home.isValid());
    DbusSession bus;
    QString why;
    QVERIFY2(bus.start(&why), qPrintable(why));
    SecretService keyring(bus, QStringLiteral("keyring password"));
    QVERIFY2(keyring.start(&why), qPrintable(why));
    // The program's keychain calls go to the test's bus alone.
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address().toUtf8());

    SmtpStore store;
    store.useTls(SmtpStore::Tls::StartTls, m_ca.valid());
    store.requireStartTls();
    store.requireAuth(QStringLiteral("ops"), kPassword);
    QVERIFY2(store.start(&why), qPrintable(why));

    const QString registryPath = home.filePath(QStringLiteral(".config/korvex/registry.db"));
    const QString logPath = home.filePath(QStringLiteral(".local/state/korvex/korvex.log"));
    BoxWatch boxes;
    qApp->installEventFilter(&boxes);
    {
        // The program lives in this block only. It has ended before its files are searched and
        // before the second process starts, which can therefore get the password from the keyring
        // alone.
        Program::Options options;
        options.registryPath = registryPath;
        options.eventLogPath = logPath;
        Program program(options);
        program.start();
        MainWindow& window = program.window();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        // The settings typed into the dialog, tried with テスト送信, then kept.
        window.findChild<QAction*>(QStringLiteral("set_opt_menu"))->trigger();
        QPointer<QWidget> dialog = shownTopLevel(QStringLiteral("Option_Form"));
        QVERIFY(dialog);
        const auto box = [&dialog](const char* name) {
            return dialog->findChild<QLineEdit*>(QLatin1String(name));
        };
        // The note stays empty until the keyring has answered; typing starts only after that.
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->findChild<QWidget*>(QStringLiteral("smtpPasswordNote"))
                                      ->property("text")
                                      .toString()
                                      .isEmpty(),
                                 kWaitMs);
        box("serverBox")->setText(QStringLiteral("127.0.0.1"));
        auto* security = dialog->findChild<QComboBox*>(QStringLiteral("smtpSecurity"));
        // Chosen by the text shown, so the test does not depend on the order of the entries.
        security->setCurrentIndex(security->findText(QStringLiteral("STARTTLS")));
        box("smtpPortBox")->setText(QString::number(store.port));
        box("mailToBox")->setText(QStringLiteral("ops@korvex.test"));
        box("mailFromBox")->setText(QStringLiteral("root@korvex.test"));
        box("smtpUser")->setText(QStringLiteral("ops"));
        box("smtpPassword")->setText(kPassword);
        // Sent with what stands in the fields, before anything has been kept.
        dialog->findChild<QPushButton*>(QStringLiteral("testMailBot"))->click();
        QTRY_VERIFY_WITH_TIMEOUT(!boxes.texts.isEmpty(), kWaitMs);
        QCOMPARE(boxes.texts.first(),
                 QStringLiteral("テストメールをサーバが受け付けました。\nサーバの応答: 250 Message "
                                "accepted for delivery"));
        QCOMPARE(store.stored(1).value(QStringLiteral("login")).toString(), QStringLiteral("ops"));
        // Nothing of the test mail in the window or the log.
        QCOMPARE(window.textBox(u"monitorWin").text(), QString());

        dialog->findChild<QPushButton*>(QStringLiteral("Command1"))->click();
        // The pointer turns null when the dialog is destroyed, which is how the test sees that it
        // accepted the settings and closed.
        QTRY_VERIFY_WITH_TIMEOUT(!dialog, kWaitMs);
        // Still only the box of the test mail: keeping the settings raised no message.
        QCOMPARE(boxes.texts.size(), 1);

        // The alarm's mail takes the password from the keyring.
        program.form().mail().sendErrorMail(kAlarm);
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(store.file(QStringLiteral("2.json"))), kWaitMs);
        QCOMPARE(store.stored(2).value(QStringLiteral("login")).toString(), QStringLiteral("ops"));
        // Once the program has read the server's 250.
        const auto logged = [&logPath] {
            // The message file appears before the program has read the reply, and leaving the
            // block then would end the program in mid-dialogue. The log is opened anew on each
            // try.
            QFile file(logPath);
            return file.open(QIODevice::ReadOnly) && file.readAll().contains(" mail-accepted\n");
        };
        QTRY_VERIFY_WITH_TIMEOUT(logged(), kWaitMs);
    }
    qApp->removeEventFilter(&boxes);

    // Not in the store, the event log or anywhere in the home, keyring's files
    // included (they hold it encrypted).
    QVERIFY(QFile::exists(registryPath));
    for (const QString& folder : {home.path(), keyring.dataHome()}) {
        QCOMPARE(filesHolding(folder, kPassword.toUtf8()), QStringList());
        // Would find a copy whose non-ASCII end was written in another encoding, which the search
        // for the full UTF-8 bytes misses.
        QCOMPARE(filesHolding(folder, "right password"), QStringList());
    }

    // After the next login: the keyring started again, the program a process
    // of its own, the password read back from the keyring.
    keyring.stop();
    QVERIFY2(keyring.start(&why), qPrintable(why));
    QProcess sender;
    // Taken from this process, so SSL_CERT_FILE, set at the start, reaches the new program and it
    // trusts the server's certificate.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Without these the process has no display to open: sending from the command line must work
    // without one.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(name);
    bus.addTo(env);
    env.insert(QStringLiteral("KORVEX_REGISTRY"), registryPath);
    // Files the process writes below its home land in the folder searched at the end.
    env.insert(QStringLiteral("HOME"), home.path());
    sender.setProcessEnvironment(env);
    sender.start(QStringLiteral(KORVEX_BINARY_DIR "/korvex-web-checker"),
                 {QStringLiteral("--send-test-mail")});
    QVERIFY2(sender.waitForFinished(kWaitMs * 2), "--send-test-mail did not end");
    const QByteArray out = sender.readAllStandardOutput();
    // The whole output is compared, so a warning or the password on standard output would fail the
    // test.
    QCOMPARE(out, QByteArray("accepted: 250 Message accepted for delivery\n"));
    QCOMPARE(sender.exitCode(), 0);
    QCOMPARE(store.stored(3).value(QStringLiteral("login")).toString(), QStringLiteral("ops"));
    QCOMPARE(filesHolding(home.path(), kPassword.toUtf8()), QStringList());
}

QTEST_MAIN(MailSubmissionServersTest)
#include "test_mail_submission_servers.moc"
