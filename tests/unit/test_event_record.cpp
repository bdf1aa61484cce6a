#include <QtTest>

#include "alarm/error_mail.h"
#include "alarm/modem_dialer.h"
#include "cli/plugin_check.h"
#include "support/main_form_fixture.h"
#include "support/scripted_smtp_server.h"

using namespace korvex;
using namespace korvex::test;

namespace {

const QString kAlarmRefused =
    QStringLiteral("alarm \"Server Error : (1) 10061Connection refused\"");
const QString kMailRefused =
    QStringLiteral("mail-failed step=connect \"(2) 10061Connection refused\"");

// The check's connection attempts fail `ms` after Connect with this error.
void failConnects(MainFormFixture& f, int number, const QString& description, qint64 ms = 50) {
    f.checkSocket.onConnect = [=](FakeTcpClient& c) { c.failAfter(ms, number, description); };
}

// The events recorded since the fixture's Load.
QStringList eventsAfterLoad(const MainFormFixture& f) {
    QStringList events = f.eventLog.events();
    if (!events.isEmpty() && events.first().startsWith(QStringLiteral("program-start "))) {
        events.removeFirst();
    }
    return events;
}

// A modem that answers OK to the init command and `dial` to the dial, then
// runs `afterDial` (an answer other than OK is no answer: it only takes the
// init's OK out of the buffer).
void answerInit(MainFormFixture& f, const QString& dial, std::function<void()> afterDial = {}) {
    f.modemPort.onOutput = [&f, dial, afterDial](const QString& text) {
        if (text.startsWith(QStringLiteral("ATZ")))
            f.modemPort.receiveAfter(50, QStringLiteral("OK\r\n"));
        if (text.startsWith(QStringLiteral("ATDT"))) {
            f.modemPort.receiveAfter(50, dial);
            if (afterDial) afterDial();
        }
    };
}

enum class CheckEnd { Refused, Button, Menu, NextStart, ProgramEnd, Overdue, StateNine };
enum class Mail {
    Accepted,
    Refused,
    ResetAtRcpt,
    GreetingRefused,
    RcptRefusedUntilEnd,
    RcptRefusedThenReset,
    QuietUntilEnd,
    QuietUntilNext,
    BadPort
};
enum class Dial {
    Answered,
    Silent,
    DialSilent,
    NoCarrier,
    PortLost,
    CannotOpen,
    InUse,
    NumberTooLong,
    LineBreak,
    ProgramEnd
};

}  // namespace

Q_DECLARE_METATYPE(CheckEnd)
Q_DECLARE_METATYPE(Mail)
Q_DECLARE_METATYPE(Dial)

class EventRecordTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void goodCheckRecordsItsStartAndItsEndWithSizeAndTime();
    void windowAndPluginTellTheSameCheckTime_data();
    void windowAndPluginTellTheSameCheckTime();
    void everyWayACheckEndsHasItsLine_data();
    void everyWayACheckEndsHasItsLine();
    void mailAlarmRecordsWhatBecameOfTheMail_data();
    void mailAlarmRecordsWhatBecameOfTheMail();
    void dialOutRecordsEachWaitAndItsEnd_data();
    void dialOutRecordsEachWaitAndItsEnd();
    void followUpAlarmRecordsHowManyFailuresItStandsFor();
    void closeBoxRecordsTheEndAndNothingElse();
    void typedHostAndOutsideTextsCannotForgeALine();
};

