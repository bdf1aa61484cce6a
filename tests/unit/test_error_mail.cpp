#include <QtTest>

#include <QTemporaryDir>

#include "alarm/error_mail.h"
#include "alarm/mail_format.h"
#include "alarm/smtp_reply_reader.h"
#include "platform/qt/sqlite_registry.h"
#include "settings/mod_reg.h"
#include "settings/settings_schema.h"
#include "shared/event_line.h"
#include "support/main_form_fixture.h"
#include "support/scripted_smtp_server.h"
#include "support/store_lock.h"

using namespace korvex;
using namespace korvex::test;

namespace {

const QString kAlarm = QStringLiteral("Server Error : (1) 10061Connection is forcefully rejected");
const QString kStartLine = QStringLiteral("エラー情報をメールします(");
const QString kFailLine = QStringLiteral("メール送信に失敗しました(");
const QString kEndLine = QStringLiteral("メールの送信が終了しました(");

// The Date field of a mail whose message lines go out at the fifth tick.
const QString kDateLine = QStringLiteral("Date: Tue, 22 Dec 2026 12:00:02 +0900\r\n");

QStringList expectedSends(const QString& body, const QString& date = kDateLine) {
    return {QStringLiteral("HELO mail.example\r\n"),
            QStringLiteral("MAIL FROM:<root>\r\n"),
            QStringLiteral("RCPT TO:<ops@example>\r\n"),
            QStringLiteral("DATA\r\n"),
            QStringLiteral("Subject: www Web Server Error\r\n"),
            QStringLiteral("From: root\r\n"),
            QStringLiteral("To: ops@example\r\n"),
            QStringLiteral("X-Mailer: Korvex Checker/0.32\r\n"),
            date,
            QStringLiteral("Message-ID: <id@localhost>\r\n"),
            QStringLiteral("\r\n"),
            body + QStringLiteral("\r\n"),
            QStringLiteral("\r\n"),
            QStringLiteral(".\r\n"),
            QStringLiteral("\r\n"),
            QStringLiteral("QUIT\r\n")};
}

// What was sent, each Message-ID of the expected form with its unique left
// part shown as "id"; one of another form stays as it is and fails the
// comparison.
QStringList sentLines(const FakeTcpClient& client) {
    static const QRegularExpression id(
        QStringLiteral("^Message-ID: <[0-9]+\\.[0-9]+\\.[0-9a-f]{16}@([^<>@]+)>\r\n$"));
    QStringList sent = client.sent;
    for (QString& line : sent) {
        const QRegularExpressionMatch m = id.match(line);
        if (m.hasMatch()) line = QStringLiteral("Message-ID: <id@%1>\r\n").arg(m.captured(1));
    }
    return sent;
}

bool mailFinished(MainFormFixture& f) {
    return f.mailTimer.interval() == 0;
}

}  // namespace

class ErrorMailTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void answeringServerGetsEverySendInOrderOneStepPerTick();
    void subjectTakesTheHostNameWhenTheMessageIsSent();
    void recoveryMailDiffersOnlyInItsSubjectAndBody();
    void errorMailAfterARecoveryMailIsAnErrorMailAgain();
    void incompleteSettingsStartNothing();
    void repliesOfEveryFormTheStandardAllowsGoThrough_data();
    void repliesOfEveryFormTheStandardAllowsGoThrough();
    void refusalFailsWithTheReplyOnTheErrorLineThenQuits_data();
    void refusalFailsWithTheReplyOnTheErrorLineThenQuits();
    void dialogueWithNoEndFailsSixtySecondsAfterTheConnect_data();
    void dialogueWithNoEndFailsSixtySecondsAfterTheConnect();
    void takenMailEndsAsSentWhateverTheConnectionDoesThen_data();
    void takenMailEndsAsSentWhateverTheConnectionDoesThen();
    void chunkWithoutCodeLeavesTheAwaitedCode();
    void replyReaderTakesWholeReplies_data();
    void replyReaderTakesWholeReplies();
    void refusedConnectionLogsFailureAndTimerStopsAtNextTick();
    void programEndDuringDialogueClosesSocketWithoutMailLine();
    void answerToTrailingEmptyLineDoesNotHoldBackQuit_data();
    void answerToTrailingEmptyLineDoesNotHoldBackQuit();
    void unusablePortFailsWithoutConnecting_data();
    void unusablePortFailsWithoutConnecting();
    void unusablePortGivesUpTheStalledDialogue();
    void unsendableSettingFailsWithoutConnecting_data();
    void unsendableSettingFailsWithoutConnecting();
    void hostNameAndBodyStayOneLineEach_data();
    void hostNameAndBodyStayOneLineEach();
    void dateFieldIsRfc5322WithTheLocalOffset_data();
    void dateFieldIsRfc5322WithTheLocalOffset();
    void messageIdIsUniqueAndNamesTheSendersDomain_data();
    void messageIdIsUniqueAndNamesTheSendersDomain();
    void nonAsciiMailIsMarkedUtf8WithAnEncodedSubject_data();
    void nonAsciiMailIsMarkedUtf8WithAnEncodedSubject();
    void lockedStoreIsReadAgainInTheBackgroundForThirtySeconds_data();
    void lockedStoreIsReadAgainInTheBackgroundForThirtySeconds();
    void eachTryUnderALockHoldsTheWindowBriefly();
    void alarmDuringTheWaitGivesTheFirstMailUp();
    void unreadableStoreShowsItsBoxesAndLogsTheTrueReason();
};

void ErrorMailTest::answeringServerGetsEverySendInOrderOneStepPerTick() {
    MainFormFixture f;
    ScriptedSmtpServer server(f.mailSocket);
    f.putMailSettings();
    f.form->mail().sendErrorMail(kAlarm);
    QCOMPARE(f.mailSocket.connectCount, 1);
    QCOMPARE(f.mailTimer.interval(), 500);

    QVERIFY2(f.loop.advanceUntil([&] { return mailFinished(f); }, 10000),
             qPrintable(QStringLiteral("stalled after %1 sends").arg(f.mailSocket.sent.size())));
    QCOMPARE(sentLines(f.mailSocket), expectedSends(kAlarm));
    QCOMPARE(f.mailSocket.State(), SocketState::Closed);
    QCOMPARE(f.mailSocket.closeCount, 1);

    // One step per tick: HELO, MAIL, RCPT, DATA, the message, QUIT.
    const QList<qint64> at = f.mailSocket.sentAt;
    const QList<qint64> stepTimes = {at[0], at[1], at[2], at[3], at[4], at[15]};
    for (qsizetype i = 0; i < stepTimes.size(); ++i) {
        QCOMPARE(stepTimes[i], 500 * (i + 1));
    }
    for (qsizetype i = 4; i < 15; ++i) QCOMPARE(at[i], at[4]);

    QCOMPARE(f.monitorLines(), QStringList({kStartLine + QStringLiteral("2026/12/22 12:00:00)"),
                                            QStringLiteral("HOST:mail.example PORT:25"),
                                            kEndLine + QStringLiteral("2026/12/22 12:00:03)")}));

    // Nothing more happens afterwards.
    const int ticks = f.mailTimer.ticks;
    f.loop.advance(5000);
    QCOMPARE(f.mailTimer.ticks, ticks);
    QCOMPARE(f.mailSocket.sent.size(), 16);
}

