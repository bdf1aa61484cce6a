#include <QDir>
#include <QtTest>

#include "platform/qt/qt_tcp_client.h"
#include "support/main_form_fixture.h"
#include "support/misbehaving_server.h"
#include "support/open_descriptors.h"
#include "support/ticked_timer.h"

using namespace korvex;
using namespace korvex::test;

namespace {

constexpr int kWaitMs = 20000;
const QString kConnect = QStringLiteral("接　続");
const QString kDisconnect = QStringLiteral("切　断");
const QString kRefused = QStringLiteral("(1) 10061Connection refused");
const QString kReset = QStringLiteral("(1) 10054Connection reset by peer");
using Way = MisbehavingServer::Way;

// The main window with the real check socket; the poller is ticked by the
// test as often as it looks, the period's timer and the clock stay in
// virtual time, the alarm goes to fake beeps and a recorded box.
struct CheckRun {
    CheckRun() : f({.real = {.statePoll = &timer1, .checkSocket = &winsock}}) {
        f.hostName.setText(QStringLiteral("127.0.0.1"));
        f.Beep_Check.setValue(0);
    }

    // Until the check under way has ended: the button is back, the socket
    // closed and its last arrivals shown.
    bool ended() {
        return QTest::qWaitFor(
            [&] {
                timer1.tick();
                f.loop.runDue();  // an alarm runs from the (fake) event loop
                return f.ConnBot.caption() == kConnect && winsock.State() == SocketState::Closed;
            },
            kWaitMs);
    }
    bool checkByButton(quint16 port) {
        f.hostPort.setText(QString::number(port));
        f.ConnBot.click();
        return ended();
    }

    QtTcpClient winsock;
    TickedTimer timer1;
    MainFormFixture f;
};

// The server's answer as the pane shows it: the arrivals between the
// start's two lines and the disconnection line, without the CR LF the log
// puts after each.
QString ShownAnswer(const MainFormFixture& f) {
    QStringList lines = f.monitorLines();
    if (lines.size() < 3 || !lines.last().startsWith(QStringLiteral("サーバへの接続を切断します(")))
        return QStringLiteral("<the check did not end by the server's close>");
    return lines.mid(2, lines.size() - 3).join(QString());
}

}  // namespace

// The check against real servers that misbehave, on loopback: what each
// shows, and that nothing is lost, reported wrong, or left open.
class ServerFaultsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void strangeBytesShowAsSentAndTheCheckSucceeds_data();
    void strangeBytesShowAsSentAndTheCheckSucceeds();
    void drippedAnswerShowsWholeAndTheCheckEndsAtTheClose();
    void serverFlappingEveryCheckAlarmsForEachFailureOnce();
    void manyChecksLeaveNoDescriptorOpen();
};

void ServerFaultsTest::strangeBytesShowAsSentAndTheCheckSucceeds_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("shown");
    const QByteArray nul(64 * 1024, '\0');
    QTest::newRow("64 KiB of NUL bytes") << nul << QString(nul.size(), QChar(0));
    QByteArray controls;
    for (int c = 1; c < 32; ++c) {
        if (c != '\n') controls += char(c);
    }
    controls += "\x7f\xc2\x85\xc2\x9b[2J";  // DEL, NEL, CSI
    QTest::newRow("every control character") << controls << QString::fromUtf8(controls);
    const QByteArray invalid =
        "a\xff"
        "b\xc0\x80"
        "c\xed\xa0\x80"
        "d\xf4\x90\x80\x80"
        "e\xe3\x81"
        "f";
    QTest::newRow("invalid UTF-8") << invalid << QString::fromUtf8(invalid);
    const QByteArray line(10 * 1024 * 1024, 'x');
    QTest::newRow("one line of 10 MB") << line << QString::fromLatin1(line);
}

void ServerFaultsTest::strangeBytesShowAsSentAndTheCheckSucceeds() {
    QFETCH(QByteArray, body);
    QFETCH(QString, shown);
    MisbehavingServer server;
    QVERIFY(server.port() != 0);
    const QByteArray head = "HTTP/1.0 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n";
    server.page = head + body;
    CheckRun check;
    QVERIFY2(check.checkByButton(server.port()), "the check did not end");

    // The answer is no failure: a check fails only when its connection does.
    QVERIFY(check.f.ErrMsgWin.caption().isEmpty());
    QVERIFY(check.f.messageBoxes.boxes.isEmpty());
    const QString answer = ShownAnswer(check.f);
    const QString expected = QString::fromLatin1(head).remove(QStringLiteral("\r\n")) + shown;
    QCOMPARE(answer.size(), expected.size());
    QVERIFY2(answer == expected, "the pane shows other text than the server sent");
    QCOMPARE(server.requests(), 1);
}

