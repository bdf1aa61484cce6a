#include "support/dunst_server.h"

#include <signal.h>
#include <sys/prctl.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFile>
#include <QTest>

namespace korvex::test {

DunstServer::~DunstServer() {
    stop();
}

bool DunstServer::start(const DbusSession& bus, QProcessEnvironment env, const QString& config,
                        QString* why) {
    const auto fail = [why](const QString& text) {
        if (why) *why = text;
        return false;
    };
    stop();
    bus.addTo(env);
    m_process = std::make_unique<QProcess>();
    m_process->setProcessEnvironment(env);
    m_process->setProcessChannelMode(QProcess::ForwardedChannels);
    m_process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    m_process->start(QStringLiteral("dunst"), {"-config", config});
    if (!m_process->waitForStarted(10000)) return fail(QStringLiteral("dunst did not start"));
    bool owned = false;
    {
        const QString name = QStringLiteral("dunst-watch");
        QDBusConnection watch = QDBusConnection::connectToBus(bus.address(), name);
        owned = watch.isConnected() && QTest::qWaitFor(
                                           [&] {
                                               return watch.interface()->isServiceRegistered(
                                                   QStringLiteral("org.freedesktop.Notifications"));
                                           },
                                           10000);
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("dunst-watch"));
    if (!owned) return fail(QStringLiteral("dunst took no notification service's name"));
    return true;
}

void DunstServer::stop() {
    if (!m_process) return;
    if (m_process->state() != QProcess::NotRunning) {
        m_process->terminate();
        if (!m_process->waitForFinished(5000)) m_process->kill();
        m_process->waitForFinished(5000);
    }
    m_process.reset();
}

bool DunstServer::writeRecordingConfig(const QString& path, const QString& script) {
    QFile config(path);
    if (!config.open(QIODevice::WriteOnly)) return false;
    config.write(QStringLiteral("[global]\n    stack_duplicates = false\n"
                                "[record]\n    summary = \"*\"\n    script = %1\n")
                     .arg(script)
                     .toUtf8());
    return config.flush();
}

}  // namespace korvex::test
