#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include "support/free_port.h"
#include "support/nginx_server.h"
#include "support/test_ca.h"

using namespace korvex::test;

namespace {

const QString kCheck = QStringLiteral(KORVEX_CHECK_PROGRAM);
const QString kNagios = QStringLiteral("/usr/sbin/nagios4");
constexpr int kFirstResultsMs = 60000;
constexpr int kStopMs = 10000;

QString UserName() {
    const passwd* user = ::getpwuid(::geteuid());
    return user ? QString::fromLocal8Bit(user->pw_name) : QString();
}

QString GroupName() {
    const group* g = ::getgrgid(::getegid());
    return g ? QString::fromLocal8Bit(g->gr_name) : QString();
}

// The engine's main configuration: every file it reads or writes is in
// `dir`; it runs as the test's own user (root included, which it accepts
// when told so); an interval is one second, results are reaped every second,
// and every check is due at once. Nothing leaves the machine: no update
// check, no syslog, no notification, no command file.
QString MainConfig(const QString& dir, const QStringList& objectFiles = {}) {
    QString files;
    for (const QString& file : objectFiles) files += QStringLiteral("cfg_file=") + file + u'\n';
    return files +
           QStringLiteral(R"(log_file=%1/nagios.log
cfg_file=%1/objects.cfg
object_cache_file=%1/objects.cache
precached_object_file=%1/objects.precache
status_file=%1/status.dat
status_update_interval=1
nagios_user=%2
nagios_group=%3
lock_file=%1/nagios.lock
temp_file=%1/nagios.tmp
temp_path=%1
query_socket=%1/nagios.qh
check_result_path=%1/checkresults
state_retention_file=%1/retention.dat
retain_state_information=0
use_retained_program_state=0
use_retained_scheduling_info=0
check_external_commands=0
command_file=%1/nagios.cmd
use_syslog=0
check_for_updates=0
bare_update_check=0
check_workers=1
interval_length=1
check_result_reaper_frequency=1
max_check_result_reaper_time=1
service_inter_check_delay_method=n
host_inter_check_delay_method=n
max_service_check_spread=1
max_host_check_spread=1
service_check_timeout=30
enable_notifications=0
enable_event_handlers=0
enable_flap_detection=0
process_performance_data=0
)")
               .arg(dir, UserName(), GroupName()) +
           // What the engine keeps out of the macros it hands to commands.
           QStringLiteral("illegal_macro_output_chars=`~$&|'\"<>\n");
}

// One host that is never checked itself, two services on korvex-check: the
// page of nginx and a port that refuses.
QString Objects(quint16 pagePort, quint16 refusedPort) {
    return QStringLiteral(R"(define timeperiod {
    timeperiod_name always
    alias always
    sunday 00:00-24:00
    monday 00:00-24:00
    tuesday 00:00-24:00
    wednesday 00:00-24:00
    thursday 00:00-24:00
    friday 00:00-24:00
    saturday 00:00-24:00
}
define command {
    command_name korvex-check
    command_line %1 -H $HOSTADDRESS$ -p $ARG1$ -t 10
}
define command {
    command_name nothing
    command_line /bin/true
}
define contact {
    contact_name nobody
    host_notifications_enabled 0
    service_notifications_enabled 0
    host_notification_period always
    service_notification_period always
    host_notification_options n
    service_notification_options n
    host_notification_commands nothing
    service_notification_commands nothing
}
define host {
    host_name web
    address 127.0.0.1
    max_check_attempts 1
    check_period always
    active_checks_enabled 0
    contacts nobody
    notification_period always
}
define service {
    host_name web
    service_description page
    check_command korvex-check!%2
    max_check_attempts 1
    check_interval 1
    retry_interval 1
    check_period always
    contacts nobody
    notification_period always
}
define service {
    host_name web
    service_description refused port
    check_command korvex-check!%3
    max_check_attempts 1
    check_interval 1
    retry_interval 1
    check_period always
    contacts nobody
    notification_period always
}
)")
        .arg(kCheck)
        .arg(pagePort)
        .arg(refusedPort);
}

bool Write(const QString& path, const QString& text) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(text.toUtf8()) == text.toUtf8().size();
}

// The package's Nagios commands with the check where this build has it.
QString ShippedCommands() {
    QFile file(QStringLiteral(KORVEX_SOURCE_DIR "/data/korvex-check.cfg"));
    if (!file.open(QIODevice::ReadOnly)) return QString();
    QString text = QString::fromUtf8(file.readAll());
    const QString installed = QStringLiteral("/usr/lib/nagios/plugins/korvex-check");
    return text.contains(installed) ? text.replace(installed, kCheck) : QString();
}

