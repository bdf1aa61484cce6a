#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>
#include <memory>
#include <vector>

#include "support/free_port.h"
#include "support/nginx_server.h"
#include "support/peer_reset.h"
#include "support/plugin_process.h"

using namespace korvex::test;

namespace {

constexpr int kWaitMs = 30000;
const QString kCheck = QStringLiteral(KORVEX_CHECK_PROGRAM);

using Result = PluginRun;

// korvex-check as an engine starts it. `wrapper`, when given, is a command
// line that starts korvex-check in its turn.
Result Run(const QStringList& arguments, const QStringList& wrapper = {}) {
    return runPlugin(kCheck, arguments, {}, wrapper, kWaitMs);
}

QStringList Lines(const QString& out) {
    QStringList lines = out.split(u'\n');
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    return lines;
}

// What a peer of the test's own does once it has read the request.
enum class Peer {
    Nginx,      // the page
    Refusing,   // a held port: nothing listens
    QueueFull,  // listens, accepts nothing, and its queue is full: no connection stands
    Resetting,  // resets the connection
    Silent,     // keeps it open and sends nothing
    Stalling,   // sends the start of an answer and no more
    Closing,    // closes without a byte
    OddAnswer,  // an answer with line ends, bars and a NUL in odd places, then closes
};

constexpr char kOddBytes[] = "HTTP/1.0 200 OK\r\nX-Note: a|b\r\n\r\nline one\rstill one\n\0end|";
const QByteArray kOddAnswer(kOddBytes, sizeof kOddBytes - 1);

// A peer on 127.0.0.1 that reads each request to its empty line, then does
// as told.
class ScriptedPeer {
public:
    explicit ScriptedPeer(Peer kind) : m_kind(kind) {
        QVERIFY(m_server.listen(QHostAddress::LocalHost, 0));
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                m_sockets.emplace_back(socket);
                QObject::connect(socket, &QTcpSocket::readyRead, [this, socket] { read(socket); });
            }
        });
    }
    quint16 port() const { return m_server.serverPort(); }
    QByteArray request;

private:
    void read(QTcpSocket* socket) {
        request += socket->readAll();
        if (!request.endsWith("\r\n\r\n")) return;
        switch (m_kind) {
            case Peer::Resetting:
                ResetConnection(socket);
                break;
            case Peer::Stalling:
                socket->write(
                    "HTTP/1.0 200 OK\r\nContent-Length: "
                    "100\r\n\r\nsome");
                break;
            case Peer::OddAnswer:
                socket->write(kOddAnswer);
                socket->disconnectFromHost();
                break;
            case Peer::Closing:
                socket->disconnectFromHost();
                break;
            default:
                break;
        }
    }

    Peer m_kind;
    QTcpServer m_server;
    std::vector<std::unique_ptr<QTcpSocket>> m_sockets;
};

// Connects to 127.0.0.1:port and leaves the connection in the listener's
// queue; -1 when it could not.
int QueuedConnection(quint16 port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
        return fd;
    if (fd >= 0) ::close(fd);
    return -1;
}

// Sends what the window sends and counts what comes back until the
// close.
qint64 BytesOfAnswer(quint16 port, const QByteArray& path) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(kWaitMs)) return -1;
    socket.write("GET " + path + " HTTP/1.0\r\nUser-Agent: Korvex Checker/0.32\r\n\r\n");
    qint64 bytes = 0;
    while (socket.state() == QAbstractSocket::ConnectedState || socket.bytesAvailable() > 0) {
        if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(kWaitMs)) break;
        bytes += socket.readAll().size();
    }
    return bytes;
}

const QString kTime = QStringLiteral("(\\d+\\.\\d{3})");

}  // namespace

Q_DECLARE_METATYPE(Peer)

class CheckPluginTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void statusLineAndExitCodeFollowThePeer_data();
    void statusLineAndExitCodeFollowThePeer();
    void boundHoldsWhileTheResolverNeverAnswers();
    void resolverThatGivesUpIsATemporaryFailure();
    void answerIsCountedWholeAndAskedForAsTheWindowAsks();
    void verboseShowsThePaneAfterTheStatusLine();
    void serverTextCannotBreakTheStatusLine();
    void commandLineNotUnderstoodIsUnknownWithUsage_data();
    void commandLineNotUnderstoodIsUnknownWithUsage();
    void helpAndVersionAnswerWithoutACheck_data();
    void helpAndVersionAnswerWithoutACheck();
    void checkLinksNeitherQtGuiNorWidgets();
    void openSslIsLoadedOnlyForTls();