void ErrorMailTest::subjectTakesTheHostNameWhenTheMessageIsSent() {
    MainFormFixture f;
    ScriptedSmtpServer server(f.mailSocket);
    f.putMailSettings();
    f.form->mail().sendErrorMail(kAlarm);
    QVERIFY(f.loop.advanceUntil([&] { return f.mailSocket.sent.size() == 4; }, 10000));
    f.hostName.setText(QStringLiteral("web2.example"));
    QVERIFY(f.loop.advanceUntil([&] { return mailFinished(f); }, 10000));
    QCOMPARE(f.mailSocket.sent[4], QStringLiteral("Subject: web2.example Web Server Error\r\n"));
}

void ErrorMailTest::recoveryMailDiffersOnlyInItsSubjectAndBody() {
    MainFormFixture f;
    ScriptedSmtpServer server(f.mailSocket);
    f.putMailSettings();
    const QString text = QStringLiteral("Server Recovered : www:80");
    f.form->mail().sendRecoveryMail(text, {QStringLiteral("障害の長さ: 2分")});
    QVERIFY(f.form->mail().sending());
    QVERIFY(f.loop.advanceUntil([&] { return mailFinished(f); }, 10000));
    QVERIFY(!f.form->mail().sending());

    QStringList expected = expectedSends(text);
    expected[4] = QStringLiteral("Subject: www Web Server Recovered\r\n");
    // The note is UTF-8, and the mail says so as the error mail does.
    expected.insert(10, QStringLiteral("MIME-Version: 1.0\r\n"));
    expected.insert(11, QStringLiteral("Content-Type: text/plain; charset=UTF-8\r\n"));
    expected.insert(12, QStringLiteral("Content-Transfer-Encoding: 8bit\r\n"));
    expected.insert(15, QStringLiteral("\r\n"));
    expected.insert(16, QStringLiteral("障害の長さ: 2分\r\n"));
    QCOMPARE(sentLines(f.mailSocket), expected);
    QCOMPARE(f.monitorLines().value(0), QStringLiteral("復旧をメールします(2026/12/22 12:00:00)"));
    QCOMPARE(f.eventLog.events().filter(QStringLiteral("mail-")), QStringList({"mail-accepted"}));
}

void ErrorMailTest::errorMailAfterARecoveryMailIsAnErrorMailAgain() {
    MainFormFixture f;
    ScriptedSmtpServer server(f.mailSocket);
    f.putMailSettings();
    f.form->mail().sendRecoveryMail(QStringLiteral("Server Recovered : www:80"));
    QVERIFY(f.loop.advanceUntil([&] { return mailFinished(f); }, 10000));
    f.mailSocket.sent.clear();
    f.mailSocket.sentAt.clear();
    f.form->mail().sendErrorMail(kAlarm);
    QVERIFY(f.loop.advanceUntil([&] { return mailFinished(f); }, 10000));
    QCOMPARE(f.mailSocket.sent.value(4), QStringLiteral("Subject: www Web Server Error\r\n"));
}

void ErrorMailTest::incompleteSettingsStartNothing() {
    MainFormFixture f;
    f.putMailSettings("mail.example", "25", "", "root");
    f.form->mail().sendErrorMail(kAlarm);
    QCOMPARE(f.mailSocket.connectCount, 0);
    QCOMPARE(f.mailTimer.interval(), 0);
    QVERIFY(f.monitorLines().isEmpty());
    QVERIFY(f.messageBoxes.boxes.isEmpty());
}

void ErrorMailTest::repliesOfEveryFormTheStandardAllowsGoThrough_data() {
    QTest::addColumn<QStringList>("greeting");  // its chunks, 10 ms apart
    QTest::addColumn<QString>("command");       // whose reply is replaced
    QTest::addColumn<QStringList>("reply");

    const QStringList greeting = {QStringLiteral("220 mail.example ESMTP\r\n")};
    QTest::newRow("greeting over several lines")
        << QStringList{QStringLiteral("220-mail.example ESMTP\r\n220-no UCE\r\n220 ready\r\n")}
        << QString() << QStringList();
    QTest::newRow("code without text")
        << QStringList{QStringLiteral("220\r\n")} << QString() << QStringList();
    QTest::newRow("greeting split over two reads")
        << QStringList{QStringLiteral("220"), QStringLiteral(" mail.test ESMTP ready\r\n")}
        << QString() << QStringList();
    QTest::newRow("greeting cut inside its line end")
        << QStringList{QStringLiteral("220 mail.test\r"), QStringLiteral("\n")} << QString()
        << QStringList();
    QTest::newRow("lines ended by LF alone")
        << QStringList{QStringLiteral("220-mail.test\n220 ready\n")} << QString() << QStringList();
    QTest::newRow("answer to HELO over several lines, cut anywhere")
        << greeting << QStringLiteral("HELO")
        << QStringList{QStringLiteral("250-mail.exam"), QStringLiteral("ple\r\n250-PIPELINING\r"),
                       QStringLiteral("\n25"), QStringLiteral("0 HELP\r\n")};
    QTest::newRow("251 to the recipient: forwarded")
        << greeting << QStringLiteral("RCPT")
        << QStringList{QStringLiteral("251 2.1.5 User not local; will forward\r\n")};
    QTest::newRow("250 to the data's end without text")
        << greeting << QStringLiteral("END") << QStringList{QStringLiteral("250\r\n")};
}

