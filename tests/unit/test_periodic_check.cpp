#include <QtTest>

#include "support/main_form_fixture.h"

using namespace korvex;
using namespace korvex::test;

namespace {

const QString kAnswer = QStringLiteral("HTTP/1.0 200 OK\r\n\r\nok");

// Records the virtual time of every connection attempt on the check socket.
// The server answers each check and closes, unless `stall` is set: then the
// connection stays open.
struct StartRecorder {
    explicit StartRecorder(MainFormFixture& f) {
        f.checkSocket.onConnect = [this, &f](FakeTcpClient& c) {
            starts << f.loop.now();
            c.acceptAfter(20);
            if (stall) return;
            c.deliverAfter(550, kAnswer);
            c.peerCloseAfter(600);
        };
    }
    QList<qint64> starts;
    bool stall = false;
};

QList<qint64> spacings(const QList<qint64>& starts) {
    QList<qint64> spacings;
    for (qsizetype i = 1; i < starts.size(); ++i) spacings << starts[i] - starts[i - 1];
    return spacings;
}

}  // namespace

class PeriodicCheckTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void checksRepeatAtThePeriodOnTenSecondTicks_data();
    void checksRepeatAtThePeriodOnTenSecondTicks();
    void untickingStopsTheNextStartButNotTheRunningCheck();
    void tickingWithoutConnectClickNeverStarts();
    void manualDisconnectLeavesTheSeriesGoing();
    void seriesAcrossMidnightKeepsItsSpacing();
    void clockSetBackOrForwardKeepsTheSpacing_data();
    void clockSetBackOrForwardKeepsTheSpacing();
    void periodTextThatIsNoNumberIsRefusedAtTheConnect_data();
    void periodTextThatIsNoNumberIsRefusedAtTheConnect();
    void periodTextThatIsNoNumberNeedsNoReadingWithoutAutoCheck();
    void periodEditedIntoNoNumberKeepsTheLastPeriod();
    void periodicStartWithEmptyHostShowsTheBoxEachPeriod();
    void unfinishedCheckFailsBeforeTheNextStart_data();
    void unfinishedCheckFailsBeforeTheNextStart();
    void nextCheckStartsBeforeTheOverdueChecksAlarm();
    void dayLongSeriesAgainstAFlappingServerStaysBounded();

    void enterSendsTheLineWithCrLfAndEmptiesTheBox_data();
    void enterSendsTheLineWithCrLfAndEmptiesTheBox();
    void otherKeysAreTypedNormally();
    void lineEnteredAfterTheServerClosedStaysInTheBox();
};

void PeriodicCheckTest::checksRepeatAtThePeriodOnTenSecondTicks_data() {
    QTest::addColumn<QString>("period");
    QTest::addColumn<qint64>("spacingMs");
    QTest::newRow("60 minutes") << "60" << qint64(3600000);
    QTest::newRow("0 is every tick") << "0" << qint64(10000);
    QTest::newRow("negative is every tick") << "-5" << qint64(10000);
    QTest::newRow("half a minute") << "0.5" << qint64(30000);
    QTest::newRow("15 s rounds up to the tick") << "0.25" << qint64(20000);
    QTest::newRow("1.5 minutes") << "1.5" << qint64(90000);
    // As an IME in full-width mode types them, read as the port box reads them.
    QTest::newRow("full-width 1") << "１" << qint64(60000);
    QTest::newRow("full-width 0.5") << "０．５" << qint64(30000);
    QTest::newRow("full-width blanks around") << "　２　" << qint64(120000);
}

void PeriodicCheckTest::checksRepeatAtThePeriodOnTenSecondTicks() {
    QFETCH(QString, period);
    QFETCH(qint64, spacingMs);
    MainFormFixture f;
    StartRecorder rec(f);
    f.AutoCheck.click();
    QVERIFY(f.checkTime.enabled());
    f.checkTime.setText(period);
    f.ConnBot.click();
    QCOMPARE(f.periodicTimer.interval(), 10000);
    f.loop.advance(spacingMs * 3 + 5000);
    QCOMPARE(rec.starts.size(), 4);
    QCOMPARE(rec.starts.first(), qint64(0));
    QCOMPARE(spacings(rec.starts), QList<qint64>(3, spacingMs));
    // A periodic start empties the pane like any start.
    QCOMPARE(f.monitorLines().filter(QStringLiteral("サーバに接続します(")).size(), 1);
    QVERIFY(f.ErrMsgWin.caption().isEmpty());
}

