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

// A notification service that keeps what it is sent, gives ids as a server
// does (a replaced notice keeps its id) and sends the signals of the
// operator's doings when told.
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
    QList<uint> closed;  // each CloseNotification's id
    uint firstId = 7;

public Q_SLOTS:
    uint Notify(const QString& appName, uint replacesId, const QString& appIcon,
                const QString& summary, const QString& body, const QStringList& actions,
                const QVariantMap& hints, int expireTimeout) {
        calls.append({appName, replacesId, appIcon, summary, body, actions, hints, expireTimeout});
        return replacesId != 0 ? replacesId : firstId + uint(calls.size()) - 1;
    }
    void CloseNotification(uint id) { closed.append(id); }

Q_SIGNALS:
    void ActionInvoked(uint id, const QString& actionKey);
    void NotificationClosed(uint id, uint reason);
};

// Counts the service's signals as a connection of the notifier's receives
// them: connected after the notifier's own, it hears of each one after it.
class SignalsHeard : public QObject {
    Q_OBJECT
public:
    int count = 0;
public Q_SLOTS:
    void actionInvoked(uint, const QString&) { ++count; }
    void notificationClosed(uint, uint) { ++count; }
};

// The notice as the notification service receives it, on a bus of the test's own.
class DesktopNotifierTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void noticeIsACriticalNoticeOfTheProgramWithTheAlarmText_data();
    void noticeIsACriticalNoticeOfTheProgramWithTheAlarmText();
    void normalNoticeTellsOfAConnectionForTheServicesTime();
    void noServiceLeavesTheNotifierAsItWas();
    void noBusIsNoNotice();
    void eachNoticeReplacesTheLast();
    void withdrawalClosesTheNoticeOnce();
    void defaultActionOfThisNoticeRunsTheHandler_data();
    void defaultActionOfThisNoticeRunsTheHandler();
    void noticeClosedOnTheDesktopIsNotReplaced();
    void sessionBusIsLookedForOnlyWhereGiven_data();
    void sessionBusIsLookedForOnlyWhereGiven();

private:
    // Takes the service's name on the bus, with a recorder behind it.
    bool serve(const QString& connectionName, RecordingNotifications& recorder);
    // The service and a notifier of the test's own, on connections named
    // for the test; both let go at the end.
    struct Served {
        explicit Served(DesktopNotifierTest& test)
            : name(QStringLiteral("%1-%2").arg(QTest::currentTestFunction(),
                                               QTest::currentDataTag())),
              ok(test.serve(QStringLiteral("service-") + name, recorder)),
              notifier(QDBusConnection::connectToBus(test.m_bus.address(),
                                                     QStringLiteral("client-") + name)) {}
        ~Served() {
            QDBusConnection(QStringLiteral("service-") + name).unregisterService(kService);
            QDBusConnection::disconnectFromBus(QStringLiteral("service-") + name);
            QDBusConnection::disconnectFromBus(QStringLiteral("client-") + name);
        }
        // A round trip to the bus on the notifier's connection: what it sent
        // before has reached the service.
        void roundTrip() {
            QDBusConnection(QStringLiteral("client-") + name)
                .interface()
                ->isServiceRegistered(kService);
            QCoreApplication::processEvents();
        }
        // From now on, the signals the notifier hears are counted.
        bool listen() {
            QDBusConnection client(QStringLiteral("client-") + name);
            return client.connect(kService, kPath, kService, QStringLiteral("ActionInvoked"),
                                  &heard, SLOT(actionInvoked(uint, QString))) &&
                   client.connect(kService, kPath, kService, QStringLiteral("NotificationClosed"),
                                  &heard, SLOT(notificationClosed(uint, uint)));
        }
        QString name;
        RecordingNotifications recorder;
        bool ok;
        DesktopNotifier notifier;
        SignalsHeard heard;
    };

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
           service.registerObject(
               kPath, &recorder,
               QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals);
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
    const auto letGo = qScopeGuard([&] {
        QDBusConnection(serviceName).unregisterService(kService);
        QDBusConnection::disconnectFromBus(serviceName);
        QDBusConnection::disconnectFromBus(clientName);
    });
    DesktopNotifier notifier(QDBusConnection::connectToBus(m_bus.address(), clientName));

    notifier.notify(kTitle, text);
    QTRY_COMPARE_WITH_TIMEOUT(recorder.calls.size(), 1, 10000);
    const RecordingNotifications::Call call = recorder.calls.first();
    QCOMPARE(call.appName, QStringLiteral("Korvex Web Checker"));
    QCOMPARE(call.replacesId, 0u);
    QCOMPARE(call.appIcon, kAppId);
    QCOMPARE(call.summary, kTitle);
    QCOMPARE(call.body, body);
    // Its one action is the default one, chosen by clicking the notice.
    QCOMPARE(call.actions.size(), 2);
    QCOMPARE(call.actions.first(), QStringLiteral("default"));
    QCOMPARE(call.expireTimeout, 0);
    QCOMPARE(call.hints.value(QStringLiteral("urgency")).metaType(), QMetaType::fromType<uchar>());
    QCOMPARE(call.hints.value(QStringLiteral("urgency")).value<uchar>(), uchar(2));
    QCOMPARE(call.hints.value(QStringLiteral("suppress-sound")), QVariant(true));
    QCOMPARE(call.hints.value(QStringLiteral("desktop-entry")), QVariant(kAppId));
    QCOMPARE(call.hints.value(QStringLiteral("category")),
             QVariant(QStringLiteral("network.error")));
}

