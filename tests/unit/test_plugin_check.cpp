/*
 * Runs PluginCheck from start() to its outcome against a scripted client, timers and a clock that
 * share one virtual loop, so a time in milliseconds can be asserted exactly and no test waits for
 * real. A test sets the server's script in onConnect, calls start(), advances the loop and then
 * reads the outcome, the transcript and what the fake client recorded. The script has to be in
 * place before start(), because the connect happens inside that call. Several tests stop one
 * millisecond before an expected event and then step over it, which pins the event to its moment.
 */
#include <QtTest>

#include "cli/plugin_check.h"
#include "shared/version.h"
#include "support/fake_encoding_guesser.h"
#include "support/fake_services.h"
#include "support/fake_tcp_client.h"
#include "support/fake_timer.h"
#include "support/virtual_loop.h"

using namespace korvex;
using namespace korvex::cli;
using namespace korvex::test;

namespace {

// Handed to start() and expected back behind "(1) 10060" once the deadline passes. The "2 s" is
// plain text, so it has to be kept in step by hand with the 2000 ms the tests pass.
const QString kTimeoutText = QStringLiteral("Check did not finish within 2 s");
// The one non-ASCII character takes three bytes in UTF-8, so this is 35 characters but 37 bytes.
// Byte counts are therefore compared with toUtf8().size(), and a count of characters would fail.
const QString kAnswer = QStringLiteral("HTTP/1.0 200 OK\r\n\r\n<html>答</html>\r\n");

// The plugin's check on fakes in virtual time: the script of the server is
// the fake client's, the check's time is the loop's.
struct Run {
    // The check is wired to the fakes of this same object, so a Run is used where it was built and
    // not copied or moved.
    Run()
        : check({.socket = winsock1,
                 .deadline = deadline,
                 .pageHold = pageHold,
                 .clock = clock,
                 .encodingGuesser = guesser}) {}

    // The defaults describe a plain check with a 2 s limit. Tests that need TLS, rules or other
    // options call check.start() directly and bring their own callback, so there endedAt stays at
    // -1.
    void start(const QString& host = QStringLiteral("127.0.0.1"),
               const QString& port = QStringLiteral("8080"), int timeoutMs = 2000) {
        // Counts the calls instead of setting a flag, so a check that reports its end twice shows
        // up as 2.
        check.start({host, port, QStringLiteral("/index.html")}, timeoutMs, kTimeoutText, [this] {
            ++ended;
            endedAt = loop.now();
        });
    }
    // Splitting text that ends in a line break leaves one empty piece at the end, and just that
    // one is dropped. Blank lines inside the transcript stay: "a\r\n\r\n" gives "a" and "".
    QStringList lines() const {
        QStringList lines = check.outcome().transcript.split(QStringLiteral("\r\n"));
        if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
        return lines;
    }

    // The order of the members matters: they are built from top to bottom and destroyed in
    // reverse. The loop has to exist before the fakes that take it, and the check comes after
    // everything it is given, so it also goes first.
    VirtualLoop loop;
    FakeTcpClient winsock1{loop};
    FakeTimer deadline{loop}, pageHold{loop};
    FakeClock clock{loop};
    FakeEncodingGuesser guesser;
    PluginCheck check;
    int ended = 0;
    // Stays at -1 until the callback runs, which keeps "not ended" apart from an end at time 0.
    qint64 endedAt = -1;
};

}  // namespace

