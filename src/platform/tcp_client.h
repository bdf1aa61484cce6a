#pragma once

#include <QByteArray>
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

// An event-raising TCP client with the Winsock control's surface. It carries
// bytes; what they mean is its user's business.
class TcpClient {
public:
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
};

}  // namespace korvex