void PeriodicCheckTest::untickingStopsTheNextStartButNotTheRunningCheck() {
    MainFormFixture f;
    StartRecorder rec(f);
    f.AutoCheck.click();
    f.checkTime.setText(QStringLiteral("0.5"));
    f.ConnBot.click();
    f.loop.advance(29000);
    rec.stall = true;  // the second check stays connected
    f.loop.advance(2000);
    QCOMPARE(rec.starts.size(), 2);
    f.AutoCheck.click();
    QCOMPARE(f.periodicTimer.interval(), 0);
    QVERIFY(!f.checkTime.enabled());
    f.loop.advance(50000);
    QCOMPARE(rec.starts.size(), 2);
    QCOMPARE(f.checkSocket.State(), SocketState::Connected);
    QCOMPARE(f.ConnBot.caption(), QStringLiteral("切　断"));
    QVERIFY(f.ErrMsgWin.caption().isEmpty());
    // It ends by its own bound on the answer, and no start follows.
    f.loop.advance(120000);
    QCOMPARE(rec.starts.size(), 2);
    QCOMPARE(f.ErrMsgWin.caption(), QStringLiteral("(1) 10060No complete answer within 60 s"));
}

void PeriodicCheckTest::tickingWithoutConnectClickNeverStarts() {
    MainFormFixture f;
    StartRecorder rec(f);
    f.checkTime.setText(QStringLiteral("0"));
    f.AutoCheck.click();
    f.AutoCheck.click();
    f.AutoCheck.click();
    QCOMPARE(f.periodicTimer.interval(), 0);
    f.loop.advance(600000);
    QVERIFY(rec.starts.isEmpty());
    // Once armed, off and on again leaves it off until the next connect click.
    f.ConnBot.click();
    f.ConnBot.click();
    f.AutoCheck.click();
    f.AutoCheck.click();
    f.loop.advance(600000);
    QCOMPARE(rec.starts.size(), 1);
}

void PeriodicCheckTest::manualDisconnectLeavesTheSeriesGoing() {
    MainFormFixture f;
    StartRecorder rec(f);
    rec.stall = true;
    f.AutoCheck.click();
    f.checkTime.setText(QStringLiteral("1"));
    f.ConnBot.click();
    f.loop.advance(5000);
    f.ConnBot.click();  // disconnect by hand
    QCOMPARE(f.ConnBot.caption(), QStringLiteral("接　続"));
    f.loop.advance(60000);
    QCOMPARE(rec.starts, QList<qint64>({0, 60000}));
}

void PeriodicCheckTest::seriesAcrossMidnightKeepsItsSpacing() {
    MainFormFixture f;
    f.clock.startSeconds = 23 * 3600 + 30 * 60;  // 23:30:00
    StartRecorder rec(f);
    f.AutoCheck.click();
    f.ConnBot.click();  // period 60 minutes: the next start falls at 00:30
    f.loop.advance(3 * 3600000 + 5000);
    QCOMPARE(spacings(rec.starts), QList<qint64>(3, 3600000));
    QCOMPARE(f.monitorLines().first(), QStringLiteral("サーバに接続します(2026/12/23 2:30:00)"));
}

void PeriodicCheckTest::clockSetBackOrForwardKeepsTheSpacing_data() {
    QTest::addColumn<qint64>("shiftMs");  // the step of the clock, 30 s into the series
    QTest::addColumn<QString>("lastStamp");
    QTest::newRow("set back an hour (the end of summer time)")
        << qint64(-3600000) << "2026/12/22 11:05:00";
    QTest::newRow("set forward an hour") << qint64(3600000) << "2026/12/22 13:05:00";
    QTest::newRow("set back a day") << qint64(-86400000) << "2026/12/21 12:05:00";
    QTest::newRow("an NTP step back of 40 s") << qint64(-40000) << "2026/12/22 12:04:20";
}

