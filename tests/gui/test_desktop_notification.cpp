#include <QtTest>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <sys/prctl.h>
#include <xcb/xcb.h>

#include <csignal>
#include <cstdlib>
#include <memory>

#include "support/dbus_session.h"
#include "support/dunst_server.h"
#include "support/program_on_x.h"
#include "support/xvfb_display.h"

using namespace korvex::test;

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kTitle = QStringLiteral("Korvex Web Checker エラー");
const QString kRefusedAlarm = QStringLiteral("Server Error : (1) 10061Connection refused");
constexpr int kWaitMs = 20000;

QMap<QString, QString> ReadRecord(const QString& file) {
    QMap<QString, QString> record;
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) return record;
    for (const QString& line : QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts))
        record.insert(line.section(u'=', 0, 0), line.section(u'=', 1));
    return record;
}

}  // namespace

// Takes each notice and never answers: a hung notification service.
class SilentNotifications : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    QList<QDBusMessage> held;

public Q_SLOTS:
    uint Notify(const QString&, uint, const QString&, const QString&, const QString&,
                const QStringList&, const QVariantMap&, int) {
        setDelayedReply(true);
        held.append(message());
        return 0;
    }
};

// The real program's pop-up alarm seen by the desktop: a notification daemon
// (dunst) on a session bus and an X server of the test's own.
class DesktopNotificationTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void popUpAlarmArrivesAtTheNotificationDaemon();
    void eachCopyKeepsOneNoticeNamingItsServer();
    void choosingTheNoticeBringsUpTheWindow();
    void alarmGoesOnWithoutAnAnsweringService_data();
    void alarmGoesOnWithoutAnAnsweringService();

private:
    QProcessEnvironment environment(const DbusSession& bus) const;
    QString dunstctl(const QStringList& arguments);
    // The bodies of the notices dunst shows now, newest first: closed
    // (all of them), they go to its history.
    QStringList bodiesShown();

    QTemporaryDir m_dir;
    XvfbDisplay m_x;
    QString m_config;
    QString m_record;
    // Each test's own: no notice of one is left for the next to find.
    std::unique_ptr<DbusSession> m_bus;
    DunstServer m_dunst;
};

void DesktopNotificationTest::initTestCase() {
    QVERIFY(m_dir.isValid());
    for (const char* tool : {"dunst", "dunstctl"})
        QVERIFY2(!QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty(),
                 qPrintable(QStringLiteral("%1 is missing: run scripts/setup.sh").arg(tool)));
    QString why;
    QVERIFY2(m_x.start(&why), qPrintable(why));

    // dunst runs the script for each notice with what it took in DUNST_*.
    m_record = m_dir.filePath(QStringLiteral("notice"));
    const QString script = m_dir.filePath(QStringLiteral("record.sh"));
    QFile s(script);
    QVERIFY(s.open(QIODevice::WriteOnly));
    s.write(QStringLiteral("#!/bin/sh\n"
                           "{\n"
                           "  printf 'app=%s\\n' \"$DUNST_APP_NAME\"\n"
                           "  printf 'summary=%s\\n' \"$DUNST_SUMMARY\"\n"
                           "  printf 'body=%s\\n' \"$DUNST_BODY\"\n"
                           "  printf 'urgency=%s\\n' \"$DUNST_URGENCY\"\n"
                           "  printf 'desktop-entry=%s\\n' \"$DUNST_DESKTOP_ENTRY\"\n"
                           "  printf 'category=%s\\n' \"$DUNST_CATEGORY\"\n"
                           "  printf 'timeout=%s\\n' \"$DUNST_TIMEOUT\"\n"
                           "} > '%1.part' && mv '%1.part' '%1'\n")
                .arg(m_record)
                .toUtf8());
    s.close();
    QVERIFY(s.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    m_config = m_dir.filePath(QStringLiteral("dunstrc"));
    QVERIFY(DunstServer::writeRecordingConfig(m_config, script));
}

void DesktopNotificationTest::init() {
    QFile::remove(m_record);
    m_bus = std::make_unique<DbusSession>();
    QString why;
    QVERIFY2(m_bus->start(&why), qPrintable(why));
    QProcessEnvironment env = m_x.environment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir.path());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.path());
    QVERIFY2(m_dunst.start(*m_bus, env, m_config, &why), qPrintable(why));
}

void DesktopNotificationTest::cleanup() {
    m_dunst.stop();
    m_bus.reset();
}

QProcessEnvironment DesktopNotificationTest::environment(const DbusSession& bus) const {
    QProcessEnvironment env = m_x.environment();
    env.insert(QStringLiteral("KORVEX_REGISTRY"), m_dir.filePath(QStringLiteral("registry.db")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir.path());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.path());
    env.insert(QStringLiteral("XDG_CACHE_HOME"), m_dir.filePath(QStringLiteral("cache")));
    env.insert(QStringLiteral("PULSE_SERVER"),
               QStringLiteral("unix:") + m_dir.filePath(QStringLiteral("no-sound-server")));
    bus.addTo(env);
    return env;
}

