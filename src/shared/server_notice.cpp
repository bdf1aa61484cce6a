#include "shared/server_notice.h"

namespace korvex {

ServerNotice::ServerNotice(Notifier& notifier, const Clock& clock, std::function<QString()> server)
    : m_notifier(notifier), m_clock(clock), m_server(std::move(server)) {}

void ServerNotice::notify(const QString& title, const QString& text, Urgency urgency) {
    m_notifier.notify(title,
                      text + QStringLiteral("\n監視先: ") + m_server() +
                          QStringLiteral("\n日時: ") + m_clock.dateTimeStamp(),
                      urgency);
}

}  // namespace korvex
