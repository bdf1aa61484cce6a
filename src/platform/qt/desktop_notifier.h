#pragma once

#include <QDBusConnection>
#include <QString>

#include "platform/notifier.h"

namespace korvex {

// org.freedesktop.Notifications on the session bus. The call goes out
// without waiting for its answer: a service that is slow or missing never
// holds up the alarm. The program's name, icon and desktop entry are the
// application's own (QGuiApplication::applicationName, desktopFileName).
class DesktopNotifier : public Notifier {
public:
    // The session bus, connected at the first notice.
    DesktopNotifier();
    // The given bus, for a test's own.
    explicit DesktopNotifier(const QDBusConnection& bus);

    void notify(const QString& title, const QString& text,
                Urgency urgency = Urgency::Critical) override;

    // Notification servers read the body as markup.
    static QString EscapedBody(const QString& text);

private:
    QDBusConnection bus();

    bool m_sessionBus;
    QDBusConnection m_bus;
};

}  // namespace korvex
