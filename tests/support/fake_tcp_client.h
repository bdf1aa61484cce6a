#pragma once

#include <QStringList>

#include "platform/tcp_client.h"
#include "support/virtual_loop.h"

namespace korvex::test {

// A TCP client whose peer is a script in virtual time. What happens after
// Connect() is up to `onConnect` (default: connected after 20 ms); the
// helpers below schedule the peer's side. Close() drops everything still
// scheduled for that connection.
class FakeTcpClient : public TcpClient {
public:
    explicit FakeTcpClient(VirtualLoop& loop) : m_loop(loop) {}

    QString RemoteHost() const override { return m_host; }
    void setRemoteHost(const QString& host) override { m_host = host; }
    int RemotePort() const override { return m_port; }
    void setRemotePort(int port) override { m_port = port; }

    void Connect() override;
    SocketState State() const override { return m_state; }
    void SendData(const QByteArray& bytes) override;
    QByteArray GetData() override;
    void Close() override;

    void setOnDataArrival(DataArrivalHandler handler) override { m_onData = std::move(handler); }
    void setOnError(ErrorHandler handler) override { m_onError = std::move(handler); }
    void setOnStateChanged(StateChangedHandler handler) override {
        m_onStateChanged = std::move(handler);
    }
    void setAddressFamily(AddressFamily family) override { m_family = family; }
    void setTls(const TlsOptions& options) override { m_tlsOptions = options; }
    // TLS at once, on a standing connection: what the peer sent before is
    // dropped; `onStartTls` plays the handshake's outcome.
    void startTls(const QString& serverName) override;
    // `certificate` while the connection is TLS, unless `tlsIgnored`.
    PeerCertificate peerCertificate() const override;

    // --- The peer's side, relative to now ---
    void resolveAndAcceptAfter(qint64 ms);  // 4, 5, 6 and then 7 after ms
    void acceptAfter(qint64 ms);            // 7 after ms
    void failAfter(qint64 ms, int number, const QString& description);  // 9 and Error
    void deliverAfter(qint64 ms, const QString& text);                  // as UTF-8
    void deliverBytesAfter(qint64 ms, const QByteArray& bytes);
    void peerCloseAfter(qint64 ms);  // 8, after the data scheduled before it
    void setStateAfter(qint64 ms, SocketState state);
    // A state the client has no name for.
    void setStateAfter(qint64 ms, int state) { setStateAfter(ms, SocketState(state)); }

    // Called at every Connect(); the default accepts after 20 ms.
    std::function<void(FakeTcpClient&)> onConnect;
    // Called at every SendData(), after it has been recorded: a scripted server.
    std::function<void(const QString&)> onSend;
    // Called at every Close(), once it is closed.
    std::function<void()> onClose;
    // Called at every startTls() on a standing connection.
    std::function<void(FakeTcpClient&)> onStartTls;
    // A client that says it started TLS and did not: no certificate.
    bool tlsIgnored = false;
    PeerCertificate certificate{QDateTime(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC),
                                QDateTime(QDate(2036, 1, 1), QTime(0, 0), Qt::UTC),
                                QStringLiteral("CN=mail.example"),
                                QStringLiteral("CN=Korvex Test CA")};

    int connectCount = 0;
    int closeCount = 0;
    QStringList sent;  // every SendData, in order, read as UTF-8
    // Everything sent, as the peer reads it: however the calls cut it.
    QString sentText() const { return sent.join(QString()); }
    QList<qint64> sentAt;                  // the virtual time of each
    QStringList connectHosts;              // RemoteHost at each Connect
    QList<int> connectPorts;               // RemotePort at each Connect
    QList<TlsOptions> connectTls;          // the TLS asked for at each Connect
    QList<AddressFamily> connectFamilies;  // the family at each
    QStringList startTlsNames;             // each startTls() on a standing connection
    // The sends of the current connection that went before its TLS: all of
    // them on a plain one.
    QStringList sentInClear() const;

private:
    void at(qint64 ms, std::function<void()> fn);
    // Like the real client: a change reaches the handler from the loop, once
    // for changes that come before it runs.
    void setState(SocketState state);

    VirtualLoop& m_loop;
    QString m_host;
    int m_port = 0;
    SocketState m_state = SocketState::Closed;
    int m_generation = 0;
    QByteArray m_received;
    DataArrivalHandler m_onData;
    ErrorHandler m_onError;
    StateChangedHandler m_onStateChanged;
    bool m_stateChangeQueued = false;
    AddressFamily m_family = AddressFamily::Any;
    TlsOptions m_tlsOptions;
    bool m_secure = false;
    qsizetype m_connectionStart = 0;  // its first send in `sent`
    qsizetype m_tlsStart = -1;        // its first send under TLS
};

}  // namespace korvex::test
