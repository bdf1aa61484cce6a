#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>

#include "support/free_port.h"
#include "support/test_ca.h"

namespace korvex::test {

// One request as nginx logged it.
struct LoggedRequest {
    QString requestLine;  // "GET /index.html HTTP/1.0"
    QString userAgent;    // "-" when none was sent
};

// A real nginx for integration tests: its own config in a temporary folder,
// listening on a port of 127.0.0.1 the test holds for it, serving the files the test writes,
// stopped by its master's PID (the master ends its worker first). Before
// start() a test may add TLS listeners, status answers and a virtual host;
// each listener serves the same sites.
class NginxServer {
public:
    NginxServer();
    ~NginxServer();
    NginxServer(const NginxServer&) = delete;
    NginxServer& operator=(const NginxServer&) = delete;

    // Starts it and waits until it accepts connections. On failure says why.
    bool start(QString* why = nullptr);
    void stop();
    // The server goes down: nginx ends, and its plain port refuses every
    // connection until comeBack() starts nginx on it again. The test holds
    // the port meanwhile (bound, not listening), so that neither an outgoing
    // connection nor a socket that asks for a free port is given it. On
    // failure says why.
    bool goDown(QString* why = nullptr);
    bool comeBack(QString* why = nullptr);

    // The plain HTTP port.
    quint16 port() const { return m_port; }
    // Before start(): a TLS port of its own under `name`, presenting the
    // certificate; tlsPort(name) once started (0 before, or for a name not added).
    void addTlsListener(const QString& name, const IssuedCertificate& certificate);
    quint16 tlsPort(const QString& name) const { return m_tlsPorts.value(name); }
    // Before start(): `path` ("/down") answers `status` (200 empty, or
    // nginx's own page for 404, 500, 503, ...) on every listener's default site.
    void addStatus(const QString& path, int status);
    // Before start(): a second site on every port (a server block with
    // server_name `name`, e.g. "vhost.test"), chosen by a request's Host line;
    // a request for any other host gets the default site.
    void addVirtualHost(const QString& name);
    // Writes a file under the document root ("index.html", "a/b.txt"), or of
    // the virtual host named. A page of the default site under shift_jis/,
    // euc-jp/, iso-2022-jp/ or utf-8/ is served with that charset in its
    // Content-Type, any other without one.
    bool writeFile(const QString& path, const QByteArray& content,
                   const QString& virtualHost = QString());
    // The requests served so far, in order.
    QList<LoggedRequest> accessLog() const;
    QString errorLog() const;

private:
    struct TlsListener {
        QString name;
        IssuedCertificate certificate;
    };
    struct Status {
        QString path;
        int code;
    };

    // `plainPort` 0: one the system picks.
    bool startListening(QString* why, quint16 plainPort = 0);
    QString config(quint16 port, const QList<quint16>& tlsPorts) const;

    QTemporaryDir m_dir;
    QProcess m_process;
    // The port while the server is down.
    std::unique_ptr<HeldPort> m_down;
    quint16 m_port = 0;
    QList<TlsListener> m_tlsListeners;
    QMap<QString, quint16> m_tlsPorts;
    QList<Status> m_statuses;
    QStringList m_virtualHosts;
};

}  // namespace korvex::test