private:
    NginxServer m_nginx;
    QByteArray m_page;
};

void CheckPluginTest::initTestCase() {
    QVERIFY2(QFileInfo(kCheck).isExecutable(), qPrintable(kCheck));
    for (int i = 0; m_page.size() < 20000; ++i)
        m_page += QStringLiteral("<p>%1 行目: 監視対象サーバの応答です。</p>\n").arg(i).toUtf8();
    QVERIFY(m_nginx.writeFile(QStringLiteral("index.html"), m_page));
    QVERIFY(m_nginx.writeFile(QStringLiteral("plain.txt"), "plain\n"));
    QString why;
    QVERIFY2(m_nginx.start(&why), qPrintable(why));
}

void CheckPluginTest::statusLineAndExitCodeFollowThePeer_data() {
    QTest::addColumn<Peer>("peer");
    QTest::addColumn<QStringList>("arguments");  // PORT stands for the peer's port
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("line");    // a pattern over the whole status line
    QTest::addColumn<double>("atLeast");  // the least time the check may report, in s

    const QString ok = QStringLiteral("KORVEX OK - %1:PORT answered (\\d+) bytes in ") + kTime +
                       QStringLiteral(" s \\| time=\\2s;;;0 size=\\1B;;;0");
    const QString critical =
        QStringLiteral("KORVEX CRITICAL - %1 \\| time=") + kTime + QStringLiteral("s;;;0");
    QTest::newRow("nginx, its page") << Peer::Nginx << QStringList{"-H", "127.0.0.1", "-p", "PORT"}
                                     << 0 << ok.arg("127\\.0\\.0\\.1") << 0.0;
    QTest::newRow("nginx, a missing page: still answered")
        << Peer::Nginx << QStringList{"-H", "127.0.0.1", "-p", "PORT", "-u", "/missing.html"} << 0
        << ok.arg("127\\.0\\.0\\.1") << 0.0;
    QTest::newRow("nginx by the name localhost")
        << Peer::Nginx << QStringList{"-H", "localhost", "-p", "PORT", "-u", "/plain.txt"} << 0
        << ok.arg("localhost") << 0.0;
    QTest::newRow("nginx, the port with a leading zero")
        << Peer::Nginx << QStringList{"-H", "127.0.0.1", "-p", "0PORT", "-t", "10"} << 0
        << ok.arg("127\\.0\\.0\\.1") << 0.0;
    QTest::newRow("refused") << Peer::Refusing << QStringList{"-H", "127.0.0.1", "-p", "PORT"} << 2
                             << critical.arg("\\(1\\) 10061Connection refused") << 0.0;
    QTest::newRow("a listener that takes no connection, -t 1: the bound covers connecting")
        << Peer::QueueFull << QStringList{"-H", "127.0.0.1", "-p", "PORT", "-t", "1"} << 2
        << critical.arg("\\(1\\) 10060Check did not finish within 1 s") << 1.0;
    QTest::newRow("reset after the request")
        << Peer::Resetting << QStringList{"-H", "127.0.0.1", "-p", "PORT"} << 2
        << critical.arg("\\(1\\) 10054Connection reset by peer") << 0.0;
    QTest::newRow("a peer that closes without an answer")
        << Peer::Closing << QStringList{"-H", "127.0.0.1", "-p", "PORT"} << 2
        << critical.arg("\\(1\\) 10101Server closed the connection without an answer") << 0.0;
    QTest::newRow("a peer that never answers, -t 1")
        << Peer::Silent << QStringList{"-H", "127.0.0.1", "-p", "PORT", "-t", "1"} << 2
        << critical.arg("\\(1\\) 10060Check did not finish within 1 s") << 1.0;
    QTest::newRow("a peer that stops in its answer, --timeout=1.5")
        << Peer::Stalling << QStringList{"-H", "127.0.0.1", "-p", "PORT", "--timeout=1.5"} << 2
        << critical.arg("\\(1\\) 10060Check did not finish within 1\\.5 s") << 1.5;
}