// Qt Test runs a slot once for each row of the function with the same name plus _data. Each run
// builds a new Run, so no time, state or recorded call carries over from one row to the next.
class PluginCheckTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void requestGoesOutAsSoonAsTheConnectionStands_data();
    void requestGoesOutAsSoonAsTheConnectionStands();
    void serverCloseEndsTheCheckAtOnceAsAnAnswer();
    void serverClosingWithoutAnAnswerIsNoAnswer();
    void failureEndsTheCheckWithTheErrorLine_data();
    void failureEndsTheCheckWithTheErrorLine();
    void resetAfterAWholeAnswerIsTheServersClose_data();
    void resetAfterAWholeAnswerIsTheServersClose();
    void checkNotFinishedInTimeFailsWith10060_data();
    void checkNotFinishedInTimeFailsWith10060();
    void stateTheWindowEndsWithoutAlarmIsNoAnswer();
    void failedCheckIsNotTriedAgain();
    void portIsReadAsTheWindowReadsIt();
    void blanksAroundTheHostAreNoPartOfItsName();
    void checkThatCannotStartSaysWhy();
    void tlsNameAndFamilyGoToTheSocketAndTheHostLine();
    void certificateOnlyEndsAtTheHandshakeWithoutARequest();
    void answerIsJudgedAsTheWindowJudgesIt_data();
    void answerIsJudgedAsTheWindowJudgesIt();
    void bodyTextIsFoundAcrossArrivals_data();
    void bodyTextIsFoundAcrossArrivals();
    void paneIsWrittenOnlyWhenAskedFor();
};

void PluginCheckTest::requestGoesOutAsSoonAsTheConnectionStands_data() {
    QTest::addColumn<qint64>("connectedAt");
    // The window's poller would send at its next half-second tick: 500, 1000, 1500.
    QTest::newRow("20 ms") << qint64(20);
    QTest::newRow("730 ms") << qint64(730);
    QTest::newRow("1234 ms") << qint64(1234);
}

void PluginCheckTest::requestGoesOutAsSoonAsTheConnectionStands() {
    QFETCH(qint64, connectedAt);
    Run r;
    // Captured by value, since the script is stored in the fake client and called later, from
    // within start().
    r.winsock1.onConnect = [connectedAt](FakeTcpClient& c) {
        c.resolveAndAcceptAfter(connectedAt);
    };
    r.start();
    QCOMPARE(r.winsock1.connectCount, 1);
    QCOMPARE(r.winsock1.connectHosts, QStringList{QStringLiteral("127.0.0.1")});
    // Nothing may go out one millisecond early. The next step then reaches the moment of the
    // connection itself, and the request has to be there without any further wait.
    r.loop.advance(connectedAt - 1);
    QVERIFY(r.winsock1.sent.isEmpty());
    r.loop.advance(1);

    // With neither a server name nor TLS given, the request has no Host line. The comparison is on
    // the whole text, so an added header or a changed line end fails here.
    const QString request =
        QStringLiteral("GET /index.html HTTP/1.0\r\nUser-Agent: Korvex Checker/") + kAppVersion +
        QStringLiteral("\r\n\r\n");
    QCOMPARE(r.winsock1.sentText(), request);
    QCOMPARE(r.winsock1.sentAt.last(), connectedAt);
    QVERIFY(r.check.running());
    // One request per check, however often the state is looked at.
    r.winsock1.setStateAfter(10, SocketState::Connected);
    // In the 1234 ms row this runs to 2234, past the 2000 ms limit. The repeated Connected state
    // at 1244 still falls inside the running check, which is the case that matters.
    r.loop.advance(1000);
    QCOMPARE(r.winsock1.sentText(), request);
}

