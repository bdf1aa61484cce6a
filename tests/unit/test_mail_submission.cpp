/*
 * Drives the mail sender and the separate test mail in simulated time, against fake sockets,
 * timers and a scripted SMTP server, and checks what reaches the wire, the window and the event
 * log. A mail test scripts the server's replies, stores settings and a password, starts the mail,
 * then advances the fixture's loop until the mail timer's interval returns to zero. The sent lines
 * are then reduced to short keys and compared with the dialogue the data row expects. Further
 * tests feed the EHLO parser, the login encoders and the choice of EHLO name directly, with no
 * socket.
 */
#include <QtTest>

#include "alarm/smtp_auth.h"
#include "alarm/smtp_extensions.h"
#include "alarm/smtp_reply_reader.h"
#include "alarm/test_mail.h"
#include "app/local_mail_name.h"
#include "shared/event_line.h"
#include "support/main_form_fixture.h"
#include "support/scripted_smtp_server.h"

using namespace korvex;
using namespace korvex::test;

namespace {

// The alarm is the text to be mailed; kWebError is the same error without its prefix and is put in
// the error line beforehand. A mail that succeeds must leave it there, and one that fails must
// replace it.
const QString kAlarm = QStringLiteral("Server Error : (1) 10061Connection is forcefully rejected");
const QString kWebError = QStringLiteral("(1) 10061Connection is forcefully rejected");
// These three end at the opening bracket because a time and a closing bracket follow, as in
// "2026/12/22 12:00:00)". Tests that don't care about the time use startsWith.
const QString kStartLine = QStringLiteral("エラー情報をメールします(");
const QString kFailLine = QStringLiteral("メール送信に失敗しました(");
const QString kEndLine = QStringLiteral("メールの送信が終了しました(");
const QString kPassword = QStringLiteral("pa ss 秘密");
// Its encodings as the logins send them.
const QString kPlainLogin = QStringLiteral("AG9wcwBwYSBzcyDnp5jlr4Y=");  // "\0ops\0pa ss 秘密"
const QString kLoginUser = QStringLiteral("b3Bz");                       // "ops"
const QString kLoginPassword = QStringLiteral("cGPje5Ri07tF8l+V");
// Handed to the fake socket as the text of a failed handshake, and expected again right behind the
// number in the error line.
const QString kUntrusted = QStringLiteral("TLS certificate's issuer is not trusted");

// Stores the fixture's usual mail settings, then the two that decide about login and encryption. A
// null security is left unstored, which is how a row stands for a setting never written; the user
// is stored even when empty. Call it before the mail starts.
void putSubmission(MainFormFixture& f, const QByteArray& security, const QByteArray& user) {
    f.putMailSettings();
    if (!security.isNull())
        f.registry.put(MainFormFixture::settingsKey(), "smtp security", security);
    f.registry.put(MainFormFixture::settingsKey(), "smtp user", user);
}

// Each line sent as the scripted server keys it; the message's lines, from
// the one after DATA's to the empty line after the dot, are "message".
QStringList verbs(const QStringList& sent) {
    QStringList keys;
    // Counts the bare base64 lines still due after AUTH LOGIN: 2 is the user's, 1 the password's,
    // 0 none.
    int loginLines = 0;
    bool inData = false;
    for (qsizetype i = 0; i < sent.size(); ++i) {
        const QString& line = sent[i];
        if (inData) {
            // Message text must not be read as commands, so lines are skipped until the lone dot.
            // SMTP doubles a leading dot in the text, so a lone one can only be the end. A message
            // cut off before it leaves DATA as the last key.
            if (line != QStringLiteral(".\r\n")) continue;
            inData = false;
            keys << QStringLiteral("message");
            // The empty line after the dot belongs to the message. Left in place, it would be
            // keyed as an empty command and shift the rest of the list.
            if (i + 1 < sent.size() && sent[i + 1] == QStringLiteral("\r\n")) ++i;
            continue;
        }
        // The prompts end early where the server refused the user.
        if (line == QStringLiteral("QUIT\r\n")) loginLines = 0;
        // The compare sees the count before the decrement: 2 gives LOGIN-USER and leaves 1, then 1
        // gives LOGIN-PASSWORD and leaves 0. If the user is refused the count stands at 1, and
        // QUIT would be taken for the password without the reset above.
        if (loginLines > 0) {
            keys << (loginLines-- == 2 ? QStringLiteral("LOGIN-USER")
                                       : QStringLiteral("LOGIN-PASSWORD"));
            continue;
        }
        // "MAIL FROM:<root@example>" is cut at the first space to "MAIL"; the cut at the colon
        // serves a verb with a colon directly behind it.
        QString key = line.trimmed().section(u' ', 0, 0).section(u':', 0, 0);
        // AUTH keeps its second word, so that PLAIN and LOGIN can be told apart and scripted
        // separately. "AUTH PLAIN AG9w..." becomes "AUTH PLAIN", without the encoded login.
        if (key == QStringLiteral("AUTH")) key += u' ' + line.trimmed().section(u' ', 1, 1);
        if (key == QStringLiteral("AUTH LOGIN")) loginLines = 2;
        if (key == QStringLiteral("DATA")) inData = true;
        keys << key;
    }
    return keys;
}

// Where the password could show: the pane, the log, the error line.
QString everythingShown(MainFormFixture& f) {
    return f.monitorWin.text() + f.eventLog.events().join(u'\n') + f.ErrMsgWin.caption();
}

// Looks for the password as typed and in both encoded forms. The encoded user name alone doesn't
// count as a secret.
bool holdsSecret(const QString& text) {
    return text.contains(kPassword) || text.contains(kPlainLogin) || text.contains(kLoginPassword);
}

// A refusal's error line is "(2) " and the reply's three digits.
bool isRefusal(const QString& errorLine) {
    // The space or end after three digits separates a server's reply from the program's own
    // five-digit numbers: "(2) 535 5.7.8 ..." matches, while "(2) 12201Mail ..." doesn't, as a 0
    // follows 122.
    static const QRegularExpression refusal(QStringLiteral("^\\(2\\) [0-9]{3}( |$)"));
    return refusal.match(errorLine).hasMatch();
}

}  // namespace