// The Nagios definitions of the manual page's EXAMPLE, as roff has them
// between .nf and .fi, the first block.
QString ManPageExample() {
    QFile file(QStringLiteral(KORVEX_SOURCE_DIR "/data/korvex-check.1.in"));
    if (!file.open(QIODevice::ReadOnly)) return QString();
    const QString page = QString::fromUtf8(file.readAll());
    const qsizetype section = page.indexOf(QStringLiteral("\n.SH EXAMPLE\n"));
    const qsizetype from = page.indexOf(QStringLiteral("\n.nf\n"), section);
    const qsizetype to = page.indexOf(QStringLiteral("\n.fi\n"), from);
    if (section < 0 || from < 0 || to < 0) return QString();
    QString example;
    for (const QString& line : page.mid(from + 5, to - from - 5).split(u'\n')) {
        if (line.startsWith(u'.')) continue;  // .RS, .RE
        example += QString(line).replace(QStringLiteral("\\-"), QStringLiteral("-")) + u'\n';
    }
    return example;
}

// One service on a command, as the tests' engine checks it: every second,
// one attempt to a hard state.
QString Service(const QString& host, const QString& name, const QString& command) {
    return QStringLiteral(R"(define service {
    host_name %1
    service_description %2
    check_command %3
    max_check_attempts 1
    check_interval 1
    retry_interval 1
    check_period always
    contacts nobody
    notification_period always
}
)")
        .arg(host, name, command);
}

// The service blocks of the engine's status file, by description.
QMap<QString, QMap<QString, QString>> ServiceStatus(const QString& path) {
    QMap<QString, QMap<QString, QString>> services;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return services;
    QMap<QString, QString> block;
    bool inService = false;
    for (const QString& raw : QString::fromUtf8(file.readAll()).split(u'\n')) {
        const QString line = raw.trimmed();
        if (line == QLatin1String("servicestatus {")) {
            inService = true;
            block.clear();
        } else if (inService && line == QLatin1String("}")) {
            inService = false;
            services[block.value(QStringLiteral("service_description"))] = block;
        } else if (inService) {
            const qsizetype eq = line.indexOf(u'=');
            if (eq > 0) block[line.left(eq)] = line.mid(eq + 1);
        }
    }
    return services;
}

}  // namespace

// korvex-check run by a real monitoring engine, Debian's Nagios 4, with a
// configuration of the test's own.
class NagiosEngineTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void engineShowsThePageOkAndTheRefusedPortCriticalWithThePluginsOutput();
    void engineRecordsEachStateThroughTheShippedCommands();
    void manPageExampleWithTheShippedCommandsPassesTheEnginesVerification();
    void cleanup();

private:
    void stopNagios();
    // nagios4 -v on the main configuration: its verdict, empty when it passed.
    QString verify(const QString& mainConfig);

    QTemporaryDir m_dir;
    QProcess m_nagios;
};

void NagiosEngineTest::initTestCase() {
    QVERIFY2(QFileInfo(kNagios).isExecutable(),
             "nagios4 is missing: run scripts/setup.sh (nagios4-core)");
    QVERIFY2(QFileInfo(kCheck).isExecutable(), qPrintable(kCheck));
    QVERIFY(m_dir.isValid());
    QVERIFY(!UserName().isEmpty() && !GroupName().isEmpty());
}

void NagiosEngineTest::cleanup() {
    stopNagios();
}

void NagiosEngineTest::stopNagios() {
    if (m_nagios.state() == QProcess::NotRunning) return;
    // By its PID; it ends its worker itself.
    m_nagios.terminate();
    if (!m_nagios.waitForFinished(kStopMs)) {
        m_nagios.kill();
        m_nagios.waitForFinished(kStopMs);
    }
}

QString NagiosEngineTest::verify(const QString& mainConfig) {
    QProcess verify;
    verify.setProcessChannelMode(QProcess::MergedChannels);
    verify.start(kNagios, {"-v", mainConfig});
    if (!verify.waitForFinished(kStopMs)) return QStringLiteral("nagios4 -v did not end");
    const QString verdict = QString::fromUtf8(verify.readAll());
    const bool passed = verify.exitCode() == 0 &&
                        verdict.contains(QStringLiteral("Total Warnings: 0")) &&
                        verdict.contains(QStringLiteral("Total Errors:   0"));
    return passed ? QString() : verdict;
}

