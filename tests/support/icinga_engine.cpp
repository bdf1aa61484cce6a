#include "support/icinga_engine.h"

#include <grp.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <csignal>

namespace korvex::test {

namespace {

const QString kIcinga = QStringLiteral("/usr/sbin/icinga2");
constexpr int kStartMs = 30000;
constexpr int kStopMs = 10000;
// The console line that says the checker runs.
const QByteArray kStarted = "Activated all objects.";

// A string of Icinga 2's configuration language.
QString Quote(const QString& text) {
    QString quoted = text;
    quoted.replace(u'\\', QStringLiteral("\\\\")).replace(u'"', QStringLiteral("\\\""));
    return u'"' + quoted + u'"';
}

bool Write(const QString& path, const QString& text) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(text.toUtf8()) == text.toUtf8().size();
}

}  // namespace

IcingaEngine::IcingaEngine() {
    const QString dir = m_dir.path();
    // The host is never checked itself, but a host needs a check command.
    m_config = QStringLiteral(R"(object IcingaApplication "app" {
  enable_notifications = false
  enable_event_handlers = false
  enable_flapping = false
  enable_perfdata = true
}
object CheckerComponent "checker" { }
// Each service result as one line: name, state, state type, performance
// data and output, tab-separated; handed over as a new file every second.
object PerfdataWriter "results" {
  service_perfdata_path = "%1/results/service"
  service_temp_path = "%1/results/service.tmp"
  host_perfdata_path = "%1/results/host"
  host_temp_path = "%1/results/host.tmp"
  service_format_template = "$service.name$\t$service.state$\t$service.state_type$\t$service.perfdata$\t$service.output$"
  rotation_interval = 1s
}
object CheckCommand "korvex-host" { command = [ "/bin/true" ] }
object Host "%2" {
  address = "127.0.0.1"
  check_command = "korvex-host"
  enable_active_checks = false
}
)")
                   .arg(dir, hostName());
}

IcingaEngine::~IcingaEngine() {
    stop();
}

QString IcingaEngine::hostName() {
    return QStringLiteral("web");
}

void IcingaEngine::addService(const QString& name, const QStringList& commandLine) {
    QStringList words;
    for (const QString& word : commandLine) words << Quote(word);
    const QString command = QStringLiteral("korvex-service-%1").arg(++m_services);
    m_config +=
        QStringLiteral(R"(object CheckCommand %1 { command = [ %2 ] }
object Service %3 {
  host_name = %4
  check_command = %1
  check_interval = 1s
  retry_interval = 1s
  max_check_attempts = 1
}
)")
            .arg(Quote(command), words.join(QStringLiteral(", ")), Quote(name), Quote(hostName()));
}

void IcingaEngine::addConfig(const QString& text) {
    m_config += text + u'\n';
}

QStringList IcingaEngine::definedPaths() const {
    const QString dir = m_dir.path();
    const passwd* user = ::getpwuid(::geteuid());
    const group* group = ::getgrgid(::getegid());
    QStringList defines;
    const QList<std::pair<const char*, QString>> paths = {
        {"ConfigDir", dir},
        {"ZonesDir", dir + QStringLiteral("/zones.d")},
        {"DataDir", dir + QStringLiteral("/data")},
        {"StatePath", dir + QStringLiteral("/data/icinga2.state")},
        {"ModAttrPath", dir + QStringLiteral("/data/modified-attributes.conf")},
        {"LogDir", dir + QStringLiteral("/log")},
        {"CacheDir", dir + QStringLiteral("/cache")},
        {"ObjectsPath", dir + QStringLiteral("/cache/icinga2.debug")},
        {"VarsPath", dir + QStringLiteral("/cache/icinga2.vars")},
        {"SpoolDir", dir + QStringLiteral("/spool")},
        {"InitRunDir", dir + QStringLiteral("/run")},
        {"PidPath", dir + QStringLiteral("/run/icinga2.pid")},
        // Checks run as the test's user, root included.
        {"RunAsUser", user ? QString::fromLocal8Bit(user->pw_name) : QString()},
        {"RunAsGroup", group ? QString::fromLocal8Bit(group->gr_name) : QString()},
    };
    for (const auto& [name, value] : paths)
        defines << QStringLiteral("-DConfiguration.%1=%2").arg(QLatin1String(name), value);
    return defines;
}