// Qt Test runs the private slots as tests. A slot whose name ends in _data fills the table for the
// slot of the same name, which then runs once per row. Tests that send mail build their own
// fixture, so no socket, timer or stored secret carries over from one row to the next.
class MailSubmissionTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void submissionGoesOverTlsWithALogin_data();
    void submissionGoesOverTlsWithALogin();
    void refusalEndsWithItsLineAndNoLoginInClear_data();
    void refusalEndsWithItsLineAndNoLoginInClear();
    void settingsThatWouldSendThePasswordInClearConnectNothing_data();
    void settingsThatWouldSendThePasswordInClearConnectNothing();
    void passwordIsReadWhenTheMailStarts();
    void keyringThatNeverAnswersFailsTheMailAfterThirtySeconds();
    void programEndDuringThePasswordsReadGivesTheMailUp();
    void ehloOffersAreReadByLines_data();
    void ehloOffersAreReadByLines();
    void loginsAreEncodedAsTheirStandardsSay_data();
    void loginsAreEncodedAsTheirStandardsSay();
    void testMailTellsOnlyItsCaller_data();
    void testMailTellsOnlyItsCaller();
    void secondTestMailGivesUpTheFirst();
    void ehloNameIsQualifiedOrAnAddressLiteral_data();
    void ehloNameIsQualifiedOrAnAddressLiteral();
};

void MailSubmissionTest::submissionGoesOverTlsWithALogin_data() {
    QTest::addColumn<QByteArray>("security");
    QTest::addColumn<QByteArray>("user");
    QTest::addColumn<QStringList>("ehlo");  // empty: STARTTLS, AUTH PLAIN LOGIN
    QTest::addColumn<QStringList>("commands");
    QTest::addColumn<QString>("tls");  // "connect", "STARTTLS"
    using L = QStringList;
    // The tail shared by the rows, login or not: DATA and the message text are two separate steps,
    // which matters for the times checked later.
    const L afterLogin = {"MAIL", "RCPT", "DATA", "message", "QUIT"};
    QTest::newRow("STARTTLS, AUTH PLAIN")
        << QByteArray("starttls") << QByteArray("ops") << L()
        << L{"EHLO", "STARTTLS", "EHLO", "AUTH PLAIN"} + afterLogin << "STARTTLS";
    // PLAIN is preferred when both are offered, so LOGIN is used only where the reply leaves PLAIN
    // out.
    QTest::newRow("STARTTLS, only LOGIN offered")
        << QByteArray("starttls") << QByteArray("ops")
        << L{"250-mail.example\r\n250-STARTTLS\r\n250 AUTH LOGIN\r\n"}
        << L{"EHLO", "STARTTLS", "EHLO", "AUTH LOGIN", "LOGIN-USER", "LOGIN-PASSWORD"} + afterLogin
        << "STARTTLS";
    QTest::newRow("TLS from the first byte, AUTH PLAIN")
        << QByteArray("tls") << QByteArray("ops") << L() << L{"EHLO", "AUTH PLAIN"} + afterLogin
        << "connect";
    // An empty user means no login at all: the dialogue goes from the second EHLO straight to
    // MAIL, and the stored password stays unused.
    QTest::newRow("STARTTLS without a login")
        << QByteArray("starttls") << QByteArray() << L()
        << L{"EHLO", "STARTTLS", "EHLO"} + afterLogin << "STARTTLS";
    QTest::newRow("TLS without a login")
        << QByteArray("tls") << QByteArray() << L() << L{"EHLO"} + afterLogin << "connect";
    QTest::newRow("AUTH= as servers wrote it before RFC 2554")
        << QByteArray("starttls") << QByteArray("ops")
        << L{"250-mail.example\r\n250-STARTTLS\r\n250 AUTH=LOGIN\r\n"}
        << L{"EHLO", "STARTTLS", "EHLO", "AUTH LOGIN", "LOGIN-USER", "LOGIN-PASSWORD"} + afterLogin
        << "STARTTLS";
    // The list's entries are pieces of one reply, split inside a word: "250-start" and "tls" must
    // join before STARTTLS is recognised. LOGIN stands first in the offer, yet PLAIN is still
    // chosen.
    QTest::newRow("keywords in lower case, cut between reads")
        << QByteArray("starttls") << QByteArray("ops")
        << L{"250-mail.example\r\n250-start", "tls\r\n250 auth login plain\r\n"}
        << L{"EHLO", "STARTTLS", "EHLO", "AUTH PLAIN"} + afterLogin << "STARTTLS";
}

