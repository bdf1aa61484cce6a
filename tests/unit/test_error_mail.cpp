#include <QtTest>

#include "alarm/error_mail.h"
#include "support/main_form_fixture.h"

using namespace korvex;
using namespace korvex::test;

namespace {

const QString kAlarm = QStringLiteral("Server Error : (1) 10061Connection is forcefully rejected");
const QString kStartLine = QStringLiteral("エラー情報をメールします(");
const QString kFailLine = QStringLiteral("メール送信に失敗しました(");
const QString kEndLine = QStringLiteral("メールの送信が終了しました(");

// An SMTP server in virtual time on the mail socket. Each reply is a list of
// chunks, delivered 10 ms apart after the line that asks for it; a reply
// key is the command's verb, "END" for the dot that ends the data and
// "EMPTY" for an empty command line.
class ScriptedSmtpServer {
public:
    explicit ScriptedSmtpServer(FakeTcpClient& client) : m_client(client) {
        reset();
        client.onConnect = [this](FakeTcpClient& c) {
            m_inData = false;
            c.resolveAndAcceptAfter(20);
            qint64 at = 50;
            for (const QString& chunk : greeting) c.deliverAfter(at += 10, chunk);
            if (closeAfterGreeting) c.peerCloseAfter(at + 10);
        };
        client.onSend = [this](const QString& text) { receive(text); };
    }

    void reset() {
        greeting = {QStringLiteral("220 mail.example ESMTP\r\n")};
        closeAfterGreeting = false;
        replies = {
            {QStringLiteral("HELO"), {QStringLiteral("250 mail.example\r\n")}},
            {QStringLiteral("MAIL"), {QStringLiteral("250 2.1.0 Ok\r\n")}},
            {QStringLiteral("RCPT"), {QStringLiteral("250 2.1.5 Ok\r\n")}},
            {QStringLiteral("DATA"), {QStringLiteral("354 End data with <CR><LF>.<CR><LF>\r\n")}},
            {QStringLiteral("END"), {QStringLiteral("250 2.0.0 Ok: queued\r\n")}},
            {QStringLiteral("QUIT"), {QStringLiteral("221 2.0.0 Bye\r\n")}},
        };
    }

    QStringList greeting;
    bool closeAfterGreeting = false;
    QHash<QString, QStringList> replies;

private:
    void receive(const QString& text) {
        QString key;
        if (m_inData) {
            if (text != QStringLiteral(".\r\n")) return;
            m_inData = false;
            key = QStringLiteral("END");
        } else if (text == QStringLiteral("\r\n")) {
            key = QStringLiteral("EMPTY");
        } else {
            key = text.trimmed().section(u' ', 0, 0).section(u':', 0, 0);
        }
        const QStringList chunks = replies.value(key);
        if (key == QStringLiteral("DATA") && !chunks.isEmpty() &&
            chunks.first().startsWith(QStringLiteral("354"))) {
            m_inData = true;
        }
        qint64 at = 0;
        for (const QString& chunk : chunks) m_client.deliverAfter(at += 10, chunk);
    }

    FakeTcpClient& m_client;
    bool m_inData = false;
};

QStringList ExpectedSends(const QString& body) {
    return {QStringLiteral("HELO mail.example\r\n"),
            QStringLiteral("MAIL FROM:<root>\r\n"),
            QStringLiteral("RCPT TO:<ops@example>\r\n"),
            QStringLiteral("DATA\r\n"),
            QStringLiteral("Subject: www Web Server Error\r\n"),
            QStringLiteral("From: root\r\n"),
            QStringLiteral("To: ops@example\r\n"),
            QStringLiteral("X-Mailer: Korvex Checker/0.32\r\n"),
            QStringLiteral("\r\n"),
            body + QStringLiteral("\r\n"),
            QStringLiteral("\r\n"),
            QStringLiteral(".\r\n"),
            QStringLiteral("\r\n"),
            QStringLiteral("QUIT\r\n")};
}

bool MailFinished(MainFormFixture& f) {
    return f.Timer3.interval() == 0;
}

}  // namespace

class ErrorMailTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void answeringServerGetsFourteenSendsOneStepPerTick();
    void subjectTakesTheHostNameWhenTheMessageIsSent();
    void incompleteSettingsStartNothing();
    void unansweredStepStallsUntilTheNextAlarm_data();
    void unansweredStepStallsUntilTheNextAlarm();
    void chunkWithoutCodeLeavesTheAwaitedCode();
    void replyCodeParsing_data();
    void replyCodeParsing();
    void refusedConnectionLogsFailureAndTimerStopsAtNextTick();
    void programEndDuringDialogueClosesSocketWithoutMailLine();
    void answerToTrailingEmptyLineDoesNotHoldBackQuit_data();
    void answerToTrailingEmptyLineDoesNotHoldBackQuit();
    void unusablePortFailsWithoutConnecting_data();
    void unusablePortFailsWithoutConnecting();
    void unusablePortGivesUpTheStalledDialogue();
    void lineBreakInSettingFailsWithoutConnecting_data();
    void lineBreakInSettingFailsWithoutConnecting();
    void hostNameAndBodyStayOneLineEach_data();
    void hostNameAndBodyStayOneLineEach();
};

void ErrorMailTest::answeringServerGetsFourteenSendsOneStepPerTick() {
    MainFormFixture f;
    ScriptedSmtpServer server(f.Winsock2);
    f.putMailSettings();
    f.form->mail().SendErrorMail(kAlarm);
    QCOMPARE(f.Winsock2.connectCount, 1);
    QCOMPARE(f.Winsock2.protocol, 0);
    QCOMPARE(f.Timer3.interval(), 500);

    QVERIFY2(f.loop.advanceUntil([&] { return MailFinished(f); }, 10000),
             qPrintable(QStringLiteral("stalled after %1 sends").arg(f.Winsock2.sent.size())));
    QCOMPARE(f.Winsock2.sent, ExpectedSends(kAlarm));
    QCOMPARE(f.form->mail().smtpStep, qint16(6));
    QCOMPARE(f.Winsock2.State(), 0);
    QCOMPARE(f.Winsock2.closeCount, 1);

    // One step per tick: HELO, MAIL, RCPT, DATA, the message, QUIT.
    const QList<qint64> at = f.Winsock2.sentAt;
    const QList<qint64> stepTimes = {at[0], at[1], at[2], at[3], at[4], at[13]};
    for (qsizetype i = 0; i < stepTimes.size(); ++i) {
        QCOMPARE(stepTimes[i], 500 * (i + 1));
    }
    for (qsizetype i = 4; i < 13; ++i) QCOMPARE(at[i], at[4]);

    QCOMPARE(f.monitorLines(), QStringList({kStartLine + QStringLiteral("2026/12/22 12:00:00)"),
                                            QStringLiteral("HOST:mail.example PORT:25"),
                                            kEndLine + QStringLiteral("2026/12/22 12:00:03)")}));

    // Nothing more happens afterwards.
    const int ticks = f.Timer3.ticks;
    f.loop.advance(5000);
    QCOMPARE(f.Timer3.ticks, ticks);
    QCOMPARE(f.Winsock2.sent.size(), 14);
}

void ErrorMailTest::subjectTakesTheHostNameWhenTheMessageIsSent() {
    MainFormFixture f;
    ScriptedSmtpServer server(f.Winsock2);
    f.putMailSettings();
    f.form->mail().SendErrorMail(kAlarm);
    QVERIFY(f.loop.advanceUntil([&] { return f.Winsock2.sent.size() == 4; }, 10000));
    f.hostName.setText(QStringLiteral("web2.example"));
    QVERIFY(f.loop.advanceUntil([&] { return MailFinished(f); }, 10000));
    QCOMPARE(f.Winsock2.sent[4], QStringLiteral("Subject: web2.example Web Server Error\r\n"));
}

void ErrorMailTest::incompleteSettingsStartNothing() {
    MainFormFixture f;
    f.putMailSettings("mail.example", "25", "", "root");
    f.form->mail().SendErrorMail(kAlarm);
    QCOMPARE(f.form->mail().mailBody, kAlarm);
    QCOMPARE(f.Winsock2.connectCount, 0);
    QCOMPARE(f.Timer3.interval(), 0);
    QVERIFY(f.monitorLines().isEmpty());
    QVERIFY(f.messageBoxes.boxes.isEmpty());
}

