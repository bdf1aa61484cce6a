#include "platform/qt/desktop_notifier.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QGuiApplication>
#include <QVariantMap>

namespace korvex {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
const QString kDefaultAction = QStringLiteral("default");
// Choosing the notice brings the window up, where the pop-up waits.
const QString kDefaultActionLabel = QStringLiteral("ウィンドウを表示");
constexpr uchar kUrgencyNormal = 1;
constexpr uchar kUrgencyCritical = 2;
// Never expires: like the pop-up, it waits for the operator.
constexpr qint32 kNeverExpires = 0;
// As long as the service keeps its notices.
constexpr qint32 kServicesTime = -1;

}  // namespace

DesktopNotifier::DesktopNotifier() : m_sessionBus(true), m_bus(QString()) {}

DesktopNotifier::DesktopNotifier(const QDBusConnection& bus) : m_sessionBus(false), m_bus(bus) {}

QDBusConnection DesktopNotifier::bus() {
    if (m_sessionBus) {
        m_bus = QDBusConnection::sessionBus();
        m_sessionBus = false;
    }
    if (!m_listening && m_bus.isConnected()) {
        m_listening = true;
        m_bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                      SLOT(actionInvoked(uint, QString)));
        m_bus.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                      SLOT(notificationClosed(uint, uint)));
    }
    return m_bus;
}

QString DesktopNotifier::escapedBody(const QString& text) {
    QString body;
    body.reserve(text.size());
    for (const QChar c : text) {
        if (c == u'&')
            body += QStringLiteral("&amp;");
        else if (c == u'<')
            body += QStringLiteral("&lt;");
        else if (c == u'>')
            body += QStringLiteral("&gt;");
        else
            body += c;
    }
    return body;
}

void DesktopNotifier::notify(const QString& title, const QString& text, Urgency urgency) {
    m_withdrawn = false;
    if (m_waitingForId) {
        // Sent now it would stand beside the last one, not replace it.
        m_next = Notice{title, text, urgency};
        return;
    }
    send({title, text, urgency});
}

void DesktopNotifier::send(const Notice& notice) {
    QDBusConnection connection = bus();
    if (!connection.isConnected()) return;
    const QString appId = QGuiApplication::desktopFileName();
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("urgency"),
                 QVariant::fromValue(notice.urgency == Urgency::Critical ? kUrgencyCritical
                                                                         : kUrgencyNormal));
    // The beep channel is the alarm's sound; the notice makes none of its own.
    hints.insert(QStringLiteral("suppress-sound"), true);
    // A critical notice is an alarm; a normal one tells of the server
    // reached again.
    const bool critical = notice.urgency == Urgency::Critical;
    hints.insert(QStringLiteral("category"),
                 critical ? QStringLiteral("network.error") : QStringLiteral("network.connected"));
    if (!appId.isEmpty()) hints.insert(QStringLiteral("desktop-entry"), appId);
    call << QCoreApplication::applicationName() << quint32(m_id) << appId << notice.title
         << escapedBody(notice.text) << QStringList{kDefaultAction, kDefaultActionLabel} << hints
         << (critical ? kNeverExpires : kServicesTime);
    // The answer is taken when it comes, never waited for: a hung service
    // holds nothing up, a missing one answers with an error that leaves the
    // next notice a new one.
    m_waitingForId = true;
    auto* watcher = new QDBusPendingCallWatcher(connection.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher* finished) {
                finished->deleteLater();
                const QDBusPendingReply<uint> reply = *finished;
                m_waitingForId = false;
                m_id = reply.isError() ? 0 : reply.value();
                if (m_withdrawn) {
                    m_withdrawn = false;
                    withdraw();
                } else if (m_next) {
                    const Notice next = *m_next;
                    m_next.reset();
                    send(next);
                }
            });
}

void DesktopNotifier::withdraw() {
    m_next.reset();
    if (m_waitingForId) {
        m_withdrawn = true;
        return;
    }
    if (m_id != 0) closeNotice(m_id);
    m_id = 0;
}

void DesktopNotifier::closeNotice(uint id) {
    QDBusConnection connection = bus();
    if (!connection.isConnected()) return;
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface,
                                                       QStringLiteral("CloseNotification"));
    call << id;
    connection.send(call);
}

void DesktopNotifier::actionInvoked(uint id, const QString& actionKey) {
    // Every program's notices raise this signal; only ours is ours.
    if (id == 0 || id != m_id || actionKey != kDefaultAction) return;
    if (m_onActivated) m_onActivated();
}

void DesktopNotifier::notificationClosed(uint id, uint reason) {
    Q_UNUSED(reason);
    // Gone from the desktop: the next notice is a new one.
    if (id != 0 && id == m_id) m_id = 0;
}

}  // namespace korvex