void NagiosEngineTest::engineShowsThePageOkAndTheRefusedPortCriticalWithThePluginsOutput() {
    NginxServer nginx;
    QVERIFY(nginx.writeFile(QStringLiteral("index.html"), "<html>watched</html>\n"));
    QString why;
    QVERIFY2(nginx.start(&why), qPrintable(why));
    const HeldPort refused;
    QVERIFY(refused.port() != 0);

    const QString dir = m_dir.path();
    QVERIFY(QDir(dir).mkpath(QStringLiteral("checkresults")));
    QVERIFY(Write(dir + QStringLiteral("/nagios.cfg"), MainConfig(dir)));
    QVERIFY(Write(dir + QStringLiteral("/objects.cfg"), Objects(nginx.port(), refused.port())));

    QProcess verify;
    verify.setProcessChannelMode(QProcess::MergedChannels);
    verify.start(kNagios, {"-v", dir + QStringLiteral("/nagios.cfg")});
    QVERIFY(verify.waitForFinished(kStopMs));
    const QString verdict = QString::fromUtf8(verify.readAll());
    QVERIFY2(verify.exitCode() == 0 && verdict.contains(QStringLiteral("Total Warnings: 0")),
             qPrintable(verdict));

    // In the foreground, so that its PID is the one started here.
    m_nagios.setProcessChannelMode(QProcess::MergedChannels);
    m_nagios.setStandardInputFile(QProcess::nullDevice());
    m_nagios.start(kNagios, {dir + QStringLiteral("/nagios.cfg")});
    QVERIFY2(m_nagios.waitForStarted(kStopMs), qPrintable(m_nagios.errorString()));

    const QString status = dir + QStringLiteral("/status.dat");
    const auto checked = [&] {
        const auto services = ServiceStatus(status);
        return services.value(QStringLiteral("page")).value(QStringLiteral("has_been_checked")) ==
                   QLatin1String("1") &&
               services.value(QStringLiteral("refused port"))
                       .value(QStringLiteral("has_been_checked")) == QLatin1String("1");
    };
    const bool done = QTest::qWaitFor(checked, kFirstResultsMs);
    const auto services = ServiceStatus(status);
    const auto log = [&] {
        QFile file(dir + QStringLiteral("/nagios.log"));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    };
    QVERIFY2(done, qPrintable(QStringLiteral("no results within the bound; nagios said:\n") +
                              QString::fromUtf8(m_nagios.readAll()) + log()));

    const QMap<QString, QString> page = services.value(QStringLiteral("page"));
    const QMap<QString, QString> closed = services.value(QStringLiteral("refused port"));
    qInfo().noquote() << "page:" << page.value("current_state") << page.value("plugin_output")
                      << "|" << page.value("performance_data");
    qInfo().noquote() << "refused port:" << closed.value("current_state")
                      << closed.value("plugin_output") << "|" << closed.value("performance_data");

    QCOMPARE(page.value("current_state"), QStringLiteral("0"));
    const QRegularExpression ok(QRegularExpression::anchoredPattern(
        QStringLiteral("KORVEX OK - 127\\.0\\.0\\.1:%1 answered (\\d+) bytes in \\d+\\.\\d{3} s")
            .arg(nginx.port())));
    const QRegularExpressionMatch okMatch = ok.match(page.value("plugin_output"));
    QVERIFY2(okMatch.hasMatch(), qPrintable(page.value("plugin_output")));
    QVERIFY2(
        QRegularExpression(
            QRegularExpression::anchoredPattern(
                QStringLiteral("time=\\d+\\.\\d{3}s;;;0 size=%1B;;;0").arg(okMatch.captured(1))))
            .match(page.value("performance_data"))
            .hasMatch(),
        qPrintable(page.value("performance_data")));

    QCOMPARE(closed.value("current_state"), QStringLiteral("2"));
    QCOMPARE(closed.value("plugin_output"),
             QStringLiteral("KORVEX CRITICAL - (1) 10061Connection refused"));
    QVERIFY2(QRegularExpression(
                 QRegularExpression::anchoredPattern(QStringLiteral("time=\\d+\\.\\d{3}s;;;0")))
                 .match(closed.value("performance_data"))
                 .hasMatch(),
             qPrintable(closed.value("performance_data")));

    // The engine took the page from korvex-check, over HTTP/1.0 as the window asks.
    QVERIFY(!nginx.accessLog().isEmpty());
    QCOMPARE(nginx.accessLog().first().requestLine, QStringLiteral("GET /index.html HTTP/1.0"));

    stopNagios();
    QCOMPARE(m_nagios.exitStatus(), QProcess::NormalExit);
}