void CheckPluginTest::statusLineAndExitCodeFollowThePeer() {
    QFETCH(Peer, peer);
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, line);
    QFETCH(double, atLeast);

    std::unique_ptr<ScriptedPeer> scripted;
    std::unique_ptr<HeldPort> held;
    int queued = -1;
    quint16 port = m_nginx.port();
    if (peer == Peer::Refusing || peer == Peer::QueueFull) {
        held = std::make_unique<HeldPort>();
        port = held->port();
    }
    if (peer == Peer::QueueFull) {
        // Backlog 0 holds one connection; the kernel drops the SYNs of
        // any more, so korvex-check's connection attempt never ends.
        QVERIFY(held->listen(0));
        queued = QueuedConnection(port);
        QVERIFY(queued >= 0);
    } else if (peer != Peer::Nginx && peer != Peer::Refusing) {
        scripted = std::make_unique<ScriptedPeer>(peer);
        port = scripted->port();
    }
    const auto closeQueued = qScopeGuard([queued] {
        if (queued >= 0) ::close(queued);
    });
    QVERIFY(port != 0);
    arguments.replaceInStrings(QStringLiteral("PORT"), QString::number(port));
    const Result result = Run(arguments);

    qInfo().noquote() << arguments.join(u' ') << "->" << result.exitCode << result.out.trimmed();
    QVERIFY2(result.err.isEmpty(), qPrintable(result.err));
    QCOMPARE(result.exitCode, exitCode);
    const QStringList lines = Lines(result.out);
    QCOMPARE(lines.size(), 1);
    const QRegularExpression pattern(QRegularExpression::anchoredPattern(
        QString(line).replace(QStringLiteral("PORT"), QString::number(port))));
    const QRegularExpressionMatch match = pattern.match(lines.first());
    QVERIFY2(match.hasMatch(), qPrintable(lines.first()));
    const double seconds = match.captured(exitCode == 0 ? 2 : 1).toDouble();
    QVERIFY2(seconds >= atLeast && seconds < atLeast + 10, qPrintable(lines.first()));
    if (scripted) {
        QCOMPARE(scripted->request, QByteArray("GET /index.html HTTP/1.0\r\nUser-Agent: "
                                               "Korvex Checker/0.32\r\n\r\n"));
    }
}

namespace {

// A network namespace of the test's own where even localhost is asked of the
// name server (no hosts file), and the one name server (on the namespace's
// own loopback) takes every query and answers none; the resolver waits
// `timeoutSeconds` for it, once. The name server is a UDP socket bound
// before korvex-check starts and handed to it across exec: it is there from
// the first query, and no one ever reads it.
struct SilentResolver {
    explicit SilentResolver(int timeoutSeconds) {
        if (::geteuid() != 0) {
            skip = QStringLiteral("a network namespace with a name server of its own needs root");
            return;
        }
        const QStringList sbin{"/usr/sbin", "/sbin", "/usr/bin", "/bin"};
        const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"), sbin);
        const QString ip = QStandardPaths::findExecutable(QStringLiteral("ip"), sbin);
        const QString mount = QStandardPaths::findExecutable(QStringLiteral("mount"), sbin);
        if (unshare.isEmpty() || ip.isEmpty() || mount.isEmpty()) {
            skip = QStringLiteral("unshare, ip and mount are needed for a network namespace");
            return;
        }
        if (!dir.isValid()) {
            skip = QStringLiteral("no temporary folder");
            return;
        }
        const QString resolvConf = dir.filePath(QStringLiteral("resolv.conf"));
        const QString nsswitchConf = dir.filePath(QStringLiteral("nsswitch.conf"));
        QFile resolv(resolvConf);
        QFile nsswitch(nsswitchConf);
        if (!resolv.open(QIODevice::WriteOnly) || !nsswitch.open(QIODevice::WriteOnly)) {
            skip = QStringLiteral("cannot write the resolver's files");
            return;
        }
        resolv.write(QStringLiteral("nameserver 127.0.0.1\noptions timeout:%1 attempts:1\n")
                         .arg(timeoutSeconds)
                         .toUtf8());
        nsswitch.write("hosts: dns\n");
        resolv.close();
        nsswitch.close();
        const QString setUp = QStringLiteral(
                                  "%1 link set lo up && %2 --bind \"$0\" /etc/resolv.conf && "
                                  "%2 --bind \"$1\" /etc/nsswitch.conf")
                                  .arg(ip, mount);
        const QString silentServer = QStringLiteral(
            "import os, socket, sys\n"
            "s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
            "s.bind((\"127.0.0.1\", 53))\n"
            "s.set_inheritable(True)\n"
            "os.execv(sys.argv[1], sys.argv[1:])\n");
        QProcess probe;
        probe.setProcessChannelMode(QProcess::MergedChannels);
        probe.start(unshare,
                    {"--net", "--mount", "/bin/sh", "-c", setUp, resolvConf, nsswitchConf});
        if (!probe.waitForFinished(kWaitMs) || probe.exitStatus() != QProcess::NormalExit ||
            probe.exitCode() != 0) {
            skip = "no network namespace here: " + QString::fromLocal8Bit(probe.readAll());
            return;
        }
        wrapper = {unshare,
                   "--net",
                   "--mount",
                   "/bin/sh",
                   "-c",
                   setUp + QStringLiteral(" && shift && exec /usr/bin/python3 -c '%1' \"$@\"")
                               .arg(silentServer),
                   resolvConf,
                   nsswitchConf};
    }

