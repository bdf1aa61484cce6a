#pragma once

#include <QDateTime>
#include <QString>

#include "platform/tcp_client.h"

namespace korvex {

// How long a server's certificate has left, read as check_http reads it for
// -C: the seconds to its notAfter and the whole days in them, cut short.
struct CertificateExpiry {
    qint64 secondsLeft = 0;  // negative once it has passed
    qint64 daysLeft = 0;

    // Still valid, with `days` or fewer whole days left: the warning of the
    // window's "cert warn days" and of korvex-check's -C DAYS alike.
    bool within(int days) const { return secondsLeft > 0 && daysLeft <= days; }
};

CertificateExpiry certificateExpiry(const PeerCertificate& certificate, const QDateTime& now);

// Its notAfter as the program writes it everywhere: "2027-01-31 23:59 UTC".
QString notAfterText(const PeerCertificate& certificate);

// The line of the monitor pane (and of korvex-check's -v) that warns of it.
QString certificateWarningLine(const CertificateExpiry& expiry, const PeerCertificate& certificate);

// What the subject names it by: its CN, else the whole subject.
QString certificateName(const PeerCertificate& certificate);

}  // namespace korvex
