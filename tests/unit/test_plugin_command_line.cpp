#include <QtTest>

#include "cli/plugin_arguments.h"
#include "cli/plugin_output.h"
#include "shared/numbers.h"

using namespace korvex;
using namespace korvex::cli;

Q_DECLARE_METATYPE(PluginArguments::Action)

namespace {

using Action = PluginArguments::Action;

CheckOutcome answered(qint64 bytes, qint64 ms) {
    CheckOutcome outcome;
    outcome.started = true;
    outcome.answered = true;
    outcome.lastState = SocketState::PeerClosing;
    outcome.bytes = bytes;
    outcome.elapsedMs = ms;
    return outcome;
}

CheckOutcome judged(int code, const QString& errorLine, qint64 bytes) {
    CheckOutcome outcome;
    outcome.started = true;
    outcome.judged = true;
    outcome.errorNumber = code;
    outcome.errorLine = errorLine;
    outcome.lastState = SocketState::PeerClosing;
    outcome.bytes = bytes;
    outcome.elapsedMs = 4;
    return outcome;
}

// A TLS check's, with `daysLeft` whole days and some hours to the
// certificate's end.
CheckOutcome secured(CheckOutcome outcome, qint64 daysLeft) {
    outcome.certificate.notBefore = QDateTime(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC);
    outcome.certificate.notAfter = QDateTime(QDate(2027, 1, 31), QTime(23, 59), Qt::UTC);
    outcome.certificate.subject = QStringLiteral("CN=web.example,O=Web\\, Inc.");
    outcome.expiry.daysLeft = daysLeft;
    outcome.expiry.secondsLeft = daysLeft * 86400 + 7200;
    return outcome;
}

CheckOutcome failed(const QString& errorLine, qint64 ms) {
    CheckOutcome outcome;
    outcome.started = true;
    outcome.lastState = SocketState::Connecting;
    outcome.errorLine = errorLine;
    outcome.errorNumber = errorLine.section(u' ', 1).left(5).toInt();
    outcome.elapsedMs = ms;
    return outcome;
}

}  // namespace

// The command line the engines give and the lines they read back.
class PluginCommandLineTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void argumentsAreReadAsEnginesGiveThem_data();
    void argumentsAreReadAsEnginesGiveThem();
    void checkHttpOptionsAreRead_data();
    void checkHttpOptionsAreRead();
    void refusalIsUnknownWithTheUsage();
    void statusLineCarriesTheOutcomeAndItsPerformanceData_data();
    void statusLineCarriesTheOutcomeAndItsPerformanceData();
    void optionsJudgeTheOutcomeAsCheckHttpDoes_data();
    void optionsJudgeTheOutcomeAsCheckHttpDoes();
    void verboseAddsThePaneLineByLine();
    void textFromOutsideCannotEndTheLineOrStartPerformanceData_data();
    void textFromOutsideCannotEndTheLineOrStartPerformanceData();
};

