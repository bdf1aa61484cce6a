/*
 * Runs the same HTTP and TLS checks through the main window and through the korvex-check program,
 * against one nginx, and requires both to end alike. The certificates and the server are made once
 * and shared by the rows of both tables. For a row of the first table, window() and plugin() each
 * boil their run down to a Verdict, which is held against the row's expectation and then against
 * the other one. The second table runs the program alone, matches its one status line, and counts
 * log entries between two marks to tell whether a request reached nginx.
 */
#include <QTcpSocket>
#include <QtTest>

#include "platform/qt/qt_tcp_client.h"
#include "platform/qt/qt_timer.h"
#include "platform/qt/system_clock.h"
#include "platform/qt/uchardet_guesser.h"
#include "settings/settings_schema.h"
#include "support/main_form_fixture.h"
#include "support/nginx_server.h"
#include "support/plugin_process.h"
#include "support/test_ca.h"

using namespace korvex;
using namespace korvex::test;

namespace {

// The upper bound of each wait, and of each run of the program. The waits end as soon as their
// condition holds, so a passing run does not take this long.
constexpr int kWaitMs = 20000;
// The macro must expand to a string literal, because QStringLiteral puts its own prefix on the
// token.
const QString kCheck = QStringLiteral(KORVEX_CHECK_PROGRAM);
// The button's caption while no check runs; window() takes its return as the end of the check. The
// space inside is the full-width one (U+3000), so an ASCII space would never match.
const QString kConnect = QStringLiteral("接　続");
// Only the start of the certificate line: the number of days follows it, so the line is found with
// startsWith.
const QString kWarning = QStringLiteral("サーバ証明書の有効期限まで残り");
// The virtual host's name, which only this test's resolver knows.
const QString kVirtualHost = QStringLiteral("vhost.test");

// The real socket, with a resolver that finds the virtual host's name on
// loopback and asks the system for any other (localhost).
class LoopbackNames : public QtTcpClient {
protected:
    // The base class learns of a found address through hostLookedUp(), so the override has to end
    // there too, either by itself or through the base's own lookup.
    void lookUpHost(const QString& host) override {
        if (host != kVirtualHost) {
            QtTcpClient::lookUpHost(host);
            return;
        }
        // The answer comes from the event loop, after lookUpHost has returned, as it would from a
        // real lookup. With this object as the timer's context, the call is dropped if the object
        // is destroyed first.
        QTimer::singleShot(0, this,
                           [this] { hostLookedUp({QHostAddress(QHostAddress::LocalHost)}); });
    }
};

// What a check ended with, read off the window or korvex-check alike.
struct Verdict {
    // Stays -1 when the window's check does not end in time, and is set to -1 when the program
    // wrote to stderr or printed nothing. No row expects -1, so such a run fails.
    int status = -1;    // the engine's: 0 OK, 1 WARNING (a certificate warned of), 2 CRITICAL
    QString errorLine;  // the window's error line
    QString warning;    // the pane's certificate line
    QString pane;       // all the pane showed (korvex-check -v: its lines)
};

// The listeners of the test's nginx, by the certificate they show.
enum class Port { Plain, Valid, Expiring, Expired, OtherName, Named };

}  // namespace

// Lets Port be a column of the test data and be fetched with QFETCH. The macro specializes a Qt
// template, so it has to stand at global scope, after the unnamed namespace is closed.
Q_DECLARE_METATYPE(Port)

// The window and korvex-check, the one check under both, on the same
// cases: nginx serving TLS with certificates the test made, status pages
// and a name-based virtual host.
class CheckAgreementTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test runs this once, before the first row of either table. If it fails, the test
    // functions are not run.
    void initTestCase();
    void windowAndPluginAgreeOnEveryCase_data();
    void windowAndPluginAgreeOnEveryCase();
    void pluginOptionsBeyondTheWindowsOnTheSameServer_data();
    void pluginOptionsBeyondTheWindowsOnTheSameServer();

private:
    // Gives the port nginx listens on for a listener, or 0 if there is none, which the first test
    // checks before it uses the number.
    quint16 port(Port which) const;
    // Runs one check in a window of its own, so nothing carries over from row to row. The settings
    // are names and raw values put into the fixture's registry.
    Verdict window(const QString& host, Port which, const QString& path,
                   const QList<std::pair<QString, QByteArray>>& settings);
    // Takes the arguments by value because it appends the port, the path and -v to them.
    Verdict plugin(QStringList arguments, Port which, const QString& path);
    // Asks nginx for a page of its own and waits until its log has it: every
    // request before is logged then. Returns the log's length.
    qsizetype settledLog();

    // Declared before the server: members are destroyed in reverse order, so the CA object
    // outlives the nginx that serves its certificates.
    TestCa m_ca;
    NginxServer m_nginx;
};

