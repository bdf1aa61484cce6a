#pragma once

#include <QHostAddress>
#include <QTcpSocket>
#include <memory>
#include <vector>

namespace korvex::test {

// A raw listening socket on 127.0.0.1 (or the address given, at the port
// given) that never accepts, its backlog filled, so the next connection
// attempt to it hangs in the handshake (as to a host whose SYNs are dropped)
// without leaving loopback.
class FullBacklog {
public:
    explicit FullBacklog(const QHostAddress& address = QHostAddress(QHostAddress::LocalHost),
                         quint16 port = 0);
    ~FullBacklog();
    FullBacklog(const FullBacklog&) = delete;
    FullBacklog& operator=(const FullBacklog&) = delete;

    // False on a kernel that accepts past the backlog: no hanging connect.
    bool full() const { return m_full; }
    quint16 port() const { return m_port; }
    // Ends the fillers and empties the queue: an attempt that hangs now is
    // answered at its next SYN (a second or so later) and stays queued.
    void makeRoom();

private:
    int m_fd = -1;
    quint16 m_port = 0;
    bool m_full = false;
    std::vector<std::unique_ptr<QTcpSocket>> m_fillers;
};

}  // namespace korvex::test