// Runs a whole accepted mail per row, then checks order, encryption, timing and display. The web
// error is set beforehand to prove that a mail which works doesn't touch the error line.
void MailSubmissionTest::submissionGoesOverTlsWithALogin() {
    QFETCH(QByteArray, security);
    QFETCH(QByteArray, user);
    QFETCH(QStringList, ehlo);
    QFETCH(QStringList, commands);
    QFETCH(QString, tls);
    MainFormFixture f;
    ScriptedSmtpServer server(f.mailSocket);
    if (!ehlo.isEmpty()) server.replies[QStringLiteral("EHLO")] = ehlo;
    putSubmission(f, security, user);
    f.secrets.secrets.insert(SecretStore::kSmtpPasswordKey, kPassword);
    f.ErrMsgWin.setCaption(kWebError);
    f.form->mail().sendErrorMail(kAlarm);

    // An interval of zero marks the mail as over. The limit is simulated milliseconds, so a
    // dialogue that hangs fails here instead of waiting for ever.
    QVERIFY(f.loop.advanceUntil([&] { return f.mailTimer.interval() == 0; }, 20000));
    const QStringList sent = f.mailSocket.sent;
    QCOMPARE(verbs(sent), commands);
    QCOMPARE(server.messages.size(), 1);
    QCOMPARE(f.mailSocket.connectTls.size(), 1);
    // A STARTTLS row must open the connection in plain text and upgrade it later; only the "tls"
    // setting asks for encryption at connect.
    QCOMPARE(f.mailSocket.connectTls[0].enabled, tls == QLatin1String("connect"));
    // A STARTTLS row expects exactly one upgrade, with an empty name; a TLS row expects none,
    // since the connection is already encrypted.
    QCOMPARE(f.mailSocket.startTlsNames,
             tls == QLatin1String("STARTTLS") ? QStringList{QString()} : QStringList());
    // The machine's own name, never the server's; the login as encoded.
    QCOMPARE(sent[0], QStringLiteral("EHLO client.korvex.test\r\n"));
    if (commands.contains(QStringLiteral("AUTH PLAIN")))
        QVERIFY(
            sent.contains(QStringLiteral("AUTH PLAIN ") + kPlainLogin + QStringLiteral("\r\n")));
    if (commands.contains(QStringLiteral("AUTH LOGIN"))) {
        QVERIFY(sent.contains(kLoginUser + QStringLiteral("\r\n")));
        QVERIFY(sent.contains(kLoginPassword + QStringLiteral("\r\n")));
    }
    // In clear only what comes before STARTTLS.
    QCOMPARE(verbs(f.mailSocket.sentInClear()),
             tls == QLatin1String("STARTTLS") ? QStringList({"EHLO", "STARTTLS"}) : QStringList());
    // One step per tick, as the plain dialogue.
    const qsizetype quit = sent.size() - 1;
    // Keys and steps correspond one to one, the message counting as a single step. The first row
    // has 9 keys, so QUIT is due at 9 * 500 = 4500 ms. The loop below stops before DATA because
    // beyond it one key covers several sent lines and the indexes no longer agree.
    QCOMPARE(f.mailSocket.sentAt[quit], 500 * qint64(commands.size()));
    for (qsizetype i = 0; i < commands.indexOf(QStringLiteral("DATA")); ++i)
        QCOMPARE(f.mailSocket.sentAt[i], 500 * (i + 1));

    QCOMPARE(f.mailSocket.State(), SocketState::Closed);
    const QStringList lines = f.monitorLines();
    QCOMPARE(lines.size(), 3);
    QVERIFY(lines[0].startsWith(kStartLine));
    // The port stays 25 in the "tls" rows too: the stored setting decides about encryption, not
    // the port number.
    QCOMPARE(lines[1], QStringLiteral("HOST:mail.example PORT:25"));
    QVERIFY(lines[2].startsWith(kEndLine));
    // Filtering on "mail-" and comparing the whole list also catches a second or contradictory
    // mail event.
    QCOMPARE(f.eventLog.events().filter(QStringLiteral("mail-")),
             QStringList{QStringLiteral("mail-accepted")});
    QCOMPARE(f.ErrMsgWin.caption(), kWebError);
    QVERIFY(!holdsSecret(everythingShown(f)));
}

void MailSubmissionTest::refusalEndsWithItsLineAndNoLoginInClear_data() {
    QTest::addColumn<QByteArray>("security");
    QTest::addColumn<QStringList>("ehlo");  // empty: STARTTLS, AUTH PLAIN LOGIN
    QTest::addColumn<QString>("command");   // whose reply is replaced
    QTest::addColumn<QStringList>("reply");
    QTest::addColumn<int>("tlsFailure");  // the handshake fails with it
    QTest::addColumn<bool>("tlsIgnored");
    QTest::addColumn<QStringList>("commands");
    QTest::addColumn<QString>("step");
    QTest::addColumn<QString>("errorLine");
    using L = QStringList;
    const L loginOnly = {"250-mail.example\r\n250 AUTH LOGIN\r\n"};

    // The server offers a login before any encryption. The mail must end with QUIT rather than
    // fall back to that login in plain text.
    QTest::newRow("STARTTLS not offered")
        << QByteArray("starttls") << L{"250-mail.example\r\n250 AUTH PLAIN LOGIN\r\n"} << QString()
        << L() << 0 << false << L{"EHLO", "QUIT"} << "EHLO"
        << "(2) 12201Mail server does not offer STARTTLS";
    // The first line of an EHLO reply names the server, so a keyword inside the name is no offer.
    QTest::newRow("STARTTLS only in the server's name")
        << QByteArray("starttls") << L{"250 STARTTLS.example\r\n"} << QString() << L() << 0 << false
        << L{"EHLO", "QUIT"} << "EHLO"
        << "(2) 12201Mail server does not offer STARTTLS";
    QTest::newRow("STARTTLS refused") << QByteArray("starttls") << L() << "STARTTLS"
                                      << L{"454 4.7.0 TLS not available due to local problem\r\n"}
                                      << 0 << false << L{"EHLO", "STARTTLS", "QUIT"} << "STARTTLS"
                                      << "(2) 454 4.7.0 TLS not available due to local problem";
    // The second EHLO has already been handed to the socket when the handshake fails, hence its
    // place in the list and in the step. No QUIT follows, because the connection itself failed.
    QTest::newRow("certificate not trusted after STARTTLS")
        << QByteArray("starttls") << L() << QString() << L() << 12045 << false
        << L{"EHLO", "STARTTLS", "EHLO"} << "EHLO"
        << "(2) 12045" + kUntrusted;
    // With TLS from the start the failure comes before any command, so the list is empty and the
    // step is "connect".
    QTest::newRow("certificate not trusted on a TLS port")
        << QByteArray("tls") << L() << QString() << L() << 12045 << false << L() << "connect"
        << "(2) 12045" + kUntrusted;
    QTest::newRow("wrong password, AUTH PLAIN")
        << QByteArray("starttls") << L() << "AUTH PLAIN"
        << L{"535 5.7.8 Error: authentication failed: authentication failure\r\n"} << 0 << false
        << L{"EHLO", "STARTTLS", "EHLO", "AUTH PLAIN", "QUIT"} << "AUTH"
        << "(2) 535 5.7.8 Error: authentication failed: authentication failure";
    // The step reads AUTH for the user's and the password's line alike. The base64 in this reply
    // is neither of the password's encodings, so it must come through unmasked.
    QTest::newRow("wrong password, AUTH LOGIN")
        << QByteArray("tls") << loginOnly << "LOGIN-PASSWORD"
        << L{"535 5.7.8 Error: authentication failed: UGFzc3dvcmQ6\r\n"} << 0 << false
        << L{"EHLO", "AUTH LOGIN", "LOGIN-USER", "LOGIN-PASSWORD", "QUIT"} << "AUTH"
        << "(2) 535 5.7.8 Error: authentication failed: UGFzc3dvcmQ6";
    QTest::newRow("user refused, AUTH LOGIN")
        << QByteArray("tls") << loginOnly << "LOGIN-USER"
        << L{"535 5.7.8 Error: authentication failed\r\n"} << 0 << false
        << L{"EHLO", "AUTH LOGIN", "LOGIN-USER", "QUIT"} << "AUTH"
        << "(2) 535 5.7.8 Error: authentication failed";
    // Only the first line of a two-line reply is shown. Its "535-" becomes "535 ", which keeps it
    // recognisable as a refusal with a reply code, and the password is replaced by eight
    // asterisks.
    QTest::newRow("the password said back is masked")
        << QByteArray("tls") << L() << "AUTH PLAIN"
        << L{"535-5.7.8 no such password: " + kPassword + "\r\n535 5.7.8 try again\r\n"} << 0
        << false << L{"EHLO", "AUTH PLAIN", "QUIT"} << "AUTH"
        << "(2) 535 5.7.8 no such password: ********";
    QTest::newRow("no login offered after TLS")
        << QByteArray("tls") << L{"250-mail.example\r\n250 8BITMIME\r\n"} << QString() << L() << 0
        << false << L{"EHLO", "QUIT"} << "EHLO"
        << "(2) 12203Mail server offers no login (AUTH PLAIN or LOGIN)";
    // A mechanism the program doesn't speak counts the same as none offered.
    QTest::newRow("only CRAM-MD5 offered")
        << QByteArray("tls") << L{"250-mail.example\r\n250 AUTH CRAM-MD5\r\n"} << QString() << L()
        << 0 << false << L{"EHLO", "QUIT"} << "EHLO"
        << "(2) 12203Mail server offers no login (AUTH PLAIN or LOGIN)";
    // The upgrade seems to work but the socket stays unencrypted. The sender has to look at the
    // connection's actual state before AUTH, not at the fact that STARTTLS was accepted.
    QTest::newRow("TLS that is not there after all")
        << QByteArray("starttls") << L() << QString() << L() << 0 << true
        << L{"EHLO", "STARTTLS", "EHLO", "QUIT"} << "EHLO"
        << "(2) 12202Login over plain text refused";
    // A refused EHLO ends the mail; no older greeting is tried in its place.
    QTest::newRow("EHLO refused") << QByteArray("starttls")
                                  << L{"502 5.5.1 Error: command not implemented\r\n"} << QString()
                                  << L() << 0 << false << L{"EHLO", "QUIT"} << "EHLO"
                                  << "(2) 502 5.5.1 Error: command not implemented";
}