void PeriodicCheckTest::clockSetBackOrForwardKeepsTheSpacing() {
    QFETCH(qint64, shiftMs);
    QFETCH(QString, lastStamp);
    MainFormFixture f;
    StartRecorder rec(f);
    f.AutoCheck.click();
    f.checkTime.setText(QStringLiteral("1"));
    f.ConnBot.click();
    f.loop.advance(30000);
    f.clock.wallShiftMs = shiftMs;
    f.loop.advance(275000);
    QCOMPARE(rec.starts, QList<qint64>({0, 60000, 120000, 180000, 240000, 300000}));
    // The stamps keep the time of day as the clock now tells it.
    QCOMPARE(f.monitorLines().first(),
             QStringLiteral("サーバに接続します(") + lastStamp + QStringLiteral(")"));
}

void PeriodicCheckTest::periodTextThatIsNoNumberIsRefusedAtTheConnect_data() {
    QTest::addColumn<QString>("period");
    QTest::addColumn<bool>("fromMenu");
    QTest::newRow("empty") << "" << false;
    QTest::newRow("letters") << "abc" << false;
    QTest::newRow("decimal comma") << "1,5" << false;
    QTest::newRow("full-width letter") << "１ａ" << false;
    QTest::newRow("too many seconds") << "9e9" << false;
    QTest::newRow("infinite") << "inf" << false;
    QTest::newRow("blanks only, from the menu") << "   " << true;
}

void PeriodicCheckTest::periodTextThatIsNoNumberIsRefusedAtTheConnect() {
    QFETCH(QString, period);
    QFETCH(bool, fromMenu);
    MainFormFixture f;
    StartRecorder rec(f);
    f.AutoCheck.click();
    f.checkTime.setText(period);
    if (fromMenu)
        f.connect_menu.click();
    else
        f.ConnBot.click();
    QCOMPARE(f.messageBoxes.boxes.size(), 1);
    QCOMPARE(f.messageBoxes.boxes[0].text,
             QStringLiteral("チェック間隔は分を表す数字（60、1.5 など）で入力してください"));
    QCOMPARE(f.messageBoxes.boxes[0].title, QStringLiteral("Korvex Web Checker Error"));
    QCOMPARE(f.messageBoxes.boxes[0].icon, MessageIcon::None);
    // Neither the check nor the series starts, and nothing later either.
    QCOMPARE(f.periodicTimer.interval(), 0);
    QCOMPARE(f.ConnBot.caption(), QStringLiteral("接　続"));
    f.loop.advance(600000);
    QVERIFY(rec.starts.isEmpty());
    QCOMPARE(f.messageBoxes.boxes.size(), 1);
    // Put right, the next connect starts the series.
    f.checkTime.setText(QStringLiteral("0"));
    if (fromMenu) f.close_menu.click();
    f.ConnBot.click();
    f.loop.advance(20000);
    QCOMPARE(rec.starts, QList<qint64>({600000, 610000, 620000}));
}

void PeriodicCheckTest::periodTextThatIsNoNumberNeedsNoReadingWithoutAutoCheck() {
    MainFormFixture f;
    StartRecorder rec(f);
    f.checkTime.setText(QStringLiteral("abc"));
    f.ConnBot.click();
    QVERIFY(f.messageBoxes.boxes.isEmpty());
    QCOMPARE(rec.starts, QList<qint64>({0}));
}