void ErrorMailTest::repliesOfEveryFormTheStandardAllowsGoThrough() {
    QFETCH(QStringList, greeting);
    QFETCH(QString, command);
    QFETCH(QStringList, reply);
    MainFormFixture f;
    ScriptedSmtpServer server(f.mailSocket);
    server.greeting = greeting;
    if (!command.isEmpty()) server.replies[command] = reply;
    f.putMailSettings();
    f.form->mail().sendErrorMail(kAlarm);

    QVERIFY2(f.loop.advanceUntil([&] { return mailFinished(f); }, 10000),
             qPrintable(QStringLiteral("stalled after %1 sends").arg(f.mailSocket.sent.size())));
    QCOMPARE(sentLines(f.mailSocket), expectedSends(kAlarm));
    QCOMPARE(f.mailSocket.sentAt.last(), 3000);  // one step per tick, as ever
    QVERIFY(f.monitorLines().last().startsWith(kEndLine));
    QVERIFY(f.eventLog.events().contains(QStringLiteral("mail-accepted")));
}

void ErrorMailTest::refusalFailsWithTheReplyOnTheErrorLineThenQuits_data() {
    QTest::addColumn<QString>("command");  // "" the greeting
    QTest::addColumn<QStringList>("reply");
    QTest::addColumn<int>("sendsBefore");  // of the dialogue, before its QUIT
    QTest::addColumn<QString>("step");     // as the event log names it
    QTest::addColumn<QString>("errorLine");

    QTest::newRow("554 greeting") << QString()
                                  << QStringList{QStringLiteral(
                                         "554 5.3.2 mail.example no service\r\n")}
                                  << 0 << "connect"
                                  << "(2) 554 5.3.2 mail.example no service";
    QTest::newRow("504 to HELO") << "HELO"
                                 << QStringList{QStringLiteral(
                                        "504 5.5.2 <mail.example>: Helo command rejected\r\n")}
                                 << 1 << "HELO"
                                 << "(2) 504 5.5.2 <mail.example>: Helo command rejected";
    QTest::newRow("530 to MAIL: TLS first")
        << "MAIL"
        << QStringList{QStringLiteral("530 5.7.0 Must issue a STARTTLS command first\r\n")} << 2
        << "MAIL"
        << "(2) 530 5.7.0 Must issue a STARTTLS command first";
    QTest::newRow("550 to RCPT") << "RCPT"
                                 << QStringList{QStringLiteral(
                                        "550 5.1.1 <ops@example>: Recipient address rejected\r\n")}
                                 << 3 << "RCPT"
                                 << "(2) 550 5.1.1 <ops@example>: Recipient address rejected";
    QTest::newRow("554 to the data, then the empty line's 500")
        << "END"
        << QStringList{QStringLiteral("554 5.7.1 Relay access denied\r\n"),
                       QStringLiteral("500 5.5.2 Error: bad syntax\r\n")}
        << 15 << "message"
        << "(2) 554 5.7.1 Relay access denied";
    QTest::newRow("421 over two lines, its first line's text")
        << "HELO"
        << QStringList{QStringLiteral("421-4.7.0 Too many connections\r\n421 4.7.0 Try later\r\n")}
        << 1 << "HELO"
        << "(2) 421 4.7.0 Too many connections";
    QTest::newRow("refusal without text")
        << "MAIL" << QStringList{QStringLiteral("451\r\n")} << 2 << "MAIL"
        << "(2) 451";
    QTest::newRow("250 where the data is awaited")
        << "DATA" << QStringList{QStringLiteral("250 Ok\r\n")} << 4 << "DATA"
        << "(2) 250 Ok";
}

void ErrorMailTest::refusalFailsWithTheReplyOnTheErrorLineThenQuits() {
    QFETCH(QString, command);
    QFETCH(QStringList, reply);
    QFETCH(int, sendsBefore);
    QFETCH(QString, step);
    QFETCH(QString, errorLine);
    MainFormFixture f;
    ScriptedSmtpServer server(f.mailSocket);
    if (command.isEmpty()) {
        server.greeting = reply;
    } else {
        server.replies[command] = reply;
    }
    f.putMailSettings();
    f.ErrMsgWin.setCaption(QStringLiteral("(1) 10061Connection is forcefully rejected"));
    f.form->mail().sendErrorMail(kAlarm);

    QVERIFY(f.loop.advanceUntil([&] { return mailFinished(f); }, 10000));
    QCOMPARE(f.ErrMsgWin.caption(), errorLine);
    QCOMPARE(sentLines(f.mailSocket),
             expectedSends(kAlarm).mid(0, sendsBefore) + QStringList{QStringLiteral("QUIT\r\n")});
    QCOMPARE(f.mailSocket.State(), SocketState::Closed);
    const QStringList lines = f.monitorLines();
    QCOMPARE(lines.size(), 3);
    QVERIFY(lines[0].startsWith(kStartLine));
    QVERIFY2(lines[2].startsWith(kFailLine), qPrintable(lines[2]));
    QCOMPARE(f.eventLog.events().filter(QStringLiteral("mail-")),
             QStringList(
                 {QStringLiteral("mail-failed step=%1 reply=%2").arg(step, errorLine.mid(4, 3))}));
    // Nothing more: no tick, no second failure, no given-up line at the next mail.
    const int ticks = f.mailTimer.ticks;
    f.loop.advance(60000);
    QCOMPARE(f.mailTimer.ticks, ticks);
    server.reset();
    f.form->mail().sendErrorMail(kAlarm);
    QCOMPARE(f.eventLog.events().filter(QStringLiteral("mail-")).size(), 1);
}

void ErrorMailTest::dialogueWithNoEndFailsSixtySecondsAfterTheConnect_data() {
    QTest::addColumn<QStringList>("greeting");
    QTest::addColumn<QString>("command");  // whose reply is replaced
    QTest::addColumn<QStringList>("reply");
    QTest::addColumn<bool>("peerCloses");  // after the greeting
    QTest::addColumn<int>("sends");        // before the end
    QTest::addColumn<QString>("step");

    const QStringList greeting = {QStringLiteral("220 mail.example ESMTP\r\n")};
    // A TLS port spoken to in plain text: it waits for a handshake.
    QTest::newRow("never greets") << QStringList() << QString() << QStringList() << false << 0
                                  << "connect";
    QTest::newRow("greeting that never ends its lines")
        << QStringList{QStringLiteral("220-mail.example\r\n220-wait")} << QString() << QStringList()
        << false << 0 << "connect";
    QTest::newRow("garbage, no reply line")
        << QStringList{QStringLiteral("\x16\x03\x01 hello\r\n")} << QString() << QStringList()
        << false << 0 << "connect";
    QTest::newRow("quiet after HELO")
        << greeting << QStringLiteral("HELO") << QStringList() << false << 1 << "HELO";
    QTest::newRow("closed after the greeting")
        << QStringList() << QString() << QStringList() << true << 0 << "connect";
}