void CheckAgreementTest::initTestCase() {
    // Checked first, so that a program that was not built is reported with its path, instead of as
    // a failure in each row.
    QVERIFY2(QFileInfo(kCheck).isExecutable(), qPrintable(kCheck));
    QString why;
    QVERIFY2(m_ca.create(&why), qPrintable(why));
    // The check's own socket (and korvex-check's) trusts the test's CA.
    qputenv("SSL_CERT_FILE", m_ca.trustFile().toLocal8Bit());
    // One certificate with two names. The virtual host's name has to be in it, because the row
    // that reaches the virtual host over TLS has the certificate checked against that name.
    LeafRequest named;
    named.fileName = QStringLiteral("named");
    named.dnsNames = QStringList{QStringLiteral("localhost"), kVirtualHost};
    // The strings are the keys that port() asks for later, so a listener renamed here has to be
    // renamed there as well.
    m_nginx.addTlsListener(QStringLiteral("valid"), m_ca.valid());
    m_nginx.addTlsListener(QStringLiteral("expiring"), m_ca.expiringInDays(5));
    m_nginx.addTlsListener(QStringLiteral("expired"), m_ca.expired());
    m_nginx.addTlsListener(QStringLiteral("other"), m_ca.otherName());
    m_nginx.addTlsListener(QStringLiteral("named"), m_ca.issue(named));
    // Two codes below 500 and two above: the tables rely on 404 being shown without failing the
    // check, and on 500 and 503 failing it.
    m_nginx.addStatus(QStringLiteral("/ok"), 200);
    m_nginx.addStatus(QStringLiteral("/gone"), 404);
    m_nginx.addStatus(QStringLiteral("/broken"), 500);
    m_nginx.addStatus(QStringLiteral("/down"), 503);
    m_nginx.addVirtualHost(kVirtualHost);
    // Both sites serve the same path with different words, so the text in the pane tells which of
    // them answered.
    QVERIFY(m_nginx.writeFile(QStringLiteral("index.html"), "<p>the default site</p>\n"));
    QVERIFY(
        m_nginx.writeFile(QStringLiteral("index.html"), "<p>the named site</p>\n", kVirtualHost));
    // Comes last, when the listeners, status pages and files are in place. The ports are asked for
    // only after this.
    QVERIFY2(m_nginx.start(&why), qPrintable(why));
}

// Maps each enumerator to the name its listener was added under in initTestCase(); Plain is the
// server's port without TLS.
quint16 CheckAgreementTest::port(Port which) const {
    switch (which) {
        case Port::Plain:
            return m_nginx.port();
        case Port::Valid:
            return m_nginx.tlsPort(QStringLiteral("valid"));
        case Port::Expiring:
            return m_nginx.tlsPort(QStringLiteral("expiring"));
        case Port::Expired:
            return m_nginx.tlsPort(QStringLiteral("expired"));
        case Port::OtherName:
            return m_nginx.tlsPort(QStringLiteral("other"));
        case Port::Named:
            return m_nginx.tlsPort(QStringLiteral("named"));
    }
    // Reached only by a value outside the enumeration, since each enumerator returns above.
    return 0;
}

