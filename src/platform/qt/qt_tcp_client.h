#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <memory>

#include "platform/tcp_client.h"

namespace korvex {

class TlsSession;

// The TCP client on a non-blocking socket of its own, watched by socket
// notifiers; QHostInfo looks names up, OpenSSL (TlsSession) does TLS.
//
// Not on QTcpSocket: it tries every address twice (a refused port sees two
// attempts, and a server that resets while the connection is being made is
// connected to again and again), and it reads a reset by the peer as the
// end of the stream. Here one attempt is one connect() whose outcome is
// SO_ERROR, and the errno of a failed read tells a reset from a close.
//
// Events reach the logic from the event loop, never from inside a notifier's
// signal or a lookup's answer: a handler may open a modal box, yield, or
// Close and Connect again.
//
// - A host name may stand for several addresses ("localhost" for ::1 and
//   127.0.0.1). They are tried as RFC 8305 ("Happy Eyeballs") says: the
//   families take turns, the resolver's first one first; the next address
//   starts 250 ms after the last while that one is still connecting, and at
//   once when it was refused or could not be reached. The first to connect
//   is the connection and the others are closed; when all fail, the last
//   failure is the one reported. The 21 s give-up time covers them all.
// - A close by the peer is state 8 once the DataArrival for everything it sent
//   has been raised and returned; it is never an Error event. A reset
//   (ECONNRESET) is an Error, 10054, after the data that came before it.
//   Under TLS a close_notify, and the end of the stream after the handshake,
//   are the peer's close in the same way.
// - A failure is state 9, set at the moment the Error event is raised, so a
//   poll can never see 9 and close the socket before the error is reported.
// - Text sent before the connection stands is queued and goes out, in call
//   order, as soon as it stands. Text sent when there is no connection to
//   carry it (state 0, 8 or 9) is dropped. A Close lets what was sent go
//   out for a few seconds more. One SendData on a standing connection is one
//   send() where the kernel takes it whole.
// - Every change of State() raises StateChanged from the event loop; changes
//   that come before it has run are one event.
// - Each arrival of bytes is one DataArrival, of 64 KiB at most.
class QtTcpClient : public QObject, public TcpClient {
    Q_OBJECT
public:
    static constexpr int kDefaultConnectTimeoutMs = 21000;
    // RFC 8305's Connection Attempt Delay.
    static constexpr int kAttemptDelayMs = 250;

    explicit QtTcpClient(QObject* parent = nullptr);
    ~QtTcpClient() override;

    QString RemoteHost() const override;
    void setRemoteHost(const QString& host) override;
    int RemotePort() const override;
    void setRemotePort(int port) override;
    void Connect() override;
    SocketState State() const override;
    void SendData(const QByteArray& bytes) override;
    QByteArray GetData() override;
    void Close() override;
    void setOnDataArrival(DataArrivalHandler handler) override;
    void setOnError(ErrorHandler handler) override;
    void setOnStateChanged(StateChangedHandler handler) override;
    void setAddressFamily(AddressFamily family) override;
    void setTls(const TlsOptions& options) override;
    void startTls(const QString& serverName) override;
    PeerCertificate peerCertificate() const override;

    // The give-up time of a connection attempt; 21 s as on Windows.
    void setConnectTimeoutMs(int ms);

    // The Windows socket error number for an errno, and our description.
    static int errorNumber(int error);
    static QString errorDescription(int number);

protected:
    // Looks the host name up and answers with hostLookedUp(), later, from the
    // event loop. Tests stand in here for a resolver with several addresses.
    virtual void lookUpHost(const QString& host);
    // The addresses of the name being looked up; none when it was not found.
    void hostLookedUp(const QList<QHostAddress>& addresses);
    // The lookup failed: kHostNotFound, or kTryAgain for a name server that
    // did not answer.
    void hostLookupFailed(int number);

private:
    // A connect() under way to one of the addresses.
    struct Attempt {
        int fd = -1;
        QSocketNotifier* notifier = nullptr;  // writable: its outcome is known
    };

    void setState(SocketState state);
    void resetConnection();
    void retireSocket();
    void dropSocket();
    void dropAttempts();
    void closeAttempt(qsizetype index);
    void connectNext();
    void onAttemptWritable(int fd);
    void attemptFailed(int error);
    void takeConnection(qsizetype index);
    void onWritable();
    void onConnected();
    void onEstablished();
    // The name the TLS handshake sends (SNI) and checks the certificate for.
    QString tlsNameFor(const QString& serverName) const;
    bool beginTls(const QString& serverName);
    bool tlsProgress();
    void sendPlain(const QByteArray& bytes);
    void onReadable();
    QByteArray readAvailable(int* error, bool* ended);
    void flushOutbox();
    bool takeIncoming(const QByteArray& bytes);
    void take(const QByteArray& bytes);
    void takeEndOfStream();
    void onConnectTimeout();
    void onPeerClosed();
    void fail(int number, const QString& description = QString());
    void queueDelivery();
    void deliver(quint64 generation);

    QString m_host;
    int m_port = 0;
    int m_connectTimeoutMs = kDefaultConnectTimeoutMs;
    AddressFamily m_family = AddressFamily::Any;
    TlsOptions m_tlsOptions;
    DataArrivalHandler m_onData;
    ErrorHandler m_onError;
    StateChangedHandler m_onStateChanged;
    bool m_stateChangeQueued = false;

    // One connection's worth of state; resetConnection() starts it afresh.
    int m_fd = -1;
    QSocketNotifier* m_readNotifier = nullptr;  // children; may go from inside their signal
    QSocketNotifier* m_writeNotifier = nullptr;
    QList<QHostAddress> m_addresses;  // still to try
    QList<Attempt> m_attempts;        // connecting, none of them the connection yet
    int m_lastAttemptError = 0;       // errno of the attempt that failed last
    int m_lookupId = -1;
    QTimer m_connectTimer;
    QTimer m_nextAttemptTimer;
    quint64 m_generation = 0;  // events queued for an older connection are dropped
    SocketState m_state = SocketState::Closed;
    QByteArray m_outbox;  // bytes for the wire, not yet taken by the kernel
    std::unique_ptr<TlsSession> m_tls;
    QString m_tlsName;       // what the certificate must name; empty: no TLS
    QByteArray m_tlsOutbox;  // sent before the handshake's end, to go out encrypted
    bool m_tlsHandshaking = false;
    PeerCertificate m_peerCertificate;
    QList<QByteArray> m_arrivals;  // received, not yet raised as DataArrival
    QByteArray m_inbox;            // raised, not yet fetched by GetData
    int m_dataHandlers = 0;        // DataArrival handlers of this connection still running
    bool m_peerClosed = false;
    int m_pendingError = 0;  // a failure waiting to be raised
    QString m_pendingDescription;
    bool m_deliveryQueued = false;
};

}  // namespace korvex