void ErrorMailTest::dialogueWithNoEndFailsSixtySecondsAfterTheConnect() {
    QFETCH(QStringList, greeting);
    QFETCH(QString, command);
    QFETCH(QStringList, reply);
    QFETCH(bool, peerCloses);
    QFETCH(int, sends);
    QFETCH(QString, step);
    MainFormFixture f;
    ScriptedSmtpServer server(f.mailSocket);
    server.greeting = greeting;
    server.closeAfterGreeting = peerCloses;
    if (!command.isEmpty()) server.replies[command] = reply;
    f.putMailSettings();
    const QString webError = QStringLiteral("(1) 10061Connection is forcefully rejected");
    f.ErrMsgWin.setCaption(webError);
    f.form->mail().sendErrorMail(kAlarm);

    f.loop.advance(59999);
    QCOMPARE(f.ErrMsgWin.caption(), webError);
    QCOMPARE(f.mailSocket.sent.size(), sends);
    QCOMPARE(f.monitorLines().size(), 2);
    f.loop.advance(1);  // the tick at 60 s
    const QString errorLine = QStringLiteral("(2) 10060Mail server did not finish the dialogue");
    QCOMPARE(f.ErrMsgWin.caption(), errorLine);
    QStringList sent = expectedSends(kAlarm).mid(0, sends);
    if (!peerCloses) sent << QStringLiteral("QUIT\r\n");
    QCOMPARE(sentLines(f.mailSocket), sent);
    QCOMPARE(f.mailSocket.State(), SocketState::Closed);
    QCOMPARE(f.mailTimer.interval(), 0);
    QVERIFY(f.monitorLines().last().startsWith(kFailLine + QStringLiteral("2026/12/22 12:01:00)")));
    QCOMPARE(f.eventLog.events().filter(QStringLiteral("mail-")),
             QStringList({QStringLiteral("mail-failed step=") + step + u' ' +
                          event_line::quoted(errorLine)}));
}

void ErrorMailTest::takenMailEndsAsSentWhateverTheConnectionDoesThen_data() {
    QTest::addColumn<bool>("reset");  // else the server closes its side
    QTest::newRow("the server closes after its 250") << false;
    QTest::newRow("the connection is reset after the 250") << true;
}

void ErrorMailTest::takenMailEndsAsSentWhateverTheConnectionDoesThen() {
    QFETCH(bool, reset);
    MainFormFixture f;
    ScriptedSmtpServer server(f.mailSocket);
    // Before the tick that would send QUIT.
    const auto reply = f.mailSocket.onSend;
    f.mailSocket.onSend = [&f, reply, reset](const QString& text) {
        reply(text);
        if (text != QStringLiteral(".\r\n")) return;
        if (reset) {
            f.mailSocket.failAfter(100, 10054, QStringLiteral("Connection reset by peer"));
        } else {
            f.mailSocket.peerCloseAfter(100);
        }
    };
    f.putMailSettings();
    const QString webError = QStringLiteral("(1) 10061Connection is forcefully rejected");
    f.ErrMsgWin.setCaption(webError);
    f.form->mail().sendErrorMail(kAlarm);

    QVERIFY(f.loop.advanceUntil([&] { return mailFinished(f); }, 10000));
    QCOMPARE(server.messages.size(), 1);
    QCOMPARE(f.mailSocket.sent.size(), 15);  // no QUIT: the connection was gone
    QCOMPARE(f.mailSocket.State(), SocketState::Closed);
    QCOMPARE(f.ErrMsgWin.caption(), webError);
    QVERIFY2(f.monitorLines().last().startsWith(kEndLine), qPrintable(f.monitorLines().last()));
    QCOMPARE(f.eventLog.events().filter(QStringLiteral("mail-")),
             QStringList({QStringLiteral("mail-accepted")}));
}

void ErrorMailTest::chunkWithoutCodeLeavesTheAwaitedCode() {
    MainFormFixture f;
    ScriptedSmtpServer server(f.mailSocket);
    // Each awaited reply is followed, before the tick, by chunks that hold no code.
    for (const QString& verb : {QStringLiteral("HELO"), QStringLiteral("MAIL")}) {
        server.replies[verb] << QString() << QStringLiteral("\r\n") << QStringLiteral("ok\tgo\r\n");
    }
    f.putMailSettings();
    f.form->mail().sendErrorMail(kAlarm);
    QVERIFY(f.loop.advanceUntil([&] { return mailFinished(f); }, 10000));
    QCOMPARE(sentLines(f.mailSocket), expectedSends(kAlarm));
}

void ErrorMailTest::replyReaderTakesWholeReplies_data() {
    QTest::addColumn<QStringList>("chunks");
    QTest::addColumn<QStringList>("replies");  // each "code|text"
    using L = QStringList;
    QTest::newRow("single line") << L{"220 mail.example ESMTP\r\n"} << L{"220|mail.example ESMTP"};
    QTest::newRow("several replies") << L{"250 2.0.0 Ok\r\n500 Error: bad syntax\r\n"}
                                     << L{"250|2.0.0 Ok", "500|Error: bad syntax"};
    QTest::newRow("over several lines")
        << L{"220-mail.example\r\n220 ready\r\n"} << L{"220|mail.example"};
    QTest::newRow("the last line's code") << L{"220-a\r\n221 b\r\n"} << L{"221|a"};
    QTest::newRow("code alone") << L{"250\r\n"} << L{"250|"};
    QTest::newRow("code and hyphen alone") << L{"250-\r\n250\r\n"} << L{"250|"};
    QTest::newRow("split over reads")
        << L{"220", " mail.test ESMTP ready\r\n"} << L{"220|mail.test ESMTP ready"};
    QTest::newRow("cut inside the line end") << L{"250 ok\r", "\n"} << L{"250|ok"};
    QTest::newRow("cut anywhere, over several lines")
        << L{"25", "0-first\r\n250", "-second\r\n2", "50 last\r\n"} << L{"250|first"};
    QTest::newRow("LF alone") << L{"250 ok\n"} << L{"250|ok"};
    QTest::newRow("CR inside the text") << L{"550 bad\rline\r\n"} << L{"550|bad line"};
    QTest::newRow("not ended") << L{"250 ok"} << L{};
    QTest::newRow("over several lines, not ended") << L{"250-a\r\n250-b\r\n"} << L{};
    QTest::newRow("tab after the code") << L{"250\tOk\r\n"} << L{};
    QTest::newRow("full-width space") << L{"250　Ok\r\n"} << L{};
    QTest::newRow("blank at position 1") << L{" 250 Ok\r\n"} << L{};
    QTest::newRow("two digits") << L{"25 0\r\n"} << L{};
    QTest::newRow("four digits") << L{"2500 Ok\r\n"} << L{};
    QTest::newRow("a word") << L{"hello world\r\n"} << L{};
    QTest::newRow("no reply line among replies") << L{"x\r\n250 a\r\ny\r\n"} << L{"250|a"};
    QTest::newRow("empty") << L{""} << L{};
}