// Fills the boxes, clicks the button, waits for its caption to come back and then reads the
// window. If the caption does not return within kWaitMs, the Verdict goes back untouched, with
// status -1.
Verdict CheckAgreementTest::window(const QString& host, Port which, const QString& path,
                                   const QList<std::pair<QString, QByteArray>>& settings) {
    // These four are declared before the fixture because it is given their addresses: locals are
    // destroyed in reverse order, so they are still there while the fixture goes away.
    LoopbackNames winsock;
    QtTimer timer1;
    SystemClock clock;
    UchardetGuesser guesser;
    // The state poll looks every 5 ms: the test waits on the socket, not on
    // the poll. The clock is the real one, which the certificates' dates
    // are counted from.
    MainFormFixture f({.real = {.statePoll = &timer1,
                                .statePollMs = 5,
                                .checkSocket = &winsock,
                                .clock = &clock,
                                .encodingGuesser = &guesser}});
    // The settings have to be in the registry before the click below starts the check.
    for (const auto& [name, value] : settings)
        f.registry.put(MainFormFixture::settingsKey(), name.toUtf8(), value);
    const QString url = QStringLiteral("%1:%2").arg(host).arg(port(which));
    // A URL is pasted into the host box as a whole; a plain host is typed
    // into the boxes.
    if (host.contains(QLatin1String("://"))) {
        // The port and path boxes are left alone here: the URL alone has to bring the scheme, the
        // port and the path.
        f.hostName.setText(url + path);
    } else {
        f.hostName.setText(host);
        f.hostPort.setText(QString::number(port(which)));
        f.checkURL.setText(path);
    }
    // The click must have changed the caption by the time it returns, because the wait below looks
    // at it at once and would otherwise take the idle button for a finished check.
    f.ConnBot.click();
    Verdict verdict;
    if (!QTest::qWaitFor([&] { return f.ConnBot.caption() == kConnect; }, kWaitMs)) return verdict;
    // Read only after the check has ended, when the error line and the pane have their final text.
    verdict.errorLine = f.ErrMsgWin.caption();
    verdict.pane = f.monitorWin.text();
    for (const QString& line : f.monitorLines())
        if (line.startsWith(kWarning)) verdict.warning = line;
    // The window has no exit code, so one is derived from what it shows. The error line outranks
    // the warning: with both present the status is 2, with a warning alone 1, with neither 0.
    verdict.status = !verdict.errorLine.isEmpty() ? 2 : !verdict.warning.isEmpty() ? 1 : 0;
    return verdict;
}

// Works because nginx is asked for one thing at a time here: once the mark is the last entry,
// whatever was asked before it is in the log too. Returns -1 if the mark does not show up in time.
qsizetype CheckAgreementTest::settledLog() {
    // Static, so each call gets a new number and cannot be satisfied by an older mark. The numbers
    // only grow, so "/settled-10" is never found inside an earlier entry such as "/settled-1".
    static int marks = 0;
    const QString mark = QStringLiteral("/settled-%1").arg(++marks);
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, m_nginx.port());
    // If the connection fails, nothing is sent; the wait below then runs out and the caller gets
    // -1.
    if (socket.waitForConnected(kWaitMs)) {
        // A bare HTTP/1.0 request needs no Host line. The page does not exist and its answer is
        // not read: only the log entry matters.
        socket.write("GET " + mark.toUtf8() + " HTTP/1.0\r\n\r\n");
        socket.waitForBytesWritten(kWaitMs);
    }
    // Reads the log anew on each look, since the entry may be written after the request was sent.
    // The last entry must be the mark, not just some entry.
    const auto logged = [&] {
        const QList<LoggedRequest> log = m_nginx.accessLog();
        return !log.isEmpty() && log.last().requestLine.contains(mark);
    };
    if (!QTest::qWaitFor(logged, kWaitMs)) return -1;
    // The mark itself is counted: after 7 earlier entries this returns 8.
    return m_nginx.accessLog().size();
}

// Runs korvex-check for the same listener and path and picks the window's three texts out of its
// output: the error line from the first line, the warning and the pane from the lines after it.
Verdict CheckAgreementTest::plugin(QStringList arguments, Port which, const QString& path) {
    arguments << QStringLiteral("-p") << QString::number(port(which)) << QStringLiteral("-u")
              << path << QStringLiteral("-v");
    // Only the CA file is set here, so the program trusts the test's certificates as the window's
    // socket does.
    QProcessEnvironment env;
    env.insert(QStringLiteral("SSL_CERT_FILE"), m_ca.trustFile());
    const PluginRun run = runPlugin(kCheck, arguments, env, {}, kWaitMs);
    Verdict verdict;
    // The exit code already has the meaning of the status: 0 OK, 1 WARNING, 2 CRITICAL.
    verdict.status = run.exitCode;
    const QStringList lines = run.lines();
    // The error line stands between the status word (and the server) and
    // the performance data.
    static const QRegularExpression errorLine(
        QStringLiteral("^KORVEX CRITICAL - (?:\\S+:\\d+ )?(\\(1\\) .*) \\| "));
    // From "KORVEX CRITICAL - localhost:8443 (1) 12037TLS certificate has expired |
    // time=0.010s;;;0" the group takes "(1) 12037TLS certificate has expired", the words the
    // window shows. Without output, value(0) is an empty string and nothing matches.
    const QRegularExpressionMatch match = errorLine.match(lines.value(0));
    if (match.hasMatch()) verdict.errorLine = match.captured(1);
    // The status line is skipped: the lines after it, printed because of -v, stand for the
    // window's pane.
    for (const QString& line : lines.mid(1))
        if (line.startsWith(kWarning)) verdict.warning = line;
    verdict.pane = lines.mid(1).join(u'\n');
    // Overrides the exit code, so a run that complained on stderr or stayed silent cannot pass as
    // OK by exiting with 0.
    if (!run.err.isEmpty() || lines.isEmpty()) verdict.status = -1;
    return verdict;
}