void EventRecordTest::goodCheckRecordsItsStartAndItsEndWithSizeAndTime() {
    MainFormFixture f;
    f.checkSocket.onConnect = [](FakeTcpClient& c) {
        c.acceptAfter(100);
        c.deliverAfter(700, QStringLiteral("HTTP/1.0 200 OK\r\n"));
        c.deliverAfter(800, QStringLiteral("\r\n日本"));
        c.peerCloseAfter(1000);
    };
    f.loop.advance(250);
    f.ConnBot.click();
    f.loop.advance(1500);  // the tick at 1500 finds the peer's close

    // The answer's bytes as received (日本 is six), the time from the
    // connect to the server's close, not to the poller's tick that saw it,
    // and the answer's status; the stamps are the clock's, the line's at
    // that tick.
    QCOMPARE(f.eventLog.lines,
             QStringList({
                 QStringLiteral("2026-12-22T12:00:00.000+09:00 pid=1234 www:80 program-start "
                                "version=0.32"),
                 QStringLiteral("2026-12-22T12:00:00.250+09:00 pid=1234 www:80 check-start"),
                 QStringLiteral("2026-12-22T12:00:01.500+09:00 pid=1234 www:80 check-end "
                                "how=closed bytes=25 seconds=1.000 status=200"),
             }));
    QVERIFY(f.messageBoxes.boxes.isEmpty());
}

namespace {
// How the server ends each check of a script.
enum class ServerEnd { CloseAfterAnswer, ResetInAnswer, ErrorState, NoAnswerAtAll };
}  // namespace
Q_DECLARE_METATYPE(ServerEnd)

void EventRecordTest::windowAndPluginTellTheSameCheckTime_data() {
    QTest::addColumn<ServerEnd>("serverEnd");
    QTest::addColumn<qint64>("endMs");  // after the connect
    QTest::addColumn<QString>("seconds");
    QTest::newRow("a loopback page, closed at 1 ms")
        << ServerEnd::CloseAfterAnswer << qint64(1) << "0.001";
    QTest::newRow("closed between two polls")
        << ServerEnd::CloseAfterAnswer << qint64(1234) << "1.234";
    QTest::newRow("reset in the answer") << ServerEnd::ResetInAnswer << qint64(730) << "0.730";
    QTest::newRow("socket in error state") << ServerEnd::ErrorState << qint64(260) << "0.260";
    QTest::newRow("closed without an answer") << ServerEnd::NoAnswerAtAll << qint64(3) << "0.003";
}

void EventRecordTest::windowAndPluginTellTheSameCheckTime() {
    QFETCH(ServerEnd, serverEnd);
    QFETCH(qint64, endMs);
    QFETCH(QString, seconds);
    const auto script = [=](FakeTcpClient& c) {
        c.acceptAfter(0);
        if (serverEnd != ServerEnd::NoAnswerAtAll)
            c.deliverAfter(endMs / 2, QStringLiteral("HTTP/1.0 200 OK\r\n\r\n"));
        switch (serverEnd) {
            case ServerEnd::CloseAfterAnswer:
            case ServerEnd::NoAnswerAtAll:
                c.peerCloseAfter(endMs);
                break;
            case ServerEnd::ResetInAnswer:
                c.failAfter(endMs, 10054, QStringLiteral("Connection reset by peer"));
                break;
            case ServerEnd::ErrorState:
                c.setStateAfter(endMs, SocketState::Error);
                break;
        }
    };
    MainFormFixture f;
    f.Beep_Check.setValue(0);
    f.Pop_Check.setValue(0);
    f.checkSocket.onConnect = script;
    f.ConnBot.click();
    f.loop.advance(3000);
    const QString end = eventsAfterLoad(f).value(1);
    QVERIFY2(end.contains(QStringLiteral(" seconds=") + seconds), qPrintable(end));

    VirtualLoop loop;
    FakeTcpClient socket{loop};
    FakeTimer deadline{loop}, pageHold{loop};
    FakeClock clock{loop};
    FakeEncodingGuesser guesser;
    cli::PluginCheck plugin({.socket = socket,
                             .deadline = deadline,
                             .pageHold = pageHold,
                             .clock = clock,
                             .encodingGuesser = guesser});
    socket.onConnect = script;
    plugin.start({QStringLiteral("www"), QStringLiteral("80"), QStringLiteral("/index.html")},
                 21000, QStringLiteral("Check did not finish within 21 s"), [] {});
    loop.advance(3000);
    QCOMPARE(QString::number(plugin.outcome().elapsedMs / 1000.0, 'f', 3), seconds);
}