void ErrorMailTest::unansweredStepStallsUntilTheNextAlarm_data() {
    QTest::addColumn<QStringList>("greeting");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QStringList>("reply");
    QTest::addColumn<bool>("peerCloses");
    QTest::addColumn<int>("stallStep");  // the step awaiting the answer that never comes
    QTest::addColumn<int>("stallState");

    const QStringList greeting = {QStringLiteral("220 mail.example ESMTP\r\n")};
    QTest::newRow("continuation greeting")
        << QStringList{QStringLiteral("220-mail.example ESMTP\r\n220 ready\r\n")} << QString()
        << QStringList() << false << 0 << 7;
    QTest::newRow("code without text")
        << QStringList{QStringLiteral("220\r\n")} << QString() << QStringList() << false << 0 << 7;
    QTest::newRow("continuation after HELO")
        << greeting << QStringLiteral("HELO")
        << QStringList{QStringLiteral("250-mail.example\r\n250 HELP\r\n")} << false << 1 << 7;
    QTest::newRow("refused recipient")
        << greeting << QStringLiteral("RCPT")
        << QStringList{QStringLiteral("550 5.1.1 <ops@example>: Recipient address rejected\r\n")}
        << false << 3 << 7;
    QTest::newRow("refused data") << greeting << QStringLiteral("END")
                                  << QStringList{QStringLiteral("554 5.7.1 Rejected\r\n"),
                                                 QStringLiteral("500 Error: bad syntax\r\n")}
                                  << false << 5 << 7;
    QTest::newRow("server closes after greeting")
        << greeting << QString() << QStringList() << true << 0 << 8;
}

void ErrorMailTest::unansweredStepStallsUntilTheNextAlarm() {
    QFETCH(QStringList, greeting);
    QFETCH(QString, command);
    QFETCH(QStringList, reply);
    QFETCH(bool, peerCloses);
    QFETCH(int, stallStep);
    QFETCH(int, stallState);

    MainFormFixture f;
    ScriptedSmtpServer server(f.Winsock2);
    server.greeting = greeting;
    server.closeAfterGreeting = peerCloses;
    if (!command.isEmpty()) server.replies[command] = reply;
    f.putMailSettings();
    f.ErrMsgWin.setCaption(QStringLiteral("(1) 10061Connection is forcefully rejected"));
    f.form->mail().SendErrorMail(kAlarm);
    f.loop.advance(60000);

    QCOMPARE(f.form->mail().smtpStep, qint16(stallStep));
    QVERIFY(!f.Winsock2.sent.contains(QStringLiteral("QUIT\r\n")));
    QCOMPARE(f.Winsock2.State(), stallState);
    QCOMPARE(f.Winsock2.closeCount, 0);
    QCOMPARE(f.Timer3.interval(), 500);
    QCOMPARE(f.monitorLines().size(), 2);
    QCOMPARE(f.ErrMsgWin.caption(), QStringLiteral("(1) 10061Connection is forcefully rejected"));
    const qsizetype stalledSends = f.Winsock2.sent.size();

    // The next alarm gives the stalled dialogue up and starts over.
    server.reset();
    const QString second = QStringLiteral("Server Error : (1) 10060Connection timed out");
    f.form->mail().SendErrorMail(second);
    QCOMPARE(f.Winsock2.closeCount, 1);
    QCOMPARE(f.Winsock2.connectCount, 2);
    QCOMPARE(f.form->mail().smtpStep, qint16(0));
    QCOMPARE(f.monitorLines().size(), 4);
    QVERIFY(f.monitorLines()[2].startsWith(kStartLine));
    QCOMPARE(f.monitorLines()[3], QStringLiteral("HOST:mail.example PORT:25"));
    QVERIFY(f.loop.advanceUntil([&] { return MailFinished(f); }, 10000));
    QCOMPARE(f.Winsock2.sent.mid(stalledSends), ExpectedSends(second));
    QCOMPARE(f.monitorLines().size(), 5);
    QVERIFY(f.monitorLines()[4].startsWith(kEndLine));
}

void ErrorMailTest::chunkWithoutCodeLeavesTheAwaitedCode() {
    MainFormFixture f;
    ScriptedSmtpServer server(f.Winsock2);
    // Each awaited reply is followed, before the tick, by chunks that hold no code.
    for (const QString& verb : {QStringLiteral("HELO"), QStringLiteral("MAIL")}) {
        server.replies[verb] << QString() << QStringLiteral("\r\n") << QStringLiteral("ok\tgo\r\n");
    }
    f.putMailSettings();
    f.form->mail().SendErrorMail(kAlarm);
    QVERIFY(f.loop.advanceUntil([&] { return MailFinished(f); }, 10000));
    QCOMPARE(f.Winsock2.sent, ExpectedSends(kAlarm));
}

