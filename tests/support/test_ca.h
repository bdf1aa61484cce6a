#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace korvex::test {

// A certificate and its key as PEM files, for a TLS peer of a test
// (nginx's ssl_certificate, aiosmtpd's SSLContext, Postfix's smtpd).
struct IssuedCertificate {
    QString certificate;  // path of the certificate's PEM file
    QString key;          // path of its unencrypted private key, PEM
    QDateTime notBefore;  // UTC, whole seconds
    QDateTime notAfter;
    QString error;  // why it was not made; empty when it was

    bool ok() const { return error.isEmpty() && !certificate.isEmpty(); }
};

// What a leaf is made for: its names, its validity relative to now, and who
// signs it.
struct LeafRequest {
    QString fileName;                                   // "valid" -> valid.crt, valid.key
    QStringList dnsNames{QStringLiteral("localhost")};  // subjectAltName DNS, the first also CN
    QStringList ipAddresses{QStringLiteral("127.0.0.1"), QStringLiteral("::1")};
    qint64 notBeforeSeconds = -3600;  // from now
    qint64 notAfterSeconds = 365 * 86400;
    bool selfSigned = false;  // signed by its own key, not the CA's
};

// A certificate authority made for one test with OpenSSL, in a temporary
// folder: its certificate in a PEM trust file (point SSL_CERT_FILE at it) and
// server certificates it signs. Keys are EC P-256: quick to make, and every
// peer here takes them.
class TestCa {
public:
    TestCa() = default;
    ~TestCa() = default;
    TestCa(const TestCa&) = delete;
    TestCa& operator=(const TestCa&) = delete;

    // Makes the CA's key and certificate and the trust file. On failure says why.
    bool create(QString* why = nullptr);

    // The CA's certificate alone, PEM.
    QString trustFile() const { return m_trustFile; }

    // Signed by the CA for localhost, 127.0.0.1 and ::1:
    IssuedCertificate valid();                   // for a year
    IssuedCertificate expiringInDays(int days);  // notAfter `days` from now
    IssuedCertificate expired();                 // notBefore and notAfter in the past
    IssuedCertificate otherName();               // for other.test only
    // For localhost, 127.0.0.1 and ::1, but signed by nobody the trust file holds.
    IssuedCertificate selfSigned();

    IssuedCertificate issue(const LeafRequest& request);

private:
    QTemporaryDir m_dir;
    QString m_trustFile;
    QString m_caKey;
};

}  // namespace korvex::test