// Runs a mail that must fail at the row's step. Besides the error line it checks that no message
// got through, that nothing of the login went out in clear, and that exactly one failure event was
// logged.
void MailSubmissionTest::refusalEndsWithItsLineAndNoLoginInClear() {
    QFETCH(QByteArray, security);
    QFETCH(QStringList, ehlo);
    QFETCH(QString, command);
    QFETCH(QStringList, reply);
    QFETCH(int, tlsFailure);
    QFETCH(bool, tlsIgnored);
    QFETCH(QStringList, commands);
    QFETCH(QString, step);
    QFETCH(QString, errorLine);
    MainFormFixture f;
    ScriptedSmtpServer server(f.mailSocket);
    if (!ehlo.isEmpty()) server.replies[QStringLiteral("EHLO")] = ehlo;
    if (!command.isEmpty()) server.replies[command] = reply;
    // Takes the number by value, since the hook runs later, from the loop. It is hung on the
    // connect or on the STARTTLS upgrade, according to which of them starts the handshake in that
    // row.
    const auto failHandshake = [tlsFailure](FakeTcpClient& c) {
        c.failAfter(30, tlsFailure, kUntrusted);
    };
    if (tlsFailure != 0 && security == "tls") f.mailSocket.onConnect = failHandshake;
    if (tlsFailure != 0 && security != "tls") f.mailSocket.onStartTls = failHandshake;
    f.mailSocket.tlsIgnored = tlsIgnored;
    putSubmission(f, security, "ops");
    f.secrets.secrets.insert(SecretStore::kSmtpPasswordKey, kPassword);
    f.ErrMsgWin.setCaption(kWebError);
    f.form->mail().sendErrorMail(kAlarm);

    QVERIFY(f.loop.advanceUntil([&] { return f.mailTimer.interval() == 0; }, 20000));
    const QStringList sent = verbs(f.mailSocket.sent);
    QCOMPARE(sent, commands);
    QCOMPARE(f.ErrMsgWin.caption(), errorLine);
    QCOMPARE(f.mailSocket.State(), SocketState::Closed);
    QVERIFY(server.messages.isEmpty());
    // The password goes only over TLS with a certificate.
    for (const QString& line : f.mailSocket.sentInClear()) {
        QVERIFY2(!line.startsWith(QStringLiteral("AUTH")) && !holdsSecret(line), qPrintable(line));
    }
    // A failed or missing encryption must stop the dialogue before AUTH, however the fake socket
    // classes the lines it was given.
    if (tlsFailure != 0 || tlsIgnored) {
        QVERIFY(!sent.contains(QStringLiteral("AUTH PLAIN")));
        QVERIFY(!sent.contains(QStringLiteral("AUTH LOGIN")));
    }
    QVERIFY(f.monitorLines().last().startsWith(kFailLine));
    // A server's refusal is logged by its code alone: from "(2) 454 4.7.0 ..." the three
    // characters at index 4 give "mail-failed step=STARTTLS reply=454". The program's own errors
    // have no such code and are logged as the whole quoted line.
    const QString event =
        isRefusal(errorLine)
            ? QStringLiteral("mail-failed step=%1 reply=%2").arg(step, errorLine.mid(4, 3))
            : QStringLiteral("mail-failed step=") + step + u' ' + event_line::quoted(errorLine);
    QCOMPARE(f.eventLog.events().filter(QStringLiteral("mail-")), QStringList{event});
    QVERIFY(!holdsSecret(everythingShown(f)));
}