    QTemporaryDir dir;
    QString skip;         // why there is none here
    QStringList wrapper;  // starts korvex-check in it
};

}  // namespace

// A host name whose lookup outlasts -t: the check gives up at its bound, and
// the process ends with it rather than with the resolver.
void CheckPluginTest::boundHoldsWhileTheResolverNeverAnswers() {
    const SilentResolver resolver(30);
    if (!resolver.skip.isEmpty()) QSKIP(qPrintable(resolver.skip));
    QElapsedTimer elapsed;
    elapsed.start();
    const Result result = Run({"-H", "localhost", "-t", "1"}, resolver.wrapper);
    const qint64 ms = elapsed.elapsed();

    QVERIFY2(result.err.isEmpty(), qPrintable(result.err));
    QCOMPARE(result.exitCode, 2);
    QCOMPARE(result.out.section(QStringLiteral(" | "), 0, 0),
             QStringLiteral("KORVEX CRITICAL - (1) 10060Check did not finish within 1 s"));
    // Far below the resolver's 30 s, however slowly the machine starts it.
    QVERIFY2(ms < 15000,
             qPrintable(QStringLiteral("korvex-check ended %1 ms after it started").arg(ms)));
}

// The resolver gives up on the silent name server within the check's bound:
// a temporary failure (EAI_AGAIN), which says nothing of whether the name
// exists, and is told from a name that does not.
void CheckPluginTest::resolverThatGivesUpIsATemporaryFailure() {
    const SilentResolver resolver(1);
    if (!resolver.skip.isEmpty()) QSKIP(qPrintable(resolver.skip));
    const Result result = Run({"-H", "localhost", "-t", "20"}, resolver.wrapper);
    QVERIFY2(result.err.isEmpty(), qPrintable(result.err));
    QCOMPARE(result.exitCode, 2);
    QCOMPARE(result.out.section(QStringLiteral(" | "), 0, 0),
             QStringLiteral("KORVEX CRITICAL - (1) 11002Host name lookup failed temporarily"));
}

void CheckPluginTest::answerIsCountedWholeAndAskedForAsTheWindowAsks() {
    const qsizetype before = m_nginx.accessLog().size();
    const Result result = Run({"-H", "127.0.0.1", "-p", QString::number(m_nginx.port())});
    QCOMPARE(result.exitCode, 0);
    const qint64 bytes = BytesOfAnswer(m_nginx.port(), "/index.html");
    QVERIFY(bytes > m_page.size());
    QVERIFY2(result.out.contains(QStringLiteral(" answered %1 bytes in ").arg(bytes)) &&
                 result.out.contains(QStringLiteral(" size=%1B;;;0\n").arg(bytes)),
             qPrintable(result.out));
    QTRY_COMPARE_WITH_TIMEOUT(m_nginx.accessLog().size(), before + 2, kWaitMs);
    const LoggedRequest logged = m_nginx.accessLog().at(before);
    QCOMPARE(logged.requestLine, QStringLiteral("GET /index.html HTTP/1.0"));
    QCOMPARE(logged.userAgent, QStringLiteral("Korvex Checker/0.32"));
}

