/*
 * Drives the main form end to end, from a stored setting and a scripted server to what the user
 * sees and what is logged. Each test builds its own MainFormFixture, sets up the fake socket or
 * the settings, clicks ConnBot and moves the fake loop's clock forward by hand, so no network or
 * real waiting is involved. The results are then read from captions, pane lines, message boxes,
 * the event log, desktop notices or the socket's record of what was asked of it. Setup has to come
 * before the click, and the loop must be advanced past the scripted delays before results are
 * read.
 */
#include <QtTest>

#include "settings/settings_schema.h"
#include "support/main_form_fixture.h"

using namespace korvex;
using namespace korvex::test;

namespace {

// The gap between the two characters is a full-width space, and the caption is compared exactly,
// so an ordinary space here would fail the test.
const QString kConnect = QStringLiteral("接　続");
// Stops after the last fixed header, without the blank line that ends a request: the Host line
// test appends an optional Host line first and the closing CRLF after it.
const QString kRequest =
    QStringLiteral("GET /index.html HTTP/1.0\r\nUser-Agent: Korvex Checker/0.32\r\n");
// The number and its text stand together without a space, the same shape the TLS failure test
// builds. Lines for a judged HTTP status, such as "(1) 503 Busy", do have one.
const QString kNoStatusLine =
    QStringLiteral("(1) 12152Server's answer is not HTTP: no status line");

// A null value leaves the setting absent from the registry, which is how a row tests the default.
// QByteArray("0") is not null and is stored, so "off" and "never stored" stay distinct.
void putSetting(MainFormFixture& f, const QString& name, const QByteArray& value) {
    if (!value.isNull()) f.registry.put(MainFormFixture::settingsKey(), name.toUtf8(), value);
}

// A server that answers the request with `answer` and closes.
void answersWith(MainFormFixture& f, const QByteArray& answer) {
    // The answer is captured by value because the lambda runs at the click, when the caller's
    // temporary is already gone. Even added together the three delays come to 1400, so advancing
    // the loop by 1500 takes a check to its end.
    f.checkSocket.onConnect = [answer](FakeTcpClient& c) {
        c.acceptAfter(100);
        c.deliverBytesAfter(600, answer);
        c.peerCloseAfter(700);
    };
}

// A certificate of the server valid for `daysLeft` days more from the
// fixture's clock, 2026-12-22 12:00 in Japan.
PeerCertificate certificateFor(double daysLeft) {
    // 03:00 UTC is 12:00 in Japan. This must stay equal to the fixture's clock, or the days left
    // in the expectations shift.
    const QDateTime now(QDate(2026, 12, 22), QTime(3, 0), Qt::UTC);
    PeerCertificate certificate;
    certificate.notBefore = now.addDays(-30);
    // Fractions of a day count: 5.5 gives 475200 seconds, so the certificate ends on 2026-12-27 at
    // 15:00 UTC. A negative value gives one that has already expired.
    certificate.notAfter = now.addSecs(qint64(daysLeft * 86400));
    certificate.subject = QStringLiteral("CN=www");
    certificate.issuer = QStringLiteral("CN=Test CA");
    return certificate;
}

}  // namespace

// What the window makes of the answer's status, of TLS and of the server's
// certificate, as the settings ask.
class CheckJudgementTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test pairs a test with its table by name: the slot ending in _data fills the rows, then
    // the test runs once for each row. Renaming one of the two without the other breaks the pair.
    void answerIsJudgedByItsStatusLine_data();
    void answerIsJudgedByItsStatusLine();
    void hostLineGoesWithTlsOrTheSetting_data();
    void hostLineGoesWithTlsOrTheSetting();
    void tlsCaptionShowsTheSchemeTheNextCheckUses();
    void tlsFailureFailsTheCheckWithItsOwnErrorLine_data();
    void tlsFailureFailsTheCheckWithItsOwnErrorLine();
    void certificateAboutToExpireWarnsInPaneLogAndOnceADayOnTheDesktop();
    void certificateWarningFollowsTheSetting_data();
    void certificateWarningFollowsTheSetting();
};