// Rows whose settings or password rule a mail out before any connection. The keyring's result
// travels as an int and is cast back in the test.
void MailSubmissionTest::settingsThatWouldSendThePasswordInClearConnectNothing_data() {
    QTest::addColumn<QByteArray>("security");  // null: never stored
    QTest::addColumn<QByteArray>("user");
    QTest::addColumn<int>("keyring");  // SecretStore::Result of its answer
    QTest::addColumn<bool>("asked");   // the keyring was asked for the password
    QTest::addColumn<QString>("errorLine");
    QTest::addColumn<QString>("reason");
    const int ok = int(SecretStore::Result::Ok);
    const QString inClear = QStringLiteral(
        "ユーザー名がありますが暗号化が「なし」のため、パスワードを平文で送らない"
        "よう、メールを送信しません。「STARTTLS」か「SSL/TLS」を選んでください。");
    const QString noPassword = QStringLiteral(
        "ログインのパスワードがありません（キーリングに保存されていないか、読み出"
        "せませんでした）。メールを送信しません。");
    QTest::newRow("a user, security none") << QByteArray("none") << QByteArray("ops") << ok << false
                                           << "(2) 12202Login over plain text refused" << inClear;
    // A setting never stored behaves like "none", so a user name without a chosen encryption is
    // refused as well.
    QTest::newRow("a user, security never stored")
        << QByteArray() << QByteArray("ops") << ok << false
        << "(2) 12202Login over plain text refused" << inClear;
    QTest::newRow("no password kept")
        << QByteArray("starttls") << QByteArray("ops") << int(SecretStore::Result::NotFound) << true
        << "(2) 12204No password for the mail login" << noPassword;
    // A keyring that refuses and one that holds nothing give the same error line and reason.
    QTest::newRow("the keyring refuses")
        << QByteArray("tls") << QByteArray("ops") << int(SecretStore::Result::Failed) << true
        << "(2) 12204No password for the mail login" << noPassword;
    // An unknown word isn't treated as "none": even without a user, and so without a password at
    // stake, nothing is sent.
    QTest::newRow("a security of no known kind")
        << QByteArray("sslv3") << QByteArray() << ok << false
        << "(2) 10022Unknown mail security setting"
        << QStringLiteral(
               "暗号化の設定が「なし」「STARTTLS」「SSL/TLS」のどれでもありません。"
               "メールを送信しません。");
}

// Starts a mail that has to stop at its settings. The five simulated seconds are there to show
// that no connection follows later either.
void MailSubmissionTest::settingsThatWouldSendThePasswordInClearConnectNothing() {
    QFETCH(QByteArray, security);
    QFETCH(QByteArray, user);
    QFETCH(int, keyring);
    QFETCH(bool, asked);
    QFETCH(QString, errorLine);
    QFETCH(QString, reason);
    MainFormFixture f;
    ScriptedSmtpServer server(f.mailSocket);
    putSubmission(f, security, user);
    // Found, not found (nothing kept), or the service's own answer.
    const auto answer = SecretStore::Result(keyring);
    if (answer == SecretStore::Result::Ok)
        f.secrets.secrets.insert(SecretStore::kSmtpPasswordKey, kPassword);
    if (answer == SecretStore::Result::Failed) f.secrets.service = answer;
    f.form->mail().sendErrorMail(kAlarm);
    f.loop.advance(5000);

    QCOMPARE(f.mailSocket.connectCount, 0);
    QCOMPARE(f.ErrMsgWin.caption(), errorLine);
    // Exactly two lines: the failure, stamped with the starting time because it comes at once, and
    // the reason. There is no start line, as no sending began.
    QCOMPARE(f.monitorLines(),
             QStringList({kFailLine + QStringLiteral("2026/12/22 12:00:00)"), reason}));
    QCOMPARE(
        f.eventLog.events().filter(QStringLiteral("mail-")),
        QStringList{QStringLiteral("mail-failed step=settings ") + event_line::quoted(errorLine)});
    // Settings are judged before the keyring is touched, so rows that fail on security leave no
    // read behind.
    QCOMPARE(f.secrets.what(), asked ? QStringList{QStringLiteral("read")} : QStringList());
    QCOMPARE(f.mailTimer.interval(), 0);
}

// Holds the keyring's answer back to show the order: the read is asked for first, and the
// connection waits for its result.
void MailSubmissionTest::passwordIsReadWhenTheMailStarts() {
    MainFormFixture f;
    ScriptedSmtpServer server(f.mailSocket);
    putSubmission(f, "starttls", "ops");
    f.secrets.secrets.insert(SecretStore::kSmtpPasswordKey, kPassword);
    f.secrets.holdAnswers = true;
    f.form->mail().sendErrorMail(kAlarm);
    // The loop hasn't advanced yet, so the read must be requested within the sendErrorMail call
    // itself.
    QCOMPARE(f.secrets.what(), QStringList{QStringLiteral("read")});
    QCOMPARE(f.secrets.calls[0].key, SecretStore::kSmtpPasswordKey);
    f.loop.advance(3000);
    QCOMPARE(f.mailSocket.connectCount, 0);

    f.secrets.answerAll();
    // The answer itself opens the connection; no further tick is needed.
    QCOMPARE(f.mailSocket.connectCount, 1);
    QVERIFY(f.loop.advanceUntil([&] { return f.mailTimer.interval() == 0; }, 20000));
    QCOMPARE(server.messages.size(), 1);
    QVERIFY(f.mailSocket.sent.contains(QStringLiteral("AUTH PLAIN ") + kPlainLogin +
                                       QStringLiteral("\r\n")));
    // Read again for the next mail: never kept.
    f.form->mail().sendErrorMail(kAlarm);
    QCOMPARE(f.secrets.what(), QStringList({"read", "read"}));
}