void ErrorMailTest::replyReaderTakesWholeReplies() {
    QFETCH(QStringList, chunks);
    QFETCH(QStringList, replies);
    SmtpReplyReader reader;
    QStringList read;
    for (const QString& chunk : chunks) {
        for (const SmtpReply& reply : reader.take(chunk.toUtf8()))
            read << reply.code + u'|' + reply.text;
    }
    QCOMPARE(read, replies);
}

void ErrorMailTest::refusedConnectionLogsFailureAndTimerStopsAtNextTick() {
    MainFormFixture f;
    f.mailSocket.onConnect = [](FakeTcpClient& c) {
        c.failAfter(50, 10061, QStringLiteral("Connection is forcefully rejected"));
    };
    f.putMailSettings("127.0.0.1", "2525");
    f.ErrMsgWin.setCaption(QStringLiteral("(1) 11001Host not found"));
    f.form->mail().sendErrorMail(kAlarm);
    f.loop.advance(100);

    QCOMPARE(f.ErrMsgWin.caption(), QStringLiteral("(2) 10061Connection is forcefully rejected"));
    QCOMPARE(f.monitorLines(), QStringList({kStartLine + QStringLiteral("2026/12/22 12:00:00)"),
                                            QStringLiteral("HOST:127.0.0.1 PORT:2525"),
                                            kFailLine + QStringLiteral("2026/12/22 12:00:00)")}));
    QCOMPARE(f.mailSocket.State(), SocketState::Closed);
    QCOMPARE(f.mailTimer.interval(), 500);
    f.loop.advance(400);  // the tick at 500 ms
    QCOMPARE(f.mailTimer.interval(), 0);
    QCOMPARE(f.mailTimer.ticks, 1);
    f.loop.advance(5000);
    QCOMPARE(f.mailTimer.ticks, 1);
    QVERIFY(f.mailSocket.sent.isEmpty());
    QVERIFY(f.messageBoxes.boxes.isEmpty());
    QCOMPARE(f.monitorLines().size(), 3);
}

void ErrorMailTest::programEndDuringDialogueClosesSocketWithoutMailLine() {
    MainFormFixture f;
    ScriptedSmtpServer server(f.mailSocket);
    f.putMailSettings();
    f.form->mail().sendErrorMail(kAlarm);
    QVERIFY(f.loop.advanceUntil([&] { return f.mailSocket.sent.size() == 2; }, 10000));
    f.EndBot.click();
    QVERIFY(f.processEnd.ended);
    QCOMPARE(f.mailSocket.State(), SocketState::Closed);
    QCOMPARE(f.mailSocket.closeCount, 1);
    QCOMPARE(f.mailSocket.sent.size(), 2);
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
    ScriptedSmtpServer server(f.mailSocket);
    server.replies[QStringLiteral("END")] = endReply;
    server.replies[QStringLiteral("EMPTY")] = emptyReply;
    f.putMailSettings();
    f.form->mail().sendErrorMail(kAlarm);
    QVERIFY2(f.loop.advanceUntil([&] { return mailFinished(f); }, 10000),
             qPrintable(QStringLiteral("stalled after %1 sends").arg(f.mailSocket.sent.size())));
    QCOMPARE(sentLines(f.mailSocket), expectedSends(kAlarm));
    QCOMPARE(f.mailSocket.State(), SocketState::Closed);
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
    ScriptedSmtpServer server(f.mailSocket);
    f.putMailSettings("mail.example", port);
    f.form->mail().sendErrorMail(kAlarm);
    if (number != 0) {
        QCOMPARE(f.mailSocket.connectPorts, QList<int>({number}));
        QCOMPARE(f.monitorLines()[1], QStringLiteral("HOST:mail.example PORT:%1").arg(number));
        return;
    }
    QCOMPARE(f.mailSocket.connectCount, 0);
    QCOMPARE(f.ErrMsgWin.caption(), QStringLiteral("(2) 10022Invalid mail port number"));
    QCOMPARE(f.monitorLines(), QStringList({kFailLine + QStringLiteral("2026/12/22 12:00:00)")}));
    QCOMPARE(f.mailTimer.interval(), 0);
    f.loop.advance(5000);
    QCOMPARE(f.mailTimer.ticks, 0);
    QCOMPARE(f.loop.pending(), 1);  // only statePoll's poll is left
}

void ErrorMailTest::unusablePortGivesUpTheStalledDialogue() {
    MainFormFixture f;
    ScriptedSmtpServer server(f.mailSocket);
    server.replies[QStringLiteral("RCPT")] = {};  // quiet from here
    f.putMailSettings();
    f.form->mail().sendErrorMail(kAlarm);
    f.loop.advance(5000);
    QCOMPARE(f.mailSocket.State(), SocketState::Connected);

    f.putMailSettings("mail.example", "smtp");
    f.form->mail().sendErrorMail(kAlarm);
    QCOMPARE(f.mailSocket.State(), SocketState::Closed);
    QCOMPARE(f.mailSocket.connectCount, 1);
    QVERIFY(f.monitorLines().last().startsWith(kFailLine));
    f.loop.advance(500);
    QCOMPARE(f.mailTimer.interval(), 0);
}