void EventRecordTest::everyWayACheckEndsHasItsLine_data() {
    QTest::addColumn<CheckEnd>("end");
    QTest::addColumn<QStringList>("events");
    QTest::newRow("refused") << CheckEnd::Refused
                             << QStringList{"check-start",
                                            "check-failed bytes=0 seconds=0.050 \"(1) "
                                            "10061Connection refused\"",
                                            "outage-start",
                                            kAlarmRefused,
                                            "popup-shown",
                                            "popup-closed"};
    QTest::newRow("disconnect button")
        << CheckEnd::Button
        << QStringList{"check-start", "check-end how=disconnected bytes=4 seconds=0.700"};
    QTest::newRow("disconnect menu")
        << CheckEnd::Menu
        << QStringList{"check-start", "check-end how=disconnected bytes=4 seconds=0.700"};
    QTest::newRow("a start gives up the open one")
        << CheckEnd::NextStart
        << QStringList{"check-start", "check-end how=replaced bytes=4 seconds=0.700",
                       "check-start"};
    QTest::newRow("program end") << CheckEnd::ProgramEnd
                                 << QStringList{"check-start",
                                                "check-end how=program-end bytes=4 seconds=0.700",
                                                "program-end"};
    QTest::newRow("no complete answer before the next check")
        << CheckEnd::Overdue
        << QStringList{"check-start",
                       "check-failed bytes=4 seconds=10.000 \"(1) 10060No complete answer before "
                       "the next check\"",
                       "outage-start",
                       "alarm \"Server Error : (1) 10060No complete answer before the next "
                       "check\"",
                       // The next check does not wait for the alarm.
                       "check-start", "popup-shown", "popup-closed"};
    QTest::newRow("socket in error state at a tick")
        << CheckEnd::StateNine
        << QStringList{"check-start", "check-end how=socket-state-9 bytes=0 seconds=0.000"};
}

void EventRecordTest::everyWayACheckEndsHasItsLine() {
    QFETCH(CheckEnd, end);
    QFETCH(QStringList, events);
    MainFormFixture f;
    f.Beep_Check.setValue(0);
    f.checkSocket.onConnect = [](FakeTcpClient& c) {
        c.onConnect = nullptr;  // a later check is answered at once
        c.acceptAfter(20);
        c.deliverAfter(600, QStringLiteral("HTTP"));
    };
    switch (end) {
        case CheckEnd::Refused:
            failConnects(f, 10061, QStringLiteral("Connection refused"));
            f.ConnBot.click();
            f.loop.advance(100);
            break;
        case CheckEnd::Button:
            f.ConnBot.click();
            f.loop.advance(700);
            f.ConnBot.click();
            break;
        case CheckEnd::Menu:
            f.connect_menu.click();
            f.loop.advance(700);
            f.close_menu.click();
            break;
        case CheckEnd::NextStart:
            f.ConnBot.click();
            f.loop.advance(700);
            f.connect_menu.click();
            break;
        case CheckEnd::ProgramEnd:
            f.ConnBot.click();
            f.loop.advance(700);
            f.EndBot.click();
            QVERIFY(f.processEnd.ended);
            break;
        case CheckEnd::Overdue:
            f.AutoCheck.click();
            f.checkTime.setText(QStringLiteral("0"));
            f.ConnBot.click();
            f.loop.advance(10000);
            break;
        case CheckEnd::StateNine:
            f.checkSocket.onConnect = [](FakeTcpClient& c) { c.setStateAfter(0, 9); };
            f.ConnBot.click();
            f.loop.advance(500);
            break;
    }
    QCOMPARE(eventsAfterLoad(f), events);
}

