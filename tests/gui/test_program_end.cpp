#include <signal.h>
#include <sqlite3.h>
#include <sys/prctl.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QtTest>

#include <QDir>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <cstdlib>
#include <cstring>

#include "platform/qt/sqlite_registry.h"
#include "platform/qt/xcb_atom.h"
#include "settings/mod_reg.h"
#include "settings/settings_schema.h"
#include "support/dbus_session.h"
#include "support/free_port.h"
#include "support/pty_pair.h"
#include "support/xvfb_display.h"

using namespace korvex;
using namespace korvex::test;

namespace {

const QString kProgram = QStringLiteral(KORVEX_BINARY_DIR "/korvex-web-checker");
const QByteArray kInit = "ATZ\r";
const QByteArray kDial = "ATDT0123456789\r";

// How far the program has got when it is told to end: at rest; the settings
// dialog open over the window (which it disables); a check
// connected to a server that never answers; the alarm's pop-up open; the
// error mail waiting for a mail server that never greets; the dial-out
// waiting for the modem's answer to its initialisation, or to the dial.
enum class Stage { AtRest, Settings, Check, PopUp, MailWait, InitWait, DialWait };
constexpr int kEndMs = 10000;
const QString kPopUpTitle = QStringLiteral("^Korvex Web Checker エラー$");

// The processes whose parent is this test. With the test as the subreaper,
// whatever the program leaves behind when it ends comes here too.
QList<qint64> Children() {
    QList<qint64> children;
    const QString self = QString::number(::getpid());
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly)) continue;
        // pid (comm) state ppid ...: the name may hold blanks and brackets.
        const QByteArray line = stat.readAll();
        const QList<QByteArray> rest = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (rest.size() > 1 && rest[1] == self.toLatin1()) children << pid.toLongLong();
    }
    std::sort(children.begin(), children.end());
    return children;
}

// Whether the process ignores `signal`, as /proc says (SigIgn, a mask in hex
// whose bit n-1 is signal n).
bool Ignores(qint64 pid, int signal) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return false;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (!line.startsWith("SigIgn:")) continue;
        bool read = false;
        const quint64 mask = line.mid(7).trimmed().toULongLong(&read, 16);
        return read && (mask >> (signal - 1) & 1);
    }
    return false;
}

// The title bar's close box, as a window manager passes it on: the
// WM_DELETE_WINDOW message of the ICCCM.
bool PressCloseBox(const QString& display, quint32 window) {
    xcb_connection_t* connection = xcb_connect(display.toLatin1().constData(), nullptr);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return false;
    }
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = korvex::internAtom(connection, "WM_PROTOCOLS");
    event.data.data32[0] = korvex::internAtom(connection, "WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    const xcb_void_cookie_t cookie = xcb_send_event_checked(
        connection, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
    // A round trip: the server has taken the event before this client goes,
    // which it may else drop with the closing connection.
    xcb_generic_error_t* error = xcb_request_check(connection, cookie);
    const bool sent = error == nullptr;
    std::free(error);
    xcb_disconnect(connection);
    return sent;
}

}  // namespace

Q_DECLARE_METATYPE(Stage)

// The real program on its own X server, its COM1 a pty whose far end is
// this test, its mail server and watched server loopback servers of the
// test's own that never answer: how it ends by a signal and by the close
// box, at rest and in each of its waits.
class ProgramEndTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void signalRunsProgramEnd_data();
    void signalRunsProgramEnd();
    void closeBoxEndsTheProgramAtOnce_data();
    void closeBoxEndsTheProgramAtOnce();
    void displayGoneLeavesTheProgramsEndInTheLog_data();
    void displayGoneLeavesTheProgramsEndInTheLog();