// Each row describes one check twice, as the window's host and settings and as the program's
// arguments, with one expected result for both. The port and path are shared, and plugin() adds
// them to the arguments.
void CheckAgreementTest::windowAndPluginAgreeOnEveryCase_data() {
    using Settings = QList<std::pair<QString, QByteArray>>;
    QTest::addColumn<QString>("host");  // the window's host box: a host or a URL's start
    QTest::addColumn<Port>("port");
    QTest::addColumn<QString>("path");
    QTest::addColumn<Settings>("settings");      // the window's
    QTest::addColumn<QStringList>("arguments");  // korvex-check's, for the same check
    QTest::addColumn<int>("status");             // 0 OK, 1 WARNING, 2 CRITICAL
    QTest::addColumn<QString>("errorLine");      // a pattern; empty: none
    QTest::addColumn<QString>("shown");          // in the pane of both; empty: nothing asked

    const QString local = QStringLiteral("127.0.0.1");
    const QStringList plain{"-H", "127.0.0.1"};
    const QStringList tls{"-S", "-H", "localhost"};
    const Settings none;
    // The window sends a Host line on plain HTTP only with this setting on; two rows below use the
    // virtual host with and without it.
    const Settings hostLine{{settings::kPlainHostLine, "1"}};

    QTest::newRow("200") << local << Port::Plain << "/ok" << none << plain << 0 << ""
                         << "";
    QTest::newRow("a page") << local << Port::Plain << "/index.html" << none << plain << 0 << ""
                            << "<p>the default site</p>";
    // A 404 has an empty error line and status 0 on both sides, while its page still has to be in
    // the pane.
    QTest::newRow("404: shown, not failed")
        << local << Port::Plain << "/gone" << none << plain << 0 << ""
        << "404 Not Found";
    QTest::newRow("500") << local << Port::Plain << "/broken" << none << plain << 2
                         << "\\(1\\) 500 Internal Server Error"
                         << "";
    QTest::newRow("503") << local << Port::Plain << "/down" << none << plain << 2
                         << "\\(1\\) 503 Service Temporarily Unavailable"
                         << "";
    // With the judging off, the window accepts the 503. The program gets the same result from -e,
    // which asks only that the status line hold "HTTP/1.", as a 503's does too.
    QTest::newRow("503 and judge status off: the original's check, and -e")
        << local << Port::Plain << "/down" << Settings{{settings::kJudgeStatus, "0"}}
        << QStringList{"-H", "127.0.0.1", "-e", "HTTP/1."} << 0 << ""
        << "";
    // The program does not have this test's resolver, so it is given the address with -I and the
    // name with -H.
    QTest::newRow("the virtual host by its name: the Host line")
        << kVirtualHost << Port::Plain << "/index.html" << hostLine
        << QStringList{"-I", "127.0.0.1", "-H", kVirtualHost} << 0 << ""
        << "<p>the named site</p>";
    // The window finds the name on loopback but does not send it, so nginx sees the same request
    // as for the bare address. That is why the program's arguments are the plain ones.
    QTest::newRow("the virtual host's name without the Host line: the default site")
        << kVirtualHost << Port::Plain << "/index.html" << none << plain << 0 << ""
        << "<p>the default site</p>";
    // nginx answers in plain text on its TLS port, so this is a complete HTTP answer, and a 400
    // does not fail the check, just like the 404 above.
    QTest::newRow("plain HTTP to the TLS port: nginx's 400, shown")
        << local << Port::Valid << "/index.html" << none << plain << 0 << ""
        << "The plain HTTP request was sent to HTTPS port";

    QTest::newRow("TLS, valid") << "https://localhost" << Port::Valid << "/index.html" << none
                                << tls << 0 << ""
                                << "<p>the default site</p>";
    QTest::newRow("TLS, by address") << "https://127.0.0.1" << Port::Valid << "/ok" << none
                                     << QStringList{"-S", "-H", "127.0.0.1"} << 0 << ""
                                     << "";
    QTest::newRow("TLS, 503") << "https://localhost" << Port::Valid << "/down" << none << tls << 2
                              << "\\(1\\) 503 Service Temporarily Unavailable"
                              << "";
    // Neither side is told how many days to warn within, so this row also holds their defaults
    // together. A warning does not stop the check: the page is still shown.
    QTest::newRow("TLS, expiring in 5 days: a warning")
        << "https://localhost" << Port::Expiring << "/index.html" << none << tls << 1 << ""
        << "<p>the default site</p>";
    // The 4 or 5 days left are more than 3, so nothing is warned of. With -C alone the program
    // stops after the handshake; --continue-after-certificate makes it go on to the page, as the
    // window does.
    QTest::newRow("TLS, expiring in 5 days, warned within 3: none")
        << "https://localhost" << Port::Expiring << "/index.html"
        << Settings{{settings::kCertWarnDays, "3"}}
        << QStringList{"-S", "-H", "localhost", "-C", "3", "--continue-after-certificate"} << 0
        << ""
        << "";
    // The number and the text stand together without a space in the error line, so the pattern has
    // none either.
    QTest::newRow("TLS, expired") << "https://localhost" << Port::Expired << "/index.html" << none
                                  << tls << 2 << "\\(1\\) 12037TLS certificate has expired"
                                  << "";
    QTest::newRow("TLS, another name")
        << "https://localhost" << Port::OtherName << "/index.html" << none << tls << 2
        << "\\(1\\) 12038TLS certificate is for another host name"
        << "";
    // The same listener as in the row above, reached by address: the error has its own wording for
    // an address.
    QTest::newRow("TLS, another address") << "https://127.0.0.1" << Port::OtherName << "/index.html"
                                          << none << QStringList{"-S", "-H", "127.0.0.1"} << 2
                                          << "\\(1\\) 12038TLS certificate is for another address"
                                          << "";
    // The reason after the colon is OpenSSL's, so the pattern takes any text that is not empty.
    // The test still requires the same reason from both sides.
    QTest::newRow("TLS to the plain port")
        << "https://127.0.0.1" << Port::Plain << "/index.html" << none
        << QStringList{"-S", "-H", "127.0.0.1"} << 2 << "\\(1\\) 12157TLS handshake failed: .+"
        << "";
    // The Host line setting is not given, yet the named site must answer: over TLS the name goes
    // out without it.
    QTest::newRow("TLS, the virtual host by SNI and Host")
        << "https://" + kVirtualHost << Port::Named << "/index.html" << none
        << QStringList{"-S", "-I", "127.0.0.1", "-H", kVirtualHost} << 0 << ""
        << "<p>the named site</p>";
}