void PluginCheckTest::serverCloseEndsTheCheckAtOnceAsAnAnswer() {
    Run r;
    r.winsock1.onConnect = [](FakeTcpClient& c) {
        c.resolveAndAcceptAfter(20);
        c.deliverAfter(30, kAnswer);
        c.peerCloseAfter(35);
    };
    r.start();
    // The answer has been there since 30, yet the check still runs: it has no Content-Length, so
    // only the close at 35 shows that it is complete.
    r.loop.advance(34);
    QVERIFY(r.check.running());
    r.loop.advance(1);

    QCOMPARE(r.ended, 1);
    QCOMPARE(r.endedAt, 35);
    QVERIFY(!r.check.running());
    const CheckOutcome outcome = r.check.outcome();
    QVERIFY(outcome.started);
    QVERIFY(outcome.answered);
    QCOMPARE(outcome.errorLine, QString());
    QVERIFY(!outcome.timedOut);
    // Counted from start() and not from the connection at 20, so resolving and connecting are part
    // of the time.
    QCOMPARE(outcome.elapsedMs, 35);
    QCOMPARE(outcome.bytes, kAnswer.toUtf8().size());
    // Keeps the state that ended the check. The socket itself is already Closed by now, as the
    // assertion on State() below shows.
    QCOMPARE(outcome.lastState, SocketState::PeerClosing);
    // The answer ends in a line break of its own and the closing line still follows after a blank
    // one, which is why an empty string stands before it.
    QCOMPARE(r.lines(), (QStringList{QStringLiteral("サーバに接続します(2026/12/22 12:00:00)"),
                                     QStringLiteral("HOST:127.0.0.1 PORT:8080"),
                                     QStringLiteral("HTTP/1.0 200 OK"), QString(),
                                     QStringLiteral("<html>答</html>"), QString(),
                                     QStringLiteral("サーバへの接続を切断します(2026/12/22 "
                                                    "12:00:00)")}));
    QCOMPARE(r.winsock1.closeCount, 1);
    QCOMPARE(r.winsock1.State(), SocketState::Closed);
    // Runs well past the 2000 ms limit. A deadline left armed after the end would call back a
    // second time here.
    r.loop.advance(5000);
    QCOMPARE(r.ended, 1);
}

void PluginCheckTest::serverClosingWithoutAnAnswerIsNoAnswer() {
    Run r;
    // An orderly close with no byte before it. It has to count as a failure with a number of its
    // own, or a server that accepts and hangs up would pass as healthy.
    r.winsock1.onConnect = [](FakeTcpClient& c) {
        c.resolveAndAcceptAfter(20);
        c.peerCloseAfter(35);
    };
    r.start();
    r.loop.advance(100);
    QCOMPARE(r.ended, 1);
    QCOMPARE(r.endedAt, 35);
    const CheckOutcome outcome = r.check.outcome();
    QVERIFY(!outcome.answered);
    QCOMPARE(outcome.errorLine,
             QStringLiteral("(1) 10101Server closed the connection without an answer"));
    QCOMPARE(outcome.bytes, 0);
    // The request did go out, so the error speaks of the missing answer and not of a connection
    // that never stood.
    QVERIFY(!r.winsock1.sent.isEmpty());
    QCOMPARE(r.winsock1.State(), SocketState::Closed);
}

void PluginCheckTest::failureEndsTheCheckWithTheErrorLine_data() {
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("description");
    QTest::addColumn<bool>("connects");
    QTest::addColumn<QString>("errorLine");
    // An error line is "(1) ", the number and the description with nothing between the last two:
    // 10061 and "Connection refused" give "(1) 10061Connection refused".
    QTest::newRow("refused") << 10061 << "Connection refused" << false
                             << "(1) 10061Connection refused";
    QTest::newRow("host not found")
        << 11001 << "Host not found" << false << "(1) 11001Host not found";
    QTest::newRow("reset in the answer")
        << 10054 << "Connection reset by peer" << true << "(1) 10054Connection reset by peer";
}

