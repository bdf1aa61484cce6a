#include "platform/qt/desktop_notifier.h"

#include <QDBusMessage>
#include <QGuiApplication>
#include <QVariantMap>

namespace korvex {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
constexpr uchar kUrgencyNormal = 1;
constexpr uchar kUrgencyCritical = 2;
// Never expires: like the pop-up, it waits for the operator.
constexpr qint32 kNeverExpires = 0;

}  // namespace

DesktopNotifier::DesktopNotifier() : m_sessionBus(true), m_bus(QString()) {}

DesktopNotifier::DesktopNotifier(const QDBusConnection& bus) : m_sessionBus(false), m_bus(bus) {}

QDBusConnection DesktopNotifier::bus() {
    if (m_sessionBus) {
        m_bus = QDBusConnection::sessionBus();
        m_sessionBus = false;
    }
    return m_bus;
}

QString DesktopNotifier::EscapedBody(const QString& text) {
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
    QDBusConnection connection = bus();
    if (!connection.isConnected()) return;
    const QString appId = QGuiApplication::desktopFileName();
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(
        QStringLiteral("urgency"),
        QVariant::fromValue(urgency == Urgency::Critical ? kUrgencyCritical : kUrgencyNormal));
    // The beep channel is the alarm's sound; the notice makes none of its own.
    hints.insert(QStringLiteral("suppress-sound"), true);
    hints.insert(QStringLiteral("category"), QStringLiteral("network.error"));
    if (!appId.isEmpty()) hints.insert(QStringLiteral("desktop-entry"), appId);
    call << QCoreApplication::applicationName() << quint32(0) << appId << title << EscapedBody(text)
         << QStringList() << hints << kNeverExpires;
    // No reply is awaited: a missing service answers with an error nobody
    // reads, a hung one is never waited for.
    connection.send(call);
}

}  // namespace korvex
