#pragma once

#include <QString>
#include <functional>

#include "platform/notifier.h"
#include "platform/services.h"

namespace korvex {

// This copy's desktop notices, each saying which server it watches and
// when: two copies watching two servers then send two notices a reader (and
// the notification server) can tell apart. Everything else is the
// notifier's own.
class ServerNotice : public Notifier {
public:
    // `server` gives the watched server as the window shows it (host:port).
    ServerNotice(Notifier& notifier, const Clock& clock, std::function<QString()> server);

    void notify(const QString& title, const QString& text,
                Urgency urgency = Urgency::Critical) override;
    void withdraw() override { m_notifier.withdraw(); }

private:
    Notifier& m_notifier;
    const Clock& m_clock;
    std::function<QString()> m_server;
};

}  // namespace korvex
