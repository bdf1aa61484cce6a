#include "support/pty_pair.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QFile>
#include <QSocketNotifier>
#include <QTest>
#include <cerrno>
#include <csignal>

namespace korvex::test {

namespace {

constexpr int kStartMs = 5000;

}  // namespace

PtyPair::PtyPair() = default;

PtyPair::~PtyPair() {
    delete m_notifier;
    if (m_fd >= 0) ::close(m_fd);
    if (m_socat.state() == QProcess::NotRunning) return;
    m_socat.terminate();  // SIGTERM to its PID
    if (!m_socat.waitForFinished(kStartMs)) m_socat.kill();
    m_socat.waitForFinished(kStartMs);
}

bool PtyPair::start() {
    if (!m_dir.isValid()) return false;
    m_socat.setStandardErrorFile(m_dir.filePath(QStringLiteral("socat.log")));
    // A test that dies leaves no pty pair behind.
    m_socat.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    m_socat.start(QStringLiteral("socat"), {QStringLiteral("-d"), QStringLiteral("-d"),
                                            QStringLiteral("pty,raw,echo=0,link=") + near(),
                                            QStringLiteral("pty,raw,echo=0,link=") + far()});
    if (!m_socat.waitForStarted(kStartMs)) return false;
    QElapsedTimer clock;
    clock.start();
    while (!(QFile::exists(near()) && QFile::exists(far()))) {
        if (clock.elapsed() > kStartMs || m_socat.state() != QProcess::Running) return false;
        QTest::qWait(10);
    }
    m_fd = ::open(QFile::encodeName(far()).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (m_fd < 0) return false;
    m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &PtyPair::readFar);
    return true;
}

QByteArray PtyPair::received() {
    readFar();
    return m_received;
}

void PtyPair::answer(const QByteArray& command, const QByteArray& reply) {
    m_answers.append({command, reply});
}

void PtyPair::readFar() {
    if (m_fd < 0) return;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
        if (n <= 0) {
            // Gone with socat, or nothing more for now.
            if (n == 0 || (errno != EAGAIN && errno != EINTR)) m_notifier->setEnabled(false);
            break;
        }
        m_received.append(buffer, n);
    }
    for (;;) {
        const qsizetype end = m_received.indexOf('\r', m_answeredUpTo);
        if (end < 0) break;
        const QByteArray line = m_received.mid(m_answeredUpTo, end - m_answeredUpTo);
        m_answeredUpTo = end + 1;
        // The answer, or else the echo: a command that is never answered
        // still replaces the last chunk the program read, as a modem's echo
        // does.
        QByteArray reply = line + "\r";
        for (const auto& [command, answer] : std::as_const(m_answers)) {
            if (line.startsWith(command)) reply = answer;
        }
        [[maybe_unused]] const ssize_t n = ::write(m_fd, reply.constData(), reply.size());
    }
}

}  // namespace korvex::test