void PluginCommandLineTest::argumentsAreReadAsEnginesGiveThem_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<Action>("action");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("path");
    QTest::addColumn<double>("timeout");
    QTest::addColumn<int>("verbose");
    QTest::addColumn<QString>("refusal");  // a part of it

    const QString idx = QStringLiteral("/index.html");
    QTest::newRow("host alone: the window's defaults")
        << QStringList{"-H", "127.0.0.1"} << Action::Check << "127.0.0.1"
        << "80" << idx << 21.0 << 0 << "";
    QTest::newRow("every option") << QStringList{"-H",   "web", "-p",  "8080", "-u",
                                                 "/a b", "-t",  "2.5", "-v"}
                                  << Action::Check << "web"
                                  << "8080"
                                  << "/a b" << 2.5 << 1 << "";
    QTest::newRow("long forms with =")
        << QStringList{"--hostname=web", "--port=81", "--url=/x", "--timeout=3", "--verbose"}
        << Action::Check << "web"
        << "81"
        << "/x" << 3.0 << 1 << "";
    QTest::newRow("long forms, value apart")
        << QStringList{"--hostname", "web", "--port", "81"} << Action::Check << "web"
        << "81" << idx << 21.0 << 0 << "";
    QTest::newRow("value right after the letter")
        << QStringList{"-Hweb", "-p8080", "-t1"} << Action::Check << "web"
        << "8080" << idx << 1.0 << 0 << "";
    QTest::newRow("flags together") << QStringList{"-vv", "-H", "web"} << Action::Check << "web"
                                    << "80" << idx << 21.0 << 2 << "";
    QTest::newRow("the longest time-out")
        << QStringList{"-H", "web", "-t", "2147483"} << Action::Check << "web"
        << "80" << idx << 2147483.0 << 0 << "";
    QTest::newRow("port as the window takes it: 080, full width")
        << QStringList{"-H", "web", "-p", "０８０"} << Action::Check << "web"
        << "０８０" << idx << 21.0 << 0 << "";
    QTest::newRow("the last of two wins")
        << QStringList{"-H", "a", "-H", "b"} << Action::Check << "b"
        << "80" << idx << 21.0 << 0 << "";
    QTest::newRow("--help") << QStringList{"--help"} << Action::Help << ""
                            << "80" << idx << 21.0 << 0 << "";
    QTest::newRow("-h, even with a check")
        << QStringList{"-H", "web", "-h"} << Action::Help << "web"
        << "80" << idx << 21.0 << 0 << "";
    QTest::newRow("--version") << QStringList{"--version"} << Action::Version << ""
                               << "80" << idx << 21.0 << 0 << "";
    QTest::newRow("-V") << QStringList{"-V"} << Action::Version << ""
                        << "80" << idx << 21.0 << 0 << "";

    const auto refusal = [&](const char* name, const QStringList& arguments, const char* why) {
        QTest::newRow(name) << arguments << Action::Refuse << ""
                            << "80" << idx << 21.0 << 0 << QString::fromUtf8(why);
    };
    refusal("nothing", {}, "no host given (-H)");
    refusal("an empty host", {"-H", ""}, "no host given (-H)");
    refusal("-H without its value", {"-H"}, "option -H needs a value");
    refusal("--port without its value", {"-H", "a", "--port"}, "option --port needs a value");
    refusal("port 0", {"-H", "a", "-p", "0"}, "-p needs a port number from 1 to 65535, not '0'");
    refusal("port 65536", {"-H", "a", "-p", "65536"}, "not '65536'");
    refusal("port that is no number", {"-H", "a", "-p", "http"}, "not 'http'");
    refusal("empty port", {"-H", "a", "-p", ""}, "not ''");
    refusal("time-out 0", {"-H", "a", "-t", "0"}, "-t needs a number of seconds above 0, not '0'");
    refusal("negative time-out", {"-H", "a", "-t", "-1"}, "not '-1'");
    refusal("time-out that is no number", {"-H", "a", "-t", "soon"}, "not 'soon'");
    refusal("time-out beyond a timer", {"-H", "a", "-t", "1e9"},
            "-t allows at most 2147483 seconds, not '1e9'");
    refusal("the longest time-out and a bit", {"-H", "a", "-t", "2147483.5"},
            "-t allows at most 2147483 seconds, not '2147483.5'");
    refusal("infinite time-out", {"-H", "a", "-t", "inf"}, "not 'inf'");
    refusal("unknown short option", {"-H", "a", "-x"}, "unknown option '-x'");
    refusal("unknown letter among flags", {"-vq", "-H", "a"}, "unknown option '-q'");
    refusal("unknown long option", {"-H", "a", "--proxy=p:3128"},
            "unknown option '--proxy=p:3128'");
    refusal("a value for a flag", {"-H", "a", "--verbose=2"}, "option --verbose takes no value");
    refusal("a stray word", {"-H", "a", "extra"}, "unexpected argument 'extra'");
    refusal("a lone dash", {"-H", "a", "-"}, "unexpected argument '-'");
}

void PluginCommandLineTest::argumentsAreReadAsEnginesGiveThem() {
    QFETCH(QStringList, arguments);
    QFETCH(Action, action);
    const PluginArguments read = parsePluginArguments(arguments);
    QCOMPARE(read.action, action);
    if (action == Action::Refuse) {
        QFETCH(QString, refusal);
        QVERIFY2(read.refusal.contains(refusal), qPrintable(read.refusal));
        return;
    }
    QFETCH(QString, host);
    QFETCH(QString, port);
    QFETCH(QString, path);
    QFETCH(double, timeout);
    QFETCH(int, verbose);
    QCOMPARE(read.host, host);
    QCOMPARE(read.port, port);
    QCOMPARE(read.path, path);
    QCOMPARE(read.timeoutSeconds, timeout);
    QCOMPARE(read.verbose, verbose);
}

