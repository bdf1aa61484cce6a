#include <QStringEncoder>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include "platform/qt/qt_tcp_client.h"
#include "platform/qt/qt_timer.h"
#include "platform/qt/uchardet_guesser.h"
#include "support/free_port.h"
#include "support/full_backlog.h"
#include "support/main_form_fixture.h"
#include "support/nginx_server.h"
#include "support/peer_reset.h"

using namespace korvex;
using namespace korvex::test;

namespace {

constexpr int kWaitMs = 10000;
const QString kConnect = QStringLiteral("接　続");
const QString kDisconnect = QStringLiteral("切　断");

// The main window with the real check socket and the real poller; the rest
// stays on fakes (a refused check raises its alarm into fake beeps and a
// recorded box). The poller looks every 5 ms rather than every half second,
// so the test waits on the socket, not on the poll; what comes of each look
// is the logic's, held in virtual time by its unit tests.
struct RealCheck {
    RealCheck()
        : f({.real = {.statePoll = &timer1,
                      .statePollMs = 5,
                      .checkSocket = &winsock,
                      .encodingGuesser = &guesser}}) {}

    void startOn(quint16 port, const QString& path = QStringLiteral("/index.html")) {
        f.hostName.setText(QStringLiteral("127.0.0.1"));
        f.hostPort.setText(QString::number(port));
        f.checkURL.setText(path);
        f.ConnBot.click();
    }

    QtTcpClient winsock;
    QtTimer timer1;
    UchardetGuesser guesser;
    MainFormFixture f;
};

// A page of LF lines only, so every CR LF in the pane is one the log added.
QByteArray Page() {
    QByteArray page = "<html><body>\n<!-- begin -->\n";
    for (int i = 0; page.size() < 256 * 1024; ++i)
        page += QStringLiteral("<p>%1 行目: 監視対象サーバの応答です。</p>\n").arg(i).toUtf8();
    page += "<!-- end -->\n</body></html>\n";
    return page;
}

// The part of `text` from `begin` to `end`, both included.
QString Between(const QString& text, const QString& begin, const QString& end) {
    const qsizetype from = text.indexOf(begin);
    const qsizetype to = text.indexOf(end, from);
    if (from < 0 || to < 0) return QString();
    return text.mid(from, to + end.size() - from);
}

}  // namespace

class CheckNginxTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void checkSendsOneRequestAndShowsTheWholePage();
    void missingPageIsStillASuccessfulCheck();
    void refusedPortShowsErrorLineAndAlarm();
    void characterSplitAcrossChunksShowsWholeInThePane_data();
    void characterSplitAcrossChunksShowsWholeInThePane();
    void japanesePageShowsWholeInThePane_data();
    void japanesePageShowsWholeInThePane();
    void peerResetShowsErrorLineAndAlarm_data();
    void peerResetShowsErrorLineAndAlarm();
    void pathWithLineBreaksGoesOutAsOneRequestLine();
    void hostilePathIsOneRequestInTheAccessLog_data();
    void hostilePathIsOneRequestInTheAccessLog();
    void hangingConnectByHandGivesUpWithTheAlarm();
    void periodicStartReportsTheCheckThatDidNotFinish_data();
    void periodicStartReportsTheCheckThatDidNotFinish();
};