void DesktopNotifierTest::normalNoticeTellsOfAConnectionForTheServicesTime() {
    Served s(*this);
    QVERIFY(s.ok);
    s.notifier.notify(QStringLiteral("復旧しました"), QStringLiteral("障害の長さ: 2分"),
                      Notifier::Urgency::Normal);
    QTRY_COMPARE_WITH_TIMEOUT(s.recorder.calls.size(), 1, 10000);
    const RecordingNotifications::Call call = s.recorder.calls.first();
    QCOMPARE(call.summary, QStringLiteral("復旧しました"));
    QCOMPARE(call.hints.value(QStringLiteral("urgency")).value<uchar>(), uchar(1));
    QCOMPARE(call.hints.value(QStringLiteral("category")),
             QVariant(QStringLiteral("network.connected")));
    // Not one the operator must close: it goes when the service lets it go.
    QCOMPARE(call.expireTimeout, -1);
    QCOMPARE(call.actions.value(0), QStringLiteral("default"));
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

void DesktopNotifierTest::eachNoticeReplacesTheLast() {
    Served s(*this);
    QVERIFY(s.ok);
    s.notifier.notify(kTitle, QStringLiteral("first"));
    QTRY_COMPARE_WITH_TIMEOUT(s.recorder.calls.size(), 1, 10000);
    QCOMPARE(s.recorder.calls[0].replacesId, 0u);
    // Sent before its answer came, the next ones replace it too, the last
    // one shown last.
    s.notifier.notify(kTitle, QStringLiteral("second"));
    s.notifier.notify(kTitle, QStringLiteral("third"));
    QTRY_VERIFY_WITH_TIMEOUT(s.recorder.calls.last().body == QStringLiteral("third"), 10000);
    s.roundTrip();
    // And so does one sent once all is answered.
    s.notifier.notify(kTitle, QStringLiteral("fourth"));
    QTRY_VERIFY_WITH_TIMEOUT(s.recorder.calls.last().body == QStringLiteral("fourth"), 10000);
    for (qsizetype i = 1; i < s.recorder.calls.size(); ++i)
        QCOMPARE(s.recorder.calls[i].replacesId, s.recorder.firstId);
    QVERIFY(s.recorder.closed.isEmpty());
}

void DesktopNotifierTest::withdrawalClosesTheNoticeOnce() {
    Served s(*this);
    QVERIFY(s.ok);
    // Withdrawn before the service answered: closed once its id is known.
    s.notifier.notify(kTitle, QStringLiteral("shown"));
    s.notifier.withdraw();
    QTRY_COMPARE_WITH_TIMEOUT(s.recorder.closed, QList<uint>{s.recorder.firstId}, 10000);
    s.notifier.withdraw();
    s.roundTrip();
    QCOMPARE(s.recorder.closed.size(), 1);
    // The next notice after a withdrawal is a new one, and closes as well.
    s.recorder.firstId = 20;
    s.notifier.notify(kTitle, QStringLiteral("again"));
    QTRY_COMPARE_WITH_TIMEOUT(s.recorder.calls.size(), 2, 10000);
    QCOMPARE(s.recorder.calls[1].replacesId, 0u);
    s.roundTrip();
    s.notifier.withdraw();
    QTRY_COMPARE_WITH_TIMEOUT(s.recorder.closed.size(), 2, 10000);
    QCOMPARE(s.recorder.closed[1], 21u);
}

void DesktopNotifierTest::defaultActionOfThisNoticeRunsTheHandler_data() {
    QTest::addColumn<int>("idOffset");  // from this notice's id
    QTest::addColumn<QString>("action");
    QTest::addColumn<int>("activations");
    QTest::newRow("its default action") << 0 << "default" << 1;
    QTest::newRow("another program's notice") << 1 << "default" << 0;
    QTest::newRow("another action") << 0 << "snooze" << 0;
}

void DesktopNotifierTest::defaultActionOfThisNoticeRunsTheHandler() {
    QFETCH(int, idOffset);
    QFETCH(QString, action);
    QFETCH(int, activations);
    Served s(*this);
    QVERIFY(s.ok);
    int activated = 0;
    s.notifier.setOnActivated([&] { ++activated; });
    s.notifier.notify(kTitle, QStringLiteral("shown"));
    QTRY_COMPARE_WITH_TIMEOUT(s.recorder.calls.size(), 1, 10000);
    QVERIFY(s.listen());
    s.roundTrip();
    Q_EMIT s.recorder.ActionInvoked(s.recorder.firstId + uint(idOffset), action);
    QTRY_COMPARE_WITH_TIMEOUT(s.heard.count, 1, 10000);
    QCoreApplication::processEvents();
    QCOMPARE(activated, activations);
}

void DesktopNotifierTest::noticeClosedOnTheDesktopIsNotReplaced() {
    Served s(*this);
    QVERIFY(s.ok);
    int activated = 0;
    s.notifier.setOnActivated([&] { ++activated; });
    s.notifier.notify(kTitle, QStringLiteral("shown"));
    QTRY_COMPARE_WITH_TIMEOUT(s.recorder.calls.size(), 1, 10000);
    QVERIFY(s.listen());
    s.roundTrip();
    Q_EMIT s.recorder.NotificationClosed(s.recorder.firstId, 2);
    QTRY_COMPARE_WITH_TIMEOUT(s.heard.count, 1, 10000);
    QCoreApplication::processEvents();
    // Gone: the next notice is a new one, and the old id is no one's.
    s.recorder.firstId = 30;
    s.notifier.notify(kTitle, QStringLiteral("next"));
    QTRY_COMPARE_WITH_TIMEOUT(s.recorder.calls.size(), 2, 10000);
    QCOMPARE(s.recorder.calls[1].replacesId, 0u);
    Q_EMIT s.recorder.ActionInvoked(7, QStringLiteral("default"));
    QTRY_COMPARE_WITH_TIMEOUT(s.heard.count, 2, 10000);
    QCoreApplication::processEvents();
    QCOMPARE(activated, 0);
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