private:
    // Starts the program with the mail and modem settings stored and brings
    // it to the stage. Check: a check connected to the silent server, which
    // has its request. Later stages: a check on a refused port raises the
    // alarm by the pop-up alone, the mail alone (connected to the silent mail
    // server, waiting for its greeting) or the modem alone, which waits for
    // the answer to its initialisation (which never comes) or, after an OK,
    // for the answer to the dial (which never comes either; that wait would
    // last half a minute).
    void startProgram(Stage stage);
    bool storeIsWhole();
    // What the silent servers were sent, and whether their peers are gone.
    QByteArray receivedBy(QTcpServer& server);
    bool connectedTo(QTcpServer& server);
    bool closedBy(QTcpServer& server);
    // Nothing of the program is left: no process it started, no window.
    void verifyNothingLingers();

    XvfbDisplay m_display;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<PtyPair> m_pty;
    std::unique_ptr<QProcess> m_program;
    QString m_windowId;
    HeldPort m_refused;  // the check's port, refused while the test runs
    QTcpServer m_silentWeb, m_silentMail;
    QList<QTcpSocket*> m_peers;
    QList<qint64> m_childrenBefore;
};

void ProgramEndTest::initTestCase() {
    for (const char* tool : {"Xvfb", "xdotool", "socat"})
        QVERIFY2(!QStandardPaths::findExecutable(tool).isEmpty(),
                 qPrintable(QStringLiteral("%1 is missing: run scripts/setup.sh").arg(tool)));
    QVERIFY2(QFileInfo::exists(kProgram), "the program is not built");
    QString why;
    QVERIFY2(m_display.start(&why), qPrintable(why));
    QVERIFY(::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0);
    QVERIFY(m_silentWeb.listen(QHostAddress::LocalHost, 0));
    QVERIFY(m_silentMail.listen(QHostAddress::LocalHost, 0));
}

// Nothing of a test outlives it, even one that failed half-way: its
// program, its pty pair and its store go with it.
void ProgramEndTest::cleanup() {
    m_program.reset();
    m_pty.reset();
    m_dir.reset();
    m_windowId.clear();
    qDeleteAll(m_peers);
    m_peers.clear();
}

QByteArray ProgramEndTest::receivedBy(QTcpServer& server) {
    while (QTcpSocket* peer = server.nextPendingConnection()) {
        peer->setProperty("server", QVariant::fromValue<void*>(&server));
        m_peers << peer;
    }
    QByteArray received;
    for (QTcpSocket* peer : m_peers) {
        if (peer->property("server").value<void*>() != &server) continue;
        peer->setProperty("received", peer->property("received").toByteArray() + peer->readAll());
        received += peer->property("received").toByteArray();
    }
    return received;
}

bool ProgramEndTest::connectedTo(QTcpServer& server) {
    receivedBy(server);
    for (QTcpSocket* peer : m_peers) {
        if (peer->property("server").value<void*>() == &server) return true;
    }
    return false;
}

bool ProgramEndTest::closedBy(QTcpServer& server) {
    receivedBy(server);
    bool any = false;
    for (QTcpSocket* peer : m_peers) {
        if (peer->property("server").value<void*>() != &server) continue;
        any = true;
        if (peer->state() != QAbstractSocket::UnconnectedState) return false;
    }
    return any;
}

void ProgramEndTest::verifyNothingLingers() {
    QVERIFY(m_program->state() == QProcess::NotRunning);
    // An orphan of the program would have come to this test by now: the
    // program is reaped, so its children were handed on before.
    QCOMPARE(Children(), m_childrenBefore);
    QTRY_VERIFY2_WITH_TIMEOUT(m_display.windows(QStringLiteral("Korvex")).isEmpty(),
                              "a window stayed up", kEndMs);
}