void EventRecordTest::mailAlarmRecordsWhatBecameOfTheMail_data() {
    QTest::addColumn<Mail>("mail");
    QTest::addColumn<QStringList>("events");  // after the refused check's alarm line
    QTest::newRow("accepted") << Mail::Accepted << QStringList{"mail-accepted"};
    QTest::newRow("server refuses") << Mail::Refused << QStringList{kMailRefused};
    QTest::newRow("reset at RCPT")
        << Mail::ResetAtRcpt
        << QStringList{"mail-failed step=RCPT \"(2) 10054Connection reset by peer\""};
    // A refusal is the mail's end in the log, whatever the socket does after.
    QTest::newRow("greeting refuses, over two lines")
        << Mail::GreetingRefused << QStringList{"mail-failed step=connect reply=554"};
    QTest::newRow("RCPT refused, then the program ends")
        << Mail::RcptRefusedUntilEnd
        << QStringList{"mail-failed step=RCPT reply=550", "program-end"};
    QTest::newRow("RCPT refused, then reset")
        << Mail::RcptRefusedThenReset << QStringList{"mail-failed step=RCPT reply=550"};
    QTest::newRow("quiet after RCPT until the program ends")
        << Mail::QuietUntilEnd << QStringList{"mail-given-up step=RCPT", "program-end"};
    QTest::newRow("quiet after RCPT until the next alarm")
        << Mail::QuietUntilNext
        << QStringList{"check-start",
                       "check-failed bytes=0 seconds=0.050 \"(1) 10061Connection refused\"",
                       kAlarmRefused, "mail-given-up step=RCPT"};
    QTest::newRow("port that is no number")
        << Mail::BadPort
        << QStringList{"mail-failed step=settings \"(2) 10022Invalid mail port number\""};
}

void EventRecordTest::mailAlarmRecordsWhatBecameOfTheMail() {
    QFETCH(Mail, mail);
    QFETCH(QStringList, events);
    MainFormFixture f;
    ScriptedSmtpServer smtp(f.mailSocket);
    f.Beep_Check.setValue(0);
    f.Pop_Check.setValue(0);
    f.putMailSettings("mail.example", mail == Mail::BadPort ? "smtp" : "25");
    f.Mail_Check.setValue(1);
    if (mail == Mail::Refused) {
        f.mailSocket.onConnect = [](FakeTcpClient& c) {
            c.failAfter(20, 10061, QStringLiteral("Connection refused"));
        };
    }
    if (mail == Mail::ResetAtRcpt) {
        const auto server = f.mailSocket.onSend;
        f.mailSocket.onSend = [&f, server](const QString& text) {
            if (!text.startsWith(QStringLiteral("RCPT"))) return server(text);
            f.mailSocket.failAfter(10, 10054, QStringLiteral("Connection reset by peer"));
        };
    }
    if (mail == Mail::GreetingRefused)
        smtp.greeting = {QStringLiteral("554-mail.example\r\n554 Not now\r\n")};
    if (mail == Mail::RcptRefusedUntilEnd || mail == Mail::RcptRefusedThenReset)
        smtp.replies[QStringLiteral("RCPT")] = {QStringLiteral("550 5.1.1 No such user\r\n")};
    if (mail == Mail::RcptRefusedThenReset) {
        const auto server = f.mailSocket.onSend;
        f.mailSocket.onSend = [&f, server](const QString& text) {
            server(text);
            if (text.startsWith(QStringLiteral("RCPT")))
                f.mailSocket.failAfter(100, 10054, QStringLiteral("Connection reset by peer"));
        };
    }
    if (mail == Mail::QuietUntilEnd || mail == Mail::QuietUntilNext)
        smtp.replies[QStringLiteral("RCPT")] = {};

    failConnects(f, 10061, QStringLiteral("Connection refused"));
    f.ConnBot.click();
    f.loop.advance(5000);
    // The refusal ended the dialogue: a reset after it finds it closed.
    if (mail == Mail::RcptRefusedThenReset)
        QCOMPARE(f.ErrMsgWin.caption(), QStringLiteral("(2) 550 5.1.1 No such user"));
    if (mail == Mail::RcptRefusedUntilEnd) {
        QCOMPARE(f.mailSocket.sent.last(), QStringLiteral("QUIT\r\n"));
        f.EndBot.click();
    }
    if (mail == Mail::QuietUntilEnd) {
        QVERIFY(f.mailSocket.sent.last().startsWith(QStringLiteral("RCPT TO:")));
        f.EndBot.click();
    }
    if (mail == Mail::QuietUntilNext) {
        f.ConnBot.click();
        f.loop.advance(100);
    }

    QStringList expected = {"check-start",
                            "check-failed bytes=0 seconds=0.050 \"(1) 10061Connection refused\"",
                            "outage-start", kAlarmRefused};
    QCOMPARE(eventsAfterLoad(f), expected + events);
    QCOMPARE(smtp.messages.size(), mail == Mail::Accepted ? 1 : 0);
}