void ErrorMailTest::unsendableSettingFailsWithoutConnecting_data() {
    QTest::addColumn<QByteArray>("server");
    QTest::addColumn<QByteArray>("to");
    QTest::addColumn<QByteArray>("from");
    QTest::addColumn<QString>("description");  // empty: the mail is sent
    QTest::addColumn<QString>("reason");

    const QString lineBreak = QStringLiteral("Line break in the mail settings");
    const QString tooLong = QStringLiteral("Mail address too long");
    const QString breakIn = QStringLiteral("の設定に改行が含まれています。メールを送信しません。");
    const auto longLine = [](const char* who, qsizetype n) {
        return QString::fromUtf8(who) + QStringLiteral(
                                            "のメールアドレスが長すぎます(%1文字、254文字まで)。"
                                            "メールを送信しません。")
                                            .arg(n);
    };
    // An address of n characters.
    const auto address = [](qsizetype n) { return QByteArray(n - 8, 'a') + "@example"; };

    QTest::newRow("server") << QByteArray("mail.example\r\nRSET") << QByteArray("ops@example")
                            << QByteArray("root") << lineBreak << "SMTP Server" + breakIn;
    QTest::newRow("recipient") << QByteArray("mail.example")
                               << QByteArray("ops@example>\r\nRCPT TO:<spy@example")
                               << QByteArray("root") << lineBreak << "宛先(To:)" + breakIn;
    QTest::newRow("sender, line feed only")
        << QByteArray("mail.example") << QByteArray("ops@example")
        << QByteArray("root\nBcc: spy@example") << lineBreak << "送信元(From:)" + breakIn;
    QTest::newRow("sender, carriage return only")
        << QByteArray("mail.example") << QByteArray("ops@example") << QByteArray("root\r")
        << lineBreak << "送信元(From:)" + breakIn;
    QTest::newRow("recipient of 254 characters") << QByteArray("mail.example") << address(254)
                                                 << QByteArray("root") << QString() << QString();
    QTest::newRow("sender of 254 characters")
        << QByteArray("mail.example") << QByteArray("ops@example") << address(254) << QString()
        << QString();
    QTest::newRow("recipient of 255 characters")
        << QByteArray("mail.example") << address(255) << QByteArray("root") << tooLong
        << longLine("宛先(To:)", 255);
    QTest::newRow("sender of 255 characters")
        << QByteArray("mail.example") << QByteArray("ops@example") << address(255) << tooLong
        << longLine("送信元(From:)", 255);
    QTest::newRow("recipient of a megabyte")
        << QByteArray("mail.example") << address(1 << 20) << QByteArray("root") << tooLong
        << longLine("宛先(To:)", 1 << 20);
}

void ErrorMailTest::unsendableSettingFailsWithoutConnecting() {
    QFETCH(QByteArray, server);
    QFETCH(QByteArray, to);
    QFETCH(QByteArray, from);
    QFETCH(QString, description);
    QFETCH(QString, reason);
    MainFormFixture f;
    ScriptedSmtpServer smtp(f.mailSocket);
    f.putMailSettings(server, "25", to, from);
    f.form->mail().sendErrorMail(kAlarm);
    f.loop.advance(10000);
    if (description.isEmpty()) {
        QVERIFY(mailFinished(f));
        QCOMPARE(f.mailSocket.sent[1], "MAIL FROM:<" + QString::fromUtf8(from) + ">\r\n");
        QCOMPARE(f.mailSocket.sent[2], "RCPT TO:<" + QString::fromUtf8(to) + ">\r\n");
        QVERIFY(f.monitorLines().last().startsWith(kEndLine));
        return;
    }
    QCOMPARE(f.mailSocket.connectCount, 0);
    QVERIFY(f.mailSocket.sent.isEmpty());
    QCOMPARE(f.ErrMsgWin.caption(), "(2) 10022" + description);
    QCOMPARE(f.monitorLines(),
             QStringList({kFailLine + QStringLiteral("2026/12/22 12:00:00)"), reason}));
    QCOMPARE(f.mailTimer.interval(), 0);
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
    ScriptedSmtpServer server(f.mailSocket);
    f.putMailSettings();
    f.hostName.setText(host);
    f.form->mail().sendErrorMail(alarm);
    QVERIFY(f.loop.advanceUntil([&] { return mailFinished(f); }, 10000));
    const QStringList sent = f.mailSocket.sent;
    QCOMPARE(sent.size(), 16);
    QCOMPARE(sent[4], subject + QStringLiteral("\r\n"));
    QCOMPARE(sent[11], body + QStringLiteral("\r\n"));
    for (const QString& line : sent) {
        QVERIFY2(line.endsWith(QStringLiteral("\r\n")) && line.count(u'\r') == 1 &&
                     line.count(u'\n') == 1,
                 qPrintable(QStringLiteral("not one line: %1").arg(line.toHtmlEscaped())));
    }
    QCOMPARE(sent.count(QStringLiteral(".\r\n")), 1);
}

void ErrorMailTest::dateFieldIsRfc5322WithTheLocalOffset_data() {
    QTest::addColumn<qint64>("julianDay");
    QTest::addColumn<double>("seconds");  // since midnight
    QTest::addColumn<int>("offset");      // seconds ahead of UTC
    QTest::addColumn<QString>("date");
    const qint64 dec22 = 2461397;
    QTest::newRow("Japan") << dec22 << 12 * 3600.0 << 9 * 3600 << "Tue, 22 Dec 2026 12:00:00 +0900";
    QTest::newRow("UTC") << dec22 << 12 * 3600.0 << 0 << "Tue, 22 Dec 2026 12:00:00 +0000";
    QTest::newRow("behind, with minutes")
        << dec22 << 12 * 3600.0 << -(3 * 3600 + 1800) << "Tue, 22 Dec 2026 12:00:00 -0330";
    QTest::newRow("ahead, odd minutes")
        << dec22 << 12 * 3600.0 << (5 * 3600 + 45 * 60) << "Tue, 22 Dec 2026 12:00:00 +0545";
    QTest::newRow("one-digit day, just before midnight")
        << dec22 + 12 << 86399.0 << 9 * 3600 << "Sun, 03 Jan 2027 23:59:59 +0900";
}

void ErrorMailTest::dateFieldIsRfc5322WithTheLocalOffset() {
    QFETCH(qint64, julianDay);
    QFETCH(double, seconds);
    QFETCH(int, offset);
    QFETCH(QString, date);
    // Names in English whatever the program's locale.
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::Japanese, QLocale::Japan));
    MainFormFixture f;
    f.clock.startDay = julianDay;
    f.clock.startSeconds = seconds;
    f.clock.utcOffsetSeconds = offset;
    QCOMPARE(mail_format::date(f.clock.currentDateTime()), date);
    QLocale::setDefault(before);
}

