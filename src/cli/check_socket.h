#pragma once

#include <functional>

#include "platform/tcp_client.h"
#include "platform/timer.h"

namespace korvex::cli {

// The check's socket for the check with no window: the TCP client itself,
// with a bound on the whole check and a count of the bytes it received.
//
// - giveUp() fails the connection as the client fails one: state 9, the
//   Error event with 10060 and the description given, and nothing more from
//   the connection underneath once the logic has closed it.
// - afterEvent runs once the logic has handled each event of the socket
//   (data, error, a change of state): the moment to see whether the check
//   has ended.
class CheckSocket : public TcpClient {
public:
    explicit CheckSocket(TcpClient& client);

    void setProtocol(int protocol) override { m_client.setProtocol(protocol); }
    QString RemoteHost() const override { return m_client.RemoteHost(); }
    void setRemoteHost(const QString& host) override { m_client.setRemoteHost(host); }
    int RemotePort() const override { return m_client.RemotePort(); }
    void setRemotePort(int port) override { m_client.setRemotePort(port); }
    void Connect() override;
    int State() const override;
    void SendData(const QString& text) override;
    QString GetData() override;
    void setTextDecoding(TextDecoding decoding) override { m_client.setTextDecoding(decoding); }
    void Close() override;
    void setOnDataArrival(DataArrivalHandler handler) override;
    void setOnError(ErrorHandler handler) override;
    void setOnStateChanged(StateChangedHandler handler) override;

    // The check has run out of time: raised as the client's own failure.
    void giveUp(const QString& description);

    // The bytes of the current connection the logic has fetched.
    qint64 bytesReceived() const { return m_received; }

    std::function<void()> afterEvent;

private:
    void handled();

    TcpClient& m_client;
    DataArrivalHandler m_onData;
    ErrorHandler m_onError;
    StateChangedHandler m_onStateChanged;
    bool m_gaveUp = false;
    qint64 m_waiting = 0;  // bytes the last DataArrival reported
    qint64 m_received = 0;
};

}  // namespace korvex::cli