void PluginCommandLineTest::checkHttpOptionsAreRead_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("read");  // the fields that differ from the defaults, or the refusal

    QTest::newRow("nothing new") << QStringList{"-H", "web"} << "";
    QTest::newRow("-S: TLS on 443") << QStringList{"-H", "web", "-S"} << "tls port=443";
    QTest::newRow("--ssl with a port")
        << QStringList{"-H", "web", "--ssl", "-p", "8443"} << "tls port=8443";
    QTest::newRow("-p before -S") << QStringList{"-p", "8080", "-S", "-H", "web"}
                                  << "tls port=8080";
    QTest::newRow("--sni alone, as check_http has it")
        << QStringList{"-H", "web", "-S", "--sni"} << "tls port=443";
    QTest::newRow("--sni with a name")
        << QStringList{"-H", "web", "-S", "--sni=www.example"} << "tls port=443 sni=www.example";
    QTest::newRow("-C DAYS: TLS, the certificate only")
        << QStringList{"-H", "web", "-C", "30"} << "tls port=443 days=30,0 certificate-only";
    QTest::newRow("-C DAYS,CRIT_DAYS, the page too")
        << QStringList{"-H", "web", "--certificate=30,7", "--continue-after-certificate"}
        << "tls port=443 days=30,7";
    QTest::newRow("-I and -H") << QStringList{"-I", "127.0.0.1", "-H", "vhost.example"}
                               << "address=127.0.0.1";
    QTest::newRow("-I alone is the server")
        << QStringList{"--IP-address=::1"} << "host= address=::1 server=::1";
    QTest::newRow("-4") << QStringList{"-H", "web", "-4"} << "family=4";
    QTest::newRow("-6 after -4: the last")
        << QStringList{"-H", "web", "--use-ipv4", "-6"} << "family=6";
    QTest::newRow("-w and -c") << QStringList{"-H", "web", "-w", "0.5", "--critical=2"}
                               << "warning=0.5 critical=2";
    QTest::newRow("-e, texts parted by commas")
        << QStringList{"-H", "web", "-e", "200,301,"} << "expect=200|301";
    QTest::newRow("-s") << QStringList{"-H", "web", "-s", "監視 OK"}
                        << QStringLiteral("body=監視 OK");
    QTest::newRow("flags together") << QStringList{"-S4vH", "web"} << "tls port=443 family=4";

    QTest::newRow("-C that is no number") << QStringList{"-H", "web", "-C", "soon"}
                                          << "-C needs whole days from 0 on, DAYS or "
                                             "DAYS,CRIT_DAYS, not 'soon'";
    QTest::newRow("-C with three") << QStringList{"-H", "web", "-C", "1,2,3"}
                                   << "-C needs whole days from 0 on, DAYS or DAYS,CRIT_DAYS, "
                                      "not '1,2,3'";
    QTest::newRow("-C below 0") << QStringList{"-H", "web", "-C", "-1"}
                                << "-C needs whole days from 0 on, DAYS or DAYS,CRIT_DAYS, "
                                   "not '-1'";
    QTest::newRow("-w that is no number") << QStringList{"-H", "web", "-w", "fast"}
                                          << "-w needs a number of seconds from 0 on, "
                                             "not 'fast'";
    QTest::newRow("-c below 0") << QStringList{"-H", "web", "-c", "-2"}
                                << "-c needs a number of seconds from 0 on, not '-2'";
    QTest::newRow("-e of commas only")
        << QStringList{"-H", "web", "-e", ","} << "-e needs a text the status line is to hold";
    QTest::newRow("an empty -s") << QStringList{"-H", "web", "-s", ""}
                                 << "-s needs a text the body is to hold";
    QTest::newRow("--continue-after-certificate without -C")
        << QStringList{"-H", "web", "--continue-after-certificate"}
        << "--continue-after-certificate goes with -C";
    QTest::newRow("--ssl=VERSION")
        << QStringList{"-H", "web", "--ssl=1.2"} << "option --ssl takes no value";
    QTest::newRow("-I without its value")
        << QStringList{"-H", "web", "-I"} << "option -I needs a value";
}