void PeriodicCheckTest::periodEditedIntoNoNumberKeepsTheLastPeriod() {
    MainFormFixture f;
    StartRecorder rec(f);
    f.AutoCheck.click();
    f.checkTime.setText(QStringLiteral("0.5"));
    f.ConnBot.click();
    f.loop.advance(35000);
    // Half-way through an edit the box holds no number; the series goes on
    // at the last period, and takes the new one once it is there.
    f.checkTime.setText(QString());
    f.loop.advance(30000);
    f.checkTime.setText(QStringLiteral("1"));
    f.loop.advance(125000);
    QCOMPARE(rec.starts, QList<qint64>({0, 30000, 60000, 120000, 180000}));
    QVERIFY(f.messageBoxes.boxes.isEmpty());
}

void PeriodicCheckTest::periodicStartWithEmptyHostShowsTheBoxEachPeriod() {
    MainFormFixture f;
    f.AutoCheck.click();
    f.checkTime.setText(QStringLiteral("0.5"));
    f.hostName.setText(QString());
    f.ConnBot.click();
    f.loop.advance(65000);
    QCOMPARE(f.messageBoxes.boxes.size(), 3);  // at the click, 30 s and 60 s
    QCOMPARE(f.checkSocket.connectCount, 0);
    QCOMPARE(f.periodicTimer.interval(), 10000);
}

namespace {
// How the first check's server behaves; later checks are answered at once.
enum class Server { DropsSyns, AcceptsAndStalls, AnswersInPartAndStalls, AnswersAndCloses };
}  // namespace
Q_DECLARE_METATYPE(Server)

void PeriodicCheckTest::unfinishedCheckFailsBeforeTheNextStart_data() {
    QTest::addColumn<Server>("server");
    QTest::addColumn<int>("autoSend");
    QTest::addColumn<QString>("errorLine");  // empty: no failure, no alarm
    const QString noConnection = QStringLiteral("(1) 10060No connection before the next check");
    const QString noAnswer = QStringLiteral("(1) 10060No complete answer before the next check");
    QTest::newRow("SYNs dropped") << Server::DropsSyns << 1 << noConnection;
    QTest::newRow("accepted, no answer") << Server::AcceptsAndStalls << 1 << noAnswer;
    QTest::newRow("answer never finished") << Server::AnswersInPartAndStalls << 1 << noAnswer;
    QTest::newRow("check that ended") << Server::AnswersAndCloses << 1 << QString();
    QTest::newRow("operator's session, connected") << Server::AcceptsAndStalls << 0 << QString();
    QTest::newRow("operator's session, SYNs dropped") << Server::DropsSyns << 0 << QString();
}

void PeriodicCheckTest::unfinishedCheckFailsBeforeTheNextStart() {
    QFETCH(Server, server);
    QFETCH(int, autoSend);
    QFETCH(QString, errorLine);
    MainFormFixture f;
    f.AutoSend.setValue(autoSend);
    int stateAtAlarm = -1;
    f.messageBoxes.whileOpen = [&](const ShownBox&) { stateAtAlarm = int(f.checkSocket.State()); };
    f.checkSocket.onConnect = [server](FakeTcpClient& c) {
        c.onConnect = nullptr;  // the next check is answered at once
        switch (server) {
            case Server::DropsSyns:
                c.setStateAfter(10, SocketState::Connecting);
                break;
            case Server::AcceptsAndStalls:
                c.acceptAfter(10);
                break;
            case Server::AnswersInPartAndStalls:
                c.acceptAfter(10);
                c.deliverAfter(600, QStringLiteral("HTTP/1.0 200 OK\r\n\r\n<html>"));
                break;
            case Server::AnswersAndCloses:
                c.acceptAfter(10);
                c.deliverAfter(550, kAnswer);
                c.peerCloseAfter(600);
                break;
        }
    };
    f.AutoCheck.click();
    f.checkTime.setText(QStringLiteral("0"));
    f.ConnBot.click();
    f.loop.advance(9900);
    QCOMPARE(f.checkSocket.connectCount, 1);
    QVERIFY(f.ErrMsgWin.caption().isEmpty());

    f.loop.advance(100);  // the periodic tick at 10 s
    QCOMPARE(f.checkSocket.connectCount, 2);
    QCOMPARE(f.ErrMsgWin.caption(), errorLine);
    if (errorLine.isEmpty()) {
        QVERIFY(f.messageBoxes.boxes.isEmpty());
        QVERIFY(f.sound.beeps.isEmpty());
    } else {
        QCOMPARE(f.messageBoxes.boxes.size(), 1);
        QCOMPARE(f.messageBoxes.boxes[0].text, QStringLiteral("Server Error : ") + errorLine);
        // The next check is under way by then: the series waits for no alarm.
        QCOMPARE(stateAtAlarm, int(SocketState::Connected));
    }
    // The new check runs, and the error line stays over it.
    QCOMPARE(f.ConnBot.caption(), QStringLiteral("切　断"));
    QVERIFY(f.monitorLines().first().startsWith(QStringLiteral("サーバに接続します(")));
    f.loop.advance(500);
    QCOMPARE(f.checkSocket.State(), SocketState::Connected);
    QCOMPARE(f.ErrMsgWin.caption(), errorLine);
}

