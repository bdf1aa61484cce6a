#pragma once

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace korvex::test {

// One request as nginx logged it.
struct LoggedRequest {
    QString requestLine;  // "GET /index.html HTTP/1.0"
    QString userAgent;    // "-" when none was sent
};

// A real nginx for integration tests: its own config in a temporary folder,
// listening on a port of 127.0.0.1 the test holds for it, serving the files the test writes,
// stopped by its master's PID (the master ends its worker first).
class NginxServer {
public:
    NginxServer();
    ~NginxServer();
    NginxServer(const NginxServer&) = delete;
    NginxServer& operator=(const NginxServer&) = delete;

    // Starts it and waits until it accepts connections. On failure says why.
    bool start(QString* why = nullptr);
    void stop();

    quint16 port() const { return m_port; }
    // Writes a file under the document root ("index.html", "a/b.txt"). A
    // page under shift_jis/, euc-jp/, iso-2022-jp/ or utf-8/ is served with
    // that charset in its Content-Type, any other without one.
    bool writeFile(const QString& path, const QByteArray& content);
    // The requests served so far, in order.
    QList<LoggedRequest> accessLog() const;
    QString errorLog() const;

private:
    bool startListening(QString* why);

    QTemporaryDir m_dir;
    QProcess m_process;
    quint16 m_port = 0;
};

}  // namespace korvex::test