void ErrorMailTest::replyCodeParsing_data() {
    QTest::addColumn<QString>("chunk");
    QTest::addColumn<QString>("code");
    const QString before = QStringLiteral("old");
    QTest::newRow("single line") << "220 mail.example ESMTP\r\n"
                                 << "220";
    QTest::newRow("several replies") << "250 2.0.0 Ok\r\n500 Error: bad syntax\r\n"
                                     << "250";
    QTest::newRow("continuation line") << "220-mail.example\r\n220 ready\r\n"
                                       << "220-mail.example\r\n220";
    QTest::newRow("blank at position 3") << "25 0"
                                         << "25";
    QTest::newRow("any word") << "hello world"
                              << "hello";
    QTest::newRow("no blank") << "250\r\n" << before;
    QTest::newRow("tabs only") << "250\tOk\r\n" << before;
    QTest::newRow("full-width space") << "250　Ok" << before;
    QTest::newRow("blank at position 1") << " 250 Ok" << before;
    QTest::newRow("blank at position 2") << "2 50 Ok" << before;
    QTest::newRow("empty") << "" << before;
}

void ErrorMailTest::replyCodeParsing() {
    QFETCH(QString, chunk);
    QFETCH(QString, code);
    MainFormFixture f;
    ErrorMail& mail = f.form->mail();
    mail.replyCode = QStringLiteral("old");
    mail.smtpText = chunk;
    mail.ParseReplyCode();
    QCOMPARE(mail.replyCode, code);
}

void ErrorMailTest::refusedConnectionLogsFailureAndTimerStopsAtNextTick() {
    MainFormFixture f;
    f.Winsock2.onConnect = [](FakeTcpClient& c) {
        c.failAfter(50, 10061, QStringLiteral("Connection is forcefully rejected"));
    };
    f.putMailSettings("127.0.0.1", "2525");
    f.ErrMsgWin.setCaption(QStringLiteral("(1) 11001Host not found"));
    f.form->mail().SendErrorMail(kAlarm);
    f.loop.advance(100);

    QCOMPARE(f.ErrMsgWin.caption(), QStringLiteral("(2) 10061Connection is forcefully rejected"));
    QCOMPARE(f.monitorLines(), QStringList({kStartLine + QStringLiteral("2026/12/22 12:00:00)"),
                                            QStringLiteral("HOST:127.0.0.1 PORT:2525"),
                                            kFailLine + QStringLiteral("2026/12/22 12:00:00)")}));
    QCOMPARE(f.Winsock2.State(), 0);
    QCOMPARE(f.Timer3.interval(), 500);
    f.loop.advance(400);  // the tick at 500 ms
    QCOMPARE(f.Timer3.interval(), 0);
    QCOMPARE(f.Timer3.ticks, 1);
    f.loop.advance(5000);
    QCOMPARE(f.Timer3.ticks, 1);
    QVERIFY(f.Winsock2.sent.isEmpty());
    QCOMPARE(f.form->errorFlag, qint16(0));
    QVERIFY(f.messageBoxes.boxes.isEmpty());
    QCOMPARE(f.monitorLines().size(), 3);
}

void ErrorMailTest::programEndDuringDialogueClosesSocketWithoutMailLine() {
    MainFormFixture f;
    ScriptedSmtpServer server(f.Winsock2);
    f.putMailSettings();
    f.form->mail().SendErrorMail(kAlarm);
    QVERIFY(f.loop.advanceUntil([&] { return f.Winsock2.sent.size() == 2; }, 10000));
    f.EndBot.click();
    QVERIFY(f.processEnd.ended);
    QCOMPARE(f.Winsock2.State(), 0);
    QCOMPARE(f.Winsock2.closeCount, 1);
    QCOMPARE(f.Winsock2.sent.size(), 2);
    for (const QString& line : f.monitorLines()) {
        QVERIFY2(!line.startsWith(kFailLine) && !line.startsWith(kEndLine), qPrintable(line));
    }
}

