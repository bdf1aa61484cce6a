#pragma once

#include <functional>

#include "platform/qt/qt_tcp_client.h"

namespace korvex::test {

// The real TCP client, counting the bytes it takes and hands over on the
// current connection, and telling the test once the program has handled
// each of its events.
class ObservedTcpClient : public TcpClient {
public:
    QString RemoteHost() const override { return real.RemoteHost(); }
    void setRemoteHost(const QString& host) override { real.setRemoteHost(host); }
    int RemotePort() const override { return real.RemotePort(); }
    void setRemotePort(int port) override { real.setRemotePort(port); }
    void Connect() override {
        sent = received = 0;
        real.Connect();
    }
    SocketState State() const override { return real.State(); }
    void SendData(const QByteArray& bytes) override {
        const SocketState state = real.State();
        if (state >= SocketState::Resolving && state <= SocketState::Connected)
            sent += bytes.size();
        real.SendData(bytes);
    }
    QByteArray GetData() override {
        const QByteArray data = real.GetData();
        received += data.size();
        return data;
    }
    void Close() override { real.Close(); }
    void setTls(const TlsOptions& options) override { real.setTls(options); }
    void startTls(const QString& serverName) override { real.startTls(serverName); }
    PeerCertificate peerCertificate() const override { return real.peerCertificate(); }
    void setOnDataArrival(DataArrivalHandler handler) override {
        real.setOnDataArrival([this, handler = std::move(handler)](int bytes) {
            if (handler) handler(bytes);
            if (afterEvent) afterEvent();
        });
    }
    void setOnError(ErrorHandler handler) override {
        real.setOnError([this, handler = std::move(handler)](int number, const QString& text) {
            if (handler) handler(number, text);
            if (afterEvent) afterEvent();
        });
    }

    QtTcpClient real;
    qint64 sent = 0;
    qint64 received = 0;
    // Runs once the program has handled each arrival and each error.
    std::function<void()> afterEvent;
};

}  // namespace korvex::test
