#include <sys/prctl.h>

#include <QtTest>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <csignal>
#include <memory>

#include "shared/version.h"
#include "support/dbus_session.h"
#include "support/free_port.h"
#include "support/xvfb_display.h"

using namespace korvex::test;

namespace {

const QString kProgram = QStringLiteral(KORVEX_BINARY_DIR "/korvex-web-checker");
const QString kReader = QStringLiteral(KORVEX_SOURCE_DIR "/tests/gui/accessible_controls.py");
const QString kA11yBus = QStringLiteral("org.a11y.Bus");
const QString kConnect = QStringLiteral("接　続");
const QString kDisconnect = QStringLiteral("切　断");
constexpr int kWaitMs = 20000;

// Layout places in twips, counted from the client area.
const QRect kHostName(1140, 1620, 3375, 270);
const QRect kHostPort(1140, 2220, 615, 270);
const QRect kBeepCheck(1980, 2580, 195, 195);
const QRect kPopCheck(2880, 2580, 195, 195);
const QRect kOptionBot(300, 5520, 1095, 375);
const QRect kEndBot(2160, 5520, 1095, 375);
const QRect kConnBot(3420, 5520, 1095, 375);

// One control as the accessibility tree shows it.
struct Control {
    QString role;
    QString text;
    QStringList states;
    bool operator==(const Control&) const = default;
};

QString Describe(const Control& c) {
    return QStringLiteral("%1 \"%2\" [%3]").arg(c.role, c.text, c.states.join(u' '));
}

// Its lines without their ends, whichever the tree gives.
QStringList Lines(const QString& text) {
    QStringList lines = text.split(u'\n');
    for (QString& line : lines)
        if (line.endsWith(u'\r')) line.chop(1);
    return lines;
}

}  // namespace

// The real program on a real X server (Xvfb) with real input (xdotool, by
// the XTEST extension: pointer moves, clicks, then typing; events sent to a
// window directly are ignored by Qt). Offscreen tests cannot show that the
// program starts on X, takes clicks and keys, and ends by its button. What
// the windows show is read from the accessibility tree Qt exports over
// AT-SPI, on a session bus of the test's own with its accessibility bus;
// each control is found there by its name. Every test starts a program of
// its own.
class XvfbSmokeTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();
    void everyControlIsReachableByNameWithItsTextAtStart();
    void settingsDialogControlsAreReachableByName();
    void refusedPortShowsTheErrorLine();
    void realPortGetsTheRequestAndTheAnswerIsShown();
    void endButtonEndsTheProgram();

private:
    // The program's controls by name, as the tree shows them now; empty
    // when it cannot be read.
    QMap<QString, Control> controls();
    Control control(const QString& name) { return controls().value(name); }
    bool click(const QRect& twips);
    bool typeInto(const QRect& twips, const QString& text);

    XvfbDisplay m_x;
    DbusSession m_bus;
    QTemporaryDir m_runtime;
    QProcess m_launcher;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QProcess> m_program;
    QPoint m_client;  // the client area's top left on the screen
    QString m_readerError;
};

void XvfbSmokeTest::initTestCase() {
    QVERIFY2(QFileInfo::exists(kProgram), "the program is not built");
    QVERIFY2(QFileInfo::exists(QStringLiteral("/usr/libexec/at-spi-bus-launcher")),
             "at-spi2-core is missing: run scripts/setup.sh");
    QProcess pyatspi;
    pyatspi.start(QStringLiteral("/usr/bin/python3"), {"-c", "import pyatspi"});
    QVERIFY2(pyatspi.waitForFinished(15000) && pyatspi.exitCode() == 0,
             "python3-pyatspi is missing: run scripts/setup.sh");
    QString why;
    QVERIFY2(m_x.start(&why), qPrintable(why));
    QVERIFY2(m_bus.start(&why), qPrintable(why));

    // The accessibility bus, launched on the session bus; it starts the
    // registry that programs and readers meet at.
    QVERIFY(m_runtime.isValid());
    QProcessEnvironment env = m_x.environment();
    m_bus.addTo(env);
    // Its socket goes to a folder of the test's own.
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
    m_launcher.setProcessEnvironment(env);
    m_launcher.setProcessChannelMode(QProcess::ForwardedChannels);
    m_launcher.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    m_launcher.start(QStringLiteral("/usr/libexec/at-spi-bus-launcher"), {"--launch-immediately"});
    QVERIFY2(m_launcher.waitForStarted(10000), "at-spi-bus-launcher did not start");
    QDBusConnection watch = QDBusConnection::connectToBus(m_bus.address(), "watch");
    QVERIFY(watch.isConnected());
    QTRY_VERIFY2_WITH_TIMEOUT(watch.interface()->isServiceRegistered(kA11yBus),
                              "no accessibility bus on the session bus", kWaitMs);
    QDBusConnection::disconnectFromBus("watch");
}