void CheckJudgementTest::answerIsJudgedByItsStatusLine_data() {
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QByteArray>("judgeStatus");  // as stored; null: never stored
    QTest::addColumn<QByteArray>("judge4xx3xx");
    QTest::addColumn<QString>("errorLine");  // empty: a good check
    QTest::addColumn<QString>("shown");      // after the closed state on the status line
    QTest::addColumn<QString>("status");     // the event log's status field; empty: none

    // Default-constructed and therefore null, which putSetting takes as "do not store".
    const QByteArray unset;
    // A bare string literal enters a row as a QString, so cells of the QByteArray columns need the
    // explicit constructor. A type that differs from its column's stops the test run.
    QTest::newRow("200") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok") << unset
                         << unset << QString() << QString() << "200";
    // A status that fails the check goes into the error line, so nothing is added after the closed
    // state.
    QTest::newRow("503: failed, by default")
        << QByteArray("HTTP/1.1 503 Service Unavailable\r\n\r\n<html>down</html>") << unset << unset
        << "(1) 503 Service Unavailable" << QString() << "503";
    QTest::newRow("500 without a reason phrase")
        << QByteArray("HTTP/1.0 500\r\n\r\n") << unset << unset << "(1) 500" << QString() << "500";
    // Turning the judgement off affects only the verdict: the event log still records status=502.
    QTest::newRow("502 and judge status off: the original's check")
        << QByteArray("HTTP/1.1 502 Bad Gateway\r\n\r\n") << QByteArray("0") << unset << QString()
        << QString() << "502";
    // By default a 4xx or 3xx passes the check, but its code and reason are added to the status
    // line so that they can be noticed.
    QTest::newRow("404: shown, not alarmed") << QByteArray("HTTP/1.1 404 Not Found\r\n\r\n")
                                             << unset << unset << QString() << " (404 Not Found)"
                                             << "404";
    QTest::newRow("301: shown, not alarmed")
        << QByteArray("HTTP/1.1 301 Moved Permanently\r\nLocation: /\r\n\r\n") << unset << unset
        << QString() << " (301 Moved Permanently)"
        << "301";
    QTest::newRow("404 with judge 4xx 3xx")
        << QByteArray("HTTP/1.1 404 Not Found\r\n\r\n") << unset << QByteArray("1")
        << "(1) 404 Not Found" << QString() << "404";
    QTest::newRow("302 with judge 4xx 3xx")
        << QByteArray("HTTP/1.0 302 Found\r\n\r\n") << unset << QByteArray("1") << "(1) 302 Found"
        << QString() << "302";
    // The 4xx and 3xx setting has no effect by itself. With judge status off the check passes, and
    // the status line does not mention the 404 either.
    QTest::newRow("judge 4xx 3xx without judge status")
        << QByteArray("HTTP/1.0 404 Not Found\r\n\r\n") << QByteArray("0") << QByteArray("1")
        << QString() << QString() << "404";
    // "yes" is neither 0 nor 1, so the setting falls back to on and the 503 fails the check.
    QTest::newRow("a stored value that is neither: the default")
        << QByteArray("HTTP/1.1 503 Service Unavailable\r\n\r\n") << QByteArray("yes") << unset
        << "(1) 503 Service Unavailable" << QString() << "503";
    // The 100 is passed over and the status line after it is judged, so the error line and the log
    // both carry 503.
    QTest::newRow("an interim answer, then 503")
        << QByteArray("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 503 Busy\r\n\r\n") << unset << unset
        << "(1) 503 Busy" << QString() << "503";
    QTest::newRow("no status line: a page without its head")
        << QByteArray("<html>hello</html>") << unset << unset << kNoStatusLine << QString()
        << QString();
    // The length is given because the bytes include a zero: without it the array would end there,
    // with 3 bytes instead of 7.
    QTest::newRow("no status line: a TLS alert")
        << QByteArray("\x15\x03\x01\x00\x02\x02\x46", 7) << unset << unset << kNoStatusLine
        << QString() << QString();
    QTest::newRow("no status line and judge status off")
        << QByteArray("<html>hello</html>") << QByteArray("0") << unset << QString() << QString()
        << QString();
    // The line parses far enough for the log to record 700, yet the verdict is the same as for no
    // status line.
    QTest::newRow("a code beyond HTTP's") << QByteArray("HTTP/1.1 700 Odd\r\n\r\n") << unset
                                          << unset << kNoStatusLine << QString() << "700";
    // The escape character comes out as a space, so it reaches neither the error line nor the log.
    QTest::newRow("a reason phrase with control characters")
        << QByteArray("HTTP/1.1 503 Down\x1b[2J now\r\n\r\n") << unset << unset
        << "(1) 503 Down [2J now" << QString() << "503";
}