void EventRecordTest::dialOutRecordsEachWaitAndItsEnd_data() {
    QTest::addColumn<Dial>("dial");
    QTest::addColumn<QStringList>("events");
    QTest::newRow("answered") << Dial::Answered
                              << QStringList{"modem-answered wait=init result=OK port=COM1",
                                             "modem-answered wait=dial result=OK port=COM1",
                                             "modem-hung-up port=COM1"};
    QTest::newRow("silent") << Dial::Silent
                            << QStringList{"modem-timed-out wait=init port=COM1",
                                           "modem-timed-out wait=dial port=COM1",
                                           "modem-hung-up port=COM1"};
    QTest::newRow("no answer to the dial")
        << Dial::DialSilent
        << QStringList{"modem-answered wait=init result=OK port=COM1",
                       "modem-timed-out wait=dial port=COM1", "modem-hung-up port=COM1"};
    QTest::newRow("no carrier") << Dial::NoCarrier
                                << QStringList{
                                       "modem-answered wait=init result=OK port=COM1",
                                       "modem-answered wait=dial result=NO\\x20CARRIER port=COM1",
                                       "modem-hung-up port=COM1"};
    QTest::newRow("device gone during the dial")
        << Dial::PortLost
        << QStringList{"modem-answered wait=init result=OK port=COM1",
                       "modem-port-lost wait=dial port=COM1"};
    QTest::newRow("no such port") << Dial::CannotOpen
                                  << QStringList{"modem-port-failed reason=open port=COM1"};
    QTest::newRow("a second dial-out meets the running one")
        << Dial::InUse
        << QStringList{"modem-port-failed reason=in-use port=COM1",
                       "modem-timed-out wait=init port=COM1", "modem-timed-out wait=dial port=COM1",
                       "modem-hung-up port=COM1"};
    QTest::newRow("number too long")
        << Dial::NumberTooLong << QStringList{"modem-failed reason=number-too-long port=COM1"};
    QTest::newRow("line break in the number")
        << Dial::LineBreak << QStringList{"modem-failed reason=line-break port=COM1"};
    QTest::newRow("program end during the dial")
        << Dial::ProgramEnd
        << QStringList{"modem-answered wait=init result=OK port=COM1",
                       "modem-given-up wait=dial port=COM1", "program-end"};
}

void EventRecordTest::dialOutRecordsEachWaitAndItsEnd() {
    QFETCH(Dial, dial);
    QFETCH(QStringList, events);
    MainFormFixture f;
    f.putModemSettings("1", dial == Dial::NumberTooLong ? QByteArray(200, '1')
                            : dial == Dial::LineBreak   ? QByteArray("0123456789\rATS0=1")
                                                        : QByteArray("0123456789"));
    switch (dial) {
        case Dial::Answered:
            answerInit(f, QStringLiteral("OK\r\n"));
            break;
        case Dial::Silent:
            break;
        case Dial::DialSilent:
            answerInit(f, QStringLiteral("\r\n"));
            break;
        case Dial::NoCarrier:
            answerInit(f, QStringLiteral("\r\nNO CARRIER\r\n"));
            break;
        case Dial::PortLost:
            answerInit(f, QStringLiteral("\r\n"), [&f] { f.modemPort.vanishAfter(2000); });
            break;
        case Dial::CannotOpen:
            f.modemPort.existing.clear();
            break;
        case Dial::InUse:
            f.loop.scheduleAfter(2000, [&f] { f.form->modem().dialModem(); });
            break;
        case Dial::NumberTooLong:
        case Dial::LineBreak:
            break;
        case Dial::ProgramEnd:
            answerInit(f, QStringLiteral("\r\n"),
                       [&f] { f.loop.scheduleAfter(3000, [&f] { f.EndBot.click(); }); });
            break;
    }
    f.form->modem().dialModem();
    f.loop.advanceUntil([&f] { return !f.form->modem().dialling(); }, 60000);
    QCOMPARE(eventsAfterLoad(f), events);
}