void XvfbSmokeTest::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    QProcessEnvironment env = m_x.environment();
    m_bus.addTo(env);
    env.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    env.insert(QStringLiteral("KORVEX_REGISTRY"), m_dir->filePath(QStringLiteral("registry.db")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir->path());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir->path());
    env.insert(QStringLiteral("PULSE_SERVER"),
               QStringLiteral("unix:") + m_dir->filePath(QStringLiteral("no-sound-server")));
    m_program = std::make_unique<QProcess>();
    m_program->setProcessEnvironment(env);
    m_program->setProcessChannelMode(QProcess::ForwardedChannels);
    m_program->start(kProgram, {});
    QVERIFY2(m_program->waitForStarted(10000), "the program did not start");

    ProgramWindow window(m_x);
    QString why;
    QVERIFY2(window.find(kWaitMs, &why), qPrintable(why));
    QString shell;
    QVERIFY(m_x.xdotool({"getwindowgeometry", "--shell", window.id()}, &shell));
    auto value = [&](const char* key) {
        const QRegularExpression re(QStringLiteral("^%1=(\\d+)$").arg(QLatin1String(key)),
                                    QRegularExpression::MultilineOption);
        return re.match(shell).captured(1).toInt();
    };
    QCOMPARE(value("WIDTH"), 321);
    // No window manager: the window is its menu bar and client area alone.
    m_client = QPoint(value("X"), value("Y") + value("HEIGHT") - 399);

    // The program joins the accessibility bus by itself, a moment after its
    // window shows.
    QTRY_VERIFY2_WITH_TIMEOUT(
        controls().contains(QStringLiteral("ConnBot")),
        qPrintable("the controls are not in the accessibility tree: " + m_readerError), kWaitMs);
}

void XvfbSmokeTest::cleanup() {
    if (m_program && m_program->state() != QProcess::NotRunning) {
        m_program->kill();
        m_program->waitForFinished(5000);
    }
    m_program.reset();
    m_dir.reset();
}

void XvfbSmokeTest::cleanupTestCase() {
    if (m_launcher.state() == QProcess::NotRunning) return;
    m_launcher.terminate();
    if (!m_launcher.waitForFinished(5000)) m_launcher.kill();
}

QMap<QString, Control> XvfbSmokeTest::controls() {
    QProcess reader;
    QProcessEnvironment env = m_x.environment();
    m_bus.addTo(env);
    reader.setProcessEnvironment(env);
    reader.start(QStringLiteral("/usr/bin/python3"),
                 {kReader, QString::number(m_program->processId())});
    if (!reader.waitForFinished(15000)) reader.kill();
    m_readerError = QString::fromUtf8(reader.readAllStandardError());
    QMap<QString, Control> found;
    const QJsonObject tree = QJsonDocument::fromJson(reader.readAllStandardOutput()).object();
    for (auto it = tree.begin(); it != tree.end(); ++it) {
        const QJsonObject c = it.value().toObject();
        found.insert(it.key(), {c.value("role").toString(), c.value("text").toString(),
                                c.value("states").toVariant().toStringList()});
    }
    return found;
}

bool XvfbSmokeTest::click(const QRect& twips) {
    const QPoint at = m_client + QPoint((twips.x() + twips.width() / 2) / 15,
                                        (twips.y() + twips.height() / 2) / 15);
    return m_x.xdotool({"mousemove", "--sync", QString::number(at.x()), QString::number(at.y())}) &&
           m_x.xdotool({"click", "1"});
}

bool XvfbSmokeTest::typeInto(const QRect& twips, const QString& text) {
    return click(twips) && m_x.xdotool({"key", "ctrl+a"}) &&
           m_x.xdotool({"type", "--delay", "20", text});
}