// Bounds the wait for a keyring that stays silent, for instance because it is locked, and checks
// that the late answer is ignored.
void MailSubmissionTest::keyringThatNeverAnswersFailsTheMailAfterThirtySeconds() {
    MainFormFixture f;
    ScriptedSmtpServer server(f.mailSocket);
    putSubmission(f, "tls", "ops");
    f.secrets.holdAnswers = true;
    f.form->mail().sendErrorMail(kAlarm);
    // One millisecond short of the limit nothing may be shown; the next one makes 30000 ms. The
    // fixture's clock runs with the loop, so the failure line carries 12:00:30 instead of
    // 12:00:00.
    f.loop.advance(29999);
    QVERIFY(f.monitorLines().isEmpty());
    f.loop.advance(1);
    const QString errorLine = QStringLiteral("(2) 12204Mail password not answered by the keyring");
    QCOMPARE(f.ErrMsgWin.caption(), errorLine);
    QCOMPARE(
        f.monitorLines(),
        QStringList({kFailLine + QStringLiteral("2026/12/22 12:00:30)"),
                     QStringLiteral("キーリングが30秒たってもパスワードを渡しませんでした（ロ"
                                    "ックされているかもしれません）。メールを送信しません。")}));
    QCOMPARE(
        f.eventLog.events().filter(QStringLiteral("mail-")),
        QStringList{QStringLiteral("mail-failed step=settings ") + event_line::quoted(errorLine)});
    QCOMPARE(f.mailTimer.interval(), 0);
    // An answer after that starts nothing.
    f.secrets.answerAll();
    f.loop.advance(5000);
    QCOMPARE(f.mailSocket.connectCount, 0);
}

// Ending the program while the password is being read must abandon the mail, with its own event
// instead of a failure.
void MailSubmissionTest::programEndDuringThePasswordsReadGivesTheMailUp() {
    MainFormFixture f;
    ScriptedSmtpServer server(f.mailSocket);
    putSubmission(f, "starttls", "ops");
    f.secrets.holdAnswers = true;
    f.form->mail().sendErrorMail(kAlarm);
    f.EndBot.click();
    QVERIFY(f.processEnd.ended);
    // The answer arrives after the end and must not open a connection.
    f.secrets.answerAll();
    f.loop.advance(5000);
    QCOMPARE(f.mailSocket.connectCount, 0);
    QCOMPARE(f.eventLog.events().filter(QStringLiteral("mail-")),
             QStringList{QStringLiteral("mail-given-up step=settings")});
}

// Rows give a reply in pieces and what should be read from it. The mechanisms keep the order in
// which they first appear.
void MailSubmissionTest::ehloOffersAreReadByLines_data() {
    QTest::addColumn<QStringList>("chunks");
    QTest::addColumn<bool>("startTls");
    QTest::addColumn<QStringList>("mechanisms");
    QTest::addColumn<int>("login");  // SmtpExtensions::Login
    using L = QStringList;
    const int none = int(SmtpExtensions::Login::None);
    const int plain = int(SmtpExtensions::Login::Plain);
    const int login = int(SmtpExtensions::Login::Login);
    QTest::newRow("Postfix before TLS")
        << L{"250-mail.example\r\n250-PIPELINING\r\n250-SIZE 10240000\r\n250-STARTTLS\r\n"
             "250-ENHANCEDSTATUSCODES\r\n250 8BITMIME\r\n"}
        << true << L() << none;
    QTest::newRow("Postfix after TLS")
        << L{"250-mail.example\r\n250-PIPELINING\r\n250-AUTH PLAIN LOGIN\r\n250 8BITMIME\r\n"}
        << false << L{"PLAIN", "LOGIN"} << plain;
    QTest::newRow("one line: the server's name alone")
        << L{"250 mail.example\r\n"} << false << L() << none;
    // All the right words, but on the naming line, so they offer nothing.
    QTest::newRow("the first line names, it offers nothing")
        << L{"250-STARTTLS AUTH PLAIN\r\n250 8BITMIME\r\n"} << false << L() << none;
    QTest::newRow("the last line offers too")
        << L{"250-mail.example\r\n250 STARTTLS\r\n"} << true << L() << none;
    QTest::newRow("keywords in any case")
        << L{"250-mail.example\r\n250-StartTls\r\n250 auth Login\r\n"} << true << L{"LOGIN"}
        << login;
    // Both spellings feed one list without duplicates. LOGIN comes first in it, yet the login
    // chosen is still PLAIN.
    QTest::newRow("AUTH= beside AUTH, each mechanism once")
        << L{"250-mail.example\r\n250-AUTH=LOGIN PLAIN\r\n250 AUTH LOGIN PLAIN XOAUTH2\r\n"}
        << false << L{"LOGIN", "PLAIN", "XOAUTH2"} << plain;
    QTest::newRow("none of ours") << L{"250-mail.example\r\n250 AUTH CRAM-MD5 GSSAPI\r\n"} << false
                                  << L{"CRAM-MD5", "GSSAPI"} << none;
    QTest::newRow("AUTH without mechanisms")
        << L{"250-mail.example\r\n250 AUTH\r\n"} << false << L() << none;
    // Keywords must match as whole words; a comparison of beginnings would accept both lines.
    QTest::newRow("a keyword that only starts alike")
        << L{"250-mail.example\r\n250-STARTTLSX\r\n250 AUTHX PLAIN\r\n"} << false << L() << none;
    // The pieces join to four lines ending in a bare LF. The space in "250 HELP" instead of a
    // hyphen marks the last line and completes the reply.
    QTest::newRow("cut anywhere, LF alone")
        << L{"250-mail.exa", "mple\n250-STAR", "TTLS\n250-AUTH PL", "AIN\n250 HELP\n"} << true
        << L{"PLAIN"} << plain;
}

void MailSubmissionTest::ehloOffersAreReadByLines() {
    QFETCH(QStringList, chunks);
    QFETCH(bool, startTls);
    QFETCH(QStringList, mechanisms);
    QFETCH(int, login);
    SmtpReplyReader reader;
    QList<SmtpReply> replies;
    // The reader keeps unfinished text between calls, so the pieces must go through the same
    // reader in order. A call returns the replies it completed, possibly none.
    for (const QString& chunk : chunks) replies += reader.take(chunk.toUtf8());
    // QCOMPARE leaves the test on a mismatch, so replies[0] is not reached with an empty list.
    QCOMPARE(replies.size(), 1);
    const SmtpExtensions offered = SmtpExtensions::fromEhlo(replies[0]);
    QCOMPARE(offered.startTls, startTls);
    QCOMPARE(offered.authMechanisms, mechanisms);
    QCOMPARE(int(offered.login()), login);
}

