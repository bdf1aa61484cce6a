#include <QFileInfo>
#include <QtTest>

#include "support/icinga_engine.h"
#include "support/nginx_server.h"
#include "support/test_ca.h"

using namespace korvex::test;

namespace {

const QString kCheck = QStringLiteral(KORVEX_CHECK_PROGRAM);
const QString kCommand = QStringLiteral(KORVEX_SOURCE_DIR "/data/korvex-check.conf");
constexpr int kResultsMs = 60000;

// A string of Icinga 2's configuration language.
QString Quoted(const QString& text) {
    QString quoted = text;
    quoted.replace(u'\\', QStringLiteral("\\\\")).replace(u'"', QStringLiteral("\\\""));
    return u'"' + quoted + u'"';
}

}  // namespace

// korvex-check run by Debian's Icinga 2 through the package's CheckCommand,
// with the Icinga Template Library around it as Icinga's own configuration
// includes it.
class IcingaEngineTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void engineRecordsEachStateThroughTheShippedCheckCommand();
};

void IcingaEngineTest::engineRecordsEachStateThroughTheShippedCheckCommand() {
    QVERIFY2(QFileInfo(kCheck).isExecutable(), qPrintable(kCheck));
    TestCa ca;
    QString why;
    QVERIFY2(ca.create(&why), qPrintable(why));
    // The checks trust the test's CA: Icinga hands its environment on.
    qputenv("SSL_CERT_FILE", ca.trustFile().toLocal8Bit());
    NginxServer nginx;
    nginx.addTlsListener(QStringLiteral("valid"), ca.valid());
    nginx.addTlsListener(QStringLiteral("expiring"), ca.expiringInDays(5));
    nginx.addTlsListener(QStringLiteral("expired"), ca.expired());
    nginx.addStatus(QStringLiteral("/down"), 503);
    QVERIFY(nginx.writeFile(QStringLiteral("index.html"), "<html>watched</html>\n"));
    QVERIFY2(nginx.start(&why), qPrintable(why));

    struct Expected {
        QString service;
        QString vars;  // of the service, beyond the command
        QString state;
        QString output;  // a pattern over the whole of it, the blank before the bar left off
        QString perfdata;
    };
    const QString plain = QString::number(nginx.port());
    const QString valid = QString::number(nginx.tlsPort(QStringLiteral("valid")));
    const QString expiring = QString::number(nginx.tlsPort(QStringLiteral("expiring")));
    const QString expired = QString::number(nginx.tlsPort(QStringLiteral("expired")));
    const QString time = QStringLiteral("time=\\d+(\\.\\d+)?s");
    const QList<Expected> expected = {
        {"page", "vars.korvex_port = " + plain, "OK",
         "KORVEX OK - 127\\.0\\.0\\.1:" + plain + " answered \\d+ bytes in \\d+\\.\\d{3} s",
         time + ";;;0 size=\\d+B;;;0"},
        {"page in time",
         "vars.korvex_port = " + plain +
             "\n  vars.korvex_warn_time = 5\n  vars.korvex_critical_time = 10\n"
             "  vars.korvex_timeout = 12\n  vars.korvex_string = \"watched\"",
         "OK", "KORVEX OK - .+", time + ";5;10;0;12 size=\\d+B;;;0"},
        {"page down", "vars.korvex_port = " + plain + "\n  vars.korvex_uri = \"/down\"", "CRITICAL",
         "KORVEX CRITICAL - 127\\.0\\.0\\.1:" + plain +
             " \\(1\\) 503 Service Temporarily Unavailable",
         time + ";;;0 size=\\d+B;;;0"},
        {"https",
         "vars.korvex_port = " + valid +
             "\n  vars.korvex_ssl = true\n  vars.korvex_vhost = \"localhost\"",
         "OK", "KORVEX OK - localhost:" + valid + " answered \\d+ bytes in \\d+\\.\\d{3} s",
         time + ";;;0 size=\\d+B;;;0"},
        {"https, certificate expiring",
         "vars.korvex_port = " + expiring +
             "\n  vars.korvex_ssl = true\n  vars.korvex_vhost = \"localhost\"",
         "WARNING",
         "KORVEX WARNING - localhost:" + expiring + " certificate 'localhost' expires .+",
         time + ";;;0 size=\\d+B;;;0"},
        {"https by address and SNI",
         "vars.korvex_port = " + valid +
             "\n  vars.korvex_ssl = true\n  vars.korvex_sni = \"localhost\"",
         "OK", "KORVEX OK - 127\\.0\\.0\\.1:" + valid + " answered .+",
         time + ";;;0 size=\\d+B;;;0"},
        {"certificate expired",
         "vars.korvex_port = " + expired +
             "\n  vars.korvex_certificate = \"30\"\n  vars.korvex_vhost = \"localhost\"",
         "CRITICAL",
         "KORVEX CRITICAL - localhost:" + expired + " \\(1\\) 12037TLS certificate has expired",
         time + ";;;0"},
        {"certificate expiring",
         "vars.korvex_port = " + expiring +
             "\n  vars.korvex_certificate = \"30\"\n  vars.korvex_vhost = \"localhost\"",
         "WARNING",
         "KORVEX WARNING - localhost:" + expiring + " certificate 'localhost' expires .+",
         time + ";;;0"},
    };

    IcingaEngine icinga;
    // As Icinga's own icinga2.conf has it, the plugins' folder where this
    // build has korvex-check.
    icinga.addConfig(QStringLiteral("const PluginDir = %1\n"
                                    "include <itl>\n"
                                    "include <plugins>\n"
                                    "include %2\n")
                         .arg(Quoted(QFileInfo(kCheck).absolutePath()), Quoted(kCommand)));
    for (const Expected& e : expected) {
        icinga.addConfig(QStringLiteral(R"(object Service %1 {
  host_name = %2
  check_command = "korvex"
  %3
  check_interval = 1s
  retry_interval = 1s
  max_check_attempts = 1
}
)")
                             .arg(Quoted(e.service), Quoted(IcingaEngine::hostName()), e.vars));
    }
    QVERIFY2(icinga.start(&why), qPrintable(why));
    const bool checked =
        QTest::qWaitFor([&] { return icinga.results().size() == expected.size(); }, kResultsMs);
    QVERIFY2(checked, qPrintable(icinga.log()));
    const QMap<QString, IcingaResult> results = icinga.results();
    for (const Expected& e : expected) {
        const IcingaResult result = results.value(e.service);
        qInfo().noquote() << e.service << result.state << result.output << "|" << result.perfdata;
        QCOMPARE(result.state, e.state);
        QCOMPARE(result.stateType, QStringLiteral("HARD"));
        QVERIFY2(QRegularExpression(QRegularExpression::anchoredPattern(e.output))
                     .match(result.output.trimmed())
                     .hasMatch(),
                 qPrintable(e.service + ": " + result.output));
        QVERIFY2(QRegularExpression(QRegularExpression::anchoredPattern(e.perfdata))
                     .match(result.perfdata)
                     .hasMatch(),
                 qPrintable(e.service + ": " + result.perfdata));
    }
    icinga.stop();
}

QTEST_GUILESS_MAIN(IcingaEngineTest)
#include "test_icinga_engine.moc"