void XvfbSmokeTest::everyControlIsReachableByNameWithItsTextAtStart() {
    const QStringList on = {"enabled", "showing"};
    const QStringList ticked = {"checked", "enabled", "showing"};
    const QStringList off = {"showing"};
    // The main window's controls after start-up, by name.
    const QList<QPair<QString, Control>> expected = {
        {"main_form", {"frame", "Korvex Web Checker", on}},
        {"Image1", {"image", "", on}},
        {"Label14", {"label", "Web サーバ監視プログラム", on}},
        {"Label4_1", {"label", "Web Checker", on}},
        {"Label3", {"label", "© Halvorn 無断複製禁止", on}},
        {"Line1_1", {"filler", "", on}},
        {"hostNameLabel", {"label", "Server", on}},
        {"hostName", {"text", "www", on}},
        {"Label5", {"label", "URL", on}},
        {"checkURL", {"text", "/index.html", on}},
        {"hostPortLabel", {"label", "Port No", on}},
        {"hostPort", {"text", "80", on}},
        {"Label1", {"label", "定期監視", on}},
        {"AutoCheck", {"check box", "", on}},
        {"Label6", {"label", "時間", on}},
        {"checkTime", {"text", "60", off}},
        {"Label7", {"label", "分毎", on}},
        {"Label11", {"label", "自動送信", on}},
        {"AutoSend", {"check box", "", ticked}},
        {"Label15", {"label", "Beep", on}},
        {"Beep_Check", {"check box", "", ticked}},
        {"Label13", {"label", "PopUp", on}},
        {"Pop_Check", {"check box", "", ticked}},
        {"Label12", {"label", "Mail", on}},
        {"Mail_Check", {"check box", "", on}},
        {"Label8", {"label", "Com", on}},
        {"Com_Check", {"check box", "", on}},
        {"Line2_0", {"filler", "", on}},
        {"Line2_1", {"filler", "", on}},
        {"Line2_2", {"filler", "", on}},
        {"Line2_3", {"filler", "", on}},
        {"Line1_0", {"filler", "", on}},
        {"Label2", {"label", "状　況", on}},
        {"socketMon", {"label", "0: クローズされました", on}},
        {"Label9_0", {"label", "エラー", on}},
        {"ErrMsgWin", {"label", "", on}},
        {"Label9_1", {"label", "送受信モニタ", on}},
        {"monitorWin", {"text", "", on}},
        {"Label10", {"label", "手動コマンド（接続中のみ有効）", on}},
        {"sendLine", {"text", "", off}},
        {"Line1_2", {"filler", "", on}},
        {"optionBot", {"push button", "詳細設定", on}},
        {"EndBot", {"push button", "終　了", on}},
        {"ConnBot", {"push button", kConnect, on}},
        // Menu items are no widgets: their captions name them.
        {"menu:接続(L)", {"menu item", "接続(L)", {"enabled"}}},
        {"menu:切断(D)", {"menu item", "切断(D)", {}}},
        {"menu:終了(X)", {"menu item", "終了(X)", {"enabled"}}},
        {"menu:詳細設定(E)", {"menu item", "詳細設定(E)", {"enabled"}}},
        {"menu:バージョン情報(A)", {"menu item", "バージョン情報(A)", {"enabled"}}},
    };
    // Focus may sit on any control; it is not what this test looks at.
    QMap<QString, Control> tree = controls();
    for (Control& c : tree) c.states.removeAll(QStringLiteral("focused"));
    QStringList wrong;
    for (const auto& [name, want] : expected) {
        const auto it = tree.constFind(name);
        if (it == tree.constEnd()) {
            wrong << name + QStringLiteral(": not in the tree");
        } else if (!(*it == want)) {
            wrong << QStringLiteral("%1: %2, expected %3").arg(name, Describe(*it), Describe(want));
        }
    }
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(u'\n')));
}

void XvfbSmokeTest::settingsDialogControlsAreReachableByName() {
    QVERIFY(click(kOptionBot));
    QTRY_VERIFY2_WITH_TIMEOUT(controls().contains(QStringLiteral("Option_Form")),
                              "the settings dialog is not in the tree", kWaitMs);
    QMap<QString, Control> tree = controls();
    const QStringList on = {"enabled", "showing"};
    const QList<QPair<QString, Control>> expected = {
        // A plain widget made a window: Qt tells no frame.
        {"Option_Form", {"filler", "Korvex Web Checker 詳細設定", on}},
        {"serverBox", {"text", "mail", on}},
        {"initATcomm", {"text", "ATZ", on}},
        {"cmdATcomm", {"text", "+++", {"showing"}}},
        {"sendMSG", {"text", "", {"showing"}}},
        {"cancel_bot", {"push button", "キャンセル", on}},
        {"Command1", {"push button", "Ｏ　Ｋ", on}},
    };
    QStringList wrong;
    for (const auto& [name, want] : expected) {
        Control got = tree.value(name);
        got.states.removeAll(QStringLiteral("focused"));
        if (!(got == want))
            wrong << QStringLiteral("%1: %2, expected %3").arg(name, Describe(got), Describe(want));
    }
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(u'\n')));
    // The main window waits behind the dialog, which owns the input.
    QVERIFY2(!tree.value("main_form").states.contains("enabled"), "the main window is enabled");
}