void CheckJudgementTest::answerIsJudgedByItsStatusLine() {
    QFETCH(QByteArray, answer);
    QFETCH(QByteArray, judgeStatus);
    QFETCH(QByteArray, judge4xx3xx);
    QFETCH(QString, errorLine);
    QFETCH(QString, shown);
    QFETCH(QString, status);

    MainFormFixture f;
    // Settings go in after the fixture is built and before the click, so the form must read them
    // no earlier than that.
    putSetting(f, settings::kJudgeStatus, judgeStatus);
    putSetting(f, settings::kJudge4xx3xx, judge4xx3xx);
    answersWith(f, answer);
    f.ConnBot.click();
    f.loop.advance(1500);

    QCOMPARE(f.ConnBot.caption(), kConnect);
    QCOMPARE(f.ErrMsgWin.caption(), errorLine);
    QCOMPARE(f.socketMon.caption(), QStringLiteral("0: クローズされました") + shown);
    // The answer came whole and the server closed, judged or not.
    QVERIFY(f.monitorLines().last().startsWith(QStringLiteral("サーバへの接続を切断します(")));
    // The third event is the one that ends the check here. In the certificate test a warning takes
    // this place and the end moves to the fourth.
    const QString end = f.eventLog.events().value(2);
    const QString statusField = status.isEmpty() ? QString() : QStringLiteral(" status=") + status;
    if (errorLine.isEmpty()) {
        QVERIFY(f.messageBoxes.boxes.isEmpty());
        QVERIFY(f.sound.beeps.isEmpty());
        // The pattern is anchored at both ends, so a row with an empty status also proves that no
        // status field was written: the event has to stop after the seconds.
        QVERIFY2(QRegularExpression(QRegularExpression::anchoredPattern(
                                        "check-end how=closed bytes=\\d+ seconds=\\d\\.\\d{3}" +
                                        QRegularExpression::escape(statusField)))
                     .match(end)
                     .hasMatch(),
                 qPrintable(end));
    } else {
        QCOMPARE(f.messageBoxes.boxes.size(), 1);
        QCOMPARE(f.messageBoxes.boxes[0].text, QStringLiteral("Server Error : ") + errorLine);
        QCOMPARE(f.sound.beeps.size(), 501);
        // A failed check must log the exact size of the answer: "HTTP/1.0 500" with its two line
        // ends gives bytes=16. The status and error text are escaped because they contain
        // parentheses, and they are joined on after arg(), so a percent sign in them could not be
        // taken for a placeholder.
        QVERIFY2(QRegularExpression(
                     QRegularExpression::anchoredPattern(
                         QStringLiteral("check-failed bytes=%1 seconds=\\d\\.\\d{3}")
                             .arg(answer.size()) +
                         QRegularExpression::escape(statusField + " \"" + errorLine + '"')))
                     .match(end)
                     .hasMatch(),
                 qPrintable(end));
    }

    // The next check starts with the status line to itself.
    answersWith(f, "HTTP/1.1 200 OK\r\n\r\n");
    // The row's settings still apply, but 200 passes under each of them and adds no text. Anything
    // after the closed state would therefore be left over from the first check.
    f.ConnBot.click();
    f.loop.advance(1500);
    QCOMPARE(f.socketMon.caption(), QStringLiteral("0: クローズされました"));
}

