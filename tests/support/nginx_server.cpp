#include "support/nginx_server.h"

#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTcpSocket>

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

QString Config(const QString& dir, quint16 port) {
    // Every path nginx would write to is ours, so it runs without root and
    // leaves nothing behind. The log has the request line and the User-Agent
    // as received, a tab between them. Pages have no charset in the header
    // but under the folders named for one.
    // A master and one worker: nginx 1.22 alone, without its master, crashes
    // on a listening socket it inherits. The worker stays the test's user,
    // who alone may read the folder (nginx ignores the line for others).
    return QStringLiteral(R"(daemon off;
master_process on;
user %3;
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
    server {
        listen 127.0.0.1:%2;
        server_name localhost;
        root %1/html;
        # Pages under these folders have their charset in the header.
        location /shift_jis/ { charset Shift_JIS; }
        location /euc-jp/ { charset EUC-JP; }
        location /iso-2022-jp/ { charset ISO-2022-JP; }
        location /utf-8/ { charset UTF-8; }
        # Asked once at start-up; kept out of the log the tests read.
        location = /.korvex-ready { access_log off; return 204; }
    }
}
)")
        .arg(dir)
        .arg(port)
        .arg(UserName());
}

}  // namespace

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

bool NginxServer::startListening(QString* why) {
    const QString nginx = QStandardPaths::findExecutable(
        QStringLiteral("nginx"), {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin")});
    if (nginx.isEmpty()) {
        *why = QStringLiteral("nginx is not installed");
        return false;
    }
    // The test makes the listening socket and nginx inherits it, as in its
    // own binary upgrade: the port is never free for another to take.
    HeldPort listening;
    if (!listening.listen()) {
        *why = QStringLiteral("no listening socket on 127.0.0.1");
        return false;
    }
    const quint16 port = listening.port();
    const QString dir = m_dir.path();
    QFile config(dir + QStringLiteral("/nginx.conf"));
    if (!config.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        config.write(Config(dir, port).toUtf8()) < 0) {
        *why = QStringLiteral("cannot write the nginx config");
        return false;
    }
    config.close();

    m_process.setProgram(nginx);
    // -e: even the errors before the config is read go to our folder.
    m_process.setArguments({QStringLiteral("-p"), dir, QStringLiteral("-c"), config.fileName(),
                            QStringLiteral("-e"), dir + QStringLiteral("/error.log")});
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("NGINX"), QString::number(listening.descriptor()) + u';');
    m_process.setProcessEnvironment(env);
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    listening.handTo(m_process, [] {
        // The master ends its worker, and itself goes with the test.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    });
    m_process.start();
    if (!m_process.waitForStarted(kStartMs)) {
        *why = QStringLiteral("nginx did not start: ") + m_process.errorString();
        return false;
    }
    // nginx holds the socket now; should it end, the port refuses again.
    listening.release();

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
}

bool NginxServer::writeFile(const QString& path, const QByteArray& content) {
    const QString full = m_dir.path() + QStringLiteral("/html/") + path;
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