void PluginCheckTest::failureEndsTheCheckWithTheErrorLine() {
    QFETCH(int, number);
    QFETCH(QString, description);
    QFETCH(bool, connects);
    QFETCH(QString, errorLine);
    Run r;
    r.winsock1.onConnect = [=](FakeTcpClient& c) {
        if (connects) {
            c.resolveAndAcceptAfter(20);
            c.deliverAfter(30, QStringLiteral("HTTP/1.0 200 OK\r\n"));
        }
        // The failure comes at 40 in each row, after the partial answer at 30 where there is one,
        // so one end time serves all rows.
        c.failAfter(40, number, description);
    };
    r.start();
    r.loop.advance(100);

    QCOMPARE(r.ended, 1);
    QCOMPARE(r.endedAt, 40);
    const CheckOutcome outcome = r.check.outcome();
    QVERIFY(!outcome.answered);
    QCOMPARE(outcome.errorLine, errorLine);
    QVERIFY(!outcome.timedOut);
    QCOMPARE(outcome.elapsedMs, 40);
    // "HTTP/1.0 200 OK" is 15 bytes and its line end 2 more, so 17. Bytes that came before the
    // failure are still counted, though the check is not answered.
    QCOMPARE(outcome.bytes, connects ? 17 : 0);
    QCOMPARE(r.winsock1.State(), SocketState::Closed);
    // Only a connection that stood can have carried a request, so the expected value is the column
    // itself: with nothing sent, startsWith() is false.
    QCOMPARE(r.winsock1.sentText().startsWith(QStringLiteral("GET /index.html HTTP/1.0\r\n")),
             connects);
}

void PluginCheckTest::resetAfterAWholeAnswerIsTheServersClose_data() {
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("errorLine");  // empty: answered
    // A server that reads the request's first segment only, answers and
    // closes: its kernel resets for the unread rest.
    const QByteArray whole = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello";
    QTest::newRow("whole by its Content-Length, then a reset") << whole << 10054 << QString();
    // Leaves four of the five body bytes that Content-Length announces, the nearest miss to a
    // whole answer.
    QTest::newRow("a byte short, then a reset")
        << whole.chopped(1) << 10054 << "(1) 10054Connection reset by peer";
    // Only the close could have said where it ends.
    QTest::newRow("no Content-Length, then a reset")
        << QByteArray("HTTP/1.0 200 OK\r\n\r\n<html></html>") << 10054
        << "(1) 10054Connection reset by peer";
    // The answer was whole before it: what the connection does then is no
    // part of the check's.
    QTest::newRow("whole, then another failure") << whole << 10053 << QString();
    // Together with the row above this shows that the length decides and not the error number: the
    // same 10053 is ignored after a whole answer and reported after a short one.
    QTest::newRow("a byte short, then another failure")
        << whole.chopped(1) << 10053 << "(1) 10053Connection aborted";
}

void PluginCheckTest::resetAfterAWholeAnswerIsTheServersClose() {
    QFETCH(QByteArray, answer);
    QFETCH(int, number);
    QFETCH(QString, errorLine);
    // Only two numbers are told apart, so a row with a third one would get the description of
    // 10053 unless this grows with it.
    const QString description =
        number == 10054 ? QStringLiteral("Connection reset by peer") : "Connection aborted";
    Run r;
    r.winsock1.onConnect = [=](FakeTcpClient& c) {
        c.resolveAndAcceptAfter(20);
        // In two arrivals, cut inside the head.
        c.deliverBytesAfter(30, answer.first(20));
        // In the rows built on the whole answer the first 20 bytes end after "Con" of
        // Content-Length, so the length is found only if the head is put together across arrivals.
        // Both calls need an answer of at least 20 bytes, which a new row has to keep to.
        c.deliverBytesAfter(31, answer.sliced(20));
        c.failAfter(40, number, description);
    };
    r.start();
    r.loop.advance(100);
    QCOMPARE(r.ended, 1);
    const CheckOutcome outcome = r.check.outcome();
    // An empty errorLine column stands for "answered", so the one column drives both expectations.
    QCOMPARE(outcome.answered, errorLine.isEmpty());
    QCOMPARE(outcome.errorLine, errorLine);
    QCOMPARE(outcome.bytes, answer.size());
    QCOMPARE(r.winsock1.State(), SocketState::Closed);
}

void PluginCheckTest::checkNotFinishedInTimeFailsWith10060_data() {
    QTest::addColumn<bool>("connects");
    QTest::addColumn<bool>("answers");
    QTest::newRow("no connection") << false << false;
    QTest::newRow("connected, no answer") << true << false;
    QTest::newRow("an answer that never ends") << true << true;
}

