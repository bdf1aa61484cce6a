#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <functional>

namespace korvex {

// The states a TCP client goes through, numbered as the Winsock control
// numbers them; the status line shows the number.
enum class SocketState : int {
    Closed = 0,
    Open = 1,
    Listening = 2,
    Pending = 3,
    Resolving = 4,
    Resolved = 5,
    Connecting = 6,
    Connected = 7,
    PeerClosing = 8,  // the peer has closed its side
    Error = 9,
};

// Which addresses of the remote host a connection may use.
enum class AddressFamily { Any, IPv4, IPv6 };

// TLS for a connection: from its first byte (HTTPS, SMTPS) when enabled.
struct TlsOptions {
    bool enabled = false;
    // Sent as SNI and checked against the certificate; empty: the remote host.
    QString serverName;
};

// The server's certificate of a TLS connection, as the program shows it.
struct PeerCertificate {
    QDateTime notBefore;  // UTC
    QDateTime notAfter;   // UTC
    QString subject;      // distinguished names as RFC 4514 text
    QString issuer;
    bool isNull() const { return !notAfter.isValid(); }
};

// An event-raising TCP client with the Winsock control's surface. It carries
// bytes; what they mean is its user's business.
class TcpClient {
public:
    // Windows socket error numbers, as the program reports them.
    static constexpr int kHostNotFound = 11001;
    static constexpr int kTryAgain = 11002;  // the name server did not answer
    static constexpr int kConnectionRefused = 10061;
    static constexpr int kTimedOut = 10060;
    static constexpr int kConnectionReset = 10054;
    static constexpr int kConnectionAborted = 10053;
    static constexpr int kHostUnreachable = 10065;
    static constexpr int kNetworkUnreachable = 10051;
    static constexpr int kAddressFamilyNotSupported = 10047;
    // TLS failures, numbered as WinINet numbers them.
    static constexpr int kSecureChannelError = 12157;    // handshake failed, an alert, the protocol
    static constexpr int kCertificateUntrusted = 12045;  // issuer not trusted, self-signed
    static constexpr int kCertificateNameInvalid = 12038;  // not the host's name (or address)
    static constexpr int kCertificateDateInvalid = 12037;  // expired or not yet valid
    static constexpr int kCertificateInvalid = 12055;      // any other certificate error

    using DataArrivalHandler = std::function<void(int bytesTotal)>;
    using ErrorHandler = std::function<void(int number, const QString& description)>;
    using StateChangedHandler = std::function<void()>;

    virtual ~TcpClient() = default;

    virtual QString RemoteHost() const = 0;
    virtual void setRemoteHost(const QString& host) = 0;
    virtual int RemotePort() const = 0;
    virtual void setRemotePort(int port) = 0;

    // Starts connecting and returns at once; progress shows in State(),
    // failure in the Error event.
    virtual void Connect() = 0;
    virtual SocketState State() const = 0;
    // Queued for sending in call order.
    virtual void SendData(const QByteArray& bytes) = 0;
    // Everything received and not fetched yet.
    virtual QByteArray GetData() = 0;
    // Closes; State() becomes Closed.
    virtual void Close() = 0;

    virtual void setOnDataArrival(DataArrivalHandler handler) = 0;
    virtual void setOnError(ErrorHandler handler) = 0;
    // Raised from the event loop once State() has changed; changes that come
    // close together may be one event, so the handler reads State() itself.
    // The Winsock control has no such event; the window polls instead, and a
    // client without it simply never raises it.
    virtual void setOnStateChanged(StateChangedHandler handler) { Q_UNUSED(handler); }

    // For the next Connect: a name is looked up for addresses of that family
    // only (a name with none of them is not found, 11001), and an address of
    // the other family fails with 10047.
    virtual void setAddressFamily(AddressFamily family) { Q_UNUSED(family); }
    // For the next Connect. With TLS the state stays Connecting (6) through
    // the handshake and the certificate's checks, within the connect's give-up
    // time, and is Connected (7) only once both have passed; a failure of
    // either is an Error with one of the 12xxx numbers above (one that does
    // not end in time is 10060). What is sent before goes out encrypted
    // after it.
    virtual void setTls(const TlsOptions& options) { Q_UNUSED(options); }
    // On a connection that stands (after SMTP's STARTTLS and its reply): the
    // handshake runs over it, for `serverName` (empty: the remote host),
    // checked and bounded as setTls's, while the state stays Connected. Plain
    // text the peer sent before it is dropped, never read as TLS nor
    // delivered; so the caller drops what it still holds of it too. What is
    // sent meanwhile goes out encrypted after the handshake.
    virtual void startTls(const QString& serverName) { Q_UNUSED(serverName); }
    // The server's certificate once the handshake has received it (also when
    // its checks then failed); null for a plain connection and after Close.
    virtual PeerCertificate peerCertificate() const { return {}; }
};

}  // namespace korvex
