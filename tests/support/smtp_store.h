#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace korvex::test {

// aiosmtpd under Debian's own Python, in a folder of its own, on a port the
// system picks; it stores each message as <n>.json and each QUIT in quit.log.
class SmtpStore {
public:
    SmtpStore() = default;
    ~SmtpStore();
    SmtpStore(const SmtpStore&) = delete;
    SmtpStore& operator=(const SmtpStore&) = delete;

    bool start(QString* why);

    QString file(const QString& name) const { return m_folder.filePath(name); }
    int quitCount() const;

    quint16 port = 0;

private:
    QTemporaryDir m_folder;
    QProcess m_process;
};

}  // namespace korvex::test