void PluginCheckTest::checkNotFinishedInTimeFailsWith10060() {
    QFETCH(bool, connects);
    QFETCH(bool, answers);
    Run r;
    r.winsock1.onConnect = [=](FakeTcpClient& c) {
        // Without this call the connection never comes about, which leaves the deadline as the
        // only thing that can end the check.
        if (connects) c.resolveAndAcceptAfter(20);
        if (answers) {
            // Between the bound's milliseconds, so none comes at the same one.
            for (int ms = 50; ms < 5000; ms += 100) c.deliverAfter(ms, QStringLiteral("line\n"));
        }
    };
    r.start();
    // Still running at 1999 and over at 2000, so the limit is met to the millisecond and is
    // neither rounded nor put off by the arrivals.
    r.loop.advance(1999);
    QVERIFY(r.check.running());
    r.loop.advance(1);

    QCOMPARE(r.ended, 1);
    QCOMPARE(r.endedAt, 2000);
    const CheckOutcome outcome = r.check.outcome();
    QCOMPARE(outcome.errorLine, QStringLiteral("(1) 10060Check did not finish within 2 s"));
    QVERIFY(outcome.timedOut);
    // Stays false even in the row where 100 bytes came: data without an end is no answer.
    QVERIFY(!outcome.answered);
    QCOMPARE(outcome.elapsedMs, 2000);
    // The arrivals at 50, 150 and so on up to 1950 are the ones before the deadline, 20 in all,
    // and "line\n" is 5 bytes, so 100.
    QCOMPARE(outcome.bytes, answers ? 20 * 5 : 0);
    QCOMPARE(r.winsock1.closeCount, 1);
    QCOMPARE(r.winsock1.State(), SocketState::Closed);
    // Closed with it: nothing of that connection comes any more.
    r.loop.advance(10000);
    // In the last row the script still has lines due up to 4950. They may neither end the check
    // again nor reach the transcript.
    QCOMPARE(r.ended, 1);
    QCOMPARE(r.check.outcome().transcript, outcome.transcript);
}

void PluginCheckTest::stateTheWindowEndsWithoutAlarmIsNoAnswer() {
    Run r;
    r.winsock1.onConnect = [](FakeTcpClient& c) {
        c.resolveAndAcceptAfter(20);
        // Only the state changes here and no error is raised, so there is no number or description
        // to report.
        c.setStateAfter(30, SocketState::Error);
    };
    r.start();
    r.loop.advance(100);

    QCOMPARE(r.ended, 1);
    QCOMPARE(r.endedAt, 30);
    const CheckOutcome outcome = r.check.outcome();
    QVERIFY(!outcome.answered);
    // An empty error line is therefore no sign of success by itself. Callers have to look at
    // answered too.
    QCOMPARE(outcome.errorLine, QString());
    QCOMPARE(outcome.lastState, SocketState::Error);
}

void PluginCheckTest::failedCheckIsNotTriedAgain() {
    Run r;
    r.winsock1.onConnect = [](FakeTcpClient& c) {
        c.failAfter(5, 10061, QStringLiteral("Connection refused"));
    };
    r.start();
    // A full minute of virtual time, so a retry on any shorter delay would show in connectCount or
    // ended.
    r.loop.advance(60000);

    QCOMPARE(r.ended, 1);
    QCOMPARE(r.check.outcome().errorLine, QStringLiteral("(1) 10061Connection refused"));
    QCOMPARE(r.winsock1.connectCount, 1);
}

void PluginCheckTest::portIsReadAsTheWindowReadsIt() {
    Run r;
    r.start(QStringLiteral("localhost"), QStringLiteral("08080"));
    // The socket gets the number 8080 while the HOST line keeps the port as typed, leading zero
    // included. The connect is made inside start(), so the loop need not advance.
    QCOMPARE(r.winsock1.connectPorts, QList<int>{8080});
    QCOMPARE(r.winsock1.connectHosts, QStringList{QStringLiteral("localhost")});
    // value() returns an empty string when the line is missing, so a short transcript fails the
    // comparison and does not index past the end.
    QCOMPARE(r.lines().value(1), QStringLiteral("HOST:localhost PORT:08080"));
}