void XvfbSmokeTest::refusedPortShowsTheErrorLine() {
    const HeldPort refused;
    QVERIFY2(refused.port() != 0, "no loopback port to refuse");
    QVERIFY(typeInto(kHostName, QStringLiteral("127.0.0.1")));
    QVERIFY(typeInto(kHostPort, QString::number(refused.port())));
    // Unticking Beep and PopUp keeps the alarm from opening a modal box.
    QVERIFY(click(kBeepCheck));
    QVERIFY(click(kPopCheck));
    QMap<QString, Control> tree = controls();
    QCOMPARE(tree.value("hostName").text, QStringLiteral("127.0.0.1"));
    QCOMPARE(tree.value("hostPort").text, QString::number(refused.port()));
    QVERIFY2(!tree.value("Beep_Check").states.contains("checked"), "Beep is still ticked");
    QVERIFY2(!tree.value("Pop_Check").states.contains("checked"), "PopUp is still ticked");
    QCOMPARE(tree.value("ErrMsgWin").text, QString());

    QVERIFY(click(kConnBot));
    QTRY_COMPARE_WITH_TIMEOUT(control("ErrMsgWin").text,
                              QStringLiteral("(1) 10061Connection refused"), kWaitMs);
    tree = controls();
    QCOMPARE(tree.value("ConnBot").text, kConnect);
    const QStringList pane = Lines(tree.value("monitorWin").text);
    QVERIFY2(pane.size() >= 2, qPrintable(pane.join(u'|')));
    QVERIFY2(pane[0].startsWith(QStringLiteral("サーバに接続します(")), qPrintable(pane[0]));
    QCOMPARE(pane[1], QStringLiteral("HOST:127.0.0.1 PORT:%1").arg(refused.port()));
}

void XvfbSmokeTest::realPortGetsTheRequestAndTheAnswerIsShown() {
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    QByteArray request;
    QPointer<QTcpSocket> peer;
    connect(&server, &QTcpServer::newConnection, this, [&] {
        peer = server.nextPendingConnection();
        connect(peer, &QTcpSocket::readyRead, peer, [&] { request += peer->readAll(); });
    });
    QVERIFY(typeInto(kHostName, QStringLiteral("127.0.0.1")));
    QVERIFY(typeInto(kHostPort, QString::number(server.serverPort())));
    QVERIFY(click(kConnBot));
    QTRY_VERIFY2_WITH_TIMEOUT(request.endsWith("\r\n\r\n"), "no request reached the server",
                              kWaitMs);
    QCOMPARE(request, QByteArray("GET /index.html HTTP/1.0\r\n"
                                 "User-Agent: Korvex Checker/" +
                                 korvex::kAppVersion.toUtf8() + "\r\n\r\n"));

    // Connected and not answered yet: the button disconnects, commands can
    // be typed.
    QTRY_COMPARE_WITH_TIMEOUT(control("ConnBot").text, kDisconnect, kWaitMs);
    QMap<QString, Control> tree = controls();
    QCOMPARE(tree.value("socketMon").text, QStringLiteral("7: 接続されました"));
    QVERIFY2(tree.value("sendLine").states.contains("enabled"), "the command line is disabled");

    QByteArray body;
    for (int i = 0; i < 8; ++i) body += "smoke-test line of the answer, well filled\r\n";
    peer->write("HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n" + body);
    peer->disconnectFromHost();

    // The poller sees the close, logs it and ends the check.
    QTRY_COMPARE_WITH_TIMEOUT(control("ConnBot").text, kConnect, kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(control("socketMon").text, QStringLiteral("0: クローズされました"),
                              kWaitMs);
    tree = controls();
    QCOMPARE(tree.value("ErrMsgWin").text, QString());
    QVERIFY2(!tree.value("sendLine").states.contains("enabled"), "the command line is enabled");
    const QStringList pane = Lines(tree.value("monitorWin").text);
    const QStringList answer = {"HTTP/1.0 200 OK", "Content-Type: text/plain", ""};
    const qsizetype at = pane.indexOf(answer.first());
    QVERIFY2(at == 2, qPrintable(pane.join(u'|')));
    QCOMPARE(pane.mid(at, 3), answer);
    QCOMPARE(pane.mid(at + 3, 8),
             QStringList(8, QStringLiteral("smoke-test line of the answer, well filled")));
    QVERIFY2(
        pane.last().startsWith(QStringLiteral("サーバへの接続を切断します(")) ||
            pane.value(pane.size() - 2).startsWith(QStringLiteral("サーバへの接続を切断します(")),
        qPrintable(pane.join(u'|')));
}

void XvfbSmokeTest::endButtonEndsTheProgram() {
    QCOMPARE(m_program->state(), QProcess::Running);
    QVERIFY(click(kEndBot));
    QVERIFY2(m_program->waitForFinished(10000), "the program did not end");
    QCOMPARE(m_program->exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_program->exitCode(), 0);
}

QTEST_GUILESS_MAIN(XvfbSmokeTest)
#include "test_xvfb_smoke.moc"