void CheckJudgementTest::hostLineGoesWithTlsOrTheSetting_data() {
    QTest::addColumn<QString>("host");  // typed or pasted into the host box
    QTest::addColumn<QString>("port");  // typed into the port box; empty: as pasted
    QTest::addColumn<QByteArray>("plainHostLine");
    QTest::addColumn<bool>("tls");
    QTest::addColumn<QString>("hostLine");  // empty: none

    const QByteArray unset;
    QTest::newRow("plain: the original's request") << "www"
                                                   << "80" << unset << false << "";
    QTest::newRow("plain, the setting off") << "www"
                                            << "80" << QByteArray("0") << false << "";
    QTest::newRow("plain, the setting on") << "www"
                                           << "80" << QByteArray("1") << false << "www";
    // The port is written only when it is not the scheme's default: 8080 is added for a plain
    // check, 80 is not.
    QTest::newRow("plain, the setting on, another port")
        << "www"
        << "8080" << QByteArray("1") << false << "www:8080";
    // An IPv6 address goes into brackets, so that its colons cannot be confused with the one
    // before a port.
    QTest::newRow("plain, an IPv6 address") << "::1"
                                            << "80" << QByteArray("1") << false << "[::1]";
    // The port box is left alone when this column is empty, so the port comes from the pasted
    // address. A port other than 80 does not bring a Host line while the setting is unset.
    QTest::newRow("plain, pasted as http://") << "http://web.example:81/index.html"
                                              << "" << unset << false << "";
    QTest::newRow("https://") << "https://web.example/index.html"
                              << "" << unset << true << "web.example";
    QTest::newRow("https:// with its port") << "https://web.example:8443/index.html"
                                            << "" << unset << true << "web.example:8443";
    // Port 80 is the default of http, not of https, so here it has to be written out.
    QTest::newRow("https:// on port 80") << "https://web.example:80/index.html"
                                         << "" << unset << true << "web.example:80";
    QTest::newRow("https:// to an IPv6 address") << "https://[::1]:8443/index.html"
                                                 << "" << unset << true << "[::1]:8443";
    QTest::newRow("https:// to an IPv6 address, its default port")
        << "https://[::1]/index.html"
        << "" << unset << true << "[::1]";
    QTest::newRow("https:// to a name of other letters: its ASCII form")
        << QStringLiteral("https://例え.jp/index.html") << "" << unset << true << "xn--r8jz45g.jp";
}

void CheckJudgementTest::hostLineGoesWithTlsOrTheSetting() {
    QFETCH(QString, host);
    QFETCH(QString, port);
    QFETCH(QByteArray, plainHostLine);
    QFETCH(bool, tls);
    QFETCH(QString, hostLine);

    MainFormFixture f;
    putSetting(f, settings::kPlainHostLine, plainHostLine);
    f.hostName.setText(host);
    if (!port.isEmpty()) f.hostPort.setText(port);
    f.ConnBot.click();
    f.loop.advance(500);

    // Checked before the records are indexed: exactly one connection must have been asked for.
    QCOMPARE(f.checkSocket.connectTls.size(), 1);
    QCOMPARE(f.checkSocket.connectTls[0].enabled, tls);
    // SNI and the certificate's name are the host's own: the socket's to take.
    QCOMPARE(f.checkSocket.connectTls[0].serverName, QString());
    QCOMPARE(f.checkSocket.connectFamilies[0], AddressFamily::Any);
    // With a host line of www:8080 the request ends in "Host: www:8080", CRLF, CRLF. With none,
    // the blank line follows the User-Agent line directly.
    const QString expected =
        kRequest + (hostLine.isEmpty() ? QString() : QStringLiteral("Host: ") + hostLine + "\r\n") +
        QStringLiteral("\r\n");
    // Comparing the whole list also requires the request to go out in a single send.
    QCOMPARE(f.checkSocket.sent, QStringList{expected});
}

void CheckJudgementTest::tlsCaptionShowsTheSchemeTheNextCheckUses() {
    MainFormFixture f;
    QCOMPARE(f.tlsLabel.caption(), QString());

    // Pasted, not yet spread over the boxes: the next poll says TLS already.
    f.hostName.setText(QStringLiteral("https://secure.example/"));
    // Lets the form's poll run. Nothing has been clicked yet, so the caption can only come from
    // the text in the host box.
    f.loop.advance(500);
    QCOMPARE(f.tlsLabel.caption(), QStringLiteral("TLS"));

    answersWith(f, "HTTP/1.1 200 OK\r\n\r\n");
    f.ConnBot.click();
    // The click spreads the address over the boxes at once, before the loop moves. The scheme is
    // then no longer in the host box, so the form has to remember TLS apart from the text.
    QCOMPARE(f.hostName.text(), QStringLiteral("secure.example"));
    QCOMPARE(f.hostPort.text(), QStringLiteral("443"));
    QCOMPARE(f.tlsLabel.caption(), QStringLiteral("TLS"));
    QVERIFY(f.checkSocket.connectTls.last().enabled);
    f.loop.advance(1500);
    QCOMPARE(f.tlsLabel.caption(), QStringLiteral("TLS"));

    // Checked again as it stands: TLS still.
    f.ConnBot.click();
    QVERIFY(f.checkSocket.connectTls.last().enabled);
    f.loop.advance(1500);

    // Another host typed over it is plain, and the caption says so.
    f.hostName.setText(QStringLiteral("plain.example"));
    f.loop.advance(500);
    QCOMPARE(f.tlsLabel.caption(), QString());
    f.ConnBot.click();
    QVERIFY(!f.checkSocket.connectTls.last().enabled);
    f.loop.advance(1500);

    // http:// is plain too.
    f.hostName.setText(QStringLiteral("http://secure.example/"));
    f.ConnBot.click();
    QCOMPARE(f.tlsLabel.caption(), QString());
    QVERIFY(!f.checkSocket.connectTls.last().enabled);
}