void PluginCheckTest::blanksAroundTheHostAreNoPartOfItsName() {
    Run r;
    r.start(QStringLiteral(" localhost\t"));
    // The blank and the tab are dropped for the connection only. The HOST line below still shows
    // them as typed.
    QCOMPARE(r.winsock1.connectHosts, QStringList{QStringLiteral("localhost")});
    QCOMPARE(r.lines().value(1), QStringLiteral("HOST: localhost\t PORT:8080"));
}

void PluginCheckTest::checkThatCannotStartSaysWhy() {
    Run r;
    r.start(QString(), QStringLiteral("8080"));
    // A refusal is known as soon as start() returns and the callback is not called for it. A
    // caller that only waited for the callback would hang, so it has to look at running() or
    // started first.
    QVERIFY(!r.check.running());
    QCOMPARE(r.ended, 0);
    QVERIFY(!r.check.outcome().started);
    QCOMPARE(r.check.outcome().refusal, QStringLiteral("ホスト名とポート番号の入力は必須です"));
    QCOMPARE(r.winsock1.connectCount, 0);
    // The deadline was not armed, so nothing is left that could end a check that never began.
    QCOMPARE(r.deadline.interval(), 0);
}

void PluginCheckTest::tlsNameAndFamilyGoToTheSocketAndTheHostLine() {
    Run r;
    r.check.start({.host = QStringLiteral("127.0.0.1"),
                   .port = QStringLiteral("8443"),
                   .path = QStringLiteral("/"),
                   .tls = true,
                   .serverName = QStringLiteral("vhost.example"),
                   .tlsName = QStringLiteral("sni.example"),
                   .family = AddressFamily::IPv4},
                  CheckAsked(), 2000, kTimeoutText, [] {});
    // No script is set in this test; the request is expected all the same, so it rests on the fake
    // accepting the connection by itself within these 100 ms.
    r.loop.advance(100);
    QCOMPARE(r.winsock1.connectHosts, QStringList{QStringLiteral("127.0.0.1")});
    QCOMPARE(r.winsock1.connectTls.value(0).enabled, true);
    QCOMPARE(r.winsock1.connectTls.value(0).serverName, QStringLiteral("sni.example"));
    QCOMPARE(r.winsock1.connectFamilies.value(0), AddressFamily::IPv4);
    // Three names go three ways: host is where the socket connects, tlsName is what TLS is given,
    // and serverName stands in the Host line, here with its port 8443.
    QCOMPARE(r.winsock1.sentText(),
             QStringLiteral("GET / HTTP/1.0\r\nUser-Agent: Korvex Checker/") + kAppVersion +
                 QStringLiteral("\r\nHost: vhost.example:8443\r\n\r\n"));

    // A plain check whose name stands apart from its address asks for it too.
    Run plain;
    plain.check.start({.host = QStringLiteral("127.0.0.1"),
                       .port = QStringLiteral("80"),
                       .path = QStringLiteral("/"),
                       .serverName = QStringLiteral("vhost.example")},
                      CheckAsked(), 2000, kTimeoutText, [] {});
    plain.loop.advance(100);
    QVERIFY(!plain.winsock1.connectTls.value(0).enabled);
    // Port 80 is left out of the Host line of a plain request, where 8443 above was written.
    QVERIFY(plain.winsock1.sentText().endsWith(QStringLiteral("\r\nHost: vhost.example\r\n\r\n")));
}