void ServerFaultsTest::drippedAnswerShowsWholeAndTheCheckEndsAtTheClose() {
    // One byte at a time, Japanese characters cut at every byte: each comes
    // whole into the pane, the check waits as long as the server takes, and
    // ends by its close. (bench_server_faults drip: the same for a minute.)
    MisbehavingServer server;
    QVERIFY(server.port() != 0);
    const QByteArray head = "HTTP/1.0 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n\r\n";
    const QString body = QStringLiteral("<p>監視中</p>");
    server.page = head + body.toUtf8();
    server.dripMs = 5;
    server.setWay(Way::Drip);
    CheckRun check;
    QVERIFY2(check.checkByButton(server.port()), "the check did not end");

    QVERIFY(check.f.ErrMsgWin.caption().isEmpty());
    QVERIFY(check.f.messageBoxes.boxes.isEmpty());
    QVERIFY2(!check.f.monitorWin.text().contains(QChar(0xFFFD)), "a character was shown cut");
    // The arrivals' split is the kernel's: line ends, the log's or the
    // server's, are left out of the comparison.
    QCOMPARE(ShownAnswer(check.f).remove(QStringLiteral("\r\n")),
             QString::fromLatin1(head).remove(QStringLiteral("\r\n")) + body);
    QCOMPARE(server.sentBytes(), server.page.size());
}

void ServerFaultsTest::serverFlappingEveryCheckAlarmsForEachFailureOnce() {
    // Up and down at every check of a series with period 0 (one check per
    // 10 s tick): each failure gives its error line and one alarm, each good
    // check its page and, ending the outage, an empty error line.
    MisbehavingServer server;
    QVERIFY(server.port() != 0);
    CheckRun check;
    MainFormFixture& f = check.f;
    f.AutoCheck.click();
    f.checkTime.setText(QStringLiteral("0"));
    f.hostPort.setText(QString::number(server.port()));

    const QList<Way> ways{Way::Page, Way::Refuse, Way::Page,  Way::Reset,
                          Way::Page, Way::Refuse, Way::Reset, Way::Page};
    QStringList alarms;
    QString errorLine;
    for (int i = 0; i < ways.size(); ++i) {
        server.setWay(ways[i]);
        if (i == 0) {
            f.ConnBot.click();
        } else {
            f.loop.advance(10000);  // the periodic start
        }
        QVERIFY2(check.ended(), qPrintable(QStringLiteral("check %1 did not end").arg(i)));
        errorLine = ways[i] == Way::Refuse ? kRefused : ways[i] == Way::Reset ? kReset : QString();
        if (ways[i] != Way::Page) alarms << QStringLiteral("Server Error : ") + errorLine;
        QCOMPARE(f.ErrMsgWin.caption(), errorLine);
        // Raised at once; a second failure in a row pops up once the pause
        // after the first one's pop-up is over.
        QCOMPARE(f.eventLog.events().filter(QRegularExpression(QStringLiteral("^alarm "))).size(),
                 alarms.size());
        QCOMPARE(f.monitorWin.text().contains(QStringLiteral("<html>ok</html>")),
                 ways[i] == Way::Page);
    }
    f.loop.advance(AlarmDispatch::kPopUpPauseMs);
    QStringList shown;
    for (const auto& box : f.messageBoxes.boxes) shown << box.text;
    QCOMPARE(shown, alarms);
    // One connection per check that reached the server.
    QCOMPARE(server.accepted(), int(ways.count(Way::Page) + ways.count(Way::Reset)));
}

void ServerFaultsTest::manyChecksLeaveNoDescriptorOpen() {
    // Every way a check ends, over and over: good, refused, reset, and given
    // up by the operator on a silent server. A descriptor left behind by any
    // of them would show as dozens here.
    MisbehavingServer server;
    QVERIFY(server.port() != 0);
    CheckRun check;
    const QList<Way> ways{Way::Page, Way::Refuse, Way::Reset, Way::Silence};
    auto round = [&] {
        for (const Way way : ways) {
            server.setWay(way);
            check.f.hostPort.setText(QString::number(server.port()));
            const int requests = server.requests();
            check.f.ConnBot.click();
            if (way == Way::Silence) {
                const bool waiting = QTest::qWaitFor(
                    [&] {
                        check.timer1.tick();
                        return server.requests() > requests;
                    },
                    kWaitMs);
                if (!waiting) return false;
                check.f.ConnBot.click();  // 切　断
            }
            if (!check.ended()) return false;
            // The reset's alarm, the outage's second, waits out the pause
            // after the refusal's pop-up.
            if (way == Way::Reset) check.f.loop.advance(AlarmDispatch::kPopUpPauseMs);
        }
        return true;
    };
    // The first round opens what the toolkit keeps for good.
    QVERIFY(round());
    QTRY_COMPARE_WITH_TIMEOUT(server.open(), 0, kWaitMs);
    const int before = openDescriptors();
    constexpr int kRounds = 60;
    for (int i = 0; i < kRounds; ++i) QVERIFY2(round(), qPrintable(QString::number(i)));
    QTRY_COMPARE_WITH_TIMEOUT(server.open(), 0, kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(openDescriptors(), before, kWaitMs);
    QCOMPARE(check.f.messageBoxes.boxes.size(), 2 * (kRounds + 1));
}

QTEST_GUILESS_MAIN(ServerFaultsTest)
#include "test_server_faults.moc"