void CheckNginxTest::checkSendsOneRequestAndShowsTheWholePage() {
    NginxServer nginx;
    const QByteArray page = Page();
    QVERIFY(nginx.writeFile(QStringLiteral("index.html"), page));
    QString why;
    QVERIFY2(nginx.start(&why), qPrintable(why));

    RealCheck check;
    MainFormFixture& f = check.f;
    check.startOn(nginx.port());
    QCOMPARE(f.ConnBot.caption(), kDisconnect);

    // The server answers and closes; the poller logs that and ends the check.
    QTRY_COMPARE_WITH_TIMEOUT(f.ConnBot.caption(), kConnect, kWaitMs);
    const QStringList lines = f.monitorLines();
    QVERIFY2(lines.size() >= 4, qPrintable(lines.join(u'|')));
    QVERIFY(lines.first().startsWith(QStringLiteral("サーバに接続します(")));
    QCOMPARE(lines[1], QStringLiteral("HOST:127.0.0.1 PORT:%1").arg(nginx.port()));
    QVERIFY(lines[2].startsWith(QStringLiteral("HTTP/1.1 200 OK")));
    QVERIFY2(lines.last().startsWith(QStringLiteral("サーバへの接続を切断します(")),
             qPrintable(lines.last()));

    const QString pane = f.monitorWin.text();
    QVERIFY2(!pane.contains(QChar(0xFFFD)), "a character was cut where a chunk ended");
    QString shown = Between(pane, QStringLiteral("<!-- begin -->"), QStringLiteral("<!-- end -->"));
    shown.remove(QStringLiteral("\r\n"));
    const QString sent = Between(QString::fromUtf8(page), QStringLiteral("<!-- begin -->"),
                                 QStringLiteral("<!-- end -->"));
    QCOMPARE(shown.size(), sent.size());
    QVERIFY2(shown == sent, "the page in the pane differs from the page served");

    QTRY_COMPARE_WITH_TIMEOUT(nginx.accessLog().size(), 1, kWaitMs);
    QCOMPARE(nginx.accessLog()[0].requestLine, QStringLiteral("GET /index.html HTTP/1.0"));
    QCOMPARE(nginx.accessLog()[0].userAgent, QStringLiteral("Korvex Checker/0.32"));

    QCOMPARE(f.ErrMsgWin.caption(), QString());
    QVERIFY(f.messageBoxes.boxes.isEmpty());
    QVERIFY(f.sound.beeps.isEmpty());
    QVERIFY(f.connect_menu.enabled());
    QVERIFY(!f.close_menu.enabled());
    QVERIFY(!f.sendLine.enabled());
    QCOMPARE(check.winsock.State(), SocketState::Closed);
    QTRY_COMPARE_WITH_TIMEOUT(f.socketMon.caption(), QStringLiteral("0: クローズされました"),
                              kWaitMs);
}