void EventRecordTest::followUpAlarmRecordsHowManyFailuresItStandsFor() {
    MainFormFixture f;
    f.Beep_Check.setValue(0);
    f.messageBoxes.whileOpen = [&](const ShownBox&) {
        if (f.messageBoxes.boxes.size() != 1) return;
        failConnects(f, 10060, QStringLiteral("Connection timed out"), 10);
        f.ConnBot.click();
        f.loop.advance(100);
        failConnects(f, 10065, QStringLiteral("Host unreachable"), 10);
        f.ConnBot.click();
        f.loop.advance(100);
    };
    failConnects(f, 10061, QStringLiteral("Connection refused"));
    f.ConnBot.click();
    f.loop.advance(100);
    // The follow-up opens once the pause after the first pop-up is over.
    f.loop.advance(AlarmDispatch::kPopUpPauseMs);

    QCOMPARE(eventsAfterLoad(f),
             QStringList({
                 "check-start",
                 "check-failed bytes=0 seconds=0.050 \"(1) 10061Connection refused\"",
                 "outage-start",
                 kAlarmRefused,
                 "popup-shown",
                 "check-start",
                 "check-failed bytes=0 seconds=0.010 \"(1) 10060Connection timed out\"",
                 "check-start",
                 "check-failed bytes=0 seconds=0.010 \"(1) 10065Host unreachable\"",
                 "popup-closed",
                 "alarm failures=2 \"Server Error : (1) 10065Host unreachable\"",
                 "popup-shown",
                 "popup-closed",
             }));
}

void EventRecordTest::closeBoxRecordsTheEndAndNothingElse() {
    MainFormFixture f;
    f.ConnBot.click();
    f.loop.advance(500);
    f.form->endAtOnce();
    QVERIFY(f.processEnd.ended);
    QCOMPARE(eventsAfterLoad(f), QStringList({"check-start", "program-end how=close-box"}));
    // None of the program end's steps ran.
    QCOMPARE(f.checkSocket.State(), SocketState::Connected);
}

void EventRecordTest::typedHostAndOutsideTextsCannotForgeALine() {
    MainFormFixture f;
    f.Beep_Check.setValue(0);
    f.Pop_Check.setValue(0);
    const QString forged =
        QStringLiteral("\r\n2026-12-22T12:00:00.000+09:00 pid=1 www:80 check-end how=closed");
    f.hostName.setText(QStringLiteral("www") + forged);
    failConnects(f, 10061, QStringLiteral("refused") + forged + QStringLiteral("\" \x1b[2J"));
    f.ConnBot.click();
    f.loop.advance(100);

    const QStringList& lines = f.eventLog.lines;
    QCOMPARE(lines.size(), 5);
    const QRegularExpression shape(QStringLiteral(
        "^\\S+ pid=1234 (\\S+) (\\S+)(?: \\w+=\\S+)*(?: \"((?:[^\"\\\\]|\\\\.)*)\")?$"));
    for (const QString& line : lines) {
        QVERIFY2(shape.match(line).hasMatch(), qPrintable(line));
        for (const QChar c : line)
            QVERIFY2(c.unicode() >= 0x20 && c.unicode() != 0x7F, qPrintable(line));
    }
    const QRegularExpressionMatch failed = shape.match(lines[2]);
    QCOMPARE(failed.captured(1),
             QStringLiteral("[www\\r\\n2026-12-22T12:00:00.000+09:00\\x20pid=1\\x20www:80\\x20"
                            "check-end\\x20how=closed]:80"));
    QCOMPARE(failed.captured(2), QStringLiteral("check-failed"));
    QCOMPARE(failed.captured(3),
             QStringLiteral("(1) 10061refused\\r\\n2026-12-22T12:00:00.000+09:00 pid=1 www:80 "
                            "check-end how=closed\\\" \\x1B[2J"));
}

QTEST_GUILESS_MAIN(EventRecordTest)
#include "test_event_record.moc"
