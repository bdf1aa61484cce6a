#include "support/free_port.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QTcpServer>

namespace korvex::test {

namespace {

// A TCP socket bound to the loopback address of the family at the port
// (0: one the system picks); -1 when the port is taken.
int Bind(int family, quint16* port, bool reuse = false) {
    const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const int on = 1;
    if (reuse) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_storage storage{};
    socklen_t len = 0;
    if (family == AF_INET6) {
        auto* addr = reinterpret_cast<sockaddr_in6*>(&storage);
        addr->sin6_family = AF_INET6;
        addr->sin6_addr = in6addr_loopback;
        addr->sin6_port = htons(*port);
        len = sizeof *addr;
        const int only = 1;
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
    } else {
        auto* addr = reinterpret_cast<sockaddr_in*>(&storage);
        addr->sin_family = AF_INET;
        addr->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr->sin_port = htons(*port);
        len = sizeof *addr;
    }
    auto* any = reinterpret_cast<sockaddr*>(&storage);
    if (::bind(fd, any, len) != 0 || ::getsockname(fd, any, &len) != 0) {
        ::close(fd);
        return -1;
    }
    *port = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                                     : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
    return fd;
}

}  // namespace

HeldPort::HeldPort(Family family) {
    // ::1 at the system's pick for 127.0.0.1 may be someone else's: pick again.
    for (int attempt = 0; attempt < 20 && m_port == 0; ++attempt) {
        quint16 port = 0;
        m_fd = Bind(AF_INET, &port);
        if (m_fd < 0) return;
        if (family == Ipv4AndIpv6 && (m_fd6 = Bind(AF_INET6, &port)) < 0) {
            release();
            continue;
        }
        m_port = port;
    }
}

HeldPort::HeldPort(quint16 port) {
    quint16 taken = port;
    m_fd = Bind(AF_INET, &taken, true);
    if (m_fd >= 0) m_port = taken;
}

HeldPort::~HeldPort() {
    release();
    if (m_fd6 >= 0) ::close(m_fd6);
}

void HeldPort::letBeTakenAgain() {
    // Taken on by each connection it accepts, and so by its TIME_WAIT: a
    // socket bound with SO_REUSEADDR may then share the port with those.
    const int on = 1;
    if (m_fd >= 0) ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
}

bool HeldPort::listen(int backlog) {
    return m_fd >= 0 && ::listen(m_fd, backlog) == 0;
}

bool HeldPort::handTo(QTcpServer& server) {
    if (m_fd < 0 || !server.setSocketDescriptor(m_fd)) return false;
    m_fd = -1;
    return true;
}

void HeldPort::release() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
}

}  // namespace korvex::test