void MailSubmissionTest::loginsAreEncodedAsTheirStandardsSay_data() {
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QByteArray>("plain");
    QTest::addColumn<QByteArray>("loginUser");
    QTest::addColumn<QByteArray>("loginPassword");
    QTest::addColumn<bool>("sendable");
    // RFC 4616, 4: "\0tim\0tanstaaftanstaaf".
    QTest::newRow("RFC 4616's example")
        << "tim"
        << "tanstaaftanstaaf" << QByteArray("AHRpbQB0YW5zdGFhZnRhbnN0YWFm") << QByteArray("dGlt")
        << QByteArray("dGFuc3RhYWZ0YW5zdGFhZg==") << true;
    // Text is encoded as UTF-8 before base64: three characters of three bytes give 9 bytes and 12
    // base64 characters. PLAIN adds two NULs: 1 + 9 + 1 + 6 = 17 bytes, 24 characters with one "="
    // of padding.
    QTest::newRow("UTF-8") << QStringLiteral("利用者") << QStringLiteral("パス")
                           << QByteArray("AOWIqeeUqOiAhQDjg5Hjgrk=") << QByteArray("5Yip55So6ICF")
                           << QByteArray("44OR44K5") << true;
    // NUL separates the fields in PLAIN, so one inside the password would split it. The encoders
    // don't reject it and still return a result; sendable() has to be asked separately.
    QTest::newRow("a NUL cannot be sent")
        << "ops" << QString(QStringLiteral("pa") + QChar(u'\0') + QStringLiteral("ss"))
        << QByteArray("AG9wcwBwYQBzcw==") << QByteArray("b3Bz") << QByteArray("cGEAc3M=") << false;
}

void MailSubmissionTest::loginsAreEncodedAsTheirStandardsSay() {
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(QByteArray, plain);
    QFETCH(QByteArray, loginUser);
    QFETCH(QByteArray, loginPassword);
    QFETCH(bool, sendable);
    QCOMPARE(smtp_auth::plainResponse(user, password), plain);
    QCOMPARE(smtp_auth::loginResponse(user), loginUser);
    QCOMPARE(smtp_auth::loginResponse(password), loginPassword);
    QCOMPARE(smtp_auth::sendable(user) && smtp_auth::sendable(password), sendable);
}

// The outcome is the text handed to the caller: the server's reply when accepted, or the step on a
// line before the reply or error when not.
void MailSubmissionTest::testMailTellsOnlyItsCaller_data() {
    QTest::addColumn<QString>("command");  // whose reply is replaced
    QTest::addColumn<QStringList>("reply");
    QTest::addColumn<bool>("missing");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("outcome");
    QTest::newRow("accepted") << QString() << QStringList() << false << true
                              << "サーバの応答: 250 2.0.0 Ok: queued";
    QTest::newRow("recipient refused")
        << "RCPT" << QStringList{"550 5.1.1 <ops@example>: Recipient address rejected\r\n"} << false
        << false << "段階: RCPT\nサーバの応答: 550 5.1.1 <ops@example>: Recipient address rejected";
    QTest::newRow("wrong password")
        << "AUTH PLAIN" << QStringList{"535 5.7.8 Error: authentication failed\r\n"} << false
        << false << "段階: AUTH\nサーバの応答: 535 5.7.8 Error: authentication failed";
    QTest::newRow("fields left empty")
        << QString() << QStringList() << true << false
        << "段階: settings\n(2) 10022Mail settings incomplete\nメールの設定（SMTP Server、ポート、"
           "宛先、送信元）に空のものがあります。メールを送信しません。";
}

// Sends a test mail through its own socket and timer while a complete main form exists beside it,
// then checks that the form, its log and its socket saw nothing.
void MailSubmissionTest::testMailTellsOnlyItsCaller() {
    QFETCH(QString, command);
    QFETCH(QStringList, reply);
    QFETCH(bool, missing);
    QFETCH(bool, accepted);
    QFETCH(QString, outcome);
    MainFormFixture f;
    f.ErrMsgWin.setCaption(kWebError);
    FakeTcpClient socket(f.loop);
    FakeTimer timer(f.loop);
    ScriptedSmtpServer server(socket);
    if (!command.isEmpty()) server.replies[command] = reply;
    // The empty client name makes the EHLO fall back to an address; the version string ends up in
    // the X-Mailer header.
    TestMail testMail(socket, timer, {.clock = f.clock, .clientName = [] { return QString(); }},
                      QStringLiteral("0.32"));
    // The fields are filled in every row. In the last row the missing flag alone has to stop the
    // mail.
    MailSettings mail{.server = QStringLiteral("mail.example"),
                      .port = QStringLiteral("587"),
                      .mailTo = QStringLiteral("ops@example"),
                      .mailFrom = QStringLiteral("root@example"),
                      .security = settings::MailSecurity::StartTls,
                      .user = QStringLiteral("ops"),
                      .password = kPassword,
                      .missing = missing};
    int told = 0;
    bool gotAccepted = false;
    QString gotOutcome;
    testMail.sendTest(mail, [&](bool a, const QString& o) {
        ++told;
        gotAccepted = a;
        gotOutcome = o;
    });
    // Holds for incomplete settings too: even an error known at once is reported from the loop, so
    // the caller can finish its own work before the callback runs.
    QCOMPARE(told, 0);  // never inside the call
    QVERIFY(f.loop.advanceUntil([&] { return told > 0; }, 20000));
    // Runs on after the first report so that a second one would be counted.
    f.loop.advance(5000);
    QCOMPARE(told, 1);
    QCOMPARE(gotAccepted, accepted);
    QCOMPARE(gotOutcome, outcome);
    QCOMPARE(socket.State(), SocketState::Closed);
    QCOMPARE(timer.interval(), 0);
    if (!missing) {
        // A machine without a name gives a literal; the message says what it is.
        QCOMPARE(socket.sent[0], QStringLiteral("EHLO [127.0.0.1]\r\n"));
        QCOMPARE(socket.connectPorts, QList<int>{587});
    }
    if (accepted) {
        QVERIFY(server.messages[0].startsWith(
            QStringLiteral("Subject: Korvex Web Checker test mail\r\nFrom: root@example\r\n"
                           "To: ops@example\r\nX-Mailer: Korvex Checker/0.32\r\n")));
    }
    // Nothing of it in the window or the log.
    QVERIFY(f.monitorLines().isEmpty());
    QCOMPARE(f.ErrMsgWin.caption(), kWebError);
    QVERIFY(f.eventLog.events().filter(QStringLiteral("mail-")).isEmpty());
    // The form's own mail socket must stay unused; the test mail has the local one.
    QCOMPARE(f.mailSocket.connectCount, 0);
}

