#include <QtTest>

#include <QProcess>
#include <QTemporaryDir>

#include <sys/prctl.h>
#include <xcb/xcb.h>

#include <csignal>
#include <cstdlib>
#include <memory>

#include "support/dbus_session.h"
#include "support/free_port.h"
#include "support/nginx_server.h"
#include "support/status_notifier_watcher.h"
#include "support/xvfb_display.h"

using namespace korvex::test;

namespace {

const QString kProgram = QStringLiteral(KORVEX_BINARY_DIR "/korvex-web-checker");
// A check at every 10 s tick of a series: a change shows within one.
constexpr int kWaitMs = 25000;

enum class Colour { Grey, Green, Red, Other };

const char* NameOf(Colour colour) {
    switch (colour) {
        case Colour::Grey:
            return "grey";
        case Colour::Green:
            return "green";
        case Colour::Red:
            return "red";
        case Colour::Other:
            break;
    }
    return "no colour of the three";
}

// The colour of the icon's dot, at its middle three quarters across and
// down, in its largest picture: by which channel stands out, if any.
Colour DotColour(const TrayItemProperties& item) {
    const TrayPixmap* largest = nullptr;
    for (const TrayPixmap& p : item.iconPixmap)
        if (!largest || p.width > largest->width) largest = &p;
    if (!largest || largest->argb.size() < largest->width * largest->height * 4)
        return Colour::Other;
    const int x = largest->width * 3 / 4;
    const int y = largest->height * 3 / 4;
    const auto* pixel =
        reinterpret_cast<const uchar*>(largest->argb.constData()) + 4 * (y * largest->width + x);
    const int r = pixel[1], g = pixel[2], b = pixel[3];  // ARGB, network byte order
    if (pixel[0] < 200) return Colour::Other;
    if (r > g + 80 && r > b + 80) return Colour::Red;
    if (g > r + 60 && g > b + 60) return Colour::Green;
    if (qAbs(r - g) < 16 && qAbs(g - b) < 16 && r > 64 && r < 192) return Colour::Grey;
    return Colour::Other;
}

}  // namespace

// The real program's status icon on a tray of the test's own: a
// StatusNotifierWatcher on a session bus of the test's, the program on an X
// server of the test's (Qt's D-Bus tray is the desktop theme's, which the
// offscreen platform lacks), watching a real nginx that goes down and comes
// back.
class StatusIconTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void iconRegistersAndFollowsTheOutageOfItsServer();

private:
    bool startCopy(QProcess& program, const QStringList& arguments, QString* why);
    // Reads the item until `done` holds for what it shows, or the wait is over.
    bool waitFor(const QString& item, const std::function<bool(const TrayItemProperties&)>& done,
                 TrayItemProperties* shown);

    QTemporaryDir m_dir;
    DbusSession m_bus;
    std::unique_ptr<StatusNotifierWatcher> m_tray;
    XvfbDisplay m_x;
};