// The package's command file, as Debian's Nagios reads it from
// /etc/nagios-plugins/config, runs korvex-check for each state an engine
// knows: the plain page, its 503, TLS with a certificate about to expire and
// one expired, by the host's name.
void NagiosEngineTest::engineRecordsEachStateThroughTheShippedCommands() {
    TestCa ca;
    QString why;
    QVERIFY2(ca.create(&why), qPrintable(why));
    NginxServer nginx;
    nginx.addTlsListener(QStringLiteral("valid"), ca.valid());
    nginx.addTlsListener(QStringLiteral("expiring"), ca.expiringInDays(5));
    nginx.addTlsListener(QStringLiteral("expired"), ca.expired());
    nginx.addStatus(QStringLiteral("/down"), 503);
    QVERIFY(nginx.writeFile(QStringLiteral("index.html"), "<html>watched</html>\n"));
    QVERIFY2(nginx.start(&why), qPrintable(why));
    const QString plain = QString::number(nginx.port());
    const QString valid = QString::number(nginx.tlsPort(QStringLiteral("valid")));
    const QString expiring = QString::number(nginx.tlsPort(QStringLiteral("expiring")));
    const QString expired = QString::number(nginx.tlsPort(QStringLiteral("expired")));

    // A folder of its own: no status of another test's engine to read.
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString dir = folder.path();
    const QString commands = ShippedCommands();
    QVERIFY2(!commands.isEmpty(),
             "the command file does not run /usr/lib/nagios/plugins/korvex-check");
    QVERIFY(Write(dir + QStringLiteral("/korvex.cfg"), commands));
    // The host by the name its certificate has: the commands send it as SNI
    // and in the Host line, and connect to its address.
    struct Expected {
        QString service;
        QString command;
        QString state;
        QString output;  // a pattern over the whole of it
    };
    const QList<Expected> expected = {
        {"page", "check_korvex!" + plain + "!/index.html", "0",
         "KORVEX OK - 127\\.0\\.0\\.1:" + plain + " answered \\d+ bytes in \\d+\\.\\d{3} s"},
        {"page with its text", "check_korvex_string!" + plain + "!/index.html!watched", "0",
         "KORVEX OK - .+"},
        {"page down", "check_korvex!" + plain + "!/down", "2",
         "KORVEX CRITICAL - 127\\.0\\.0\\.1:" + plain +
             " \\(1\\) 503 Service Temporarily Unavailable"},
        {"https", "check_korvex_https!" + valid + "!/index.html", "0",
         "KORVEX OK - localhost:" + valid + " answered \\d+ bytes in \\d+\\.\\d{3} s"},
        {"https, certificate expiring", "check_korvex_https!" + expiring + "!/index.html", "1",
         "KORVEX WARNING - localhost:" + expiring +
             " certificate 'localhost' expires in [45] days .+"},
        {"certificate expiring", "check_korvex_certificate!" + expiring + "!30,7", "2",
         "KORVEX CRITICAL - localhost:" + expiring +
             " certificate 'localhost' expires in [45] days .+"},
        {"certificate expired", "check_korvex_certificate!" + expired + "!30", "2",
         "KORVEX CRITICAL - localhost:" + expired + " \\(1\\) 12037TLS certificate has expired"},
        {"certificate valid", "check_korvex_certificate!" + valid + "!30", "0",
         "KORVEX OK - localhost:" + valid + " certificate 'localhost' expires in 36[45] days .+"},
    };
    QString objects = Objects(nginx.port(), nginx.port());
    objects.replace(QStringLiteral("host_name web\n"), QStringLiteral("host_name localhost\n"));
    objects.replace(QStringLiteral("    host_name web\n"),
                    QStringLiteral("    host_name localhost\n"));
    // Only the timeperiod, the contact and the host of the first test.
    objects = objects.left(objects.indexOf(QStringLiteral("define service")));
    for (const Expected& e : expected)
        objects += Service(QStringLiteral("localhost"), e.service, e.command);
    QVERIFY(QDir(dir).mkpath(QStringLiteral("checkresults")));
    QVERIFY(Write(dir + QStringLiteral("/nagios.cfg"),
                  MainConfig(dir, {dir + QStringLiteral("/korvex.cfg")})));
    QVERIFY(Write(dir + QStringLiteral("/objects.cfg"), objects));
    const QString verdict = verify(dir + QStringLiteral("/nagios.cfg"));
    QVERIFY2(verdict.isEmpty(), qPrintable(verdict));

    // The checks trust the test's CA, as korvex-check reads SSL_CERT_FILE.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("SSL_CERT_FILE"), ca.trustFile());
    m_nagios.setProcessEnvironment(env);
    m_nagios.setProcessChannelMode(QProcess::MergedChannels);
    m_nagios.setStandardInputFile(QProcess::nullDevice());
    m_nagios.start(kNagios, {dir + QStringLiteral("/nagios.cfg")});
    QVERIFY2(m_nagios.waitForStarted(kStopMs), qPrintable(m_nagios.errorString()));

    const QString status = dir + QStringLiteral("/status.dat");
    const auto checked = [&] {
        const auto services = ServiceStatus(status);
        for (const Expected& e : expected)
            if (services.value(e.service).value(QStringLiteral("has_been_checked")) != "1")
                return false;
        return true;
    };
    QVERIFY2(QTest::qWaitFor(checked, kFirstResultsMs),
             qPrintable(QStringLiteral("no results within the bound; nagios said:\n") +
                        QString::fromUtf8(m_nagios.readAll())));
    const auto services = ServiceStatus(status);
    for (const Expected& e : expected) {
        const QMap<QString, QString> service = services.value(e.service);
        qInfo().noquote() << e.service << service.value("current_state")
                          << service.value("plugin_output") << "|"
                          << service.value("performance_data");
        QCOMPARE(service.value("current_state"), e.state);
        QVERIFY2(QRegularExpression(QRegularExpression::anchoredPattern(e.output))
                     .match(service.value("plugin_output"))
                     .hasMatch(),
                 qPrintable(e.service + ": " + service.value("plugin_output")));
    }
    stopNagios();
}

