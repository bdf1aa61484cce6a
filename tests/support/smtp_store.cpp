#include "support/smtp_store.h"

#include <QFile>
#include <csignal>

namespace korvex::test {

bool SmtpStore::start(QString* why) {
    if (!m_folder.isValid()) {
        *why = QStringLiteral("no temporary folder");
        return false;
    }
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    m_process.setWorkingDirectory(m_folder.path());
    m_process.start(
        QStringLiteral("/usr/bin/python3"),
        {QStringLiteral(KORVEX_SOURCE_DIR "/tests/integration/smtp_store.py"), m_folder.path()});
    if (!m_process.waitForStarted(10000)) {
        *why = QStringLiteral("/usr/bin/python3 did not start: ") + m_process.errorString();
        return false;
    }
    QByteArray out;
    while (!out.contains('\n') && m_process.waitForReadyRead(10000)) {
        out += m_process.readAllStandardOutput();
    }
    if (!out.startsWith("PORT ")) {
        *why = QStringLiteral("the SMTP server did not come up: ") +
               QString::fromUtf8(out + m_process.readAllStandardError());
        return false;
    }
    port = out.mid(5).trimmed().toUShort();
    return port != 0;
}

SmtpStore::~SmtpStore() {
    const qint64 pid = m_process.processId();
    if (pid <= 0) return;
    ::kill(pid_t(pid), SIGTERM);
    if (!m_process.waitForFinished(5000)) {
        ::kill(pid_t(pid), SIGKILL);
        m_process.waitForFinished(5000);
    }
}

int SmtpStore::quitCount() const {
    QFile log(file(QStringLiteral("quit.log")));
    if (!log.open(QIODevice::ReadOnly)) return 0;
    return int(log.readAll().count("QUIT\n"));
}

}  // namespace korvex::test
