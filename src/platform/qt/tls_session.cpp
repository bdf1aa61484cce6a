#include "platform/qt/tls_session.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <QHostAddress>
#include <QUrl>
#include <climits>
#include <ctime>
#include <utility>

namespace korvex {

namespace {

QDateTime toUtc(const ASN1_TIME* time) {
    std::tm tm{};
    if (!time || ASN1_TIME_to_tm(time, &tm) != 1) return {};
    return QDateTime(QDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday),
                     QTime(tm.tm_hour, tm.tm_min, tm.tm_sec), Qt::UTC);
}

QString nameText(const X509_NAME* name) {
    BIO* bio = BIO_new(BIO_s_mem());
    if (!bio) return {};
    // RFC 4514 text; UTF-8 as it is rather than escaped byte by byte, control
    // characters still escaped.
    X509_NAME_print_ex(bio, name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    const QString text = QString::fromUtf8(data, qsizetype(size));
    BIO_free(bio);
    return text;
}

}  // namespace

TlsSession::~TlsSession() {
    SSL_free(m_ssl);  // and both buffers with it
    SSL_CTX_free(m_context);
}

bool TlsSession::begin(const QString& serverName) {
    m_context = SSL_CTX_new(TLS_client_method());
    if (m_context) {
        SSL_CTX_set_min_proto_version(m_context, TLS1_2_VERSION);
        SSL_CTX_set_default_verify_paths(m_context);
        SSL_CTX_set_verify(m_context, SSL_VERIFY_PEER, nullptr);
        // An end of the stream without close_notify is the end, as it is on a
        // plain connection: the answer's own framing tells whether it came
        // whole.
        SSL_CTX_set_options(m_context, SSL_OP_IGNORE_UNEXPECTED_EOF);
        m_ssl = SSL_new(m_context);
    }
    m_incoming = BIO_new(BIO_s_mem());
    m_outgoing = BIO_new(BIO_s_mem());
    if (!m_ssl || !m_incoming || !m_outgoing) {
        BIO_free(m_incoming);
        BIO_free(m_outgoing);
        m_incoming = m_outgoing = nullptr;
        failWith(TcpClient::kSecureChannelError, QStringLiteral("TLS could not be set up"));
        return false;
    }
    // Empty means "more to come" until the socket says the stream has ended.
    BIO_set_mem_eof_return(m_incoming, -1);
    SSL_set_bio(m_ssl, m_incoming, m_outgoing);
    SSL_set_connect_state(m_ssl);

    QHostAddress address;
    bool named = true;
    if (address.setAddress(serverName)) {
        // An address is checked against the certificate's IP entries, and
        // sent as no SNI (RFC 6066 allows host names only).
        address.setScopeId(QString());
        named = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(m_ssl),
                                              address.toString().toLatin1().constData()) == 1;
    } else {
        QByteArray ace = QUrl::toAce(serverName);
        if (ace.endsWith('.')) ace.chop(1);
        SSL_set_hostflags(m_ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        named = !ace.isEmpty() && SSL_set_tlsext_host_name(m_ssl, ace.constData()) == 1 &&
                SSL_set1_host(m_ssl, ace.constData()) == 1;
    }
    if (!named) {
        failWith(TcpClient::kSecureChannelError,
                 QStringLiteral("TLS handshake failed: no name to check the certificate against"));
        return false;
    }
    advance();
    return !failed();
}

void TlsSession::takeIncoming(QByteArrayView bytes) {
    if (!m_ssl || failed()) return;
    while (!bytes.isEmpty()) {
        const int n =
            BIO_write(m_incoming, bytes.data(), int(qMin<qsizetype>(bytes.size(), INT_MAX)));
        if (n <= 0) break;
        bytes = bytes.sliced(n);
    }
    advance();
}

void TlsSession::takeEndOfStream() {
    if (!m_ssl || m_endOfStream) return;
    m_endOfStream = true;
    BIO_set_mem_eof_return(m_incoming, 0);
    advance();
}

void TlsSession::write(QByteArrayView plain) {
    if (!m_established || failed() || plain.isEmpty()) return;
    // Memory buffers take everything: one call, whole records.
    ERR_clear_error();
    const int n = SSL_write(m_ssl, plain.data(), int(qMin<qsizetype>(plain.size(), INT_MAX)));
    if (n <= 0) failFromOpenSsl(n);
}

void TlsSession::shutdown() {
    if (!m_established || failed()) return;
    ERR_clear_error();
    SSL_shutdown(m_ssl);
}

QByteArray TlsSession::takeOutgoing() {
    QByteArray bytes;
    if (!m_outgoing) return bytes;
    const size_t pending = BIO_ctrl_pending(m_outgoing);
    if (pending == 0) return bytes;
    bytes.resize(qsizetype(pending));
    const int n = BIO_read(m_outgoing, bytes.data(), int(bytes.size()));
    bytes.resize(qMax(n, 0));
    return bytes;
}

QByteArray TlsSession::takePlain() {
    return std::exchange(m_plain, QByteArray());
}

PeerCertificate TlsSession::peerCertificate() const {
    PeerCertificate certificate;
    if (!m_ssl) return certificate;
    const X509* x509 = SSL_get0_peer_certificate(m_ssl);
    // A certificate that failed its checks is not the session's peer; the
    // chain the server sent still holds it first.
    if (!x509) {
        STACK_OF(X509)* chain = SSL_get_peer_cert_chain(m_ssl);
        if (chain && sk_X509_num(chain) > 0) x509 = sk_X509_value(chain, 0);
    }
    if (!x509) return certificate;
    certificate.notBefore = toUtc(X509_get0_notBefore(x509));
    certificate.notAfter = toUtc(X509_get0_notAfter(x509));
    certificate.subject = nameText(X509_get_subject_name(x509));
    certificate.issuer = nameText(X509_get_issuer_name(x509));
    return certificate;
}

void TlsSession::advance() {
    if (failed() || m_peerClosed) return;
    if (!m_established) {
        ERR_clear_error();
        const int result = SSL_do_handshake(m_ssl);
        if (result != 1) {
            if (SSL_get_error(m_ssl, result) == SSL_ERROR_WANT_READ && !m_endOfStream) return;
            failFromOpenSsl(result);
            return;
        }
        m_established = true;
    }
    readPlain();
}

void TlsSession::readPlain() {
    char buffer[16 * 1024];
    for (;;) {
        ERR_clear_error();
        const int n = SSL_read(m_ssl, buffer, int(sizeof buffer));
        if (n > 0) {
            m_plain.append(buffer, n);
            continue;
        }
        switch (SSL_get_error(m_ssl, n)) {
            case SSL_ERROR_WANT_READ:
                if (m_endOfStream) m_peerClosed = true;
                return;
            case SSL_ERROR_ZERO_RETURN:
                m_peerClosed = true;
                return;
            default:
                failFromOpenSsl(n);
                return;
        }
    }
}

void TlsSession::failWith(int number, const QString& description) {
    if (failed()) return;
    m_failure = number;
    m_failureDescription = description;
}

void TlsSession::failFromOpenSsl(int result) {
    Q_UNUSED(result);
    const long verify = m_ssl ? SSL_get_verify_result(m_ssl) : X509_V_OK;
    switch (verify) {
        case X509_V_OK:
            break;
        case X509_V_ERR_CERT_HAS_EXPIRED:
            failWith(TcpClient::kCertificateDateInvalid,
                     QStringLiteral("TLS certificate has expired"));
            return;
        case X509_V_ERR_CERT_NOT_YET_VALID:
            failWith(TcpClient::kCertificateDateInvalid,
                     QStringLiteral("TLS certificate is not yet valid"));
            return;
        case X509_V_ERR_HOSTNAME_MISMATCH:
            failWith(TcpClient::kCertificateNameInvalid,
                     QStringLiteral("TLS certificate is for another host name"));
            return;
        case X509_V_ERR_IP_ADDRESS_MISMATCH:
            failWith(TcpClient::kCertificateNameInvalid,
                     QStringLiteral("TLS certificate is for another address"));
            return;
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
            failWith(TcpClient::kCertificateUntrusted,
                     QStringLiteral("TLS certificate is self-signed and not trusted"));
            return;
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        case X509_V_ERR_CERT_UNTRUSTED:
            failWith(TcpClient::kCertificateUntrusted,
                     QStringLiteral("TLS certificate's issuer is not trusted"));
            return;
        default:
            failWith(TcpClient::kCertificateInvalid,
                     QStringLiteral("TLS certificate is not valid: ") +
                         QString::fromUtf8(X509_verify_cert_error_string(verify)));
            return;
    }
    QString description = m_established ? QStringLiteral("TLS connection failed")
                                        : QStringLiteral("TLS handshake failed");
    const unsigned long error = ERR_peek_error();
    const char* reason = error != 0 ? ERR_reason_error_string(error) : nullptr;
    if (reason)
        description += QStringLiteral(": ") + QString::fromUtf8(reason);
    else if (m_endOfStream)
        description += QStringLiteral(": the server closed the connection");
    failWith(TcpClient::kSecureChannelError, description);
}

}  // namespace korvex