void ErrorMailTest::messageIdIsUniqueAndNamesTheSendersDomain_data() {
    QTest::addColumn<QByteArray>("from");
    QTest::addColumn<QString>("domain");
    QTest::newRow("no domain") << QByteArray("root") << "localhost";
    QTest::newRow("plain") << QByteArray("root@example.com") << "example.com";
    QTest::newRow("mixed case, digits, hyphen")
        << QByteArray("ops@Mail-2.Example.JP") << "Mail-2.Example.JP";
    QTest::newRow("the last at sign counts")
        << QByteArray("\"a@b\"@mail.example") << "mail.example";
    QTest::newRow("address literal") << QByteArray("root@[192.0.2.1]") << "[192.0.2.1]";
    QTest::newRow("empty domain") << QByteArray("root@") << "localhost";
    QTest::newRow("trailing dot") << QByteArray("root@example.com.") << "localhost";
    QTest::newRow("label starts with a hyphen") << QByteArray("root@-x.example") << "localhost";
    QTest::newRow("blank in the domain") << QByteArray("root@ex ample") << "localhost";
    QTest::newRow("angle bracket") << QByteArray("root@x>y") << "localhost";
    QTest::newRow("not ASCII") << QByteArray("root@例え.jp") << "localhost";
}

void ErrorMailTest::messageIdIsUniqueAndNamesTheSendersDomain() {
    QFETCH(QByteArray, from);
    QFETCH(QString, domain);
    MainFormFixture f;
    ScriptedSmtpServer server(f.mailSocket);
    f.putMailSettings("mail.example", "25", "ops@example", from);
    QStringList ids;
    for (int n = 0; n < 2; ++n) {
        f.form->mail().sendErrorMail(kAlarm);
        QVERIFY(f.loop.advanceUntil([&] { return mailFinished(f); }, 10000));
        const QStringList sent = sentLines(f.mailSocket);
        const qsizetype first = sent.size() - 16;
        QCOMPARE(sent[first + 9], QStringLiteral("Message-ID: <id@%1>\r\n").arg(domain));
        ids << f.mailSocket.sent[first + 9];
    }
    QVERIFY2(ids[0] != ids[1], qPrintable(ids[0]));
}

void ErrorMailTest::nonAsciiMailIsMarkedUtf8WithAnEncodedSubject_data() {
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("alarm");
    QTest::addColumn<bool>("subjectEncoded");
    QTest::newRow("Japanese host name") << QStringLiteral("監視サーバ") << kAlarm << true;
    QTest::newRow("Japanese body")
        << QStringLiteral("www") << QStringLiteral("Server Error : (1) 10061接続が拒否されました")
        << false;
    QTest::newRow("long subject of many words")
        << QString(60, QChar(0x76E3)) + QStringLiteral("😀x😀") << kAlarm << true;
}

void ErrorMailTest::nonAsciiMailIsMarkedUtf8WithAnEncodedSubject() {
    QFETCH(QString, host);
    QFETCH(QString, alarm);
    QFETCH(bool, subjectEncoded);
    MainFormFixture f;
    ScriptedSmtpServer server(f.mailSocket);
    f.putMailSettings();
    f.hostName.setText(host);
    f.form->mail().sendErrorMail(alarm);
    QVERIFY(f.loop.advanceUntil([&] { return mailFinished(f); }, 10000));
    const QStringList sent = sentLines(f.mailSocket);
    QCOMPARE(sent.size(), 19);
    QCOMPARE(sent.mid(5, 9),
             QStringList({QStringLiteral("From: root\r\n"), QStringLiteral("To: ops@example\r\n"),
                          QStringLiteral("X-Mailer: Korvex Checker/0.32\r\n"), kDateLine,
                          QStringLiteral("Message-ID: <id@localhost>\r\n"),
                          QStringLiteral("MIME-Version: 1.0\r\n"),
                          QStringLiteral("Content-Type: text/plain; charset=UTF-8\r\n"),
                          QStringLiteral("Content-Transfer-Encoding: 8bit\r\n"),
                          QStringLiteral("\r\n")}));
    QCOMPARE(sent[14], alarm + QStringLiteral("\r\n"));

    const QString subjectText = host + QStringLiteral(" Web Server Error");
    const QString field = sent[4];
    QVERIFY(field.startsWith(QStringLiteral("Subject: ")) &&
            field.endsWith(QStringLiteral("\r\n")));
    if (!subjectEncoded) {
        QCOMPARE(field, QStringLiteral("Subject: ") + subjectText + QStringLiteral("\r\n"));
        return;
    }
    // Folded lines of encoded words, each short and whole in itself.
    const QStringList lines = field.chopped(2).split(QStringLiteral("\r\n"));
    static const QRegularExpression word(QStringLiteral("^=\\?UTF-8\\?B\\?([A-Za-z0-9+/=]+)\\?=$"));
    QString decoded;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QVERIFY2(lines[i].size() <= 78, qPrintable(lines[i]));
        const QString w = lines[i].mid(i == 0 ? 9 : 1);
        QVERIFY2(i == 0 || lines[i].startsWith(u' '), qPrintable(lines[i]));
        const QRegularExpressionMatch m = word.match(w);
        QVERIFY2(m.hasMatch(), qPrintable(w));
        auto toUtf16 = QStringDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString part = toUtf16(QByteArray::fromBase64(m.captured(1).toLatin1()));
        QVERIFY2(!toUtf16.hasError() && !part.contains(QChar::ReplacementCharacter),
                 "a character split between two words");
        decoded += part;
    }
    QCOMPARE(decoded, subjectText);
}

void ErrorMailTest::lockedStoreIsReadAgainInTheBackgroundForThirtySeconds_data() {
    QTest::addColumn<qint64>("freedAt");  // -1: never
    QTest::addColumn<qint64>("connectedAt");
    QTest::newRow("freed after ten seconds") << qint64(10000) << qint64(10000);
    QTest::newRow("freed between two tries") << qint64(10200) << qint64(10500);
    QTest::newRow("freed at the last try") << qint64(29999) << qint64(30000);
    QTest::newRow("never freed") << qint64(-1) << qint64(-1);
}

