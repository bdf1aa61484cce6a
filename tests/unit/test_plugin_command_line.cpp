#include <QtTest>

#include "cli/plugin_arguments.h"
#include "cli/plugin_output.h"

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

CheckOutcome failed(const QString& errorLine, qint64 ms) {
    CheckOutcome outcome;
    outcome.started = true;
    outcome.lastState = SocketState::Connecting;
    outcome.errorLine = errorLine;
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
    void refusalIsUnknownWithTheUsage();
    void statusLineCarriesTheOutcomeAndItsPerformanceData_data();
    void statusLineCarriesTheOutcomeAndItsPerformanceData();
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
    refusal("unknown long option", {"-H", "a", "--expect=200"}, "unknown option '--expect=200'");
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
