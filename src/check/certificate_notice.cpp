#include "check/certificate_notice.h"

namespace korvex {

CertificateNotice::CertificateNotice(Notifier& notifier, const Clock& clock)
    : m_notifier(notifier), m_clock(clock) {}

void CertificateNotice::warn(const CertificateExpiry& expiry, const PeerCertificate& certificate) {
    const qint64 today = m_clock.dayNumber();
    if (today == m_lastDay) return;
    m_lastDay = today;
    // Not the alarm: the server still answers, and the operator has days.
    m_notifier.notify(
        QStringLiteral("サーバ証明書の有効期限が近づいています"),
        QStringLiteral("残り %1 日（%2 まで）").arg(expiry.daysLeft).arg(notAfterText(certificate)),
        Notifier::Urgency::Normal);
}

}  // namespace korvex