void PluginCommandLineTest::checkHttpOptionsAreRead() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, read);
    const PluginArguments a = parsePluginArguments(arguments);
    if (a.action == Action::Refuse) {
        QCOMPARE(a.refusal, read);
        return;
    }
    QCOMPARE(a.action, Action::Check);
    QStringList fields;
    if (a.tls) fields << "tls";
    if (a.port != QLatin1String("80")) fields << "port=" + a.port;
    if (a.host != QLatin1String("web") && a.host != QLatin1String("vhost.example"))
        fields << "host=" + a.host;
    if (!a.address.isEmpty()) fields << "address=" + a.address;
    if (a.server() != a.host) fields << "server=" + a.server();
    if (!a.sni.isEmpty()) fields << "sni=" + a.sni;
    if (a.certDaysGiven) fields << QStringLiteral("days=%1,%2").arg(a.warnDays).arg(a.critDays);
    if (a.certificateOnly()) fields << "certificate-only";
    if (a.family != AddressFamily::Any)
        fields << (a.family == AddressFamily::IPv4 ? "family=4" : "family=6");
    if (a.warningSeconds) fields << "warning=" + QString::number(*a.warningSeconds);
    if (a.criticalSeconds) fields << "critical=" + QString::number(*a.criticalSeconds);
    if (!a.expect.isEmpty()) fields << "expect=" + a.expect.join(u'|');
    if (!a.bodyText.isEmpty()) fields << "body=" + a.bodyText;
    QCOMPARE(fields.join(u' '), read);
    // Without -C a TLS check warns as the window does, and never fails for
    // a certificate still valid.
    if (!a.certDaysGiven) {
        QCOMPARE(a.warnDays, 14);
        QCOMPARE(a.critDays, -1);
    }
}

void PluginCommandLineTest::refusalIsUnknownWithTheUsage() {
    const PluginReport report = refusalReport(QStringLiteral("unknown option '-x|y'"));
    QCOMPARE(report.status, kUnknown);
    const QStringList lines = report.text.split(u'\n');
    QCOMPARE(lines.first(), QStringLiteral("KORVEX UNKNOWN - unknown option '-x¦y'"));
    QVERIFY(lines.value(1).startsWith(
        QStringLiteral("Usage: korvex-check -H HOST [-p PORT] [-u PATH] [-t SECONDS] [-v]")));
    // Nothing after the status line reads as performance data either.
    QVERIFY(!report.text.contains(u'|'));
    QVERIFY(report.text.endsWith(u'\n'));
    QCOMPARE(timeoutMs(parsePluginArguments({"-H", "a", "-t", "0.0001"})), 1);
    QCOMPARE(timeoutMs(parsePluginArguments({"-H", "a"})), 21000);
    QVERIFY(helpText(QStringLiteral("0.32")).startsWith(QStringLiteral("korvex-check 0.32\n")));
    QVERIFY(!helpText(QStringLiteral("0.32")).contains(u'|'));
}

void PluginCommandLineTest::statusLineCarriesTheOutcomeAndItsPerformanceData_data() {
    QTest::addColumn<CheckOutcome>("outcome");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("line");

    QTest::newRow("answered") << answered(1234, 12) << "127.0.0.1" << 8080 << int(kOk)
                              << "KORVEX OK - 127.0.0.1:8080 answered 1234 bytes in 0.012 s | "
                                 "time=0.012s;;;0 size=1234B;;;0";
    QTest::newRow("closed without an answer")
        << failed("(1) 10101Server closed the connection without an answer", 1500) << "web" << 80
        << int(kCritical)
        << "KORVEX CRITICAL - (1) 10101Server closed the connection without an answer | "
           "time=1.500s;;;0";
    QTest::newRow("an IPv6 address in brackets")
        << answered(5, 1) << "::1" << 443 << int(kOk)
        << "KORVEX OK - [::1]:443 answered 5 bytes in 0.001 s | time=0.001s;;;0 size=5B;;;0";
    QTest::newRow("an IPv6 address typed in brackets")
        << answered(5, 1) << "[::1]" << 443 << int(kOk)
        << "KORVEX OK - [::1]:443 answered 5 bytes in 0.001 s | time=0.001s;;;0 size=5B;;;0";
    QTest::newRow("refused") << failed("(1) 10061Connection refused", 1) << "127.0.0.1" << 1
                             << int(kCritical)
                             << "KORVEX CRITICAL - (1) 10061Connection refused | time=0.001s;;;0";
    QTest::newRow("not finished in time")
        << failed("(1) 10060Check did not finish within 2 s", 2000) << "127.0.0.1" << 1
        << int(kCritical)
        << "KORVEX CRITICAL - (1) 10060Check did not finish within 2 s | time=2.000s;;;0";
    CheckOutcome reset = failed("(1) 10054Connection reset by peer", 30);
    reset.lastState = SocketState::Error;
    reset.bytes = 17;
    QTest::newRow("reset after some of the answer")
        << reset << "web" << 80 << int(kCritical)
        << "KORVEX CRITICAL - (1) 10054Connection reset by peer | time=0.030s;;;0";
    CheckOutcome other = failed(QString(), 40);
    other.lastState = SocketState::Error;
    QTest::newRow("a state the window ends without an error")
        << other << "web" << 80 << int(kCritical)
        << "KORVEX CRITICAL - web:80 ended the check in socket state 9 | time=0.040s;;;0";
    CheckOutcome notStarted;
    notStarted.refusal = QStringLiteral("ホスト名とポート番号の入力は必須です");
    QTest::newRow("not started") << notStarted << "" << 80 << int(kUnknown)
                                 << "KORVEX UNKNOWN - the check did not start: "
                                    "ホスト名とポート番号の入力は必須です";
    QTest::newRow("a host of the engine's with a line end and a bar")
        << answered(1, 1) << "a|b\nc" << 80 << int(kOk)
        << "KORVEX OK - a¦b␊c:80 answered 1 bytes in 0.001 s | time=0.001s;;;0 size=1B;;;0";
    QTest::newRow("a host with what arg() would fill in")
        << answered(7, 2) << "%1%2" << 80 << int(kOk)
        << "KORVEX OK - %1%2:80 answered 7 bytes in 0.002 s | time=0.002s;;;0 size=7B;;;0";
}