void CheckJudgementTest::tlsFailureFailsTheCheckWithItsOwnErrorLine_data() {
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("description");
    QTest::newRow("handshake") << TcpClient::kSecureChannelError
                               << "TLS handshake failed: tlsv1 alert protocol version";
    QTest::newRow("untrusted") << TcpClient::kCertificateUntrusted
                               << "TLS certificate's issuer is not trusted";
    QTest::newRow("another name") << TcpClient::kCertificateNameInvalid
                                  << "TLS certificate is for another host name";
    QTest::newRow("expired") << TcpClient::kCertificateDateInvalid << "TLS certificate has expired";
    QTest::newRow("other") << TcpClient::kCertificateInvalid
                           << "TLS certificate is not valid: unsupported purpose";
}

void CheckJudgementTest::tlsFailureFailsTheCheckWithItsOwnErrorLine() {
    QFETCH(int, number);
    QFETCH(QString, description);
    MainFormFixture f;
    // Expired three days ago in every row, so it is well inside the warning period. A form that
    // warned before looking at the failure would be caught below.
    f.checkSocket.certificate = certificateFor(-3);
    // Capturing by reference works because the row's variables are declared before the fixture and
    // so outlive it, and the lambda runs inside this function.
    f.checkSocket.onConnect = [&](FakeTcpClient& c) { c.failAfter(200, number, description); };
    f.hostName.setText(QStringLiteral("https://secure.example/"));
    f.ConnBot.click();
    f.loop.advance(1000);

    const QString errorLine = QStringLiteral("(1) %1").arg(number) + description;
    QCOMPARE(f.ErrMsgWin.caption(), errorLine);
    QCOMPARE(f.messageBoxes.boxes.size(), 1);
    QCOMPARE(f.messageBoxes.boxes[0].text, QStringLiteral("Server Error : ") + errorLine);
    // The connection fails before it is ready for use, so the request must not have left. The
    // log's bytes=0 below says the same for the answer.
    QVERIFY(f.checkSocket.sent.isEmpty());
    // A failed certificate warns of nothing: its check failed.
    for (const QString& line : f.monitorLines())
        QVERIFY2(!line.contains(QStringLiteral("証明書")), qPrintable(line));
    QVERIFY(f.eventLog.events().value(2).startsWith(QStringLiteral("check-failed bytes=0 ")));
}

