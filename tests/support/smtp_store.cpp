#include "support/smtp_store.h"

#include <sys/prctl.h>

#include <QFile>
#include <QJsonDocument>
#include <csignal>

namespace korvex::test {

void SmtpStore::useTls(Tls mode, const IssuedCertificate& certificate) {
    m_tls = mode;
    m_certificate = certificate;
}

void SmtpStore::requireAuth(const QString& user, const QString& password) {
    m_user = user;
    m_password = password;
}

bool SmtpStore::start(QString* why) {
    if (!m_folder.isValid()) {
        *why = QStringLiteral("no temporary folder");
        return false;
    }
    QStringList arguments{QStringLiteral(KORVEX_SOURCE_DIR "/tests/integration/smtp_store.py"),
                          m_folder.path()};
    if (m_tls != Tls::None) {
        if (!m_certificate.ok()) {
            *why = QStringLiteral("no certificate for TLS: ") + m_certificate.error;
            return false;
        }
        arguments << (m_tls == Tls::Implicit ? QStringLiteral("--implicit-tls")
                                             : QStringLiteral("--starttls"))
                  << m_certificate.certificate << m_certificate.key;
    }
    if (m_requireStartTls) arguments << QStringLiteral("--require-starttls");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!m_user.isEmpty()) {
        // The password by the environment, which no other user can read.
        arguments << QStringLiteral("--auth-user") << m_user;
        env.insert(QStringLiteral("SMTP_STORE_PASSWORD"), m_password);
    }
    m_process.setProcessEnvironment(env);
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    m_process.setWorkingDirectory(m_folder.path());
    m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    m_process.start(QStringLiteral("/usr/bin/python3"), arguments);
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

QByteArray SmtpStore::received() const {
    QFile log(file(QStringLiteral("received.log")));
    return log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
}

QJsonObject SmtpStore::stored(int n) const {
    QFile record(file(QStringLiteral("%1.json").arg(n)));
    if (!record.open(QIODevice::ReadOnly)) return {};
    return QJsonDocument::fromJson(record.readAll()).object();
}

QByteArray SmtpStore::message(int n) const {
    return QByteArray::fromBase64(stored(n).value(QStringLiteral("data")).toString().toLatin1());
}

}  // namespace korvex::test