void ProgramEndTest::startProgram(Stage stage) {
    m_program.reset();
    m_pty = std::make_unique<PtyPair>();
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    QVERIFY2(m_pty->start(), "socat did not make the pty pair");
    if (stage == Stage::DialWait) m_pty->answer("ATZ", "OK\r\n");

    const QString store = m_dir->filePath(QStringLiteral("registry.db"));
    {
        SqliteRegistry registry(store);
        Mod_reg reg(registry);
        QCOMPARE(reg.setStringValue(settings::kSettingsKey, settings::kComNum, "1"), 0);
        QCOMPARE(reg.setStringValue(settings::kSettingsKey, settings::kComSpeed, "9600"), 0);
        QCOMPARE(reg.setStringValue(settings::kSettingsKey, settings::kInitAt, "ATZ"), 0);
        QCOMPARE(reg.setStringValue(settings::kSettingsKey, settings::kTelNum, "0123456789"), 0);
        QCOMPARE(reg.setStringValue(settings::kSettingsKey, settings::kSmtpServer, "127.0.0.1"), 0);
        QCOMPARE(reg.setStringValue(settings::kSettingsKey, settings::kSmtpPort,
                                    QByteArray::number(m_silentMail.serverPort())),
                 0);
        QCOMPARE(reg.setStringValue(settings::kSettingsKey, settings::kMailTo, "ops@localhost"), 0);
        QCOMPARE(reg.setStringValue(settings::kSettingsKey, settings::kMailFrom, "korvex"), 0);
    }

    QProcessEnvironment env = m_display.environment();
    // No session bus given, as on a desktop whose session has none: where
    // dbus-launch is installed the program must not start one of its own,
    // which would outlive it.
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    env.insert(QStringLiteral("KORVEX_REGISTRY"), store);
    env.insert(QStringLiteral("KORVEX_COM1"), m_pty->near());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir->path());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir->path());
    m_program = std::make_unique<QProcess>();
    m_program->setProcessEnvironment(env);
    m_program->setProcessChannelMode(QProcess::ForwardedChannels);
    m_childrenBefore = Children();
    m_program->start(kProgram, {});
    QVERIFY2(m_program->waitForStarted(10000), "the program did not start");
    ProgramWindow window(m_display);
    QString why;
    QVERIFY2(window.find(20000, &why), qPrintable(why));
    m_windowId = window.id();
    if (stage == Stage::AtRest) return;

    if (stage == Stage::Settings) {
        QVERIFY(window.click(300, 5520, 1095, 375));  // 詳細設定
        QTRY_VERIFY2_WITH_TIMEOUT(
            !m_display.windows(QStringLiteral("^Korvex Web Checker 詳細設定$")).isEmpty(),
            "the settings dialog did not open", 20000);
        return;
    }
    QVERIFY(window.typeInto(1140, 1620, 3375, 270, QStringLiteral("127.0.0.1")));
    if (stage == Stage::Check) {
        QVERIFY(window.typeInto(1140, 2220, 615, 270, QString::number(m_silentWeb.serverPort())));
        QVERIFY(window.click(3420, 5520, 1095, 375));  // 接　続
        QTRY_VERIFY2_WITH_TIMEOUT(receivedBy(m_silentWeb).endsWith("\r\n\r\n"),
                                  "the check's request did not come", 20000);
        return;
    }
    // Beep off; the pop-up as it is, off but for its own stage; the mail or
    // the modem on for theirs. Then a check that is refused.
    QVERIFY(window.click(1980, 2580, 195, 195));
    if (stage != Stage::PopUp) QVERIFY(window.click(2880, 2580, 195, 195));
    if (stage == Stage::MailWait) QVERIFY(window.click(3600, 2580, 195, 195));
    if (stage == Stage::InitWait || stage == Stage::DialWait)
        QVERIFY(window.click(4320, 2580, 195, 195));
    QVERIFY(window.typeInto(1140, 2220, 615, 270, QString::number(m_refused.port())));
    QVERIFY(window.click(3420, 5520, 1095, 375));  // 接　続
    switch (stage) {
        case Stage::PopUp:
            QTRY_VERIFY2_WITH_TIMEOUT(!m_display.windows(kPopUpTitle).isEmpty(),
                                      "the pop-up did not open", 20000);
            break;
        case Stage::MailWait:
            QTRY_VERIFY2_WITH_TIMEOUT(connectedTo(m_silentMail), "the mail was not begun", 20000);
            break;
        default: {
            const QByteArray last = stage == Stage::InitWait ? kInit : kDial;
            QTRY_VERIFY2_WITH_TIMEOUT(m_pty->received().endsWith(last),
                                      "the modem wait did not begin", 20000);
        }
    }
}