void PluginCheckTest::certificateOnlyEndsAtTheHandshakeWithoutARequest() {
    Run r;
    r.winsock1.certificate.notAfter = QDateTime(QDate(2027, 1, 1), QTime(3, 0), Qt::UTC);
    r.winsock1.certificate.subject = QStringLiteral("CN=localhost");
    r.winsock1.onConnect = [](FakeTcpClient& c) { c.resolveAndAcceptAfter(40); };
    CheckAsked asked;
    asked.certificateOnly = true;
    // Above the nine days that are left, so the warning has to appear in the pane.
    asked.certWarnDays = 30;
    r.check.start({.host = QStringLiteral("localhost"),
                   .port = QStringLiteral("443"),
                   .path = QStringLiteral("/"),
                   .tls = true},
                  asked, 2000, kTimeoutText, [&r] { ++r.ended; });
    r.loop.advance(1000);
    QCOMPARE(r.ended, 1);
    // The check ends at the handshake at 40, so no request may have gone out by then or later.
    QVERIFY(r.winsock1.sent.isEmpty());
    QCOMPARE(r.winsock1.State(), SocketState::Closed);
    const CheckOutcome outcome = r.check.outcome();
    QVERIFY(outcome.certificateRead);
    // A certificate check that went well has certificateRead set, answered false and no error
    // line. Code that takes answered alone for success would misread it.
    QVERIFY(!outcome.answered);
    QVERIFY(outcome.errorLine.isEmpty());
    QCOMPARE(outcome.elapsedMs, 40);
    // Whole days, rounded down: from 22 December to 03:00 on 1 January is short of ten full days,
    // so 9.
    QCOMPARE(outcome.expiry.daysLeft, 9);
    QCOMPARE(outcome.certificate.subject, QStringLiteral("CN=localhost"));
    // The pane's warning, as the window writes it.
    QCOMPARE(
        r.lines().value(2),
        QStringLiteral("サーバ証明書の有効期限まで残り 9 日です（2027-01-01 03:00 UTC まで）"));
    // The two opening lines and the warning, and no closing line: unlike a page check, this one
    // does not write that it disconnects.
    QCOMPARE(r.lines().size(), 3);
}

void PluginCheckTest::answerIsJudgedAsTheWindowJudgesIt_data() {
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("judgeStatus");
    QTest::addColumn<QString>("errorLine");
    QTest::newRow("503") << "HTTP/1.1 503 Service Unavailable\r\n\r\n"
                         << true << "(1) 503 Service Unavailable";
    // Any text counts as an answer on the wire, so the missing status line has to be noticed by
    // the judging and gets its own number.
    QTest::newRow("no status line")
        << "hello" << true << "(1) 12152Server's answer is not HTTP: no status line";
    // Only the 503 is held against the server here. A 404 still shows a server at work and passes.
    QTest::newRow("404") << "HTTP/1.1 404 Not Found\r\n\r\n" << true << "";
    QTest::newRow("503 under -e") << "HTTP/1.1 503 Service Unavailable\r\n\r\n" << false << "";
}

void PluginCheckTest::answerIsJudgedAsTheWindowJudgesIt() {
    QFETCH(QString, answer);
    QFETCH(bool, judgeStatus);
    QFETCH(QString, errorLine);
    Run r;
    r.winsock1.onConnect = [&](FakeTcpClient& c) {
        c.resolveAndAcceptAfter(20);
        c.deliverAfter(30, answer);
        c.peerCloseAfter(35);
    };
    CheckAsked asked;
    asked.rules.judgeStatus = judgeStatus;
    r.check.start({QStringLiteral("127.0.0.1"), QStringLiteral("80"), QStringLiteral("/")}, asked,
                  2000, kTimeoutText, [&r] { ++r.ended; });
    r.loop.advance(100);
    QCOMPARE(r.ended, 1);
    const CheckOutcome outcome = r.check.outcome();
    QCOMPARE(outcome.errorLine, errorLine);
    // With these rows judged and answered exclude each other: a failed judgement takes the place
    // of the answer, and without one judged stays false.
    QCOMPARE(outcome.judged, !errorLine.isEmpty());
    QCOMPARE(outcome.answered, errorLine.isEmpty());
    // section() returns the text up to the first line break, or the whole text when there is none.
    // For "hello" the kept status line is thus "hello", although it is no HTTP.
    QCOMPARE(outcome.statusLine, answer.section(QStringLiteral("\r\n"), 0, 0).toUtf8());
    // Judged or not, the server answered and closed.
    QVERIFY(r.lines().last().startsWith(QStringLiteral("サーバへの接続を切断します(")));
}

