#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

#include "platform/notifier.h"

namespace korvex {

// org.freedesktop.Notifications on the session bus. A call goes out without
// waiting for its answer: a service that is slow or missing never holds up
// the alarm. Each notice replaces this copy's last one (Notify's replaces_id
// is the id the last one was given), so two copies watching two servers keep
// one each; its default action runs setOnActivated's handler. The program's
// name, icon and desktop entry are the application's own
// (QGuiApplication::applicationName, desktopFileName).
class DesktopNotifier : public QObject, public Notifier {
    Q_OBJECT
public:
    // The session bus, connected at the first notice.
    DesktopNotifier();
    // The given bus, for a test's own.
    explicit DesktopNotifier(const QDBusConnection& bus);

    void notify(const QString& title, const QString& text,
                Urgency urgency = Urgency::Critical) override;
    void withdraw() override;
    // Runs when the operator chooses the notice (its default action).
    void setOnActivated(std::function<void()> handler) { m_onActivated = std::move(handler); }

    // Notification servers read the body as markup.
    static QString escapedBody(const QString& text);

private Q_SLOTS:
    void actionInvoked(uint id, const QString& actionKey);
    void notificationClosed(uint id, uint reason);

private:
    struct Notice {
        QString title;
        QString text;
        Urgency urgency;
    };
    QDBusConnection bus();
    void send(const Notice& notice);
    void closeNotice(uint id);

    bool m_sessionBus;
    QDBusConnection m_bus;
    bool m_listening = false;
    std::function<void()> m_onActivated;
    // The id the service gave this copy's notice; 0 for none shown.
    uint m_id = 0;
    // A Notify whose id has not come back yet; the next notice waits for it
    // (it is to replace that one), a withdrawal closes it once it is known.
    bool m_waitingForId = false;
    std::optional<Notice> m_next;
    bool m_withdrawn = false;
};

}  // namespace korvex
