#include <QtTest>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QGuiApplication>

#include <QLocalServer>
#include <QTemporaryDir>

#include "platform/qt/desktop_notifier.h"
#include "platform/qt/session_bus.h"
#include "support/dbus_session.h"

using namespace korvex;
using namespace korvex::test;

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kAppId = QStringLiteral("com.halvorn.korvex.webchecker");
const QString kTitle = QStringLiteral("Korvex Web Checker エラー");

}  // namespace

// A notification service that keeps what it is sent.
class RecordingNotifications : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Call {
        QString appName;
        uint replacesId;
        QString appIcon;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
        int expireTimeout;
    };
    QList<Call> calls;

public Q_SLOTS:
    uint Notify(const QString& appName, uint replacesId, const QString& appIcon,
                const QString& summary, const QString& body, const QStringList& actions,
                const QVariantMap& hints, int expireTimeout) {
        calls.append({appName, replacesId, appIcon, summary, body, actions, hints, expireTimeout});
        return uint(calls.size());
    }
};

// The notice as the notification service receives it, on a bus of the test's own.
class DesktopNotifierTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void noticeIsACriticalNoticeOfTheProgramWithTheAlarmText_data();
    void noticeIsACriticalNoticeOfTheProgramWithTheAlarmText();
    void noServiceLeavesTheNotifierAsItWas();
    void noBusIsNoNotice();
    void sessionBusIsLookedForOnlyWhereGiven_data();
    void sessionBusIsLookedForOnlyWhereGiven();

private:
    // Takes the service's name on the bus, with a recorder behind it.
    bool serve(const QString& connectionName, RecordingNotifications& recorder);

    DbusSession m_bus;
};

void DesktopNotifierTest::initTestCase() {
    QString why;
    QVERIFY2(m_bus.start(&why), qPrintable(why));
    QCoreApplication::setApplicationName(QStringLiteral("Korvex Web Checker"));
    QGuiApplication::setDesktopFileName(kAppId);
}

bool DesktopNotifierTest::serve(const QString& connectionName, RecordingNotifications& recorder) {
    QDBusConnection service = QDBusConnection::connectToBus(m_bus.address(), connectionName);
    return service.isConnected() && service.registerService(kService) &&
           service.registerObject(kPath, &recorder, QDBusConnection::ExportAllSlots);
}

void DesktopNotifierTest::noticeIsACriticalNoticeOfTheProgramWithTheAlarmText_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("body");
    QTest::newRow("refused") << QStringLiteral("Server Error : (1) 10061Connection refused")
                             << QStringLiteral("Server Error : (1) 10061Connection refused");
    QTest::newRow("Japanese") << QStringLiteral("Server Error : (1) 11001ホストが見つかりません")
                              << QStringLiteral("Server Error : (1) 11001ホストが見つかりません");
    // The body is markup to the service: the text's own <, > and & stay text.
    QTest::newRow("markup characters")
        << QStringLiteral("Server Error : (2) 10054<b>a & b</b> \"x\" &amp;")
        << QStringLiteral("Server Error : (2) 10054&lt;b&gt;a &amp; b&lt;/b&gt; \"x\" &amp;amp;");
}

void DesktopNotifierTest::noticeIsACriticalNoticeOfTheProgramWithTheAlarmText() {
    QFETCH(QString, text);
    QFETCH(QString, body);
    RecordingNotifications recorder;
    const QString serviceName = QStringLiteral("service-") + QTest::currentDataTag();
    QVERIFY(serve(serviceName, recorder));
    const QString clientName = QStringLiteral("client-") + QTest::currentDataTag();
    DesktopNotifier notifier(QDBusConnection::connectToBus(m_bus.address(), clientName));

    notifier.notify(kTitle, text);
    QTRY_COMPARE_WITH_TIMEOUT(recorder.calls.size(), 1, 10000);
    const RecordingNotifications::Call call = recorder.calls.first();
    QCOMPARE(call.appName, QStringLiteral("Korvex Web Checker"));
    QCOMPARE(call.replacesId, 0u);
    QCOMPARE(call.appIcon, kAppId);
    QCOMPARE(call.summary, kTitle);
    QCOMPARE(call.body, body);
    QVERIFY(call.actions.isEmpty());
    QCOMPARE(call.expireTimeout, 0);
    QCOMPARE(call.hints.value(QStringLiteral("urgency")).metaType(), QMetaType::fromType<uchar>());
    QCOMPARE(call.hints.value(QStringLiteral("urgency")).value<uchar>(), uchar(2));
    QCOMPARE(call.hints.value(QStringLiteral("suppress-sound")), QVariant(true));
    QCOMPARE(call.hints.value(QStringLiteral("desktop-entry")), QVariant(kAppId));
    QCOMPARE(call.hints.value(QStringLiteral("category")),
             QVariant(QStringLiteral("network.error")));

    QDBusConnection(serviceName).unregisterService(kService);
    QDBusConnection::disconnectFromBus(serviceName);
    QDBusConnection::disconnectFromBus(clientName);
}