bool ProgramEndTest::storeIsWhole() {
    const QByteArray path = QFile::encodeName(m_dir->filePath(QStringLiteral("registry.db")));
    sqlite3* db = nullptr;
    bool whole = false;
    if (sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &statement, nullptr) ==
                SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW) {
            whole = QByteArray(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0))) ==
                    "ok";
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return whole;
}

void ProgramEndTest::signalRunsProgramEnd_data() {
    QTest::addColumn<int>("signal");
    QTest::addColumn<Stage>("stage");
    const std::pair<int, const char*> signals[] = {
        {SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}};
    const std::pair<Stage, const char*> stages[] = {
        {Stage::AtRest, "at rest"},
        {Stage::Settings, "with the settings dialog open"},
        {Stage::Check, "during a check"},
        {Stage::PopUp, "while the pop-up is open"},
        {Stage::MailWait, "during the mail dialogue"},
        {Stage::InitWait, "during the initialisation wait"},
        {Stage::DialWait, "during the dial wait"}};
    for (const auto& [signal, signalName] : signals) {
        for (const auto& [stage, stageName] : stages)
            QTest::addRow("%s %s", signalName, stageName) << signal << stage;
    }
}

void ProgramEndTest::signalRunsProgramEnd() {
    QFETCH(int, signal);
    QFETCH(Stage, stage);
    startProgram(stage);
    if (QTest::currentTestFailed()) return;

    QCOMPARE(::kill(pid_t(m_program->processId()), signal), 0);
    QTRY_VERIFY2_WITH_TIMEOUT(m_program->state() == QProcess::NotRunning, "the program did not end",
                              kEndMs);
    // Ended by its own program end, not by the signal's default action.
    QCOMPARE(m_program->exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_program->exitCode(), 0);
    // Program end hangs up at once, and nothing is dialled after it.
    const QByteArray received = m_pty->received();
    switch (stage) {
        case Stage::InitWait:
            QCOMPARE(received, kInit + "ATH\r");
            break;
        case Stage::DialWait:
            QCOMPARE(received, kInit + kDial + "ATH\r");
            break;
        default:
            QCOMPARE(received, QByteArray());
    }
    // The check's and the mail's connections were closed, and nothing more
    // went out on them: the mail server, which never greeted, got nothing.
    if (stage == Stage::Check) {
        QTRY_VERIFY2_WITH_TIMEOUT(closedBy(m_silentWeb), "the check's connection stayed open",
                                  kEndMs);
        QVERIFY(receivedBy(m_silentWeb).startsWith("GET /index.html HTTP/1.0\r\n"));
    }
    if (stage == Stage::MailWait) {
        QTRY_VERIFY2_WITH_TIMEOUT(closedBy(m_silentMail), "the mail's connection stayed open",
                                  kEndMs);
        QCOMPARE(receivedBy(m_silentMail), QByteArray());
    }
    verifyNothingLingers();
    QVERIFY2(storeIsWhole(), "the store's file is damaged");
}

void ProgramEndTest::closeBoxEndsTheProgramAtOnce_data() {
    QTest::addColumn<Stage>("stage");
    QTest::newRow("at rest") << Stage::AtRest;
    QTest::newRow("with the settings dialog open") << Stage::Settings;
    QTest::newRow("during a check") << Stage::Check;
    QTest::newRow("while the pop-up is open") << Stage::PopUp;
    QTest::newRow("during the mail dialogue") << Stage::MailWait;
    QTest::newRow("during the initialisation wait") << Stage::InitWait;
    QTest::newRow("during the dial wait") << Stage::DialWait;
}

