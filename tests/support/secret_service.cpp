/*
 * Runs gnome-keyring-daemon as a child process on the test's session bus, with its files in a
 * temporary folder. The constructor makes the subfolders, addTo() points an environment at them
 * and at the bus, and start() gives the daemon that same environment, so daemon and clients look
 * in the same places. start() succeeds only once the bus names this very process as owner of the
 * service. The bus has to be started before that, and has to outlive this object, which keeps only
 * a reference to it.
 */
#include "support/secret_service.h"

#include <sys/prctl.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTest>
#include <QUuid>
#include <csignal>

#include "support/dbus_session.h"

namespace korvex::test {

namespace {

constexpr int kStartMs = 15000;
constexpr int kStopMs = 5000;
const QString kService = QStringLiteral("org.freedesktop.secrets");

}  // namespace

SecretService::SecretService(const DbusSession& bus, const QString& keyringPassword)
    : m_bus(bus), m_password(keyringPassword) {
    // An invalid folder is not reported here; start() checks it again and says so.
    if (!m_dir.isValid()) return;
    for (const char* sub : {"home", "runtime", "data"}) QDir(m_dir.path()).mkpath(sub);
    // The runtime folder's rules: the user's alone.
    QFile::setPermissions(m_dir.filePath(QStringLiteral("runtime")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

SecretService::~SecretService() {
    stop();
}

QString SecretService::dataHome() const {
    return m_dir.filePath(QStringLiteral("data"));
}

void SecretService::addTo(QProcessEnvironment& env) const {
    m_bus.addTo(env);
    env.insert(QStringLiteral("HOME"), m_dir.filePath(QStringLiteral("home")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.filePath(QStringLiteral("runtime")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir.filePath(QStringLiteral("home/.config")));
    // Nothing of the desktop the tests may run on.
    env.remove(QStringLiteral("GNOME_KEYRING_CONTROL"));
    env.remove(QStringLiteral("SSH_AUTH_SOCK"));
}

QProcessEnvironment SecretService::environment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    addTo(env);
    return env;
}

bool SecretService::start(QString* why) {
    auto fail = [why](const QString& text) {
        if (why) *why = text;
        return false;
    };
    if (!m_dir.isValid()) return fail(QStringLiteral("no temporary folder"));
    if (m_bus.address().isEmpty()) return fail(QStringLiteral("the session bus is not started"));
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon"));
    if (daemon.isEmpty())
        return fail(QStringLiteral("gnome-keyring is missing: run scripts/setup.sh"));
    // Already up: a second call starts no second daemon and sends no password.
    if (running()) return true;

    m_daemon.setProcessEnvironment(environment());
    m_daemon.setProcessChannelMode(QProcess::MergedChannels);
    // Runs in the child before the daemon's code is loaded, and the setting stays in force after
    // that: should the test die without reaching stop(), the kernel ends the daemon with SIGTERM.
    m_daemon.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    // --unlock reads the login keyring's password to the end of its input,
    // and makes that keyring when there is none.
    m_daemon.start(daemon, {QStringLiteral("--foreground"), QStringLiteral("--components=secrets"),
                            QStringLiteral("--unlock")});
    if (!m_daemon.waitForStarted(kStartMs))
        return fail(QStringLiteral("gnome-keyring-daemon did not start: ") +
                    m_daemon.errorString());
    // Sent without a newline, which would count as part of the password. Closing the channel gives
    // the end of input that --unlock reads up to; left open, the daemon would go on waiting.
    m_daemon.write(m_password.toUtf8());
    m_daemon.closeWriteChannel();

    // A connection of its own to the test's bus, to see the name taken by
    // this daemon (after a restart the bus may not yet have dropped the last).
    const QString name = QStringLiteral("secret-service-") + QUuid::createUuid().toString();
    // With --foreground the daemon stays in the process started here, so this pid can be compared
    // with the one the bus reports.
    const uint pid = uint(m_daemon.processId());
    bool owned = false;
    {
        QDBusConnection bus = QDBusConnection::connectToBus(m_bus.address(), name);
        const auto ownedByDaemon = [&] {
            const QDBusReply<uint> owner = bus.interface()->servicePid(kService);
            return owner.isValid() && owner.value() == pid;
        };
        // isConnected() comes first because interface() is null on a connection that failed. The
        // wait also ends when the daemon exits, so the state is checked once more to turn that
        // into a failure.
        owned = bus.isConnected() &&
                QTest::qWaitFor(
                    [&] { return m_daemon.state() == QProcess::NotRunning || ownedByDaemon(); },
                    kStartMs) &&
                m_daemon.state() == QProcess::Running;
    }
    QDBusConnection::disconnectFromBus(name);
    if (owned) return true;
    const QString said = QString::fromLocal8Bit(m_daemon.readAll());
    stop();
    return fail(
        QStringLiteral("gnome-keyring-daemon did not take %1 on the bus: %2").arg(kService, said));
}

void SecretService::stop() {
    if (m_daemon.state() == QProcess::NotRunning) return;
    const qint64 pid = m_daemon.processId();
    // Guarded because kill() with pid 0 would signal the test's whole process group.
    if (pid > 0) ::kill(pid_t(pid), SIGTERM);
    // SIGTERM lets the daemon end in its own way; SIGKILL follows after 5 seconds, so a stop waits
    // 10 seconds at the longest.
    if (!m_daemon.waitForFinished(kStopMs)) {
        m_daemon.kill();
        m_daemon.waitForFinished(kStopMs);
    }
}

}  // namespace korvex::test