bool StatusIconTest::startCopy(QProcess& program, const QStringList& arguments, QString* why) {
    QProcessEnvironment env = m_x.environment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("KORVEX_REGISTRY"), m_dir.filePath(QStringLiteral("registry.db")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_STATE_HOME"), m_dir.filePath(QStringLiteral("state")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), m_dir.filePath(QStringLiteral("cache")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.path());
    env.insert(QStringLiteral("PULSE_SERVER"),
               QStringLiteral("unix:") + m_dir.filePath(QStringLiteral("no-sound-server")));
    m_bus.addTo(env);
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    program.start(kProgram, arguments);
    if (program.waitForStarted(kWaitMs)) return true;
    *why = QStringLiteral("the program did not start");
    return false;
}

bool StatusIconTest::waitFor(const QString& item,
                             const std::function<bool(const TrayItemProperties&)>& done,
                             TrayItemProperties* shown) {
    return QTest::qWaitFor(
        [&] {
            *shown = m_tray->properties(item);
            return shown->ok() && done(*shown);
        },
        kWaitMs);
}

void StatusIconTest::iconRegistersAndFollowsTheOutageOfItsServer() {
    QVERIFY(m_dir.isValid());
    QString why;
    QVERIFY2(m_bus.start(&why), qPrintable(why));
    m_tray = std::make_unique<StatusNotifierWatcher>(m_bus);
    QVERIFY2(m_tray->start(&why), qPrintable(why));
    QVERIFY2(m_x.start(&why), qPrintable(why));
    NginxServer nginx;
    QVERIFY(nginx.writeFile(QStringLiteral("index.html"), "<html>up</html>\n"));
    QVERIFY2(nginx.start(&why), qPrintable(why));
    const QString server = QStringLiteral("127.0.0.1:%1").arg(nginx.port());

    // A series on the server from the start, every 10 s tick.
    QProcess watching;
    QVERIFY2(startCopy(watching,
                       {"--profile", "tray", "--host", "127.0.0.1", "--port",
                        QString::number(nginx.port()), "--period", "0", "--start"},
                       &why),
             qPrintable(why));
    QVERIFY2(QTest::qWaitFor([&] { return !m_tray->registeredItems().isEmpty(); }, kWaitMs),
             "the program's icon did not register");
    const QString item = m_tray->registeredItems().first();
    TrayItemProperties shown;
    QVERIFY2(waitFor(
                 item, [](const TrayItemProperties& p) { return DotColour(p) == Colour::Green; },
                 &shown),
             NameOf(DotColour(shown)));
    QCOMPARE(shown.status, QStringLiteral("Active"));
    qInfo().noquote() << "up:" << shown.toolTipTitle;
    QVERIFY2(shown.toolTipTitle.startsWith(QStringLiteral("Korvex Web Checker: ") + server + u'\n'),
             qPrintable(shown.toolTipTitle));
    QVERIFY2(shown.toolTipTitle.contains(QStringLiteral("\n最後のチェック: ")) &&
                 shown.toolTipTitle.contains(QStringLiteral(" 正常(")),
             qPrintable(shown.toolTipTitle));

    // Down: red at the next check, the tool tip says since when.
    QVERIFY2(nginx.goDown(&why), qPrintable(why));
    QVERIFY2(
        waitFor(
            item, [](const TrayItemProperties& p) { return DotColour(p) == Colour::Red; }, &shown),
        NameOf(DotColour(shown)));
    qInfo().noquote() << "down:" << shown.toolTipTitle;
    QVERIFY2(shown.toolTipTitle.contains(QStringLiteral(" 失敗 (1) 10061")) &&
                 shown.toolTipTitle.contains(QStringLiteral("\n障害中: ")),
             qPrintable(shown.toolTipTitle));

    // Back: green again, the outage gone from the tool tip.
    QVERIFY2(nginx.comeBack(&why), qPrintable(why));
    QVERIFY2(waitFor(
                 item, [](const TrayItemProperties& p) { return DotColour(p) == Colour::Green; },
                 &shown),
             NameOf(DotColour(shown)));
    qInfo().noquote() << "back:" << shown.toolTipTitle;
    QVERIFY(!shown.toolTipTitle.contains(QStringLiteral("障害中")));

    // A second copy, watching another server and no series yet: an icon of
    // its own, grey, naming its server.
    HeldPort other;
    QProcess idle;
    QVERIFY2(startCopy(idle,
                       {"--profile", "other", "--host", "127.0.0.1", "--port",
                        QString::number(other.port())},
                       &why),
             qPrintable(why));
    QVERIFY2(QTest::qWaitFor([&] { return m_tray->registeredItems().size() == 2; }, kWaitMs),
             "the second copy's icon did not register");
    const QString second = m_tray->registeredItems().at(1);
    QVERIFY(second != item);
    QVERIFY2(waitFor(
                 second, [](const TrayItemProperties& p) { return DotColour(p) == Colour::Grey; },
                 &shown),
             NameOf(DotColour(shown)));
    QVERIFY2(shown.toolTipTitle.startsWith(
                 QStringLiteral("Korvex Web Checker: 127.0.0.1:%1\n").arg(other.port())),
             qPrintable(shown.toolTipTitle));
    QVERIFY(shown.toolTipTitle.endsWith(QStringLiteral("\n周期チェックは止まっています")));
    QCOMPARE(DotColour(m_tray->properties(item)), Colour::Green);

    // The operator is elsewhere, another window over the program's; a click
    // on the icon brings the program's window up.
    QString window;
    for (const QString& w : m_x.windows(QStringLiteral("^Korvex Web Checker$")))
        if (m_x.windowPid(w) == watching.processId()) window = w;
    QVERIFY2(!window.isEmpty(), "the watching copy's window was not found");
    xcb_connection_t* x = xcb_connect(m_x.display().toLatin1().constData(), nullptr);
    QVERIFY(!xcb_connection_has_error(x));
    const auto disconnect = qScopeGuard([x] { xcb_disconnect(x); });
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(x)).data;
    const xcb_window_t over = xcb_generate_id(x);
    xcb_create_window(x, XCB_COPY_FROM_PARENT, over, screen->root, 0, 0, 800, 600, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    xcb_map_window(x, over);
    // Bottom first, as the X server stacks them.
    const auto above = [x, screen](quint64 upper, quint64 lower) {
        xcb_query_tree_reply_t* tree =
            xcb_query_tree_reply(x, xcb_query_tree(x, screen->root), nullptr);
        if (!tree) return false;
        QList<quint64> order;
        const xcb_window_t* children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) order << children[i];
        std::free(tree);
        return order.indexOf(upper) > order.indexOf(lower);
    };
    const quint64 main = window.toULongLong();
    QVERIFY(above(over, main));
    QVERIFY2(m_tray->activate(item, 10, 10, &why), qPrintable(why));
    QVERIFY2(QTest::qWaitFor([&] { return above(main, over); }, kWaitMs),
             "the program's window stayed under the other one");

    // The copies gone, so are their icons.
    for (QProcess* copy : {&watching, &idle}) {
        copy->kill();
        copy->waitForFinished(5000);
    }
    QTRY_VERIFY_WITH_TIMEOUT(m_tray->registeredItems().isEmpty(), kWaitMs);
}

QTEST_GUILESS_MAIN(StatusIconTest)
#include "test_status_icon.moc"