// Checks each side against the row first and then the two against each other. Comparing only with
// each other would let the same mistake on both sides pass.
void CheckAgreementTest::windowAndPluginAgreeOnEveryCase() {
    using Settings = QList<std::pair<QString, QByteArray>>;
    QFETCH(QString, host);
    QFETCH(Port, port);
    QFETCH(QString, path);
    QFETCH(Settings, settings);
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, errorLine);
    QFETCH(QString, shown);
    // The fetched column hides the member function of the same name, hence this->. A port of 0
    // would mean that the listener was never set up.
    QVERIFY(this->port(port) != 0);

    const Verdict inWindow = window(host, port, path, settings);
    const Verdict inPlugin = plugin(arguments, port, path);
    qInfo().noquote() << "window:" << inWindow.status << inWindow.errorLine << inWindow.warning;
    qInfo().noquote() << "korvex-check:" << inPlugin.status << inPlugin.errorLine
                      << inPlugin.warning;

    QCOMPARE(inWindow.status, status);
    QCOMPARE(inPlugin.status, status);
    // Anchored, so the pattern has to cover the whole error line. An empty pattern means that
    // there must be no error line, which is tested separately below.
    const QRegularExpression line(QRegularExpression::anchoredPattern(errorLine));
    QVERIFY2(errorLine.isEmpty() ? inWindow.errorLine.isEmpty()
                                 : line.match(inWindow.errorLine).hasMatch(),
             qPrintable(inWindow.errorLine));
    // The same words on both, the OpenSSL's reason included.
    QCOMPARE(inPlugin.errorLine, inWindow.errorLine);
    // Includes the number of days, so both sides have to count the time left in the same way.
    QCOMPARE(inPlugin.warning, inWindow.warning);
    // The certificate was made for 5 days and some of that time has passed by now, so the whole
    // days left may read 4 or 5.
    if (status == 1)
        QVERIFY(inWindow.warning.startsWith(kWarning + QStringLiteral(" 4 日")) ||
                inWindow.warning.startsWith(kWarning + QStringLiteral(" 5 日")));
    if (!shown.isEmpty()) {
        QVERIFY2(inWindow.pane.contains(shown), qPrintable(inWindow.pane));
        QVERIFY2(inPlugin.pane.contains(shown), qPrintable(inPlugin.pane));
    }
}

