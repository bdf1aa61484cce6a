/*
 * Runs the client end of a TLS connection over two memory buffers, touching no socket itself.
 * begin sets up certificate checking and starts the handshake; received bytes then go in through
 * takeIncoming, and advance pushes them through the handshake and on to decrypted text. What is
 * owed to the server gathers in m_outgoing, so takeOutgoing has to be called after begin,
 * takeIncoming, write and shutdown. takeEndOfStream turns a lack of bytes from "wait" into an end.
 * The first failure is kept and stops further progress.
 */
#include "platform/qt/tls_session.h"

#include "platform/qt/open_ssl.h"

#include <QHostAddress>
#include <QUrl>
#include <climits>
#include <ctime>
#include <utility>

namespace korvex {

namespace {

// A missing or unreadable time gives an invalid QDateTime. The tm struct counts years from 1900
// and months from 0, so tm_year 126 with tm_mon 11 is December 2026.
QDateTime toUtc(const OpenSsl& o, const ASN1_TIME* time) {
    std::tm tm{};
    if (!time || o.ASN1_TIME_to_tm(time, &tm) != 1) return {};
    return QDateTime(QDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday),
                     QTime(tm.tm_hour, tm.tm_min, tm.tm_sec), Qt::UTC);
}

QString nameText(const OpenSsl& o, const X509_NAME* name) {
    BIO* bio = o.BIO_new(o.BIO_s_mem());
    if (!bio) return {};
    // RFC 4514 text; UTF-8 as it is rather than escaped byte by byte, control
    // characters still escaped.
    o.X509_NAME_print_ex(bio, name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
    char* data = nullptr;
    // BIO_get_mem_data
    const long size = o.BIO_ctrl(bio, BIO_CTRL_INFO, 0, &data);
    // data points into the buffer the BIO owns, so the text has to be copied out before BIO_free.
    const QString text = QString::fromUtf8(data, qsizetype(size));
    o.BIO_free(bio);
    return text;
}

}  // namespace

TlsSession::~TlsSession() {
    // Without m_o nothing was ever allocated. With it, m_ssl or m_context may still be null after
    // a begin that failed halfway, which both free calls accept.
    if (!m_o) return;
    m_o->SSL_free(m_ssl);  // and both buffers with it
    m_o->SSL_CTX_free(m_context);
}

bool TlsSession::begin(const QString& serverName) {
    QString why;
    m_o = openSsl(&why);
    if (!m_o) {
        failWith(TcpClient::kSecureChannelError, QStringLiteral("TLS could not be set up: ") + why);
        return false;
    }
    const OpenSsl& o = *m_o;
    m_context = o.SSL_CTX_new(o.TLS_client_method());
    if (m_context) {
        // SSL_CTX_set_min_proto_version
        o.SSL_CTX_ctrl(m_context, SSL_CTRL_SET_MIN_PROTO_VERSION, TLS1_2_VERSION, nullptr);
        o.SSL_CTX_set_default_verify_paths(m_context);
        // With this mode a client handshake fails on a certificate that does not pass, so
        // m_established also means that the chain and the name set below were accepted.
        o.SSL_CTX_set_verify(m_context, SSL_VERIFY_PEER, nullptr);
        // An end of the stream without close_notify is the end, as it is on a
        // plain connection: the answer's own framing tells whether it came
        // whole.
        o.SSL_CTX_set_options(m_context, SSL_OP_IGNORE_UNEXPECTED_EOF);
        m_ssl = o.SSL_new(m_context);
    }
    m_incoming = o.BIO_new(o.BIO_s_mem());
    m_outgoing = o.BIO_new(o.BIO_s_mem());
    if (!m_ssl || !m_incoming || !m_outgoing) {
        // Until SSL_set_bio the buffers belong to nobody else, so they are freed here; BIO_free
        // accepts null. Clearing the members keeps takeOutgoing off freed memory. The context and
        // m_ssl are left to the destructor.
        o.BIO_free(m_incoming);
        o.BIO_free(m_outgoing);
        m_incoming = m_outgoing = nullptr;
        failWith(TcpClient::kSecureChannelError, QStringLiteral("TLS could not be set up"));
        return false;
    }
    // Empty means "more to come" until the socket says the stream has ended
    // (BIO_set_mem_eof_return).
    o.BIO_ctrl(m_incoming, BIO_C_SET_BUF_MEM_EOF_RETURN, -1, nullptr);
    // Ownership of both buffers passes to m_ssl here. The members stay as borrowed pointers and
    // must not be freed separately.
    o.SSL_set_bio(m_ssl, m_incoming, m_outgoing);
    o.SSL_set_connect_state(m_ssl);

    QHostAddress address;
    bool named = true;
    if (address.setAddress(serverName)) {
        // An address is checked against the certificate's IP entries, and
        // sent as no SNI (RFC 6066 allows host names only).
        address.setScopeId(QString());
        named = o.X509_VERIFY_PARAM_set1_ip_asc(o.SSL_get0_param(m_ssl),
                                                address.toString().toLatin1().constData()) == 1;
    } else {
        // toAce gives an empty result for a name it cannot convert, which ends as not named. The
        // root dot goes because certificates write names without it: "example.org." is checked as
        // "example.org".
        QByteArray ace = QUrl::toAce(serverName);
        if (ace.endsWith('.')) ace.chop(1);
        o.SSL_set_hostflags(m_ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        // SSL_set_tlsext_host_name
        named = !ace.isEmpty() &&
                o.SSL_ctrl(m_ssl, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                           ace.data()) == 1 &&
                o.SSL_set1_host(m_ssl, ace.constData()) == 1;
    }
    // Stops before the handshake: with no name set, a valid certificate issued for any other host
    // would pass.
    if (!named) {
        failWith(TcpClient::kSecureChannelError,
                 QStringLiteral("TLS handshake failed: no name to check the certificate against"));
        return false;
    }
    // Nothing has been received yet, so this step only puts the ClientHello into m_outgoing and
    // returns to wait for the answer.
    advance();
    return !failed();
}

void TlsSession::takeIncoming(QByteArrayView bytes) {
    if (!m_ssl || failed()) return;
    while (!bytes.isEmpty()) {
        const int n =
            m_o->BIO_write(m_incoming, bytes.data(), int(qMin<qsizetype>(bytes.size(), INT_MAX)));
        if (n <= 0) break;
        bytes = bytes.sliced(n);
    }
    advance();
}

// Acts once. Bytes still buffered are processed first; only then does the empty buffer read as the
// end.
void TlsSession::takeEndOfStream() {
    if (!m_ssl || m_endOfStream) return;
    m_endOfStream = true;
    m_o->BIO_ctrl(m_incoming, BIO_C_SET_BUF_MEM_EOF_RETURN, 0, nullptr);
    advance();
}

// Text handed over before the handshake is complete is dropped, not queued, so the caller has to
// wait for it. The encrypted records land in m_outgoing.
void TlsSession::write(QByteArrayView plain) {
    if (!m_established || failed() || plain.isEmpty()) return;
    // Memory buffers take everything: one call, whole records.
    m_o->ERR_clear_error();
    const int n = m_o->SSL_write(m_ssl, plain.data(), int(qMin<qsizetype>(plain.size(), INT_MAX)));
    if (n <= 0) failFromOpenSsl();
}

// Only queues the close_notify, which takeOutgoing must still deliver; the server's own is not
// waited for.
void TlsSession::shutdown() {
    if (!m_established || failed()) return;
    m_o->ERR_clear_error();
    m_o->SSL_shutdown(m_ssl);
}

// Works after a failure too, so an alert queued for the server can still be sent. Reading empties
// the buffer.
QByteArray TlsSession::takeOutgoing() {
    QByteArray bytes;
    if (!m_outgoing) return bytes;
    const size_t pending = m_o->BIO_ctrl_pending(m_outgoing);
    if (pending == 0) return bytes;
    bytes.resize(qsizetype(pending));
    const int n = m_o->BIO_read(m_outgoing, bytes.data(), int(bytes.size()));
    bytes.resize(qMax(n, 0));
    return bytes;
}

QByteArray TlsSession::takePlain() {
    return std::exchange(m_plain, QByteArray());
}

PeerCertificate TlsSession::peerCertificate() const {
    PeerCertificate certificate;
    if (!m_ssl) return certificate;
    const OpenSsl& o = *m_o;
    // Both this pointer and the chain below are borrowed from m_ssl and must not be freed.
    const X509* x509 = o.SSL_get0_peer_certificate(m_ssl);
    // A certificate that failed its checks is not the session's peer; the
    // chain the server sent still holds it first (sk_X509_num, sk_X509_value).
    if (!x509) {
        const auto* chain =
            reinterpret_cast<const OPENSSL_STACK*>(o.SSL_get_peer_cert_chain(m_ssl));
        if (chain && o.OPENSSL_sk_num(chain) > 0)
            x509 = static_cast<const X509*>(o.OPENSSL_sk_value(chain, 0));
    }
    if (!x509) return certificate;
    certificate.notBefore = toUtc(o, o.X509_get0_notBefore(x509));
    certificate.notAfter = toUtc(o, o.X509_get0_notAfter(x509));
    certificate.subject = nameText(o, o.X509_get_subject_name(x509));
    certificate.issuer = nameText(o, o.X509_get_issuer_name(x509));
    return certificate;
}

void TlsSession::advance() {
    if (failed() || m_peerClosed) return;
    if (!m_established) {
        // SSL_get_error also looks at the thread's error queue, so an entry left by an earlier
        // call could make a plain "need more bytes" look like a failure.
        m_o->ERR_clear_error();
        const int result = m_o->SSL_do_handshake(m_ssl);
        if (result != 1) {
            // Wanting more bytes is the normal pause between handshake messages, and the next
            // takeIncoming resumes it. Once the stream has ended no more can come, so it counts as
            // failure.
            if (m_o->SSL_get_error(m_ssl, result) == SSL_ERROR_WANT_READ && !m_endOfStream) return;
            failFromOpenSsl();
            return;
        }
        m_established = true;
    }
    // Runs right after the handshake as well, since application data may have arrived together
    // with its last bytes.
    readPlain();
}

void TlsSession::readPlain() {
    char buffer[16 * 1024];
    // Reads until nothing is left, because no later event would announce records already buffered.
    // One SSL_read returns at most one record: 40000 bytes sent in full records come as 16384,
    // 16384 and 7232.
    for (;;) {
        m_o->ERR_clear_error();
        const int n = m_o->SSL_read(m_ssl, buffer, int(sizeof buffer));
        if (n > 0) {
            m_plain.append(buffer, n);
            continue;
        }
        switch (m_o->SSL_get_error(m_ssl, n)) {
            case SSL_ERROR_WANT_READ:
                if (m_endOfStream) m_peerClosed = true;
                return;
            case SSL_ERROR_ZERO_RETURN:
                // An orderly end, not a failure: text already in m_plain stays available, and
                // advance does nothing from here on.
                m_peerClosed = true;
                return;
            default:
                failFromOpenSsl();
                return;
        }
    }
}

void TlsSession::failWith(int number, const QString& description) {
    // The first failure is the cause and later ones tend to be its consequences, so it is not
    // overwritten.
    if (failed()) return;
    m_failure = number;
    m_failureDescription = description;
}

void TlsSession::failFromOpenSsl() {
    // Asked first because a rejected certificate otherwise shows only as a general handshake
    // error. X509_V_OK means the certificate was not the reason, and the error queue is consulted
    // below.
    const long verify = m_ssl ? m_o->SSL_get_verify_result(m_ssl) : X509_V_OK;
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
                         QString::fromUtf8(m_o->X509_verify_cert_error_string(verify)));
            return;
    }
    QString description = m_established ? QStringLiteral("TLS connection failed")
                                        : QStringLiteral("TLS handshake failed");
    // Takes the earliest queued error. The callers clear the queue before their SSL call, so it
    // stems from that call. When there is no reason text, an ended stream is named instead.
    const unsigned long error = m_o->ERR_peek_error();
    const char* reason = error != 0 ? m_o->ERR_reason_error_string(error) : nullptr;
    if (reason)
        description += QStringLiteral(": ") + QString::fromUtf8(reason);
    else if (m_endOfStream)
        description += QStringLiteral(": the server closed the connection");
    failWith(TcpClient::kSecureChannelError, description);
}

}  // namespace korvex
