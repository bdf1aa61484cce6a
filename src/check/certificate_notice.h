#pragma once

#include "check/certificate_expiry.h"
#include "platform/notifier.h"
#include "platform/services.h"

namespace korvex {

// The desktop notice of a server certificate that is about to expire: one a
// day from this copy, however many checks see it; the pane and the event
// log have it at every check.
class CertificateNotice {
public:
    CertificateNotice(Notifier& notifier, const Clock& clock);

    void warn(const CertificateExpiry& expiry, const PeerCertificate& certificate);

private:
    Notifier& m_notifier;
    const Clock& m_clock;
    qint64 m_lastDay = -1;
};

}  // namespace korvex