// Another program holding the store when the alarm comes: the settings are
// there, so the mail waits for them, and says so when they never come.
void ErrorMailTest::lockedStoreIsReadAgainInTheBackgroundForThirtySeconds() {
    QFETCH(qint64, freedAt);
    QFETCH(qint64, connectedAt);
    MainFormFixture f;
    ScriptedSmtpServer server(f.mailSocket);
    f.putMailSettings();
    f.registry.queryStatus = RegistryApi::kBusy;
    if (freedAt >= 0) f.loop.schedule(freedAt, [&f] { f.registry.queryStatus = 0; });
    f.ErrMsgWin.setCaption(QStringLiteral("(1) 10061Connection is forcefully rejected"));
    f.form->mail().sendErrorMail(kAlarm);
    QCOMPARE(f.mailSocket.connectCount, 0);
    // Waiting in the background: no box holds the alarm up meanwhile.
    QVERIFY(f.messageBoxes.boxes.isEmpty());

    if (freedAt >= 0) {
        QVERIFY(f.loop.advanceUntil([&] { return f.mailSocket.connectCount == 1; }, 40000));
        QCOMPARE(f.loop.now(), connectedAt);
        QVERIFY(f.loop.advanceUntil([&] { return mailFinished(f); }, 10000));
        QCOMPARE(server.messages.size(), 1);
        QVERIFY(f.monitorLines().last().startsWith(kEndLine));
        QCOMPARE(f.eventLog.events().filter(QStringLiteral("mail-")),
                 QStringList{QStringLiteral("mail-accepted")});
        QVERIFY(f.messageBoxes.boxes.isEmpty());
        return;
    }
    f.loop.advance(29999);
    QVERIFY(f.monitorLines().isEmpty());
    f.loop.advance(1);
    const QString errorLine = QStringLiteral("(2) 170Settings store busy");
    QCOMPARE(f.ErrMsgWin.caption(), errorLine);
    QCOMPARE(f.monitorLines(),
             QStringList({kFailLine + QStringLiteral("2026/12/22 12:00:30)"),
                          QStringLiteral("ほかのプログラムが設定を使用中のため、30秒待っても読み"
                                         "出せませんでした。メールを送信しません。")}));
    QCOMPARE(
        f.eventLog.events().filter(QStringLiteral("mail-")),
        QStringList{QStringLiteral("mail-failed step=settings ") + event_line::quoted(errorLine)});
    QCOMPARE(f.mailTimer.interval(), 0);
    QCOMPARE(f.mailSocket.connectCount, 0);
    QVERIFY(f.messageBoxes.boxes.isEmpty());
}

void ErrorMailTest::eachTryUnderALockHoldsTheWindowBriefly() {
    QTemporaryDir dir;
    QList<int> waits;
    // Waits are counted in virtual milliseconds, not slept.
    SqliteRegistry store(dir.filePath(QStringLiteral("registry.db")), [&waits](int ms) {
        waits << ms;
        return ms;
    });
    Mod_reg reg(store);
    reg.setStringValue(settings::kSettingsKey, settings::kSmtpServer,
                       QStringLiteral("mail.example"));
    reg.setStringValue(settings::kSettingsKey, settings::kSmtpPort, QStringLiteral("25"));
    reg.setStringValue(settings::kSettingsKey, settings::kMailTo, QStringLiteral("ops@example"));
    reg.setStringValue(settings::kSettingsKey, settings::kMailFrom, QStringLiteral("root"));
    MainFormFixture f({.store = &store});
    ScriptedSmtpServer server(f.mailSocket);
    StoreLock lock(store.path());
    QVERIFY(lock.take("BEGIN EXCLUSIVE"));

    waits.clear();
    f.form->mail().sendErrorMail(kAlarm);
    int atAlarm = 0;
    for (const int ms : waits) atAlarm += ms;
    QCOMPARE(atAlarm, Mod_reg::kReadingLockWaitMs);
    waits.clear();
    f.loop.advance(5000);
    // Ten tries, each of a short wait in all.
    int total = 0;
    for (const int ms : waits) total += ms;
    QCOMPARE(total, 10 * 50);
    lock.release();
    QVERIFY(f.loop.advanceUntil([&] { return mailFinished(f); }, 10000));
    QCOMPARE(server.messages.size(), 1);
}

void ErrorMailTest::alarmDuringTheWaitGivesTheFirstMailUp() {
    MainFormFixture f;
    ScriptedSmtpServer server(f.mailSocket);
    f.putMailSettings();
    f.registry.queryStatus = RegistryApi::kBusy;
    f.form->mail().sendErrorMail(QStringLiteral("Server Error : first"));
    f.loop.advance(2000);
    f.form->mail().sendErrorMail(QStringLiteral("Server Error : second"));
    QCOMPARE(f.eventLog.events().filter(QStringLiteral("mail-")),
             QStringList{QStringLiteral("mail-given-up step=settings")});
    f.loop.advance(29000);  // the second's wait counts from the second
    QCOMPARE(f.mailTimer.interval(), 500);
    f.registry.queryStatus = 0;
    QVERIFY(f.loop.advanceUntil([&] { return mailFinished(f); }, 10000));
    QCOMPARE(f.mailSocket.connectCount, 1);
    QCOMPARE(server.messages.size(), 1);
    QVERIFY(server.messages[0].contains(QStringLiteral("\r\n\r\nServer Error : second\r\n")));
}

// Not a lock: the boxes say what the store said, and the log says why no
// mail went out.
void ErrorMailTest::unreadableStoreShowsItsBoxesAndLogsTheTrueReason() {
    MainFormFixture f;
    ScriptedSmtpServer server(f.mailSocket);
    f.putMailSettings();
    f.registry.queryStatus = RegistryApi::kBadDb;
    f.form->mail().sendErrorMail(kAlarm);
    QCOMPARE(f.mailSocket.connectCount, 0);
    QCOMPARE(f.messageBoxes.boxes.size(), 4);
    for (const ShownBox& box : f.messageBoxes.boxes)
        QCOMPARE(box.title, QStringLiteral("レジストリエラー"));
    QCOMPARE(
        f.eventLog.events().filter(QStringLiteral("mail-")),
        QStringList{QStringLiteral("mail-failed step=settings ") +
                    event_line::quoted(QStringLiteral("(2) 1009Mail settings could not be read"))});
    QCOMPARE(f.mailTimer.interval(), 0);
}

QTEST_GUILESS_MAIN(ErrorMailTest)
#include "test_error_mail.moc"