void ProgramEndTest::closeBoxEndsTheProgramAtOnce() {
    QFETCH(Stage, stage);
    startProgram(stage);
    if (QTest::currentTestFailed()) return;

    QVERIFY(PressCloseBox(m_display.display(), m_windowId.toUInt()));
    // At once: the dial-out's half-minute wait does not run out first.
    // The far end goes on reading meanwhile, as a modem would.
    QTRY_VERIFY2_WITH_TIMEOUT(m_program->state() == QProcess::NotRunning,
                              "the program lived on after the close box", kEndMs);
    QCOMPARE(m_program->exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_program->exitCode(), 0);
    // None of program end's steps ran, and the dial-out went no further:
    // no dial after the initialisation, no hang-up after the dial.
    const QByteArray sent = stage == Stage::InitWait   ? kInit
                            : stage == Stage::DialWait ? kInit + kDial
                                                       : QByteArray();
    QCOMPARE(m_pty->received(), sent);
    // The system closes what the process held.
    if (stage == Stage::Check)
        QTRY_VERIFY2_WITH_TIMEOUT(closedBy(m_silentWeb), "the check's connection stayed open",
                                  kEndMs);
    if (stage == Stage::MailWait) {
        QTRY_VERIFY2_WITH_TIMEOUT(closedBy(m_silentMail), "the mail's connection stayed open",
                                  kEndMs);
        QCOMPARE(receivedBy(m_silentMail), QByteArray());
    }
    verifyNothingLingers();
    QVERIFY2(storeIsWhole(), "the store's file is damaged");
}

void ProgramEndTest::displayGoneLeavesTheProgramsEndInTheLog_data() {
    QTest::addColumn<bool>("popUp");
    QTest::newRow("at rest") << false;
    QTest::newRow("while the pop-up is open") << true;
}

void ProgramEndTest::displayGoneLeavesTheProgramsEndInTheLog() {
    // An X server of this test's own, to be taken away.
    QFETCH(bool, popUp);
    m_childrenBefore = Children();
    auto display = std::make_unique<XvfbDisplay>();
    QString why;
    QVERIFY2(display->start(&why), qPrintable(why));
    QTemporaryDir dir;
    QProcessEnvironment env = display->environment();
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    env.insert(QStringLiteral("KORVEX_REGISTRY"), dir.filePath(QStringLiteral("registry.db")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.path());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.path());
    env.insert(QStringLiteral("XDG_STATE_HOME"), dir.path());
    m_program = std::make_unique<QProcess>();
    m_program->setProcessEnvironment(env);
    m_program->setProcessChannelMode(QProcess::ForwardedChannels);
    m_program->start(kProgram, {});
    QVERIFY2(m_program->waitForStarted(10000), "the program did not start");
    ProgramWindow window(*display);
    QVERIFY2(window.find(20000, &why), qPrintable(why));
    if (popUp) {
        QVERIFY(window.typeInto(1140, 1620, 3375, 270, QStringLiteral("127.0.0.1")));
        QVERIFY(window.click(1980, 2580, 195, 195));  // no beeps
        QVERIFY(window.typeInto(1140, 2220, 615, 270, QString::number(m_refused.port())));
        QVERIFY(window.click(3420, 5520, 1095, 375));  // 接　続
        QTRY_VERIFY2_WITH_TIMEOUT(!display->windows(kPopUpTitle).isEmpty(),
                                  "the pop-up did not open", 20000);
    }

    // A request written to the display after it went and before the toolkit
    // read its end meets a closed socket: that must fail the write, not kill
    // the program by SIGPIPE before it can log its end. The race is seldom
    // won (1 run in 20 under load), so its condition is read here.
    QVERIFY2(Ignores(m_program->processId(), SIGPIPE), "a write to a lost display kills it");
    display.reset();
    QTRY_VERIFY2_WITH_TIMEOUT(m_program->state() == QProcess::NotRunning,
                              "the program outlived its display", kEndMs);
    // The toolkit's own end, as before; but the log has the program's end.
    QCOMPARE(m_program->exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_program->exitCode(), 1);
    QFile log(dir.filePath(QStringLiteral("korvex/korvex.log")));
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = log.readAll().trimmed().split('\n');
    QVERIFY2(lines.last().endsWith(" program-end how=display-lost"), lines.last().constData());
    QCOMPARE(std::count_if(lines.begin(), lines.end(),
                           [](const QByteArray& line) { return line.contains(" program-end"); }),
             1);
    // Nothing of it is left, its X server included.
    QCOMPARE(Children(), m_childrenBefore);
}

QTEST_MAIN(ProgramEndTest)
#include "test_program_end.moc"
