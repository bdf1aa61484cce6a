#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QStringDecoder>
#include <QTcpSocket>
#include <QTimer>

#include "platform/tcp_client.h"

namespace korvex {

// The TCP client on QTcpSocket.
//
// Events reach the logic from the event loop, never from inside the socket's
// own signal emission: a handler may open a modal box, yield, or Close and
// Connect again, and none of that is safe while QTcpSocket is emitting.
//
// - A close by the peer is state 8 once the DataArrival for everything it sent
//   has been raised and returned; it is never an Error event.
// - A failure is state 9, set at the moment the Error event is raised, so a
//   poll can never see 9 and close the socket before the error is reported.
// - Text sent before the connection stands is queued and goes out, in call
//   order, as soon as it stands. Text sent when there is no connection to
//   carry it (state 0, 8 or 9) is dropped.
// - Received bytes are decoded as UTF-8 by a decoder that lives as long as one
//   connection: a character split across two chunks shows whole, invalid
//   bytes show as U+FFFD.
class QtTcpClient : public QObject, public TcpClient {
    Q_OBJECT
public:
    static constexpr int kDefaultConnectTimeoutMs = 21000;

    explicit QtTcpClient(QObject* parent = nullptr);
    ~QtTcpClient() override;

    void setProtocol(int protocol) override;
    QString RemoteHost() const override;
    void setRemoteHost(const QString& host) override;
    int RemotePort() const override;
    void setRemotePort(int port) override;
    void Connect() override;
    int State() const override;
    void SendData(const QString& text) override;
    QString GetData() override;
    void Close() override;
    void setOnDataArrival(DataArrivalHandler handler) override;
    void setOnError(ErrorHandler handler) override;

    // The give-up time of a connection attempt; 21 s as on Windows.
    void setConnectTimeoutMs(int ms);

    // The Windows socket error number and our description for a Qt error.
    static int ErrorNumber(QAbstractSocket::SocketError error, const QString& qtText);
    static QString ErrorDescription(int number);

private:
    void resetConnection();
    void retireSocket();
    void onSocketConnected();
    void onReadyRead();
    void take(const QByteArray& chunk);
    void takeEndOfStream();
    void onSocketError(QAbstractSocket::SocketError error);
    void onSocketDisconnected();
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

    // One connection's worth of state; resetConnection() starts it afresh.
    QPointer<QTcpSocket> m_socket;
    QTimer m_connectTimer;
    quint64 m_generation = 0;  // events queued for an older connection are dropped
    int m_state = kClosed;
    QByteArray m_outbox;         // sent before the connection stood
    QString m_inbox;             // received and decoded, not yet fetched by GetData
    qint64 m_bytesWaiting = 0;   // the bytes behind it, for DataArrival
    bool m_undelivered = false;  // bytes arrived since the last DataArrival
    int m_dataHandlers = 0;      // DataArrival handlers of this connection still running
    bool m_peerClosed = false;
    int m_pendingError = 0;  // a failure waiting to be raised
    bool m_deliveryQueued = false;
    QStringDecoder m_decoder{QStringDecoder::Utf8};
};

}  // namespace korvex