void CheckNginxTest::missingPageIsStillASuccessfulCheck() {
    NginxServer nginx;
    QString why;
    QVERIFY2(nginx.start(&why), qPrintable(why));

    RealCheck check;
    MainFormFixture& f = check.f;
    check.startOn(nginx.port(), QStringLiteral("/missing.html"));
    QTRY_COMPARE_WITH_TIMEOUT(f.ConnBot.caption(), kConnect, kWaitMs);

    const QStringList lines = f.monitorLines();
    QVERIFY2(lines.size() >= 4, qPrintable(lines.join(u'|')));
    QVERIFY(lines[2].startsWith(QStringLiteral("HTTP/1.1 404 Not Found")));
    QVERIFY(lines.last().startsWith(QStringLiteral("サーバへの接続を切断します(")));
    QCOMPARE(f.ErrMsgWin.caption(), QString());
    QVERIFY(f.messageBoxes.boxes.isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(nginx.accessLog().size(), 1, kWaitMs);
    QCOMPARE(nginx.accessLog()[0].requestLine, QStringLiteral("GET /missing.html HTTP/1.0"));
}

void CheckNginxTest::refusedPortShowsErrorLineAndAlarm() {
    const HeldPort refused;
    const quint16 port = refused.port();
    QVERIFY(port != 0);
    RealCheck check;
    MainFormFixture& f = check.f;
    check.startOn(port);

    QTRY_COMPARE_WITH_TIMEOUT(f.ErrMsgWin.caption(), QStringLiteral("(1) 10061Connection refused"),
                              kWaitMs);
    QCOMPARE(f.ConnBot.caption(), kConnect);
    QCOMPARE(check.winsock.State(), SocketState::Closed);
    QCOMPARE(f.monitorLines().size(), 2);
    f.loop.runDue();  // the alarm runs from the (fake) event loop
    QCOMPARE(f.messageBoxes.boxes.size(), 1);
    QCOMPARE(f.messageBoxes.boxes[0].text,
             QStringLiteral("Server Error : (1) 10061Connection refused"));
}

void CheckNginxTest::characterSplitAcrossChunksShowsWholeInThePane_data() {
    QTest::addColumn<QByteArray>("encoding");
    for (const char* encoding : {"UTF-8", "Shift_JIS", "EUC-JP", "ISO-2022-JP"})
        QTest::newRow(encoding) << QByteArray(encoding);
}

void CheckNginxTest::characterSplitAcrossChunksShowsWholeInThePane() {
    QFETCH(QByteArray, encoding);
    // nginx cannot be made to cut a character; a server of our own can. Its
    // header names the charset, so the first piece shows before the rest.
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    RealCheck check;
    MainFormFixture& f = check.f;
    check.startOn(server.serverPort());

    QVERIFY(QTest::qWaitFor([&] { return server.hasPendingConnections(); }, kWaitMs));
    QTcpSocket* peer = server.nextPendingConnection();
    QByteArray request;
    QTRY_VERIFY_WITH_TIMEOUT((request += peer->readAll()).endsWith("\r\n\r\n"), kWaitMs);

    QStringEncoder encoder(encoding.constData());
    const QByteArray text = encoder.encode(QStringLiteral("日本語です"));
    // Inside 語: its last byte comes with the second piece. (The converter
    // keeps the escape back to ASCII until it is flushed.)
    QStringEncoder prefix(encoding.constData());
    const qsizetype cut = QByteArray(prefix.encode(QStringLiteral("日本語"))).size() - 1;
    peer->write("HTTP/1.0 200 OK\r\nContent-Type: text/plain; charset=" + encoding + "\r\n\r\n" +
                text.left(cut));
    QTRY_VERIFY_WITH_TIMEOUT(f.monitorWin.text().contains(QStringLiteral("日本")), kWaitMs);
    peer->write(text.mid(cut));
    peer->disconnectFromHost();
    QTRY_COMPARE_WITH_TIMEOUT(f.ConnBot.caption(), kConnect, kWaitMs);

    const QString pane = f.monitorWin.text();
    QVERIFY2(pane.contains(QStringLiteral("日本\r\n語です\r\n")), qPrintable(pane));
    QVERIFY(!pane.contains(QChar(0xFFFD)));
}

void CheckNginxTest::japanesePageShowsWholeInThePane_data() {
    QTest::addColumn<QByteArray>("encoding");
    QTest::addColumn<QString>("folder");  // where nginx puts the charset in the header
    QTest::addColumn<bool>("meta");
    for (const char* name : {"Shift_JIS", "EUC-JP", "ISO-2022-JP", "UTF-8"}) {
        const QByteArray encoding(name);
        const QString folder = QString::fromLatin1(encoding).toLower() + u'/';
        QTest::newRow(encoding + ", in the header") << encoding << folder << false;
        QTest::newRow(encoding + ", in a meta charset") << encoding << QString() << true;
        QTest::newRow(encoding + ", undeclared") << encoding << QString() << false;
    }
}

void CheckNginxTest::japanesePageShowsWholeInThePane() {
    QFETCH(QByteArray, encoding);
    QFETCH(QString, folder);
    QFETCH(bool, meta);
    QString page = QStringLiteral("<html><head>");
    if (meta) page += QStringLiteral("<meta charset=\"%1\">").arg(QLatin1String(encoding));
    page += QStringLiteral("<title>監視対象</title></head><body>\n<!-- begin -->\n");
    for (int i = 0; page.size() < 16 * 1024; ++i)
        page += QStringLiteral("<p>%1 行目: 監視対象サーバの応答です。</p>\n").arg(i);
    page += QStringLiteral("<!-- end -->\n</body></html>\n");

    NginxServer nginx;
    QStringEncoder encoder(encoding.constData());
    QVERIFY(nginx.writeFile(folder + QStringLiteral("index.html"), encoder.encode(page)));
    QString why;
    QVERIFY2(nginx.start(&why), qPrintable(why));
    RealCheck check;
    MainFormFixture& f = check.f;
    check.startOn(nginx.port(), u'/' + folder + QStringLiteral("index.html"));
    QTRY_COMPARE_WITH_TIMEOUT(f.ConnBot.caption(), kConnect, kWaitMs);

    const QString pane = f.monitorWin.text();
    const QString charset = QStringLiteral("charset=") + QLatin1String(encoding);
    QCOMPARE(pane.section(QStringLiteral("\r\n\r\n"), 0, 0).contains(charset, Qt::CaseInsensitive),
             !folder.isEmpty());
    QVERIFY2(!pane.contains(QChar(0xFFFD)), qPrintable(pane.left(600)));
    QString shown = Between(pane, QStringLiteral("<!-- begin -->"), QStringLiteral("<!-- end -->"));
    shown.remove(QStringLiteral("\r\n"));
    QCOMPARE(shown,
             Between(page, QStringLiteral("<!-- begin -->"), QStringLiteral("<!-- end -->")));
    QVERIFY(f.ErrMsgWin.caption().isEmpty());
}

namespace {
enum class ResetWhen { AfterAccepting, AfterTheRequest, InTheAnswer, AfterTheAnswer };
}  // namespace

void CheckNginxTest::peerResetShowsErrorLineAndAlarm_data() {
    QTest::addColumn<int>("when");
    QTest::newRow("right after accepting") << int(ResetWhen::AfterAccepting);
    QTest::newRow("after reading the request") << int(ResetWhen::AfterTheRequest);
    QTest::newRow("in the middle of the answer") << int(ResetWhen::InTheAnswer);
    QTest::newRow("right after the whole answer") << int(ResetWhen::AfterTheAnswer);
}

void CheckNginxTest::peerResetShowsErrorLineAndAlarm() {
    QFETCH(int, when);
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    RealCheck check;
    MainFormFixture& f = check.f;
    check.startOn(server.serverPort());

    QVERIFY(QTest::qWaitFor([&] { return server.hasPendingConnections(); }, kWaitMs));
    QTcpSocket* peer = server.nextPendingConnection();
    if (when != int(ResetWhen::AfterAccepting)) {
        QByteArray request;
        QTRY_VERIFY_WITH_TIMEOUT((request += peer->readAll()).endsWith("\r\n\r\n"), kWaitMs);
    }
    if (when == int(ResetWhen::InTheAnswer)) {
        peer->write("HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<html><body>");
        QTRY_VERIFY_WITH_TIMEOUT(f.monitorWin.text().contains(QStringLiteral("<body>")), kWaitMs);
    }
    if (when == int(ResetWhen::AfterTheAnswer)) {
        // The reset goes out at once behind the answer, before the check has
        // read any of it.
        peer->write("HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<html><body></body></html>");
        peer->waitForBytesWritten(kWaitMs);
    }
    ResetConnection(peer);

    const QString line = QStringLiteral("(1) 10054Connection reset by peer");
    QTRY_COMPARE_WITH_TIMEOUT(f.ErrMsgWin.caption(), line, kWaitMs);
    f.loop.runDue();  // the alarm runs from the (fake) event loop
    QCOMPARE(f.messageBoxes.boxes.size(), 1);
    QCOMPARE(f.messageBoxes.boxes[0].text, QStringLiteral("Server Error : ") + line);
    QCOMPARE(f.ConnBot.caption(), kConnect);
    QCOMPARE(check.winsock.State(), SocketState::Closed);
    QVERIFY2(!f.monitorWin.text().contains(QStringLiteral("サーバへの接続を切断します(")),
             "a reset was logged as the server's close");
    QCOMPARE(f.monitorWin.text().contains(QStringLiteral("<body>")),
             when == int(ResetWhen::InTheAnswer) || when == int(ResetWhen::AfterTheAnswer));
    if (when == int(ResetWhen::AfterTheAnswer))
        QVERIFY2(f.monitorWin.text().contains(QStringLiteral("<body></body></html>\r\n")),
                 qPrintable(f.monitorWin.text()));
}

void CheckNginxTest::pathWithLineBreaksGoesOutAsOneRequestLine() {
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    RealCheck check;
    check.startOn(server.serverPort(),
                  QStringLiteral("/index.html\r\nX-Injected: yes\r\n\r\nGET /smuggled.html"));

    QVERIFY(QTest::qWaitFor([&] { return server.hasPendingConnections(); }, kWaitMs));
    QTcpSocket* peer = server.nextPendingConnection();
    QByteArray request;
    QTRY_VERIFY_WITH_TIMEOUT((request += peer->readAll()).endsWith("\r\n\r\n"), kWaitMs);
    QCOMPARE(request, QByteArray("GET /index.html%0D%0AX-Injected: yes%0D%0A%0D%0AGET "
                                 "/smuggled.html HTTP/1.0\r\n"
                                 "User-Agent: Korvex Checker/0.32\r\n"
                                 "\r\n"));
    peer->disconnectFromHost();
    QTRY_COMPARE_WITH_TIMEOUT(check.f.ConnBot.caption(), kConnect, kWaitMs);
}

void CheckNginxTest::hostilePathIsOneRequestInTheAccessLog_data() {
    QTest::addColumn<QString>("path");
    QTest::newRow("CR LF, a header and a second request")
        << QStringLiteral("/index.html\r\nX-Injected: yes\r\n\r\nGET /smuggled.html");
    QTest::newRow("LF alone") << QStringLiteral("/index.html\nGET /smuggled.html");
    QTest::newRow("NUL byte") << QStringLiteral("/index.html") + QChar(0) + QStringLiteral("x");
    QTest::newRow("Japanese") << QStringLiteral("/監視/ページ.html");
    QTest::newRow("a megabyte") << QStringLiteral("/") + QString(1024 * 1024, u'p');
}

void CheckNginxTest::hostilePathIsOneRequestInTheAccessLog() {
    // Whatever the path box holds, the check is one request: the server
    // logs one, and nothing the box held went out as a request of its own.
    QFETCH(QString, path);
    NginxServer nginx;
    QVERIFY(nginx.writeFile(QStringLiteral("index.html"), "<html>ok</html>\n"));
    QVERIFY(nginx.writeFile(QStringLiteral("smuggled.html"), "<html>smuggled</html>\n"));
    QString why;
    QVERIFY2(nginx.start(&why), qPrintable(why));
    RealCheck check;
    check.startOn(nginx.port(), path);

    QTRY_COMPARE_WITH_TIMEOUT(check.f.ConnBot.caption(), kConnect, kWaitMs);
    // Answered, if only with 400 (nginx takes no %00); after a 400 nginx may
    // reset a connection whose request it did not read to the end.
    QVERIFY(check.f.monitorWin.text().contains(QStringLiteral("\r\nHTTP/1.1 ")));
    QTRY_COMPARE_WITH_TIMEOUT(nginx.accessLog().size(), 1, kWaitMs);
    const QString logged = nginx.accessLog()[0].requestLine;
    QVERIFY2(logged.startsWith(QStringLiteral("GET /")), qPrintable(logged.left(200)));
    QVERIFY(!check.f.monitorWin.text().contains(QStringLiteral("smuggled</html>")));
}

void CheckNginxTest::hangingConnectByHandGivesUpWithTheAlarm() {
    // A server whose backlog is full: the handshake never completes. The
    // bound is the socket's (21 s in the program, shortened here).
    FullBacklog hanging;
    if (!hanging.full()) QSKIP("this kernel accepts past the backlog; no hanging connect");
    RealCheck check;
    MainFormFixture& f = check.f;
    check.winsock.setConnectTimeoutMs(1000);
    check.startOn(hanging.port());
    QTRY_COMPARE_WITH_TIMEOUT(f.socketMon.caption(), QStringLiteral("6: 接続処理中"), kWaitMs);

    const QString line = QStringLiteral("(1) 10060Connection timed out");
    QTRY_COMPARE_WITH_TIMEOUT(f.ErrMsgWin.caption(), line, kWaitMs);
    f.loop.runDue();  // the alarm runs from the (fake) event loop
    QCOMPARE(f.messageBoxes.boxes.size(), 1);
    QCOMPARE(f.messageBoxes.boxes[0].text, QStringLiteral("Server Error : ") + line);
    QCOMPARE(f.ConnBot.caption(), kConnect);
    QCOMPARE(check.winsock.State(), SocketState::Closed);
}

void CheckNginxTest::periodicStartReportsTheCheckThatDidNotFinish_data() {
    QTest::addColumn<bool>("synsDropped");
    QTest::addColumn<QByteArray>("answer");  // what the server sends, then nothing more
    QTest::addColumn<QString>("errorLine");
    QTest::newRow("SYNs dropped") << true << QByteArray()
                                  << QStringLiteral("(1) 10060No connection before the next check");
    QTest::newRow("answer never finished")
        << false << QByteArray("HTTP/1.0 200 OK\r\n\r\n<html>")
        << QStringLiteral("(1) 10060No complete answer before the next check");
    QTest::newRow("accepted and never answered")
        << false << QByteArray()
        << QStringLiteral("(1) 10060No complete answer before the next check");
}

void CheckNginxTest::periodicStartReportsTheCheckThatDidNotFinish() {
    QFETCH(bool, synsDropped);
    QFETCH(QByteArray, answer);
    QFETCH(QString, errorLine);
    // The real socket and poller; the period's timer and the clock stay in
    // virtual time, so the next start comes when the test moves time on.
    FullBacklog hanging;
    QTcpServer stalling;
    quint16 port = 0;
    if (synsDropped) {
        if (!hanging.full()) QSKIP("this kernel accepts past the backlog; no hanging connect");
        port = hanging.port();
    } else {
        QVERIFY(stalling.listen(QHostAddress::LocalHost, 0));
        port = stalling.serverPort();
    }
    RealCheck check;
    MainFormFixture& f = check.f;
    f.AutoCheck.click();
    f.checkTime.setText(QStringLiteral("0"));
    check.startOn(port);

    if (synsDropped) {
        QTRY_COMPARE_WITH_TIMEOUT(f.socketMon.caption(), QStringLiteral("6: 接続処理中"), kWaitMs);
    } else {
        QVERIFY(QTest::qWaitFor([&] { return stalling.hasPendingConnections(); }, kWaitMs));
        QTcpSocket* peer = stalling.nextPendingConnection();
        QByteArray request;
        QTRY_VERIFY_WITH_TIMEOUT((request += peer->readAll()).endsWith("\r\n\r\n"), kWaitMs);
        if (!answer.isEmpty()) {
            peer->write(answer);
            QTRY_VERIFY_WITH_TIMEOUT(f.monitorWin.text().contains(QStringLiteral("<html>")),
                                     kWaitMs);
        }
    }
    QVERIFY(f.ErrMsgWin.caption().isEmpty());

    f.loop.advance(10000);  // the periodic tick
    QCOMPARE(f.ErrMsgWin.caption(), errorLine);
    QCOMPARE(f.messageBoxes.boxes.size(), 1);
    QCOMPARE(f.messageBoxes.boxes[0].text, QStringLiteral("Server Error : ") + errorLine);
    // The next check is under way on a new connection.
    QCOMPARE(f.ConnBot.caption(), kDisconnect);
    QVERIFY(check.winsock.State() != SocketState::Closed);
    check.f.ConnBot.click();
}

QTEST_GUILESS_MAIN(CheckNginxTest)
#include "test_check_nginx.moc"
