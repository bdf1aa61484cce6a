#pragma once

#include <functional>

#include "platform/qt/qt_tcp_client.h"

namespace korvex::test {

// The real TCP client, counting the bytes it takes and hands over on the
// current connection, and telling the test once the program has handled
// each of its events.
class ObservedTcpClient : public TcpClient {
public:
    void setProtocol(int protocol) override { real.setProtocol(protocol); }
    QString RemoteHost() const override { return real.RemoteHost(); }
    void setRemoteHost(const QString& host) override { real.setRemoteHost(host); }
    int RemotePort() const override { return real.RemotePort(); }
    void setRemotePort(int port) override { real.setRemotePort(port); }
    void Connect() override {
        sent = received = 0;
        real.Connect();
    }
    int State() const override { return real.State(); }
    void SendData(const QString& text) override {
        const int state = real.State();
        if (state >= kResolving && state <= kConnected) sent += text.toUtf8().size();
        real.SendData(text);
    }
    QString GetData() override {
        const QString data = real.GetData();
        received += data.toUtf8().size();
        return data;
    }
    void Close() override { real.Close(); }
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