void ErrorMailTest::answerToTrailingEmptyLineDoesNotHoldBackQuit_data() {
    QTest::addColumn<QStringList>("endReply");
    QTest::addColumn<QStringList>("emptyReply");
    QTest::newRow("separate chunks") << QStringList{QStringLiteral("250 2.0.0 Ok: queued\r\n")}
                                     << QStringList{QStringLiteral("500 Error: bad syntax\r\n")};
    QTest::newRow("one chunk") << QStringList{QStringLiteral(
                                      "250 2.0.0 Ok: queued\r\n500 Error: bad syntax\r\n")}
                               << QStringList();
    QTest::newRow("answer without code after")
        << QStringList{QStringLiteral("250 2.0.0 Ok: queued\r\n")}
        << QStringList{QStringLiteral("500-Error\r\n500 bad syntax\r\n")};
}

void ErrorMailTest::answerToTrailingEmptyLineDoesNotHoldBackQuit() {
    QFETCH(QStringList, endReply);
    QFETCH(QStringList, emptyReply);
    MainFormFixture f;
    ScriptedSmtpServer server(f.Winsock2);
    server.replies[QStringLiteral("END")] = endReply;
    server.replies[QStringLiteral("EMPTY")] = emptyReply;
    f.putMailSettings();
    f.form->mail().SendErrorMail(kAlarm);
    QVERIFY2(f.loop.advanceUntil([&] { return MailFinished(f); }, 10000),
             qPrintable(QStringLiteral("stalled at step %1").arg(f.form->mail().smtpStep)));
    QCOMPARE(f.Winsock2.sent, ExpectedSends(kAlarm));
    QCOMPARE(f.Winsock2.State(), 0);
    QVERIFY(f.monitorLines().last().startsWith(kEndLine));
}

void ErrorMailTest::unusablePortFailsWithoutConnecting_data() {
    QTest::addColumn<QByteArray>("port");
    QTest::addColumn<int>("number");  // 0: refused
    QTest::newRow("lowest") << QByteArray("1") << 1;
    QTest::newRow("highest") << QByteArray("65535") << 65535;
    QTest::newRow("leading zero") << QByteArray("025") << 25;
    QTest::newRow("blanks around") << QByteArray(" 25 ") << 25;
    QTest::newRow("zero") << QByteArray("0") << 0;
    QTest::newRow("above the range") << QByteArray("65536") << 0;
    QTest::newRow("beyond 32 bits") << QByteArray("99999999999") << 0;
    QTest::newRow("negative") << QByteArray("-25") << 0;
    QTest::newRow("plus sign") << QByteArray("+25") << 0;
    QTest::newRow("fraction") << QByteArray("25.0") << 0;
    QTest::newRow("hexadecimal") << QByteArray("&H19") << 0;
    QTest::newRow("word") << QByteArray("smtp") << 0;
    QTest::newRow("blank only") << QByteArray(" ") << 0;
    QTest::newRow("full-width digits") << QByteArray("２５") << 25;
}

void ErrorMailTest::unusablePortFailsWithoutConnecting() {
    QFETCH(QByteArray, port);
    QFETCH(int, number);
    MainFormFixture f;
    ScriptedSmtpServer server(f.Winsock2);
    f.putMailSettings("mail.example", port);
    f.form->mail().SendErrorMail(kAlarm);
    if (number != 0) {
        QCOMPARE(f.Winsock2.connectPorts, QList<int>({number}));
        QCOMPARE(f.monitorLines()[1], QStringLiteral("HOST:mail.example PORT:%1").arg(number));
        return;
    }
    QCOMPARE(f.Winsock2.connectCount, 0);
    QCOMPARE(f.ErrMsgWin.caption(), QStringLiteral("(2) 10022Invalid mail port number"));
    QCOMPARE(f.monitorLines(), QStringList({kFailLine + QStringLiteral("2026/12/22 12:00:00)")}));
    QCOMPARE(f.Timer3.interval(), 0);
    f.loop.advance(5000);
    QCOMPARE(f.Timer3.ticks, 0);
    QCOMPARE(f.loop.pending(), 1);  // only Timer1's poll is left
}

void ErrorMailTest::unusablePortGivesUpTheStalledDialogue() {
    MainFormFixture f;
    ScriptedSmtpServer server(f.Winsock2);
    server.replies[QStringLiteral("RCPT")] = {QStringLiteral("550 No such user\r\n")};
    f.putMailSettings();
    f.form->mail().SendErrorMail(kAlarm);
    f.loop.advance(5000);
    QCOMPARE(f.Winsock2.State(), 7);

    f.putMailSettings("mail.example", "smtp");
    f.form->mail().SendErrorMail(kAlarm);
    QCOMPARE(f.Winsock2.State(), 0);
    QCOMPARE(f.Winsock2.connectCount, 1);
    QVERIFY(f.monitorLines().last().startsWith(kFailLine));
    f.loop.advance(500);
    QCOMPARE(f.Timer3.interval(), 0);
}

