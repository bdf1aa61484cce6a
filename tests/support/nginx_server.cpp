#include "support/nginx_server.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpSocket>
#include <memory>
#include <vector>

#include "support/free_port.h"

namespace korvex::test {

namespace {

constexpr int kStartMs = 10000;
constexpr int kStopMs = 5000;

QByteArray ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString UserName() {
    const passwd* user = ::getpwuid(::geteuid());
    return user ? QString::fromLocal8Bit(user->pw_name) : QStringLiteral("nobody");
}

// Names and paths go into the config as they are: only the plain ones.
bool IsPlainPath(const QString& path) {
    static const QRegularExpression plain(QStringLiteral("^/[A-Za-z0-9._~/-]*$"));
    return plain.match(path).hasMatch();
}

bool IsPlainHostName(const QString& name) {
    static const QRegularExpression plain(QStringLiteral("^[a-z0-9][a-z0-9.-]*$"));
    return plain.match(name).hasMatch();
}

}  // namespace

QString NginxServer::config(quint16 port, const QList<quint16>& tlsPorts) const {
    const QString dir = m_dir.path();
    // Every path nginx would write to is ours, so it runs without root and
    // leaves nothing behind. The log has the request line and the User-Agent
    // as received, a tab between them. Pages have no charset in the header
    // but under the folders named for one.
    // A master and one worker: nginx 1.22 alone, without its master, crashes
    // on a listening socket it inherits. The worker stays the test's user,
    // who alone may read the folder (nginx ignores the line for others).
    QString text = QStringLiteral(R"(daemon off;
master_process on;
user %2;
worker_processes 1;
pid %1/nginx.pid;
error_log %1/error.log info;
events { worker_connections 64; }
http {
    log_format korvex "$request\t$http_user_agent";
    access_log %1/access.log korvex;
    client_body_temp_path %1/tmp/body;
    proxy_temp_path %1/tmp/proxy;
    fastcgi_temp_path %1/tmp/fastcgi;
    uwsgi_temp_path %1/tmp/uwsgi;
    scgi_temp_path %1/tmp/scgi;
    types { text/html html; text/plain txt; }
    default_type application/octet-stream;
)")
                       .arg(dir, UserName());
    QString statuses;
    for (const Status& status : m_statuses)
        statuses += QStringLiteral("        location = %1 { return %2; }\n")
                        .arg(status.path)
                        .arg(status.code);
    // The default site and each virtual host on every listener; the first
    // listener is the plain one.
    for (qsizetype i = -1; i < tlsPorts.size(); ++i) {
        QString listen = QStringLiteral("127.0.0.1:%1").arg(port);
        QString tls;
        if (i >= 0) {
            const IssuedCertificate& certificate = m_tlsListeners.at(i).certificate;
            listen = QStringLiteral("127.0.0.1:%1 ssl").arg(tlsPorts.at(i));
            tls = QStringLiteral(
                      "        ssl_certificate \"%1\";\n"
                      "        ssl_certificate_key \"%2\";\n")
                      .arg(certificate.certificate, certificate.key);
        }
        text += QStringLiteral(R"(    server {
        listen %2 default_server;
        server_name localhost;
%3        root %1/html;
        # Pages under these folders have their charset in the header.
        location /shift_jis/ { charset Shift_JIS; }
        location /euc-jp/ { charset EUC-JP; }
        location /iso-2022-jp/ { charset ISO-2022-JP; }
        location /utf-8/ { charset UTF-8; }
        # Asked once at start-up; kept out of the log the tests read.
        location = /.korvex-ready { access_log off; return 204; }
%4    }
)")
                    .arg(dir, listen, tls, statuses);
        for (const QString& host : m_virtualHosts)
            text += QStringLiteral(R"(    server {
        listen %2;
        server_name %4;
%3        root %1/vhosts/%4;
    }
)")
                        .arg(dir, listen, tls, host);
    }
    return text + QStringLiteral("}\n");
}

void NginxServer::addTlsListener(const QString& name, const IssuedCertificate& certificate) {
    m_tlsListeners.append({name, certificate});
}

void NginxServer::addStatus(const QString& path, int status) {
    m_statuses.append({path, status});
}

void NginxServer::addVirtualHost(const QString& name) {
    m_virtualHosts.append(name);
}

NginxServer::NginxServer() {
    QDir(m_dir.path()).mkpath(QStringLiteral("html"));
    QDir(m_dir.path()).mkpath(QStringLiteral("tmp"));
}

NginxServer::~NginxServer() {
    stop();
}

bool NginxServer::start(QString* why) {
    QString reason;
    if (!m_dir.isValid()) {
        reason = QStringLiteral("no temporary folder");
    } else if (startListening(&reason)) {
        return true;
    }
    if (why) *why = reason;
    return false;
}

bool NginxServer::goDown(QString* why) {
    const quint16 port = m_port;
    if (port == 0 || m_process.state() == QProcess::NotRunning) {
        if (why) *why = QStringLiteral("nginx is not serving");
        return false;
    }
    stop();
    // Bound and not listening, it refuses: the server is down, not hung.
    m_down = std::make_unique<HeldPort>(port);
    if (m_down->port() != 0) return true;
    m_down.reset();
    if (why) *why = QStringLiteral("port %1 could not be held after nginx ended").arg(port);
    return false;
}

bool NginxServer::comeBack(QString* why) {
    if (!m_down) {
        if (why) *why = QStringLiteral("nginx did not go down");
        return false;
    }
    QString reason;
    const bool back = startListening(&reason, m_down->port());
    if (back) m_down.reset();
    if (!back && why) *why = reason;
    return back;
}