void PluginCommandLineTest::statusLineCarriesTheOutcomeAndItsPerformanceData() {
    QFETCH(CheckOutcome, outcome);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(int, status);
    QFETCH(QString, line);
    outcome.transcript = QStringLiteral("a|b\r\n");
    const PluginReport report = reportOf(outcome, host, port, false);
    QCOMPARE(int(report.status), status);
    // One line, and the pane only with -v.
    QCOMPARE(report.text, line + u'\n');
}

void PluginCommandLineTest::optionsJudgeTheOutcomeAsCheckHttpDoes_data() {
    QTest::addColumn<CheckOutcome>("outcome");
    QTest::addColumn<QStringList>("arguments");  // after -H web
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("line");

    const QString page = "web:80 answered 1234 bytes in 0.012 s";
    QTest::newRow("5xx: the window's rule")
        << judged(503, "(1) 503 Service Unavailable", 497) << QStringList() << int(kCritical)
        << "KORVEX CRITICAL - web:80 (1) 503 Service Unavailable | time=0.004s;;;0 "
           "size=497B;;;0";
    QTest::newRow("no status line")
        << judged(12152, "(1) 12152Server's answer is not HTTP: no status line", 7) << QStringList()
        << int(kCritical)
        << "KORVEX CRITICAL - web:80 (1) 12152Server's answer is not HTTP: no status line | "
           "time=0.004s;;;0 size=7B;;;0";
    QTest::newRow("TLS refused the certificate: the server named")
        << failed("(1) 12045TLS certificate's issuer is not trusted", 3)
        << QStringList{"-S", "-p", "8443"} << int(kCritical)
        << "KORVEX CRITICAL - web:8443 (1) 12045TLS certificate's issuer is not trusted | "
           "time=0.003s;;;0";
    QTest::newRow("refused under -S: the window's error line as ever")
        << failed("(1) 10061Connection refused", 1) << QStringList{"-S"} << int(kCritical)
        << "KORVEX CRITICAL - (1) 10061Connection refused | time=0.001s;;;0";

    CheckOutcome ok = answered(1234, 12);
    ok.statusLine = "HTTP/1.1 200 OK";
    ok.statusCode = 200;
    QTest::newRow("-w and -c, within both")
        << ok << QStringList{"-w", "1", "-c", "2.5", "-t", "10"} << int(kOk)
        << "KORVEX OK - " + page + " | time=0.012s;1;2.5;0;10 size=1234B;;;0";
    CheckOutcome slow = ok;
    slow.elapsedMs = 1500;
    QTest::newRow("over -w") << slow << QStringList{"-w", "1", "-c", "2.5"} << int(kWarning)
                             << "KORVEX WARNING - web:80 took 1.500 s, more than the warning 1 s "
                                "| time=1.500s;1;2.5;0;21 size=1234B;;;0";
    slow.elapsedMs = 3000;
    QTest::newRow("over -c") << slow << QStringList{"-w", "1", "-c", "2.5"} << int(kCritical)
                             << "KORVEX CRITICAL - web:80 took 3.000 s, more than the critical "
                                "2.5 s | time=3.000s;1;2.5;0;21 size=1234B;;;0";
    QTest::newRow("over -c alone") << slow << QStringList{"-c", "2"} << int(kCritical)
                                   << "KORVEX CRITICAL - web:80 took 3.000 s, more than the "
                                      "critical 2 s | time=3.000s;;2;0;21 size=1234B;;;0";

    CheckOutcome notFound = ok;
    notFound.statusLine = "HTTP/1.1 404 Not Found";
    notFound.statusCode = 404;
    QTest::newRow("404: not the window's failure")
        << notFound << QStringList() << int(kOk)
        << "KORVEX OK - " + page + " | time=0.012s;;;0 size=1234B;;;0";
    QTest::newRow("-e held") << ok << QStringList{"-e", "404,200"} << int(kOk)
                             << "KORVEX OK - " + page + " | time=0.012s;;;0 size=1234B;;;0";
    QTest::newRow("-e not held") << notFound << QStringList{"-e", "200,HTTP/1.1 3"}
                                 << int(kCritical)
                                 << "KORVEX CRITICAL - web:80 status line 'HTTP/1.1 404 Not "
                                    "Found' holds none of '200,HTTP/1.1 3' | time=0.012s;;;0 "
                                    "size=1234B;;;0";
    CheckOutcome withText = ok;
    withText.bodyFound = true;
    QTest::newRow("-s found") << withText << QStringList{"-s", "</html>"} << int(kOk)
                              << "KORVEX OK - " + page + " | time=0.012s;;;0 size=1234B;;;0";
    QTest::newRow("-s not found, a bar in it")
        << ok << QStringList{"-s", "a|b"} << int(kCritical)
        << QStringLiteral(
               "KORVEX CRITICAL - web:80 answered 1234 bytes without 'a¦b' in the "
               "body | time=0.012s;;;0 size=1234B;;;0");
    QTest::newRow("-e and -s both fail: the first said")
        << notFound << QStringList{"-e", "200", "-s", "x"} << int(kCritical)
        << "KORVEX CRITICAL - web:80 status line 'HTTP/1.1 404 Not Found' holds none of '200' | "
           "time=0.012s;;;0 size=1234B;;;0";

    const QString https = "web:443 answered 1234 bytes in 0.012 s";
    const QString expires = "certificate 'web.example' expires in %1 (2027-01-31 23:59 UTC)";
    QTest::newRow("-S, a year left")
        << secured(ok, 365) << QStringList{"-S"} << int(kOk)
        << "KORVEX OK - " + https + " | time=0.012s;;;0 size=1234B;;;0";
    QTest::newRow("-S, 14 days left: the window's warning")
        << secured(ok, 14) << QStringList{"-S"} << int(kWarning)
        << "KORVEX WARNING - web:443 " + expires.arg("14 days") +
               " | time=0.012s;;;0 size=1234B;;;0";
    QTest::newRow("-S, hours left: still only a warning")
        << secured(ok, 0) << QStringList{"-S"} << int(kWarning)
        << "KORVEX WARNING - web:443 " + expires.arg("less than a day") +
               " | time=0.012s;;;0 size=1234B;;;0";
    QTest::newRow("-S and over -c: the worse")
        << secured(slow, 5) << QStringList{"-S", "-c", "2"} << int(kCritical)
        << "KORVEX CRITICAL - web:443 took 3.000 s, more than the critical 2 s | "
           "time=3.000s;;2;0;21 size=1234B;;;0";

    CheckOutcome certificate;
    certificate.started = true;
    certificate.certificateRead = true;
    certificate.lastState = SocketState::Connected;
    certificate.elapsedMs = 9;
    QTest::newRow("-C 30, a year left")
        << secured(certificate, 365) << QStringList{"-C", "30"} << int(kOk)
        << "KORVEX OK - web:443 " + expires.arg("365 days") + " | time=0.009s;;;0";
    QTest::newRow("-C 30, 30 days left")
        << secured(certificate, 30) << QStringList{"-C", "30"} << int(kWarning)
        << "KORVEX WARNING - web:443 " + expires.arg("30 days") + " | time=0.009s;;;0";
    QTest::newRow("-C 30, 1 day left")
        << secured(certificate, 1) << QStringList{"-C", "30"} << int(kWarning)
        << "KORVEX WARNING - web:443 " + expires.arg("1 day") + " | time=0.009s;;;0";
    QTest::newRow("-C 30, hours left: CRITICAL, as check_http has it")
        << secured(certificate, 0) << QStringList{"-C", "30"} << int(kCritical)
        << "KORVEX CRITICAL - web:443 " + expires.arg("less than a day") + " | time=0.009s;;;0";
    QTest::newRow("-C 30,7, 7 days left")
        << secured(certificate, 7) << QStringList{"-C", "30,7"} << int(kCritical)
        << "KORVEX CRITICAL - web:443 " + expires.arg("7 days") + " | time=0.009s;;;0";
    QTest::newRow("-C, expired: the socket's failure")
        << failed("(1) 12037TLS certificate has expired", 9) << QStringList{"-C", "30"}
        << int(kCritical)
        << "KORVEX CRITICAL - web:443 (1) 12037TLS certificate has expired | time=0.009s;;;0";
}