// These rows use options that the first table leaves out or uses only in passing. The word PORT in
// a pattern is replaced with the real port when the row runs.
void CheckAgreementTest::pluginOptionsBeyondTheWindowsOnTheSameServer_data() {
    QTest::addColumn<QStringList>("arguments");  // PORT: the listener's
    QTest::addColumn<Port>("port");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("line");  // a pattern over the status line
    QTest::addColumn<bool>("asks");     // a request reaches nginx

    // The pieces the patterns share. The time has three decimals, as in "time=0.012s"; the limits
    // that follow it are written in each row, because -w, -c and -t change them.
    const QString time = QStringLiteral("time=\\d+\\.\\d{3}s");
    // Starts with a space because it follows the time. Rows that get no answer leave it out, so a
    // size printed there fails the match.
    const QString size = QStringLiteral(" size=\\d+B;;;0");
    // %1 takes a pattern for the days and not a number: "36[45]" lets a certificate made for a
    // year read 364 or 365 days.
    const QString expires = QStringLiteral(
        "certificate 'localhost' expires in %1 days \\(\\d{4}-\\d\\d-\\d\\d "
        "\\d\\d:\\d\\d UTC\\)");
    QTest::newRow("-C 30, valid for a year")
        << QStringList{"-H", "localhost", "-C", "30"} << Port::Valid << 0
        << "KORVEX OK - localhost:PORT " + expires.arg("36[45]") + " \\| " + time + ";;;0" << false;
    QTest::newRow("-C 30, 5 days left")
        << QStringList{"-H", "localhost", "-C", "30"} << Port::Expiring << 1
        << "KORVEX WARNING - localhost:PORT " + expires.arg("[45]") + " \\| " + time + ";;;0"
        << false;
    // The second number is the critical limit: 5 days left are under 30 and also under 7, so the
    // exit code is 2, where the row above with 30 alone gives 1.
    QTest::newRow("-C 30,7, 5 days left")
        << QStringList{"-H", "localhost", "-C", "30,7"} << Port::Expiring << 2
        << "KORVEX CRITICAL - localhost:PORT " + expires.arg("[45]") + " \\| " + time + ";;;0"
        << false;
    // The handshake already fails, so the line carries the error instead of the days left, and no
    // request is logged.
    QTest::newRow("-C 30, expired")
        << QStringList{"-H", "localhost", "-C", "30"} << Port::Expired << 2
        << "KORVEX CRITICAL - localhost:PORT \\(1\\) 12037TLS certificate has expired \\| " + time +
               ";;;0"
        << false;
    QTest::newRow("-s found")
        << QStringList{"-H", "127.0.0.1", "-s", "default site"} << Port::Plain << 0
        << "KORVEX OK - 127\\.0\\.0\\.1:PORT answered \\d+ bytes in \\d+\\.\\d{3} s \\| " + time +
               ";;;0" + size
        << true;
    // That text is only on the virtual host's page, so the default site answers without it. The
    // request was still made and has to be in the log.
    QTest::newRow("-s not found") << QStringList{"-H", "127.0.0.1", "-s", "named site"}
                                  << Port::Plain << 2
                                  << "KORVEX CRITICAL - 127\\.0\\.0\\.1:PORT answered \\d+ bytes "
                                     "without 'named site' in the body \\| " +
                                         time + ";;;0" + size
                                  << true;
    // After the time come the warning limit, the critical limit, the minimum and the maximum, as
    // in "time=0.004s;5;10.5;0;12"; the maximum is the value of -t.
    QTest::newRow("-w and -c, within both")
        << QStringList{"-H", "127.0.0.1", "-w", "5", "-c", "10.5", "-t", "12"} << Port::Plain << 0
        << "KORVEX OK - 127\\.0\\.0\\.1:PORT answered \\d+ bytes in \\d+\\.\\d{3} s \\| " + time +
               ";5;10.5;0;12" + size
        << true;
    // The next two rows ask for the same missing page. The code given with -e decides: a 404 that
    // is expected is OK, and one that is not is CRITICAL.
    QTest::newRow("-e 404 on a missing page")
        << QStringList{"-H", "127.0.0.1", "-u", "/gone", "-e", "404"} << Port::Plain << 0
        << "KORVEX OK - 127\\.0\\.0\\.1:PORT answered \\d+ bytes in \\d+\\.\\d{3} s \\| " + time +
               ";;;0" + size
        << true;
    QTest::newRow("-e 200 on a missing page")
        << QStringList{"-H", "127.0.0.1", "-u", "/gone", "-e", "200"} << Port::Plain << 2
        << "KORVEX CRITICAL - 127\\.0\\.0\\.1:PORT status line 'HTTP/1\\.1 404 Not Found' holds "
           "none of '200' \\| " +
               time + ";;;0" + size
        << true;
    QTest::newRow("-4 to localhost") << QStringList{"-H", "localhost", "-4"} << Port::Plain << 0
                                     << "KORVEX OK - localhost:PORT answered \\d+ bytes in "
                                        "\\d+\\.\\d{3} s \\| " +
                                            time + ";;;0" + size
                                     << true;
    // Fails before anything is sent, so the line names no server, gives no size, and the log gets
    // no request.
    QTest::newRow("-6 to an IPv4 address")
        << QStringList{"-H", "127.0.0.1", "-6"} << Port::Plain << 2
        << "KORVEX CRITICAL - \\(1\\) 10047.+ \\| " + time + ";;;0" << false;
    // In the first table this listener is refused for 127.0.0.1. Here the name given with --sni is
    // the one the certificate is checked against, so the check passes.
    QTest::newRow("--sni for another name than -H")
        << QStringList{"-S", "-H", "127.0.0.1", "--sni=other.test"} << Port::OtherName << 0
        << "KORVEX OK - 127\\.0\\.0\\.1:PORT answered \\d+ bytes in \\d+\\.\\d{3} s \\| " + time +
               ";;;0" + size
        << true;
}