QString DesktopNotificationTest::dunstctl(const QStringList& arguments) {
    QProcess p;
    QProcessEnvironment env = m_x.environment();
    m_bus->addTo(env);
    p.setProcessEnvironment(env);
    p.start(QStringLiteral("dunstctl"), arguments);
    if (!p.waitForFinished(15000)) p.kill();
    return QString::fromUtf8(p.readAllStandardOutput());
}

void DesktopNotificationTest::popUpAlarmArrivesAtTheNotificationDaemon() {
    ProgramOnX program(m_x);
    QString why;
    QVERIFY2(program.start(environment(*m_bus), &why), qPrintable(why));
    QVERIFY2(program.raiseRefusedAlarm(false, &why), qPrintable(why));
    QTRY_VERIFY2_WITH_TIMEOUT(QFileInfo::exists(m_record), "dunst recorded no notice", kWaitMs);
    const QMap<QString, QString> record = ReadRecord(m_record);
    QString lines;
    for (auto it = record.begin(); it != record.end(); ++it)
        lines += QStringLiteral("\n  %1=%2").arg(it.key(), it.value());
    qInfo().noquote() << "dunst took:" << lines;
    QCOMPARE(record.value("summary"), kTitle);
    // The body's first line; the rest names the server and the time.
    QCOMPARE(record.value("body"), kRefusedAlarm);
    QCOMPARE(record.value("urgency"), QStringLiteral("CRITICAL"));
    QCOMPARE(record.value("app"), QStringLiteral("Korvex Web Checker"));
    QCOMPARE(record.value("desktop-entry"), QStringLiteral("com.halvorn.korvex.webchecker"));
    QCOMPARE(record.value("timeout"), QStringLiteral("0"));
    // The pop-up is there as ever.
    QVERIFY(program.hasWindow(QStringLiteral("^Korvex Web Checker エラー$")));

    // Closed, the notice goes to dunst's history.
    dunstctl({"close-all"});
    QJsonArray history;
    QTRY_VERIFY_WITH_TIMEOUT(!(history = QJsonDocument::fromJson(dunstctl({"history"}).toUtf8())
                                             .object()
                                             .value("data")
                                             .toArray()
                                             .at(0)
                                             .toArray())
                                  .isEmpty(),
                             kWaitMs);
    const QJsonObject notice = history.at(0).toObject();
    qInfo().noquote() << "dunst's history:"
                      << QJsonDocument(notice).toJson(QJsonDocument::Indented).trimmed();
    QCOMPARE(notice.value("summary").toObject().value("data").toString(), kTitle);
    const QString body = notice.value("body").toObject().value("data").toString();
    const QRegularExpression names(QRegularExpression::anchoredPattern(
        QRegularExpression::escape(kRefusedAlarm) +
        QStringLiteral("\n監視先: 127\\.0\\.0\\.1:%1\n日時: .+").arg(program.refusedPort())));
    QVERIFY2(names.match(body).hasMatch(), qPrintable(body));
}

QStringList DesktopNotificationTest::bodiesShown() {
    QStringList bodies;
    const int shown = dunstctl({"count", "displayed"}).trimmed().toInt();
    dunstctl({"close-all"});
    QJsonArray history;
    const bool all = QTest::qWaitFor(
        [&] {
            history = QJsonDocument::fromJson(dunstctl({"history"}).toUtf8())
                          .object()
                          .value("data")
                          .toArray()
                          .at(0)
                          .toArray();
            return history.size() >= shown;
        },
        kWaitMs);
    if (!all) qWarning() << "dunst's history has" << history.size() << "of" << shown;
    for (const QJsonValue notice : history)
        bodies << notice.toObject().value("body").toObject().value("data").toString();
    return bodies.mid(0, shown);
}