// The manual page's example, as an administrator puts it beside Debian's
// own objects (its templates, timeperiods, contacts and commands, and the
// plugins' commands in /etc/nagios-plugins/config) and the package's
// command file.
void NagiosEngineTest::manPageExampleWithTheShippedCommandsPassesTheEnginesVerification() {
    const QString example = ManPageExample();
    QVERIFY2(example.contains(QStringLiteral("define service {")), qPrintable(example));
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString dir = folder.path();
    QVERIFY(Write(dir + QStringLiteral("/korvex.cfg"), ShippedCommands()));
    QVERIFY(Write(dir + QStringLiteral("/example.cfg"), example));
    QVERIFY(Write(dir + QStringLiteral("/objects.cfg"), QStringLiteral(R"(define host {
    use        linux-server
    host_name  web1
    address    127.0.0.1
}
)")));
    QStringList debian;
    for (const char* name : {"commands", "contacts", "timeperiods", "templates"}) {
        const QString file = QStringLiteral("/etc/nagios4/objects/%1.cfg").arg(QLatin1String(name));
        QVERIFY2(QFileInfo::exists(file), qPrintable(file + " is missing: nagios4-common"));
        debian << file;
    }
    QVERIFY(QDir(dir).mkpath(QStringLiteral("checkresults")));
    QString main = MainConfig(dir, debian + QStringList{dir + QStringLiteral("/korvex.cfg"),
                                                        dir + QStringLiteral("/example.cfg")});
    if (QFileInfo(QStringLiteral("/etc/nagios-plugins/config")).isDir())
        main.prepend(QStringLiteral("cfg_dir=/etc/nagios-plugins/config\n"));
    QVERIFY(Write(dir + QStringLiteral("/nagios.cfg"), main));
    const QString verdict = verify(dir + QStringLiteral("/nagios.cfg"));
    QVERIFY2(verdict.isEmpty(), qPrintable(verdict));

    // Without its template the service lacks what Nagios needs of one.
    QString bare = example;
    bare.remove(QRegularExpression(QStringLiteral("\\n *use +generic-service *")));
    QVERIFY(bare != example);
    QVERIFY(Write(dir + QStringLiteral("/example.cfg"), bare));
    QVERIFY(!verify(dir + QStringLiteral("/nagios.cfg")).isEmpty());
}

QTEST_GUILESS_MAIN(NagiosEngineTest)
#include "test_nagios_engine.moc"