// Runs the program without -v, so its whole output has to be the one status line that the row's
// pattern describes.
void CheckAgreementTest::pluginOptionsBeyondTheWindowsOnTheSameServer() {
    QFETCH(QStringList, arguments);
    QFETCH(Port, port);
    QFETCH(int, exitCode);
    QFETCH(QString, line);
    QFETCH(bool, asks);
    const QString number = QString::number(this->port(port));
    QProcessEnvironment env;
    env.insert(QStringLiteral("SSL_CERT_FILE"), m_ca.trustFile());
    // With n entries at this point, the second mark alone makes n + 1, and a request by the
    // program makes n + 2. The log is therefore settled right before the run.
    const qsizetype before = settledLog();
    // The log holds at least the mark, so 0 or -1 means that nginx did not log it.
    QVERIFY(before > 0);
    const PluginRun run =
        runPlugin(kCheck, arguments + QStringList{"-p", number}, env, {}, kWaitMs);
    qInfo().noquote() << arguments.join(u' ') << "->" << run.exitCode << run.out.trimmed();
    QVERIFY2(run.err.isEmpty(), qPrintable(run.err));
    QCOMPARE(run.exitCode, exitCode);
    QCOMPARE(run.lines().size(), 1);
    // replace() changes the string in place, so it works on a copy of the constant. The port goes
    // in before the pattern is anchored to the whole line.
    const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QString(line).replace(QStringLiteral("PORT"), number)));
    QVERIFY2(pattern.match(run.lines().value(0)).hasMatch(), qPrintable(run.lines().value(0)));
    // -C asks nothing of the server beyond its handshake: between the two
    // marks nginx logged the check's request, or nothing.
    QCOMPARE(settledLog(), before + (asks ? 2 : 1));
}

// No window is opened on a screen, so a main without a GUI application is enough. The .moc file is
// included because the class with Q_OBJECT is declared in this source file.
QTEST_GUILESS_MAIN(CheckAgreementTest)
#include "test_check_agreement.moc"
