#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include "platform/tcp_client.h"

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;
typedef struct bio_st BIO;

namespace korvex {

struct OpenSsl;

// One TLS client connection of OpenSSL on memory buffers: the socket reads
// and writes the network's bytes itself and passes them through here, so a
// reset, a close and every byte stay its own to see, as on a plain socket.
//
// OpenSSL is loaded when the first session begins (open_ssl.h).
//
// The certificate is checked against the system's trust store (OpenSSL's
// default paths, SSL_CERT_FILE and SSL_CERT_DIR honoured) and against the
// name the connection is for: a host name (also sent as SNI) or an address.
class TlsSession {
public:
    TlsSession() = default;
    ~TlsSession();
    TlsSession(const TlsSession&) = delete;
    TlsSession& operator=(const TlsSession&) = delete;

    // Starts the handshake for `serverName`, a host name or an address
    // literal; its first bytes wait in outgoing(). False (and failed()) when
    // OpenSSL cannot set it up.
    bool begin(const QString& serverName);

    // The network's bytes, and its end.
    void takeIncoming(QByteArrayView bytes);
    void takeEndOfStream();
    // Plain bytes to go out encrypted; only once established().
    void write(QByteArrayView plain);
    // Our close_notify, into outgoing().
    void shutdown();

    // What the network is to carry, and what came decrypted; both taken.
    QByteArray takeOutgoing();
    QByteArray takePlain();

    bool established() const { return m_established; }
    // The peer ended the TLS stream: close_notify, or the end of the stream
    // after the handshake.
    bool peerClosed() const { return m_peerClosed; }
    bool failed() const { return m_failure != 0; }
    int failureNumber() const { return m_failure; }
    const QString& failureDescription() const { return m_failureDescription; }
    // The server's certificate, once it came (whether or not it passed).
    PeerCertificate peerCertificate() const;

private:
    void advance();
    void readPlain();
    void failWith(int number, const QString& description);
    void failFromOpenSsl();

    const OpenSsl* m_o = nullptr;  // OpenSSL, loaded at the first begin()
    SSL_CTX* m_context = nullptr;
    SSL* m_ssl = nullptr;
    BIO* m_incoming = nullptr;  // owned by m_ssl
    BIO* m_outgoing = nullptr;  // owned by m_ssl
    QByteArray m_plain;
    bool m_established = false;
    bool m_peerClosed = false;
    bool m_endOfStream = false;
    int m_failure = 0;
    QString m_failureDescription;
};

}  // namespace korvex