void PeriodicCheckTest::nextCheckStartsBeforeTheOverdueChecksAlarm() {
    MainFormFixture f;
    f.Pop_Check.setValue(0);
    f.checkSocket.onConnect = [](FakeTcpClient& c) {
        c.onConnect = nullptr;
        c.setStateAfter(10, SocketState::Connecting);
    };
    f.AutoCheck.click();
    f.checkTime.setText(QStringLiteral("0"));
    f.ConnBot.click();
    // The first check fails at the tick at 10 s; its burst starts a yield later.
    int connectsAtFirstBeep = -1;
    f.loop.schedule(10001, [&] {
        QVERIFY(f.sound.beeps.isEmpty());
        connectsAtFirstBeep = f.checkSocket.connectCount;
    });
    f.loop.advance(11000);
    QCOMPARE(connectsAtFirstBeep, 2);
    QCOMPARE(f.sound.beeps.size(), 501);
    QCOMPARE(f.checkSocket.connectCount, 2);
    QCOMPARE(f.checkSocket.closeCount, 1);
    QCOMPARE(f.ConnBot.caption(), QStringLiteral("切　断"));
}

void PeriodicCheckTest::dayLongSeriesAgainstAFlappingServerStaysBounded() {
    MainFormFixture f;
    // In turn: a good answer, a refusal, a good answer, a reset after the
    // request, so every other check fails.
    int checks = 0;
    f.checkSocket.onConnect = [&checks](FakeTcpClient& c) {
        switch (checks++ % 4) {
            case 1:
                c.failAfter(5, TcpClient::kConnectionRefused, QStringLiteral("Connection refused"));
                break;
            case 3:
                c.resolveAndAcceptAfter(20);
                c.failAfter(600, TcpClient::kConnectionReset,
                            QStringLiteral("Connection reset by peer"));
                break;
            default:
                c.resolveAndAcceptAfter(20);
                c.deliverAfter(
                    600, QStringLiteral("HTTP/1.0 200 OK\r\n\r\n<html>\r\nok\r\n</html>\r\n"));
                c.peerCloseAfter(700);
        }
    };
    // The operator answers each pop-up after a second.
    f.messageBoxes.whileOpen = [&f](const ShownBox&) { f.loop.advance(1000); };
    f.AutoCheck.click();
    f.checkTime.setText(QStringLiteral("0"));
    f.ConnBot.click();

    // Four looks an hour, 5 s after each of four checks in a row (one of each
    // kind), for a day from noon: past midnight too.
    QList<qsizetype> linesOfOneCheck;
    for (int hour = 0; hour < 24; ++hour) {
        for (int kind = 0; kind < 4; ++kind) {
            f.loop.advance(hour * 3600000LL + kind * 10000 + 5000 - f.loop.now());
            const QStringList lines = f.monitorLines();
            QVERIFY2(
                !lines.isEmpty() && lines.first().startsWith(QStringLiteral("サーバに接続します(")),
                qPrintable(
                    QStringLiteral("hour %1: the pane does not begin with its check").arg(hour)));
            // Counted from the second hour: the day's first check follows no
            // outage, so its pane has no recovery lines.
            if (hour == 1) {
                linesOfOneCheck << lines.size();
            } else if (hour > 1) {
                QVERIFY2(lines.size() == linesOfOneCheck[kind],
                         qPrintable(QStringLiteral("hour %1, check %2: %3 lines, not %4")
                                        .arg(hour)
                                        .arg(kind)
                                        .arg(lines.size())
                                        .arg(linesOfOneCheck[kind])));
            }
            // Between two checks only the two polling timers run, and their
            // next ticks are all that waits.
            QCOMPARE(f.statePoll.interval(), 500);
            QCOMPARE(f.periodicTimer.interval(), 10000);
            QCOMPARE(f.mailTimer.interval(), 0);
            QCOMPARE(f.modemTimer.interval(), 0);
            QCOMPARE(f.loop.pending(), 2);
        }
        if (hour > 0) {
            // Every failure of the hour had its alarm, each one of its own.
            QCOMPARE(f.messageBoxes.boxes.size(), 180);
            QCOMPARE(f.sound.beeps.size(), 180 * 501);
        }
        f.messageBoxes.boxes.clear();
        f.sound.beeps.clear();
        f.notifier.notices.clear();
        f.checkSocket.sent.clear();
        f.checkSocket.sentAt.clear();
    }
    QCOMPARE(checks, 23 * 360 + 4);
    QCOMPARE(f.checkSocket.closeCount, checks);
    QCOMPARE(f.ConnBot.caption(), QStringLiteral("接　続"));
}