bool NginxServer::startListening(QString* why, quint16 plainPort) {
    const QString nginx = QStandardPaths::findExecutable(
        QStringLiteral("nginx"), {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin")});
    if (nginx.isEmpty()) {
        *why = QStringLiteral("nginx is not installed");
        return false;
    }
    for (const Status& status : m_statuses) {
        if (!IsPlainPath(status.path) || status.code < 200 || status.code > 599) {
            *why = QStringLiteral("not a plain path and status: %1 %2")
                       .arg(status.path)
                       .arg(status.code);
            return false;
        }
    }
    for (const QString& host : m_virtualHosts) {
        if (!IsPlainHostName(host) || host == QLatin1String("localhost")) {
            *why = QStringLiteral("not a host name of its own: ") + host;
            return false;
        }
        QDir(m_dir.path()).mkpath(QStringLiteral("vhosts/") + host);
    }
    for (const TlsListener& listener : m_tlsListeners) {
        if (!listener.certificate.ok()) {
            *why = QStringLiteral("no certificate for the TLS listener %1: %2")
                       .arg(listener.name, listener.certificate.error);
            return false;
        }
    }
    // The test makes the listening sockets and nginx inherits them, as in its
    // own binary upgrade: a port is never free for another to take.
    std::vector<std::unique_ptr<HeldPort>> held;
    QList<quint16> tlsPorts;
    QString inherited;
    for (qsizetype i = 0; i <= m_tlsListeners.size(); ++i) {
        held.push_back(i == 0 && plainPort != 0 ? std::make_unique<HeldPort>(plainPort)
                                                : std::make_unique<HeldPort>());
        // The plain port can be had again when the server comes back.
        if (i == 0) held.back()->letBeTakenAgain();
        if (!held.back()->listen()) {
            *why = QStringLiteral("no listening socket on 127.0.0.1");
            return false;
        }
        if (i > 0) tlsPorts.append(held.back()->port());
        inherited += QString::number(held.back()->descriptor()) + u';';
    }
    const quint16 port = held.front()->port();
    const QString dir = m_dir.path();
    QFile config(dir + QStringLiteral("/nginx.conf"));
    if (!config.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        config.write(this->config(port, tlsPorts).toUtf8()) < 0) {
        *why = QStringLiteral("cannot write the nginx config");
        return false;
    }
    config.close();

    m_process.setProgram(nginx);
    // -e: even the errors before the config is read go to our folder.
    m_process.setArguments({QStringLiteral("-p"), dir, QStringLiteral("-c"), config.fileName(),
                            QStringLiteral("-e"), dir + QStringLiteral("/error.log")});
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("NGINX"), inherited);
    m_process.setProcessEnvironment(env);
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    std::vector<int> descriptors;
    for (const auto& socket : held) descriptors.push_back(socket->descriptor());
    m_process.setChildProcessModifier([descriptors] {
        // Between fork and exec: only this child keeps the sockets open.
        for (const int fd : descriptors) ::fcntl(fd, F_SETFD, 0);
        // The master ends its worker, and itself goes with the test.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    });
    m_process.start();
    if (!m_process.waitForStarted(kStartMs)) {
        *why = QStringLiteral("nginx did not start: ") + m_process.errorString();
        return false;
    }
    // nginx holds the sockets now; should it end, the ports refuse again.
    for (const auto& socket : held) socket->release();

    // The socket took connections from the start: an answer says that
    // nginx serves them.
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, port);
    QByteArray answer;
    if (probe.waitForConnected(kStartMs)) {
        probe.write("GET /.korvex-ready HTTP/1.0\r\n\r\n");
        const QDeadlineTimer deadline(kStartMs);
        // A reset (nginx gone) or the deadline ends the wait too.
        while (!answer.contains("\r\n") &&
               probe.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime()))))
            answer += probe.readAll();
    }
    if (answer.startsWith("HTTP/1.1 204")) {
        m_port = port;
        for (qsizetype i = 0; i < tlsPorts.size(); ++i)
            m_tlsPorts.insert(m_tlsListeners.at(i).name, tlsPorts.at(i));
        return true;
    }
    *why = QStringLiteral("nginx does not answer: ") +
           QString::fromUtf8(answer + m_process.readAll() +
                             ReadAll(dir + QStringLiteral("/error.log")));
    stop();
    return false;
}

void NginxServer::stop() {
    if (m_process.state() == QProcess::NotRunning) return;
    const qint64 pid = m_process.processId();
    if (pid > 0) ::kill(pid_t(pid), SIGTERM);
    if (!m_process.waitForFinished(kStopMs)) {
        if (pid > 0) ::kill(pid_t(pid), SIGKILL);
        m_process.waitForFinished(kStopMs);
    }
    m_port = 0;
    m_tlsPorts.clear();
}

bool NginxServer::writeFile(const QString& path, const QByteArray& content,
                            const QString& virtualHost) {
    const QString root = virtualHost.isEmpty() ? QStringLiteral("/html/")
                                               : QStringLiteral("/vhosts/%1/").arg(virtualHost);
    const QString full = m_dir.path() + root + path;
    QDir().mkpath(QFileInfo(full).absolutePath());
    QFile file(full);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(content) == content.size();
}

QList<LoggedRequest> NginxServer::accessLog() const {
    QList<LoggedRequest> requests;
    const QByteArray log = ReadAll(m_dir.path() + QStringLiteral("/access.log"));
    for (const QByteArray& line : log.split('\n')) {
        if (line.isEmpty()) continue;
        const qsizetype tab = line.indexOf('\t');
        requests.append({QString::fromUtf8(line.left(tab)),
                         tab < 0 ? QString() : QString::fromUtf8(line.mid(tab + 1))});
    }
    return requests;
}

QString NginxServer::errorLog() const {
    return QString::fromUtf8(ReadAll(m_dir.path() + QStringLiteral("/error.log")));
}

}  // namespace korvex::test
