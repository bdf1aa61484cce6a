#include <csignal>

#include <QtTest>

#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include "platform/qt/xdg_autostart.h"

using namespace korvex;

namespace {

const QString kProgram = QStringLiteral(KORVEX_BINARY_DIR "/korvex-web-checker");
constexpr int kWaitMs = 15000;

// A web server on loopback that answers every request with a page and
// closes, and keeps the request lines it was sent.
class PageServer : public QObject {
public:
    PageServer() {
        m_server.listen(QHostAddress::LocalHost);
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                ++accepted;
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    m_request += socket->readAll();
                    if (!m_request.contains("\r\n\r\n")) return;
                    requestLines << QString::fromUtf8(m_request.left(m_request.indexOf('\r')));
                    m_request.clear();
                    socket->write("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok");
                    socket->disconnectFromHost();
                });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    QString port() const { return QString::number(m_server.serverPort()); }

    int accepted = 0;
    QStringList requestLines;

private:
    QTcpServer m_server;
    QByteArray m_request;
};

}  // namespace

// The real program, offscreen: each copy is started with a profile of its
// own and comes back to its own watch; an autostart entry starts it without
// a click.
class ProfilesTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void eachProfileComesBackToItsOwnWatchAfterARestart();
    void autostartEntryStartsTheSeriesWithoutAClick();

private:
    // Starts a copy; it runs until ended().
    void start(const QStringList& arguments);
    // Ends it as SIGTERM does (the end button's steps).
    void end();
    // How many lines of the event log hold `event`.
    int logged(const QByteArray& event) const;

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QProcess> m_copy;
    int m_starts = 0;
};

void ProfilesTest::init() {
    QVERIFY2(QFileInfo::exists(kProgram), "the program is not built");
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_starts = 0;
}

void ProfilesTest::cleanup() {
    if (m_copy && m_copy->state() != QProcess::NotRunning) {
        m_copy->kill();
        m_copy->waitForFinished(5000);
    }
    m_copy.reset();
    m_dir.reset();
}

void ProfilesTest::start(const QStringList& arguments) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("KORVEX_REGISTRY"), m_dir->filePath(QStringLiteral("registry.db")));
    env.insert(QStringLiteral("XDG_STATE_HOME"), m_dir->filePath(QStringLiteral("state")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir->filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir->path());
    // No desktop here: no bus to hand notices to.
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
               QStringLiteral("unix:path=") + m_dir->filePath(QStringLiteral("no-bus")));
    m_copy = std::make_unique<QProcess>();
    m_copy->setProcessEnvironment(env);
    m_copy->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_copy->start(kProgram, arguments);
    ++m_starts;
    QVERIFY2(m_copy->waitForStarted(kWaitMs), "the program did not start");
}

int ProfilesTest::logged(const QByteArray& event) const {
    QFile log(m_dir->filePath(QStringLiteral("state/korvex/korvex.log")));
    if (!log.open(QIODevice::ReadOnly)) return 0;
    return int(log.readAll().count(" " + event));
}

void ProfilesTest::end() {
    // Once it has started: its log says so, as of every copy before it.
    QTRY_COMPARE_WITH_TIMEOUT(logged("program-start"), m_starts, kWaitMs);
    ::kill(pid_t(m_copy->processId()), SIGTERM);
    QVERIFY2(m_copy->waitForFinished(kWaitMs), "the program did not end");
    QCOMPARE(m_copy->exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_copy->exitCode(), 0);
}

void ProfilesTest::eachProfileComesBackToItsOwnWatchAfterARestart() {
    PageServer a, b;
    start({"--profile", "a", "--host", "127.0.0.1", "--port", a.port(), "--start"});
    QTRY_COMPARE_WITH_TIMEOUT(a.requestLines.size(), 1, kWaitMs);
    end();
    start({"--profile", "b", "--host", "127.0.0.1", "--port", b.port(), "--url", "/b.html",
           "--start"});
    QTRY_COMPARE_WITH_TIMEOUT(b.requestLines.size(), 1, kWaitMs);
    end();

    // Restarted with their profiles alone: each checks its own server again.
    start({"--profile", "a", "--start"});
    QTRY_COMPARE_WITH_TIMEOUT(a.requestLines.size(), 2, kWaitMs);
    end();
    start({"--profile=b", "--start"});
    QTRY_COMPARE_WITH_TIMEOUT(b.requestLines.size(), 2, kWaitMs);
    end();
    QCOMPARE(a.accepted, 2);
    QCOMPARE(a.requestLines, QStringList(2, QStringLiteral("GET /index.html HTTP/1.0")));
    QCOMPARE(b.requestLines, QStringList(2, QStringLiteral("GET /b.html HTTP/1.0")));
}

void ProfilesTest::autostartEntryStartsTheSeriesWithoutAClick() {
    PageServer server;
    // A watch with a period: a check at every ten-second tick.
    start({"--profile", "web1", "--host", "127.0.0.1", "--port", server.port(), "--period", "0"});
    end();
    QCOMPARE(server.accepted, 0);

    const QString folder = m_dir->filePath(QStringLiteral("config/autostart"));
    XdgAutostart autostart(folder, kProgram);
    QVERIFY(autostart.setEnabled(QStringLiteral("web1"), true));
    QFile entry(folder + u'/' + XdgAutostart::entryFile(QStringLiteral("web1")));
    QVERIFY(entry.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(entry.readAll());
    const QRegularExpressionMatch exec =
        QRegularExpression(QStringLiteral("^Exec=(.*)$"), QRegularExpression::MultilineOption)
            .match(text);
    QVERIFY2(exec.hasMatch(), qPrintable(text));
    // What the desktop runs at login, as it runs it.
    QStringList command = QProcess::splitCommand(exec.captured(1));
    QCOMPARE(command.takeFirst(), kProgram);
    QCOMPARE(command, QStringList({"--profile", "web1", "--start"}));
    start(command);
    QTRY_COMPARE_WITH_TIMEOUT(server.accepted, 1, kWaitMs);
    // And the series goes on from there.
    QTRY_COMPARE_WITH_TIMEOUT(server.accepted, 2, 12000 + kWaitMs);
    end();
}

QTEST_GUILESS_MAIN(ProfilesTest)
#include "test_profiles.moc"
