#include "check/certificate_expiry.h"

namespace korvex {

CertificateExpiry certificateExpiry(const PeerCertificate& certificate, const QDateTime& now) {
    CertificateExpiry expiry;
    expiry.secondsLeft = now.secsTo(certificate.notAfter);
    expiry.daysLeft = expiry.secondsLeft / 86400;
    return expiry;
}

QString notAfterText(const PeerCertificate& certificate) {
    return certificate.notAfter.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm")) +
           QStringLiteral(" UTC");
}

QString certificateWarningLine(const CertificateExpiry& expiry,
                               const PeerCertificate& certificate) {
    return QStringLiteral("サーバ証明書の有効期限まで残り %1 日です（%2 まで）")
        .arg(expiry.daysLeft)
        .arg(notAfterText(certificate));
}

QString certificateName(const PeerCertificate& certificate) {
    // RFC 4514 text: "CN=localhost,O=Example"; an escaped comma ("\,") is
    // part of a value.
    const QString& subject = certificate.subject;
    qsizetype at = 0;
    while (at < subject.size()) {
        qsizetype end = at;
        while (end < subject.size() && subject[end] != u',') end += subject[end] == u'\\' ? 2 : 1;
        const QString part = subject.mid(at, end - at);
        if (part.startsWith(QLatin1String("CN="), Qt::CaseInsensitive)) {
            QString name = part.mid(3);
            name.replace(QStringLiteral("\\,"), QStringLiteral(","));
            return name;
        }
        at = end + 1;
    }
    return subject;
}

}  // namespace korvex
