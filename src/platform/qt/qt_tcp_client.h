#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include "platform/tcp_client.h"

namespace korvex {

// The TCP client on a non-blocking socket of its own, watched by socket
// notifiers; QHostInfo looks names up.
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
//   127.0.0.1). They are tried in the resolver's order, the next one only
//   when the last was refused or could not be reached; the failure of the
//   last one is the one reported. The 21 s give-up time covers them all.
// - A close by the peer is state 8 once the DataArrival for everything it sent
//   has been raised and returned; it is never an Error event. A reset
//   (ECONNRESET) is an Error, 10054, after the data that came before it.
// - A failure is state 9, set at the moment the Error event is raised, so a
//   poll can never see 9 and close the socket before the error is reported.
// - Text sent before the connection stands is queued and goes out, in call
//   order, as soon as it stands. Text sent when there is no connection to
//   carry it (state 0, 8 or 9) is dropped. A Close lets what was sent go
//   out for a few seconds more.
// - Every change of State() raises StateChanged from the event loop; changes
//   that come before it has run are one event.
// - Each arrival of bytes is one DataArrival, of 64 KiB at most.
class QtTcpClient : public QObject, public TcpClient {
    Q_OBJECT
public:
    static constexpr int kDefaultConnectTimeoutMs = 21000;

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

    // The give-up time of a connection attempt; 21 s as on Windows.
    void setConnectTimeoutMs(int ms);

    // The Windows socket error number for an errno, and our description.
    static int ErrorNumber(int error);
    static QString ErrorDescription(int number);

protected:
    // Looks the host name up and answers with hostLookedUp(), later, from the
    // event loop. Tests stand in here for a resolver with several addresses.
    virtual void lookUpHost(const QString& host);
    // The addresses of the name being looked up; none when it was not found.
    void hostLookedUp(const QList<QHostAddress>& addresses);

private:
    void setState(SocketState state);
    void resetConnection();
    void retireSocket();
    void dropSocket();
    void connectNext();
    void onWritable();
    void onConnected();
    void onReadable();
    QByteArray readAvailable(int* error, bool* ended);
    void flushOutbox();
    void take(const QByteArray& bytes);
    void takeEndOfStream();
    void onConnectTimeout();
    void onPeerClosed();
    void fail(int number);
    void queueDelivery();
    void deliver(quint64 generation);

    QString m_host;
    int m_port = 0;
    int m_connectTimeoutMs = kDefaultConnectTimeoutMs;
    DataArrivalHandler m_onData;
    ErrorHandler m_onError;
    StateChangedHandler m_onStateChanged;
    bool m_stateChangeQueued = false;

    // One connection's worth of state; resetConnection() starts it afresh.
    int m_fd = -1;
    QSocketNotifier* m_readNotifier = nullptr;  // children; may go from inside their signal
    QSocketNotifier* m_writeNotifier = nullptr;
    QList<QHostAddress> m_addresses;  // still to try
    int m_lookupId = -1;
    QTimer m_connectTimer;
    quint64 m_generation = 0;  // events queued for an older connection are dropped
    SocketState m_state = SocketState::Closed;
    QByteArray m_outbox;           // sent, not yet taken by the kernel
    QList<QByteArray> m_arrivals;  // received, not yet raised as DataArrival
    QByteArray m_inbox;            // raised, not yet fetched by GetData
    int m_dataHandlers = 0;        // DataArrival handlers of this connection still running
    bool m_peerClosed = false;
    int m_pendingError = 0;  // a failure waiting to be raised
    bool m_deliveryQueued = false;
};

}  // namespace korvex