void PluginCommandLineTest::optionsJudgeTheOutcomeAsCheckHttpDoes() {
    QFETCH(CheckOutcome, outcome);
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, line);
    const PluginArguments read = parsePluginArguments(QStringList{"-H", "web"} + arguments);
    QCOMPARE(read.action, Action::Check);
    const PluginReport report =
        reportOf(outcome, read.server(), portFromText(read.port), false, reportRulesOf(read));
    QCOMPARE(int(report.status), status);
    QCOMPARE(report.text, line + u'\n');
}

void PluginCommandLineTest::verboseAddsThePaneLineByLine() {
    CheckOutcome outcome = answered(40, 3);
    outcome.transcript = QStringLiteral(
        "サーバに接続します(2026/12/22 12:00:00)\r\n"
        "HOST:web PORT:80\r\n"
        "HTTP/1.0 200 OK\r\nX-A: 1|2\r\n\r\n<p>\ttab</p>\n\0z\r\n"
        "サーバへの接続を切断します(2026/12/22 12:00:00)\r\n");
    const PluginReport report = reportOf(outcome, QStringLiteral("web"), 80, true);
    QCOMPARE(report.status, kOk);
    const QStringList lines = report.text.split(u'\n');
    QCOMPARE(lines, (QStringList{
                        "KORVEX OK - web:80 answered 40 bytes in 0.003 s | time=0.003s;;;0 "
                        "size=40B;;;0",
                        QStringLiteral("サーバに接続します(2026/12/22 12:00:00)"),
                        "HOST:web PORT:80",
                        "HTTP/1.0 200 OK",
                        QStringLiteral("X-A: 1¦2"),
                        "",
                        "<p>\ttab</p>",
                        QStringLiteral("␀z"),
                        QStringLiteral("サーバへの接続を切断します(2026/12/22 12:00:00)"),
                        "",
                    }));
    QCOMPARE(report.text.count(u'|'), 1);
    QVERIFY(!report.text.contains(u'\r'));
}