bool IcingaEngine::start(QString* why) {
    auto fail = [why](const QString& text) {
        if (why) *why = text;
        return false;
    };
    if (!m_dir.isValid()) return fail(QStringLiteral("no temporary folder"));
    if (!QFileInfo(kIcinga).isExecutable())
        return fail(QStringLiteral("icinga2 is missing: run scripts/setup.sh"));
    const QString dir = m_dir.path();
    for (const char* sub : {"zones.d", "data", "log", "cache", "spool", "run", "results"})
        QDir(dir).mkpath(QLatin1String(sub));
    const QString config = dir + QStringLiteral("/icinga2.conf");
    if (!Write(config, m_config)) return fail(QStringLiteral("cannot write ") + config);

    m_log.clear();
    m_daemon.setProcessChannelMode(QProcess::MergedChannels);
    m_daemon.setStandardInputFile(QProcess::nullDevice());
    m_daemon.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    // In the foreground, so that its PID is the one started here.
    m_daemon.start(kIcinga, QStringList{QStringLiteral("daemon"), QStringLiteral("-c"), config} +
                                definedPaths());
    if (!m_daemon.waitForStarted(kStartMs))
        return fail(QStringLiteral("icinga2 did not start: ") + m_daemon.errorString());
    const QDeadlineTimer deadline(kStartMs);
    while (!m_log.contains(kStarted) && m_daemon.state() == QProcess::Running &&
           !deadline.hasExpired()) {
        m_daemon.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
        m_log += m_daemon.readAll();
    }
    if (m_log.contains(kStarted) && m_daemon.state() == QProcess::Running) return true;
    stop();
    return fail(QStringLiteral("icinga2 did not come up:\n") + log());
}

void IcingaEngine::stop() {
    if (m_daemon.state() == QProcess::NotRunning) return;
    // It passes the signal on to its worker and waits for it.
    const qint64 pid = m_daemon.processId();
    if (pid > 0) ::kill(pid_t(pid), SIGTERM);
    if (!m_daemon.waitForFinished(kStopMs)) {
        m_daemon.kill();
        m_daemon.waitForFinished(kStopMs);
    }
    m_log += m_daemon.readAll();
}

QString IcingaEngine::log() {
    if (m_daemon.state() != QProcess::NotRunning) m_log += m_daemon.readAll();
    return QString::fromUtf8(m_log);
}

QMap<QString, IcingaResult> IcingaEngine::results() const {
    // The files handed over are service.<seconds>; the newest last.
    QList<QFileInfo> files;
    const QDir results(m_dir.path() + QStringLiteral("/results"));
    for (const QFileInfo& info :
         results.entryInfoList({QStringLiteral("service.*")}, QDir::Files)) {
        bool number = false;
        info.suffix().toLongLong(&number);
        if (number) files.append(info);
    }
    std::sort(files.begin(), files.end(), [](const QFileInfo& a, const QFileInfo& b) {
        return a.suffix().toLongLong() < b.suffix().toLongLong();
    });
    QMap<QString, IcingaResult> latest;
    for (const QFileInfo& info : files) {
        QFile file(info.filePath());
        if (!file.open(QIODevice::ReadOnly)) continue;
        for (const QByteArray& line : file.readAll().split('\n')) {
            const QList<QByteArray> fields = line.split('\t');
            if (fields.size() < 5) continue;
            latest[QString::fromUtf8(fields[0])] = {
                QString::fromUtf8(fields[1]), QString::fromUtf8(fields[2]),
                QString::fromUtf8(fields.mid(4).join('\t')), QString::fromUtf8(fields[3])};
        }
    }
    return latest;
}

}  // namespace korvex::test