void CheckPluginTest::verboseShowsThePaneAfterTheStatusLine() {
    const QString port = QString::number(m_nginx.port());
    const Result result = Run({"-v", "-H", "127.0.0.1", "-p", port});
    QCOMPARE(result.exitCode, 0);
    const QStringList lines = Lines(result.out);
    QVERIFY2(lines.size() > 10, qPrintable(result.out));
    QVERIFY(lines[0].startsWith(QStringLiteral("KORVEX OK - 127.0.0.1:") + port));
    QVERIFY2(lines[1].startsWith(QStringLiteral("サーバに接続します(")), qPrintable(lines[1]));
    QCOMPARE(lines[2], QStringLiteral("HOST:127.0.0.1 PORT:") + port);
    QCOMPARE(lines[3], QStringLiteral("HTTP/1.1 200 OK"));
    QVERIFY2(lines.last().startsWith(QStringLiteral("サーバへの接続を切断します(")),
             qPrintable(lines.last()));
    // The page whole, as the pane shows it: every line of it, in order.
    QString shown = result.out;
    shown.remove(u'\n');
    QString page = QString::fromUtf8(m_page);
    page.remove(u'\n');
    QVERIFY2(shown.contains(page), "the page in the transcript differs from the page served");
    QCOMPARE(result.out.count(u'|'), 1);
}

void CheckPluginTest::serverTextCannotBreakTheStatusLine() {
    ScriptedPeer peer(Peer::OddAnswer);
    const Result result = Run({"-H", "127.0.0.1", "-p", QString::number(peer.port()), "-v"});
    QCOMPARE(result.exitCode, 0);
    const QStringList lines = Lines(result.out);
    QVERIFY2(lines.value(0).startsWith(QStringLiteral("KORVEX OK - 127.0.0.1:%1 answered %2 bytes")
                                           .arg(peer.port())
                                           .arg(kOddAnswer.size())),
             qPrintable(result.out));
    // One bar, the status line's own; the server's CR, bars and NUL
    // show as look-alikes.
    QCOMPARE(result.out.count(u'|'), 1);
    QVERIFY(!result.out.contains(QChar(0)));
    QVERIFY(!result.out.contains(u'\r'));
    QVERIFY2(lines.contains(QStringLiteral("X-Note: a¦b")), qPrintable(result.out));
    QVERIFY2(lines.contains(QStringLiteral("line one␍still one")), qPrintable(result.out));
    QVERIFY2(lines.contains(QStringLiteral("␀end¦")), qPrintable(result.out));
}

void CheckPluginTest::commandLineNotUnderstoodIsUnknownWithUsage_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("why");
    QTest::newRow("no -H") << QStringList{"-p", "80"} << "no host given (-H)";
    QTest::newRow("port 0") << QStringList{"-H", "127.0.0.1", "-p", "0"}
                            << "-p needs a port number from 1 to 65535, not '0'";
    QTest::newRow("port 70000") << QStringList{"-H", "127.0.0.1", "-p", "70000"}
                                << "-p needs a port number from 1 to 65535, not '70000'";
    QTest::newRow("-t 0") << QStringList{"-H", "127.0.0.1", "-t", "0"}
                          << "-t needs a number of seconds above 0, not '0'";
    QTest::newRow("-t that is no number") << QStringList{"-H", "127.0.0.1", "-t", "x"}
                                          << "-t needs a number of seconds above 0, not 'x'";
    QTest::newRow("an unknown option")
        << QStringList{"-H", "127.0.0.1", "--proxy"} << "unknown option '--proxy'";
}