// Starts a second test mail while the first is stuck. The first is dropped without a word to its
// caller, and only the second reports.
void MailSubmissionTest::secondTestMailGivesUpTheFirst() {
    MainFormFixture f;
    FakeTcpClient socket(f.loop);
    FakeTimer timer(f.loop);
    ScriptedSmtpServer server(socket);
    server.replies[QStringLiteral("RCPT")] = {};  // quiet from there
    TestMail testMail(socket, timer, {.clock = f.clock, .clientName = {}}, QStringLiteral("0.32"));
    MailSettings mail{.server = QStringLiteral("mail.example"),
                      .port = QStringLiteral("25"),
                      .mailTo = QStringLiteral("ops@example"),
                      .mailFrom = QStringLiteral("root")};
    QStringList told;
    testMail.sendTest(mail, [&](bool, const QString& o) { told << QStringLiteral("first ") + o; });
    // Long enough for the first mail to have connected, so that a live dialogue is interrupted and
    // not just a pending start.
    f.loop.advance(3000);
    QCOMPARE(socket.connectCount, 1);
    // Clears the server's side of the first dialogue; the second mail then gets its recipient
    // accepted.
    server.reset();
    testMail.sendTest(mail, [&](bool, const QString& o) { told << QStringLiteral("second ") + o; });
    QVERIFY(f.loop.advanceUntil([&] { return !told.isEmpty(); }, 20000));
    f.loop.advance(5000);
    // The labels show who was told: a late report from the first mail would add a "first" entry.
    // The count of 2 below shows the same socket was connected again.
    QCOMPARE(told, QStringList{QStringLiteral("second サーバの応答: 250 2.0.0 Ok: queued")});
    QCOMPARE(socket.connectCount, 2);
}

// Rows cover the order of preference: a qualified host name, the canonical name, the host name
// joined to the resolver's domain, then an address literal in brackets.
void MailSubmissionTest::ehloNameIsQualifiedOrAnAddressLiteral_data() {
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("canonical");
    QTest::addColumn<QString>("domain");
    QTest::addColumn<QStringList>("addresses");
    QTest::addColumn<QString>("name");
    using L = QStringList;
    // Loopback and link-local addresses stand first on purpose, so taking the first entry would
    // give a wrong literal.
    const L lan = {"127.0.0.1", "::1", "fe80::1%eth0", "192.168.1.20", "2001:db8::20"};
    QTest::newRow("a qualified host name") << "web1.example.jp"
                                           << "other.example"
                                           << "lan" << lan << "web1.example.jp";
    // The name is lowered and loses its final dot, since the dot is DNS notation for the root and
    // not part of a mail domain.
    QTest::newRow("in capitals, the root's dot") << "Web1.Example.JP."
                                                 << ""
                                                 << "" << lan << "web1.example.jp";
    QTest::newRow("the canonical name, as /etc/hosts gives it")
        << "web1"
        << "web1.example.jp"
        << "lan" << lan << "web1.example.jp";
    QTest::newRow("the resolver's domain") << "web1"
                                           << "web1"
                                           << "example.jp" << lan << "web1.example.jp";
    QTest::newRow("no name: the first IPv4 address that is not loopback")
        << "web1"
        << "web1"
        << "" << lan << "[192.168.1.20]";
    // Skips ::1 and the link-local fe80 address. SMTP requires the "IPv6:" tag inside the brackets
    // for such a literal.
    QTest::newRow("IPv6 only") << "web1"
                               << ""
                               << "" << L{"::1", "fe80::1%eth0", "2001:db8::20"}
                               << "[IPv6:2001:db8::20]";
    // With nothing better, a loopback address is still used, so the EHLO has an argument in any
    // case.
    QTest::newRow("loopback only") << "web1"
                                   << ""
                                   << "" << L{"127.0.0.1", "::1"} << "[127.0.0.1]";
    // A domain alone isn't enough: without a host name to put before it the address is used.
    QTest::newRow("no host name at all") << ""
                                         << ""
                                         << "example.jp" << L{"10.0.0.5"} << "[10.0.0.5]";
    // An underscore isn't allowed in a host name, so the dot alone doesn't make this one
    // qualified.
    QTest::newRow("a name that is no domain name") << "web_1.example"
                                                   << "web_1.example"
                                                   << "" << L{"10.0.0.5"} << "[10.0.0.5]";
    // Dotted digits look like a qualified name but are an address, and must go out in brackets.
    QTest::newRow("an address for a name") << "10.0.0.5"
                                           << ""
                                           << "" << L{"10.0.0.5"} << "[10.0.0.5]";
}

void MailSubmissionTest::ehloNameIsQualifiedOrAnAddressLiteral() {
    QFETCH(QString, host);
    QFETCH(QString, canonical);
    QFETCH(QString, domain);
    QFETCH(QStringList, addresses);
    QFETCH(QString, name);
    QList<QHostAddress> list;
    // The order is kept, as the choice among addresses of equal rank depends on it.
    for (const QString& a : addresses) list << QHostAddress(a);
    QCOMPARE(LocalMailName::choose(host, canonical, domain, list), name);
}

// Runs without a GUI application object. The .moc include below is needed because the Q_OBJECT
// class is defined in a source file, not in a header.
QTEST_GUILESS_MAIN(MailSubmissionTest)
#include "test_mail_submission.moc"
