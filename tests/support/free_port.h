#pragma once

#include <QtGlobal>

class QTcpServer;

namespace korvex::test {

// A TCP port of 127.0.0.1 held by the test from the moment it is picked
// until its peer has it, so no other process can take it in between.
//
// Held, it refuses every connection: a socket is bound to it but does not
// listen. That socket does without SO_REUSEADDR, so no other socket can bind
// the port, and the kernel hands no bound port out as the source of an
// outgoing connection. listen() turns it into a listening socket that is
// handed on, as an open descriptor, to a peer process or a server of this
// process.
class HeldPort {
public:
    enum Family {
        Ipv4,         // 127.0.0.1
        Ipv4AndIpv6,  // and ::1 at the same port, for a name that gives both
    };
    explicit HeldPort(Family family = Ipv4);
    // Takes 127.0.0.1's `port` again, for a peer that comes back on it: with
    // SO_REUSEADDR, so that the connections its last peer left in TIME_WAIT
    // do not keep it, and beside another such socket of the test's that
    // holds it meanwhile. port() is 0 when it cannot be had.
    explicit HeldPort(quint16 port);
    ~HeldPort();
    HeldPort(const HeldPort&) = delete;
    HeldPort& operator=(const HeldPort&) = delete;

    // 0 when no port could be held.
    quint16 port() const { return m_port; }

    // Starts listening on 127.0.0.1; ::1, when held, goes on refusing.
    bool listen(int backlog = 64);
    // Before listen(): the connections it takes leave their TIME_WAIT such
    // that HeldPort(port) can take the port again once its peer has ended.
    void letBeTakenAgain();
    // The 127.0.0.1 socket.
    int descriptor() const { return m_fd; }
    // Gives the listening 127.0.0.1 socket to the server, which owns it then.
    bool handTo(QTcpServer& server);
    // Closes the 127.0.0.1 socket, once a peer process holds its own copy:
    // when the peer ends, the port refuses again.
    void release();

private:
    int m_fd = -1;
    int m_fd6 = -1;
    quint16 m_port = 0;
};

}  // namespace korvex::test