void PeriodicCheckTest::enterSendsTheLineWithCrLfAndEmptiesTheBox_data() {
    QTest::addColumn<QString>("typed");
    QTest::newRow("a command") << "GET /index.html HTTP/1.0";
    QTest::newRow("empty line") << "";
    QTest::newRow("pasted lines") << "HEAD / HTTP/1.0\r\nUser-Agent: x\nX: y";
}

void PeriodicCheckTest::enterSendsTheLineWithCrLfAndEmptiesTheBox() {
    QFETCH(QString, typed);
    MainFormFixture f;
    f.AutoSend.setValue(0);
    f.ConnBot.click();
    f.loop.advance(500);
    QVERIFY(f.sendLine.enabled());
    f.sendLine.setText(typed);
    QCOMPARE(f.sendLine.press(13), 0);
    QCOMPARE(f.checkSocket.sent, QStringList({typed + QStringLiteral("\r\n")}));
    QCOMPARE(f.sendLine.text(), QString());
    // The sent line is not logged; only the answer would be.
    QCOMPARE(f.monitorLines().size(), 2);
}

void PeriodicCheckTest::otherKeysAreTypedNormally() {
    MainFormFixture f;
    f.ConnBot.click();
    f.loop.advance(500);
    QCOMPARE(f.sendLine.press('G'), int('G'));
    QCOMPARE(f.sendLine.text(), QStringLiteral("G"));
    // Only the automatic request.
    QCOMPARE(f.checkSocket.sentText(),
             QStringLiteral("GET /index.html HTTP/1.0\r\nUser-Agent: Korvex Checker/0.32\r\n\r\n"));
}

void PeriodicCheckTest::lineEnteredAfterTheServerClosedStaysInTheBox() {
    MainFormFixture f;
    f.AutoSend.setValue(0);
    f.checkSocket.onConnect = [](FakeTcpClient& c) {
        c.acceptAfter(100);
        c.peerCloseAfter(600);
    };
    f.ConnBot.click();
    f.loop.advance(700);  // closed at 600; the next poll comes at 1000
    QVERIFY(f.sendLine.enabled());
    f.sendLine.setText(QStringLiteral("QUIT"));
    QCOMPARE(f.sendLine.press(13), 0);
    QVERIFY(f.checkSocket.sent.isEmpty());
    QCOMPARE(f.sendLine.text(), QStringLiteral("QUIT"));
    f.loop.advance(300);
    QVERIFY(!f.sendLine.enabled());
}

QTEST_GUILESS_MAIN(PeriodicCheckTest)
#include "test_periodic_check.moc"