void DesktopNotificationTest::eachCopyKeepsOneNoticeNamingItsServer() {
    // Two alarms of one copy: the second notice takes the first one's place.
    ProgramOnX first(m_x);
    QString why;
    QVERIFY2(first.start(environment(*m_bus), &why), qPrintable(why));
    QVERIFY2(first.raiseRefusedAlarm(false, &why), qPrintable(why));
    QTRY_VERIFY2_WITH_TIMEOUT(QFileInfo::exists(m_record), "dunst recorded no notice", kWaitMs);
    QVERIFY2(first.closePopUp(&why), qPrintable(why));
    QFile::remove(m_record);
    QVERIFY2(first.raiseRefusedAlarm(true, &why), qPrintable(why));
    QTRY_VERIFY2_WITH_TIMEOUT(QFileInfo::exists(m_record), "dunst recorded no second notice",
                              kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(dunstctl({"count", "displayed"}).trimmed(), QStringLiteral("1"),
                              kWaitMs);

    // A second copy, watching another server: a notice of its own beside it.
    ProgramOnX second(m_x);
    QVERIFY2(second.start(environment(*m_bus), &why), qPrintable(why));
    QVERIFY2(second.raiseRefusedAlarm(false, &why), qPrintable(why));
    QTRY_COMPARE_WITH_TIMEOUT(dunstctl({"count", "displayed"}).trimmed(), QStringLiteral("2"),
                              kWaitMs);
    const QStringList bodies = bodiesShown();
    QCOMPARE(bodies.size(), 2);
    const QString server = QStringLiteral("\n監視先: 127.0.0.1:%1\n");
    QVERIFY2(bodies[0].contains(server.arg(second.refusedPort())), qPrintable(bodies[0]));
    QVERIFY2(bodies[1].contains(server.arg(first.refusedPort())), qPrintable(bodies[1]));
}

void DesktopNotificationTest::choosingTheNoticeBringsUpTheWindow() {
    ProgramOnX program(m_x);
    QString why;
    QVERIFY2(program.start(environment(*m_bus), &why), qPrintable(why));
    QVERIFY2(program.raiseRefusedAlarm(false, &why), qPrintable(why));
    QTRY_COMPARE_WITH_TIMEOUT(dunstctl({"count", "displayed"}).trimmed(), QStringLiteral("1"),
                              kWaitMs);
    // The operator is elsewhere: another window over the program's.
    xcb_connection_t* x = xcb_connect(m_x.display().toLatin1().constData(), nullptr);
    QVERIFY(!xcb_connection_has_error(x));
    const auto disconnect = qScopeGuard([x] { xcb_disconnect(x); });
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(x)).data;
    const xcb_window_t other = xcb_generate_id(x);
    xcb_create_window(x, XCB_COPY_FROM_PARENT, other, screen->root, 0, 0, 800, 600, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    xcb_map_window(x, other);
    // Bottom first, as the X server stacks them.
    const auto stacking = [x, screen] {
        QList<quint64> order;
        xcb_query_tree_reply_t* tree =
            xcb_query_tree_reply(x, xcb_query_tree(x, screen->root), nullptr);
        if (!tree) return order;
        const xcb_window_t* children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) order << children[i];
        std::free(tree);
        return order;
    };
    const QStringList popUps = m_x.windows(QStringLiteral("^Korvex Web Checker エラー$"));
    QCOMPARE(popUps.size(), 1);
    const quint64 popUp = popUps.first().toULongLong();
    const quint64 main = program.window().toULongLong();
    QList<quint64> order = stacking();
    QVERIFY(order.indexOf(other) > order.indexOf(main));
    QVERIFY(order.indexOf(other) > order.indexOf(popUp));

    dunstctl({"action", "0"});
    // The window comes up, its pop-up over it.
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     order = stacking();
                     return order.indexOf(main) > order.indexOf(other) &&
                            order.indexOf(popUp) > order.indexOf(main);
                 },
                 kWaitMs),
             "the program's windows stayed under the other one");
}

void DesktopNotificationTest::alarmGoesOnWithoutAnAnsweringService_data() {
    QTest::addColumn<bool>("silentService");
    QTest::newRow("no notification service on the bus") << false;
    QTest::newRow("a service that never answers") << true;
}

void DesktopNotificationTest::alarmGoesOnWithoutAnAnsweringService() {
    QFETCH(bool, silentService);
    DbusSession bus;
    QString why;
    QVERIFY2(bus.start(&why), qPrintable(why));
    SilentNotifications silent;
    const QString name = QStringLiteral("silent-") + QTest::currentDataTag();
    QDBusConnection service = QDBusConnection::connectToBus(bus.address(), name);
    QVERIFY(service.isConnected());
    if (silentService) {
        QVERIFY(service.registerService(kService));
        QVERIFY(service.registerObject(kPath, &silent, QDBusConnection::ExportAllSlots));
    }

    ProgramOnX program(m_x);
    QVERIFY2(program.start(environment(bus), &why), qPrintable(why));
    // A call waited for would hold the pop-up back for D-Bus's 25 s.
    QVERIFY2(program.raiseRefusedAlarm(false, &why), qPrintable(why));
    if (silentService) {
        QTRY_COMPARE_WITH_TIMEOUT(silent.held.size(), 1, kWaitMs);
        QCOMPARE(silent.held.first().arguments().value(3).toString(), kTitle);
    }
    program.end();
    QDBusConnection::disconnectFromBus(name);
}

QTEST_GUILESS_MAIN(DesktopNotificationTest)
#include "test_desktop_notification.moc"
