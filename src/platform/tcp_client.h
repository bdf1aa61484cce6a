#pragma once

#include <QString>
#include <functional>

#include "platform/received_text.h"

namespace korvex {

// An event-raising TCP client with the Winsock control's surface.
// States: 0 closed, 1 open, 2 listening, 3 pending, 4 resolving, 5 resolved,
// 6 connecting, 7 connected, 8 the peer has closed its side, 9 error.
class TcpClient {
public:
    static constexpr int kClosed = 0;
    static constexpr int kResolving = 4;
    static constexpr int kResolved = 5;
    static constexpr int kConnecting = 6;
    static constexpr int kConnected = 7;
    static constexpr int kPeerClosing = 8;
    static constexpr int kError = 9;

    // Windows socket error numbers, as the program reports them.
    static constexpr int kHostNotFound = 11001;
    static constexpr int kConnectionRefused = 10061;
    static constexpr int kTimedOut = 10060;
    static constexpr int kConnectionReset = 10054;
    static constexpr int kConnectionAborted = 10053;
    static constexpr int kHostUnreachable = 10065;
    static constexpr int kNetworkUnreachable = 10051;

    using DataArrivalHandler = std::function<void(int bytesTotal)>;
    using ErrorHandler = std::function<void(int number, const QString& description)>;
    using StateChangedHandler = std::function<void()>;

    virtual ~TcpClient() = default;

    virtual void setProtocol(int protocol) = 0;  // 0 is TCP, the only one used
    virtual QString RemoteHost() const = 0;
    virtual void setRemoteHost(const QString& host) = 0;
    virtual int RemotePort() const = 0;
    virtual void setRemotePort(int port) = 0;

    // Starts connecting and returns at once; progress shows in State(),
    // failure in the Error event.
    virtual void Connect() = 0;
    virtual int State() const = 0;
    // Queued for sending in call order, as UTF-8.
    virtual void SendData(const QString& text) = 0;
    // Everything received and not fetched yet, as text.
    virtual QString GetData() = 0;
    // How received bytes become text, from the next connection on; UTF-8
    // until set. A client that wraps another passes it on.
    virtual void setTextDecoding(TextDecoding decoding) { Q_UNUSED(decoding); }
    // Closes; State() becomes 0.
    virtual void Close() = 0;

    virtual void setOnDataArrival(DataArrivalHandler handler) = 0;
    virtual void setOnError(ErrorHandler handler) = 0;
    // Raised from the event loop once State() has changed; changes that come
    // close together may be one event, so the handler reads State() itself.
    // The Winsock control has no such event; the window polls instead, and a
    // client without it simply never raises it.
    virtual void setOnStateChanged(StateChangedHandler handler) { Q_UNUSED(handler); }
};

}  // namespace korvex
