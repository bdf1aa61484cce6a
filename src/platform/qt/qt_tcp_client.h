#pragma once

#include <QByteArray>
#include <QObject>
#include <QStringDecoder>
#include <QTcpSocket>
#include <QTimer>

#include "platform/tcp_client.h"

namespace korvex {

// The TCP client on QTcpSocket. Events reach the logic from the event loop,
// never from inside the socket's own signal emission.
class QtTcpClient : public QObject, public TcpClient {
    Q_OBJECT
public:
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

private:
    QString m_host;
    int m_port = 0;
    DataArrivalHandler m_onData;
    ErrorHandler m_onError;
};

}  // namespace korvex