void CheckPluginTest::commandLineNotUnderstoodIsUnknownWithUsage() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, why);
    const Result result = Run(arguments);
    QCOMPARE(result.exitCode, 3);
    QVERIFY2(result.err.isEmpty(), qPrintable(result.err));
    const QStringList lines = Lines(result.out);
    QCOMPARE(lines.value(0), QStringLiteral("KORVEX UNKNOWN - ") + why);
    QCOMPARE(lines.value(1), QStringLiteral("Usage: korvex-check -H HOST [-p PORT] [-u "
                                            "PATH] [-t SECONDS] [-v]"));
}

void CheckPluginTest::helpAndVersionAnswerWithoutACheck_data() {
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("start");
    QTest::newRow("--help") << "--help"
                            << "korvex-check 0.32\n\nChecks a web server";
    QTest::newRow("-h") << "-h"
                        << "korvex-check 0.32\n\nChecks a web server";
    QTest::newRow("--version") << "--version"
                               << "korvex-check 0.32\n";
    QTest::newRow("-V") << "-V"
                        << "korvex-check 0.32\n";
}

void CheckPluginTest::helpAndVersionAnswerWithoutACheck() {
    QFETCH(QString, option);
    QFETCH(QString, start);
    const Result result = Run({option});
    QCOMPARE(result.exitCode, 0);
    QVERIFY2(result.out.startsWith(start), qPrintable(result.out));
    if (option.contains(QLatin1String("version"), Qt::CaseInsensitive) || option == "-V")
        QCOMPARE(result.out, start);
}

void CheckPluginTest::checkLinksNeitherQtGuiNorWidgets() {
    QProcess readelf;
    readelf.start(QStringLiteral("readelf"), {"-d", kCheck});
    QVERIFY(readelf.waitForFinished(kWaitMs));
    const QString dynamic = QString::fromUtf8(readelf.readAllStandardOutput());
    QStringList needed;
    static const QRegularExpression library(QStringLiteral("\\(NEEDED\\).*\\[(.+)\\]"));
    for (auto it = library.globalMatch(dynamic); it.hasNext();) needed << it.next().captured(1);
    QVERIFY2(needed.contains(QStringLiteral("libQt6Core.so.6")), qPrintable(dynamic));
    QVERIFY2(needed.contains(QStringLiteral("libQt6Network.so.6")), qPrintable(dynamic));
    for (const QString& name : needed) {
        QVERIFY2(!name.startsWith(QLatin1String("libQt6")) ||
                     name == QLatin1String("libQt6Core.so.6") ||
                     name == QLatin1String("libQt6Network.so.6"),
                 qPrintable(name));
        QVERIFY2(
            !name.startsWith(QLatin1String("libX")) && !name.startsWith(QLatin1String("libxcb")),
            qPrintable(name));
    }
}

// A plain check never binds OpenSSL's thousands of symbols: libssl is
// loaded when TLS is asked for, as the dynamic loader tells.
void CheckPluginTest::openSslIsLoadedOnlyForTls() {
    QProcessEnvironment env;
    env.insert(QStringLiteral("LD_DEBUG"), QStringLiteral("files"));
    const QString port = QString::number(m_nginx.port());
    const PluginRun plain = runPlugin(kCheck, {"-H", "127.0.0.1", "-p", port}, env, {}, kWaitMs);
    QCOMPARE(plain.exitCode, 0);
    QVERIFY2(plain.err.contains(QStringLiteral("file=libQt6Core.so.6")), qPrintable(plain.err));
    QVERIFY2(!plain.err.contains(QStringLiteral("libssl.so")), qPrintable(plain.err));
    QVERIFY2(!plain.err.contains(QStringLiteral("libcrypto.so")), qPrintable(plain.err));
    // nginx's plain port speaks no TLS: the handshake fails, but OpenSSL made it.
    const PluginRun tls =
        runPlugin(kCheck, {"-S", "-H", "127.0.0.1", "-p", port}, env, {}, kWaitMs);
    QCOMPARE(tls.exitCode, 2);
    QVERIFY2(tls.out.startsWith(
                 QStringLiteral("KORVEX CRITICAL - 127.0.0.1:%1 (1) 12157TLS handshake failed")
                     .arg(port)),
             qPrintable(tls.out));
    QVERIFY2(tls.err.contains(QStringLiteral("file=libssl.so.3")), qPrintable(tls.err));
}

QTEST_GUILESS_MAIN(CheckPluginTest)
#include "test_check_plugin.moc"