void PluginCommandLineTest::textFromOutsideCannotEndTheLineOrStartPerformanceData_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("safe");
    QTest::newRow("plain") << "GET /index.html"
                           << "GET /index.html";
    QTest::newRow("Japanese") << QStringLiteral("監視") << QStringLiteral("監視");
    QTest::newRow("bar") << "a|b||" << QStringLiteral("a¦b¦¦");
    QTest::newRow("CR LF") << "a\r\nb" << QStringLiteral("a␍␊b");
    QTest::newRow("NUL") << QString(QChar(0)) + u'x' << QStringLiteral("␀x");
    QTest::newRow("escape and DEL") << "\x1b[0m\x7f" << QStringLiteral("␛[0m␡");
    QTest::newRow("tab stays") << "a\tb"
                               << "a\tb";
    QTest::newRow("line separators")
        << QStringLiteral("a\u2028b\u2029c\u0085d") << QStringLiteral("a␤b␤c␤d");
}

void PluginCommandLineTest::textFromOutsideCannotEndTheLineOrStartPerformanceData() {
    QFETCH(QString, text);
    QFETCH(QString, safe);
    QCOMPARE(outputSafe(text), safe);
}

QTEST_GUILESS_MAIN(PluginCommandLineTest)
#include "test_plugin_command_line.moc"