void CheckJudgementTest::certificateAboutToExpireWarnsInPaneLogAndOnceADayOnTheDesktop() {
    MainFormFixture f;
    // Five and a half days left count as 5: whole days, rounded down. The half day keeps the few
    // hundred milliseconds of the check from changing the number.
    f.checkSocket.certificate = certificateFor(5.5);
    // The script and the certificate stay set, so the later clicks in this test meet the same
    // server.
    answersWith(f, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    f.hostName.setText(QStringLiteral("https://www/"));
    f.ConnBot.click();
    f.loop.advance(1500);

    const QString warning =
        QStringLiteral("サーバ証明書の有効期限まで残り 5 日です（2026-12-27 15:00 UTC まで）");
    const QStringList lines = f.monitorLines();
    // The warning stands before the answer's first line, since the certificate is known once TLS
    // is up and the answer comes later.
    QCOMPARE(lines.value(2), warning);
    QCOMPARE(lines.value(3), QStringLiteral("HTTP/1.1 200 OK"));
    // A warning, not a failure.
    QCOMPARE(f.ErrMsgWin.caption(), QString());
    QVERIFY(f.messageBoxes.boxes.isEmpty());
    QCOMPARE(f.eventLog.events().value(2),
             QStringLiteral("certificate-expiring days=5 not-after=2026-12-27T15:00:00Z"));
    QVERIFY(f.eventLog.events().value(3).startsWith(QStringLiteral("check-end how=closed ")));
    // The notice names the host with port 443, though the address gave none.
    QCOMPARE(f.notifier.notices.size(), 1);
    QCOMPARE(f.notifier.notices[0].title, QStringLiteral("サーバ証明書の有効期限が近づいています"));
    QVERIFY2(f.notifier.notices[0].text.startsWith(
                 QStringLiteral("残り 5 日（2026-12-27 15:00 UTC まで）\n監視先: www:443\n")),
             qPrintable(f.notifier.notices[0].text));
    QCOMPARE(f.notifier.notices[0].urgency, Notifier::Urgency::Normal);

    // The same day: the pane and the log again, no second notice.
    f.loop.advance(3600 * 1000);
    f.ConnBot.click();
    f.loop.advance(1500);
    QCOMPARE(
        f.monitorLines().value(2),
        QStringLiteral("サーバ証明書の有効期限まで残り 5 日です（2026-12-27 15:00 UTC まで）"));
    QCOMPARE(f.notifier.notices.size(), 1);

    // The next day (the clock stands at 13:00 in Japan): one more.
    f.loop.advance(12 * 3600 * 1000);
    f.ConnBot.click();
    f.loop.advance(1500);
    QCOMPARE(
        f.monitorLines().value(2),
        QStringLiteral("サーバ証明書の有効期限まで残り 4 日です（2026-12-27 15:00 UTC まで）"));
    QCOMPARE(f.notifier.notices.size(), 2);
    QVERIFY(f.notifier.notices[1].text.startsWith(QStringLiteral("残り 4 日")));
}

void CheckJudgementTest::certificateWarningFollowsTheSetting_data() {
    QTest::addColumn<double>("daysLeft");
    QTest::addColumn<QByteArray>("warnDays");  // as stored; null: never stored (14)
    QTest::addColumn<bool>("warns");
    const QByteArray unset;
    // Written 365.0 because the column holds double: a plain 365 would be an int and not match it.
    QTest::newRow("a year left") << 365.0 << unset << false;
    QTest::newRow("15 days and a half left") << 15.5 << unset << false;
    // The limit is compared with whole days: 14.5 counts as 14 and warns, while 15.5 counts as 15
    // and does not.
    QTest::newRow("14 days and a half left") << 14.5 << unset << true;
    // Zero whole days are left, which must still warn and not be taken for "no certificate".
    QTest::newRow("an hour left") << 1.0 / 24 << unset << true;
    QTest::newRow("5 days left, warned within 3") << 5.5 << QByteArray("3") << false;
    QTest::newRow("5 days left, warned within 30") << 5.5 << QByteArray("30") << true;
    QTest::newRow("a stored value that is no number: 14") << 10.0 << QByteArray("soon") << true;
}

void CheckJudgementTest::certificateWarningFollowsTheSetting() {
    QFETCH(double, daysLeft);
    QFETCH(QByteArray, warnDays);
    QFETCH(bool, warns);
    MainFormFixture f;
    putSetting(f, settings::kCertWarnDays, warnDays);
    f.checkSocket.certificate = certificateFor(daysLeft);
    answersWith(f, "HTTP/1.1 200 OK\r\n\r\n");
    f.hostName.setText(QStringLiteral("https://www/"));
    f.ConnBot.click();
    f.loop.advance(1500);
    QCOMPARE(f.ErrMsgWin.caption(), QString());
    // Without a warning the answer's status line moves up into this place, so the test expects
    // false and not a missing line.
    QCOMPARE(f.monitorLines().value(2).startsWith(QStringLiteral("サーバ証明書の有効期限まで残り")),
             warns);
    QCOMPARE(f.notifier.notices.size(), warns ? 1 : 0);

    // A plain check has no certificate to warn of.
    f.hostName.setText(QStringLiteral("http://www/"));
    f.ConnBot.click();
    f.loop.advance(1500);
    QCOMPARE(f.monitorLines().value(2), QStringLiteral("HTTP/1.1 200 OK"));
}

// Runs the tests with a QCoreApplication, so no display is needed. The .moc include after it is
// required because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(CheckJudgementTest)
#include "test_check_judgement.moc"
