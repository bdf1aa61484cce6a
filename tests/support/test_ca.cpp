#include "support/test_ca.h"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <QFile>
#include <memory>

namespace korvex::test {

namespace {

template <auto Free>
struct Deleter {
    template <typename T>
    void operator()(T* p) const {
        Free(p);
    }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO_free_all>>;
using Number = std::unique_ptr<BIGNUM, Deleter<BN_free>>;
using Extension = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION_free>>;

// The newest error OpenSSL queued, for a failure's reason.
QString SslError(const char* step) {
    char text[256] = "no error queued";
    if (const unsigned long code = ERR_get_error()) ERR_error_string_n(code, text, sizeof text);
    ERR_clear_error();
    return QStringLiteral("%1: %2").arg(QLatin1String(step), QLatin1String(text));
}

Bio OpenForWriting(const QString& path) {
    // The key files too: readable by their owner alone, as a server expects.
    Bio bio(BIO_new_file(QFile::encodeName(path).constData(), "w"));
    if (bio) QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    return bio;
}

bool WriteKey(const QString& path, EVP_PKEY* key) {
    const Bio bio = OpenForWriting(path);
    return bio && PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
}

bool WriteCert(const QString& path, X509* cert) {
    const Bio bio = OpenForWriting(path);
    return bio && PEM_write_bio_X509(bio.get(), cert) &&
           QFile::setPermissions(
               path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
}

Key ReadKey(const QString& path) {
    const Bio bio(BIO_new_file(QFile::encodeName(path).constData(), "r"));
    return Key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

Cert ReadCert(const QString& path) {
    const Bio bio(BIO_new_file(QFile::encodeName(path).constData(), "r"));
    return Cert(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

bool AddExtension(X509* cert, X509* issuer, int nid, const QString& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    const Extension ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.toLatin1().constData()));
    return ext && X509_add_ext(cert, ext.get(), -1);
}

QDateTime ToDateTime(const ASN1_TIME* time) {
    tm parts{};
    if (!ASN1_TIME_to_tm(time, &parts)) return {};
    return QDateTime(QDate(parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday),
                     QTime(parts.tm_hour, parts.tm_min, parts.tm_sec), Qt::UTC);
}

// A certificate for the key with a random serial, valid relative to now.
Cert NewCertificate(EVP_PKEY* key, const QString& commonName, qint64 notBefore, qint64 notAfter) {
    Cert cert(X509_new());
    const Number serial(BN_new());
    X509_NAME* name = cert ? X509_get_subject_name(cert.get()) : nullptr;
    if (!cert || !serial || !X509_set_version(cert.get(), X509_VERSION_3) ||
        !BN_rand(serial.get(), 63, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) ||
        !BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get())) ||
        !X509_time_adj_ex(X509_getm_notBefore(cert.get()), 0, long(notBefore), nullptr) ||
        !X509_time_adj_ex(X509_getm_notAfter(cert.get()), 0, long(notAfter), nullptr) ||
        !X509_NAME_add_entry_by_txt(
            name, "CN", MBSTRING_UTF8,
            reinterpret_cast<const unsigned char*>(commonName.toUtf8().constData()), -1, -1, 0) ||
        !X509_set_pubkey(cert.get(), key))
        return nullptr;
    return cert;
}

}  // namespace

bool TestCa::create(QString* why) {
    auto fail = [why](const QString& text) {
        if (why) *why = text;
        return false;
    };
    if (!m_dir.isValid()) return fail(QStringLiteral("no temporary folder"));
    const Key key(EVP_EC_gen("P-256"));
    if (!key) return fail(SslError("the CA's key"));
    // From long ago, so that an expired leaf's dates lie inside the CA's own.
    const Cert cert =
        NewCertificate(key.get(), QStringLiteral("Korvex Test CA"), -86400 * 400, 86400 * 3650);
    if (!cert || !X509_set_issuer_name(cert.get(), X509_get_subject_name(cert.get())) ||
        !AddExtension(cert.get(), cert.get(), NID_basic_constraints,
                      QStringLiteral("critical,CA:TRUE")) ||
        !AddExtension(cert.get(), cert.get(), NID_key_usage,
                      QStringLiteral("critical,keyCertSign,cRLSign")) ||
        !AddExtension(cert.get(), cert.get(), NID_subject_key_identifier, QStringLiteral("hash")) ||
        !X509_sign(cert.get(), key.get(), EVP_sha256()))
        return fail(SslError("the CA's certificate"));
    m_caKey = m_dir.filePath(QStringLiteral("ca.key"));
    m_trustFile = m_dir.filePath(QStringLiteral("ca.pem"));
    if (!WriteKey(m_caKey, key.get()) || !WriteCert(m_trustFile, cert.get()))
        return fail(QStringLiteral("cannot write the CA's files in ") + m_dir.path());
    return true;
}

IssuedCertificate TestCa::valid() {
    return issue({.fileName = QStringLiteral("valid")});
}

IssuedCertificate TestCa::expiringInDays(int days) {
    return issue({.fileName = QStringLiteral("expiring-in-%1-days").arg(days),
                  .notAfterSeconds = qint64(days) * 86400});
}

IssuedCertificate TestCa::expired() {
    return issue({.fileName = QStringLiteral("expired"),
                  .notBeforeSeconds = -30 * 86400,
                  .notAfterSeconds = -86400});
}

IssuedCertificate TestCa::otherName() {
    return issue({.fileName = QStringLiteral("other-name"),
                  .dnsNames = {QStringLiteral("other.test")},
                  .ipAddresses = {}});
}

IssuedCertificate TestCa::selfSigned() {
    return issue({.fileName = QStringLiteral("self-signed"), .selfSigned = true});
}

IssuedCertificate TestCa::issue(const LeafRequest& request) {
    IssuedCertificate issued;
    auto fail = [&issued](const QString& text) {
        issued.error = text;
        return issued;
    };
    if (m_trustFile.isEmpty()) return fail(QStringLiteral("the CA was not created"));
    if (request.fileName.isEmpty() || request.fileName.contains(u'/') || request.dnsNames.isEmpty())
        return fail(QStringLiteral("a leaf needs a file name and a DNS name"));
    const Key key(EVP_EC_gen("P-256"));
    if (!key) return fail(SslError("the leaf's key"));
    Cert caCert = ReadCert(m_trustFile);
    Key caKey = ReadKey(m_caKey);
    if (!caCert || !caKey) return fail(SslError("the CA's files"));
    Cert cert = NewCertificate(key.get(), request.dnsNames.first(), request.notBeforeSeconds,
                               request.notAfterSeconds);
    X509* issuer = request.selfSigned ? cert.get() : caCert.get();
    EVP_PKEY* signer = request.selfSigned ? key.get() : caKey.get();
    QStringList names;
    for (const QString& dns : request.dnsNames) names << QStringLiteral("DNS:") + dns;
    for (const QString& ip : request.ipAddresses) names << QStringLiteral("IP:") + ip;
    if (!cert || !X509_set_issuer_name(cert.get(), X509_get_subject_name(issuer)) ||
        !AddExtension(cert.get(), issuer, NID_basic_constraints,
                      QStringLiteral("critical,CA:FALSE")) ||
        !AddExtension(cert.get(), issuer, NID_key_usage,
                      QStringLiteral("critical,digitalSignature")) ||
        !AddExtension(cert.get(), issuer, NID_ext_key_usage, QStringLiteral("serverAuth")) ||
        !AddExtension(cert.get(), issuer, NID_subject_alt_name, names.join(u',')) ||
        !AddExtension(cert.get(), issuer, NID_subject_key_identifier, QStringLiteral("hash")) ||
        (!request.selfSigned && !AddExtension(cert.get(), issuer, NID_authority_key_identifier,
                                              QStringLiteral("keyid:always"))) ||
        !X509_sign(cert.get(), signer, EVP_sha256()))
        return fail(SslError("the leaf's certificate"));
    issued.certificate = m_dir.filePath(request.fileName + QStringLiteral(".crt"));
    issued.key = m_dir.filePath(request.fileName + QStringLiteral(".key"));
    if (!WriteKey(issued.key, key.get()) || !WriteCert(issued.certificate, cert.get()))
        return fail(QStringLiteral("cannot write ") + issued.certificate);
    issued.notBefore = ToDateTime(X509_get0_notBefore(cert.get()));
    issued.notAfter = ToDateTime(X509_get0_notAfter(cert.get()));
    return issued;
}

}  // namespace korvex::test