void ErrorMailTest::lineBreakInSettingFailsWithoutConnecting_data() {
    QTest::addColumn<QByteArray>("server");
    QTest::addColumn<QByteArray>("to");
    QTest::addColumn<QByteArray>("from");
    QTest::newRow("server") << QByteArray("mail.example\r\nRSET") << QByteArray("ops@example")
                            << QByteArray("root");
    QTest::newRow("recipient") << QByteArray("mail.example")
                               << QByteArray("ops@example>\r\nRCPT TO:<spy@example")
                               << QByteArray("root");
    QTest::newRow("sender, line feed only")
        << QByteArray("mail.example") << QByteArray("ops@example")
        << QByteArray("root\nBcc: spy@example");
    QTest::newRow("sender, carriage return only")
        << QByteArray("mail.example") << QByteArray("ops@example") << QByteArray("root\r");
}

void ErrorMailTest::lineBreakInSettingFailsWithoutConnecting() {
    QFETCH(QByteArray, server);
    QFETCH(QByteArray, to);
    QFETCH(QByteArray, from);
    MainFormFixture f;
    ScriptedSmtpServer smtp(f.Winsock2);
    f.putMailSettings(server, "25", to, from);
    f.form->mail().SendErrorMail(kAlarm);
    f.loop.advance(10000);
    QCOMPARE(f.Winsock2.connectCount, 0);
    QVERIFY(f.Winsock2.sent.isEmpty());
    QCOMPARE(f.ErrMsgWin.caption(), QStringLiteral("(2) 10022Line break in the mail settings"));
    QCOMPARE(f.monitorLines(), QStringList({kFailLine + QStringLiteral("2026/12/22 12:00:00)")}));
    QCOMPARE(f.Timer3.interval(), 0);
}

void ErrorMailTest::hostNameAndBodyStayOneLineEach_data() {
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("alarm");
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QString>("body");
    QTest::newRow("header in the host name")
        << "www\r\nBcc: spy@example" << kAlarm << "Subject: www  Bcc: spy@example Web Server Error"
        << kAlarm;
    QTest::newRow("end of data in the body") << "www"
                                             << "Server Error : x\r\n.\r\nRSET"
                                             << "Subject: www Web Server Error"
                                             << "Server Error : x  .  RSET";
    QTest::newRow("line feed in the body") << "www"
                                           << "Server Error : x\n.\nQUIT"
                                           << "Subject: www Web Server Error"
                                           << "Server Error : x . QUIT";
    QTest::newRow("leading dot") << "www"
                                 << "."
                                 << "Subject: www Web Server Error"
                                 << "..";
    QTest::newRow("leading dot after a break") << "www\n"
                                               << "\n.\r\n"
                                               << "Subject: www  Web Server Error"
                                               << " .  ";
}

void ErrorMailTest::hostNameAndBodyStayOneLineEach() {
    QFETCH(QString, host);
    QFETCH(QString, alarm);
    QFETCH(QString, subject);
    QFETCH(QString, body);
    MainFormFixture f;
    ScriptedSmtpServer server(f.Winsock2);
    f.putMailSettings();
    f.hostName.setText(host);
    f.form->mail().SendErrorMail(alarm);
    QVERIFY(f.loop.advanceUntil([&] { return MailFinished(f); }, 10000));
    const QStringList sent = f.Winsock2.sent;
    QCOMPARE(sent.size(), 14);
    QCOMPARE(sent[4], subject + QStringLiteral("\r\n"));
    QCOMPARE(sent[9], body + QStringLiteral("\r\n"));
    for (const QString& line : sent) {
        QVERIFY2(line.endsWith(QStringLiteral("\r\n")) && line.count(u'\r') == 1 &&
                     line.count(u'\n') == 1,
                 qPrintable(QStringLiteral("not one line: %1").arg(line.toHtmlEscaped())));
    }
    QCOMPARE(sent.count(QStringLiteral(".\r\n")), 1);
    QCOMPARE(f.form->mail().mailBody, alarm);
}

QTEST_GUILESS_MAIN(ErrorMailTest)
#include "test_error_mail.moc"