void PluginCheckTest::bodyTextIsFoundAcrossArrivals_data() {
    QTest::addColumn<QStringList>("arrivals");
    QTest::addColumn<bool>("found");
    const QString head = QStringLiteral("HTTP/1.0 200 OK\r\n\r\n");
    QTest::newRow("in one") << QStringList{head + "<p>all well</p>"} << true;
    QTest::newRow("cut between two") << QStringList{head + "<p>all w", "ell</p>"} << true;
    // The middle arrival is a single letter, so keeping just the previous arrival would lose the
    // start of the match. What is carried over has to reach back across several.
    QTest::newRow("cut between three") << QStringList{head + "<p>al", "l", " well</p>"} << true;
    // The text stands in the status line and the body is only "<p>", so a search over all received
    // bytes would wrongly find it.
    QTest::newRow("in the head only") << QStringList{"HTTP/1.0 200 all well\r\n\r\n<p>"} << false;
    QTest::newRow("not there") << QStringList{head + "<p>all is well</p>"} << false;
}

void PluginCheckTest::bodyTextIsFoundAcrossArrivals() {
    QFETCH(QStringList, arrivals);
    QFETCH(bool, found);
    Run r;
    r.winsock1.onConnect = [&](FakeTcpClient& c) {
        c.resolveAndAcceptAfter(20);
        // Arrivals come one millisecond apart from 30 on, which keeps their order. The close is at
        // 40, so a row can have at most ten of them.
        for (qsizetype i = 0; i < arrivals.size(); ++i) c.deliverAfter(30 + i, arrivals[i]);
        c.peerCloseAfter(40);
    };
    CheckAsked asked;
    asked.bodyText = "all well";
    r.check.start({QStringLiteral("127.0.0.1"), QStringLiteral("80"), QStringLiteral("/")}, asked,
                  2000, kTimeoutText, [] {});
    r.loop.advance(100);
    // Holds for the rows where the text is missing too. The check only records bodyFound, and what
    // a missing text means is decided when the report is made.
    QVERIFY(r.check.outcome().answered);
    QCOMPARE(r.check.outcome().bodyFound, found);
}

void PluginCheckTest::paneIsWrittenOnlyWhenAskedFor() {
    Run r;
    r.winsock1.onConnect = [](FakeTcpClient& c) {
        c.resolveAndAcceptAfter(20);
        c.deliverAfter(30, kAnswer);
        c.peerCloseAfter(35);
    };
    CheckAsked asked;
    // Only the transcript is turned off. The status code and the byte count must not be derived
    // from it, or they would be empty here.
    asked.transcript = false;
    r.check.start({QStringLiteral("127.0.0.1"), QStringLiteral("80"), QStringLiteral("/")}, asked,
                  2000, kTimeoutText, [&r] { ++r.ended; });
    r.loop.advance(100);
    QCOMPARE(r.ended, 1);
    // The same check, answered, counted and timed; only the pane is left out.
    const CheckOutcome outcome = r.check.outcome();
    QVERIFY(outcome.answered);
    QCOMPARE(outcome.bytes, kAnswer.toUtf8().size());
    QCOMPARE(outcome.elapsedMs, 35);
    QCOMPARE(outcome.statusCode, 200);
    QCOMPARE(outcome.transcript, QString());
}

// Runs the slots under a QCoreApplication, with no display needed. The moc include after it
// belongs here because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(PluginCheckTest)
#include "test_plugin_check.moc"