void DesktopNotifierTest::noServiceLeavesTheNotifierAsItWas() {
    DesktopNotifier notifier(QDBusConnection::connectToBus(m_bus.address(), "client-early"));
    notifier.notify(kTitle, QStringLiteral("before any service"));
    // A round trip on the same connection: the bus has dealt with the notice.
    QVERIFY(!QDBusConnection(QStringLiteral("client-early"))
                 .interface()
                 ->isServiceRegistered(kService));

    // A service that comes later gets the later notice and nothing of the earlier.
    RecordingNotifications recorder;
    QVERIFY(serve(QStringLiteral("service-late"), recorder));
    notifier.notify(kTitle, QStringLiteral("with a service"));
    QTRY_COMPARE_WITH_TIMEOUT(recorder.calls.size(), 1, 10000);
    QCOMPARE(recorder.calls.first().body, QStringLiteral("with a service"));
    QCoreApplication::processEvents();
    QCOMPARE(recorder.calls.size(), 1);
    QDBusConnection(QStringLiteral("service-late")).unregisterService(kService);
    QDBusConnection::disconnectFromBus(QStringLiteral("service-late"));
    QDBusConnection::disconnectFromBus(QStringLiteral("client-early"));
}

void DesktopNotifierTest::noBusIsNoNotice() {
    const QString nowhere =
        QStringLiteral("unix:path=") + QDir::tempPath() +
        QStringLiteral("/korvex-no-bus-%1").arg(QCoreApplication::applicationPid());
    const QDBusConnection none = QDBusConnection::connectToBus(nowhere, "client-none");
    QVERIFY(!none.isConnected());
    DesktopNotifier notifier(none);
    notifier.notify(kTitle, QStringLiteral("no bus"));
    QDBusConnection::disconnectFromBus(QStringLiteral("client-none"));
}

void DesktopNotifierTest::sessionBusIsLookedForOnlyWhereGiven_data() {
    QTest::addColumn<QByteArray>("address");  // "-": unset
    QTest::addColumn<bool>("userBus");        // a bus socket in XDG_RUNTIME_DIR
    QTest::addColumn<bool>("given");
    QTest::addColumn<QByteArray>("addressAfter");  // "-": still unset
    QTest::newRow("an address") << QByteArray("unix:path=/run/x") << false << true
                                << QByteArray("unix:path=/run/x");
    QTest::newRow("the user's bus") << QByteArray("-") << true << true << QByteArray("-");
    QTest::newRow("none") << QByteArray("-") << false << false << QByteArray("disabled:");
    QTest::newRow("an empty address") << QByteArray() << false << false << QByteArray("disabled:");
}

void DesktopNotifierTest::sessionBusIsLookedForOnlyWhereGiven() {
    QFETCH(QByteArray, address);
    QFETCH(bool, userBus);
    QFETCH(bool, given);
    QFETCH(QByteArray, addressAfter);
    const QByteArray addressBefore = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    const QByteArray runtimeBefore = qgetenv("XDG_RUNTIME_DIR");
    const auto restore = qScopeGuard([&] {
        qputenv("DBUS_SESSION_BUS_ADDRESS", addressBefore);
        qputenv("XDG_RUNTIME_DIR", runtimeBefore);
    });
    QTemporaryDir runtime;
    QLocalServer bus;
    if (userBus) QVERIFY(bus.listen(runtime.filePath(QStringLiteral("bus"))));
    qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
    if (address == "-")
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    else
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);

    QCOMPARE(keepSessionBusFromAutolaunching(), given);
    if (addressAfter == "-")
        QVERIFY(!qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS"));
    else
        QCOMPARE(qgetenv("DBUS_SESSION_BUS_ADDRESS"), addressAfter);
}

QTEST_GUILESS_MAIN(DesktopNotifierTest)
#include "test_desktop_notifier.moc"
