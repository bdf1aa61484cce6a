#pragma once

#include <QByteArray>
#include <QObject>
#include <QProcess>
#include <QTemporaryDir>

class QSocketNotifier;

namespace korvex::test {

// A socat pty pair in a temporary folder: `near()` for the program, the far
// end held open here. Everything that arrives at the far end is kept; each
// command line (ending in CR) gets its answer, or else its echo. Stopped by
// its PID.
class PtyPair : public QObject {
public:
    PtyPair();
    ~PtyPair() override;
    bool start();
    QString near() const { return m_dir.filePath(QStringLiteral("near")); }

    // Everything received at the far end so far, read up to now.
    QByteArray received();
    // The answer to each command line that starts with `command`.
    void answer(const QByteArray& command, const QByteArray& reply);

private:
    QString far() const { return m_dir.filePath(QStringLiteral("far")); }
    void readFar();

    QTemporaryDir m_dir;
    QProcess m_socat;
    int m_fd = -1;
    QSocketNotifier* m_notifier = nullptr;
    QByteArray m_received;
    qsizetype m_answeredUpTo = 0;
    QList<QPair<QByteArray, QByteArray>> m_answers;
};

}  // namespace korvex::test
