#include "support/full_backlog.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fcntl.h>

#include <QHostAddress>
#include <cerrno>
#include <cstring>

namespace korvex::test {

FullBacklog::FullBacklog(const QHostAddress& address, quint16 port) {
    sockaddr_storage storage{};
    socklen_t len = 0;
    if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(port);
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        std::memcpy(&in6->sin6_addr, &bytes, sizeof bytes);
        len = sizeof *in6;
    } else {
        auto* in = reinterpret_cast<sockaddr_in*>(&storage);
        in->sin_family = AF_INET;
        in->sin_port = htons(port);
        in->sin_addr.s_addr = htonl(address.toIPv4Address());
        len = sizeof *in;
    }
    m_fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    // ::1 alone, so that 127.0.0.1 may have the same port.
    if (m_fd >= 0 && storage.ss_family == AF_INET6)
        ::setsockopt(m_fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    auto* addr = reinterpret_cast<sockaddr*>(&storage);
    if (m_fd < 0 || ::bind(m_fd, addr, len) != 0 || ::listen(m_fd, 0) != 0 ||
        ::getsockname(m_fd, addr, &len) != 0)
        return;
    m_port = ntohs(reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
    // The queue takes a connection or two; once one hangs, it is full.
    for (int i = 0; i < 8; ++i) {
        auto filler = std::make_unique<QTcpSocket>();
        filler->connectToHost(address, m_port);
        const bool connected = filler->waitForConnected(500);
        m_fillers.push_back(std::move(filler));
        if (!connected) {
            m_full = true;
            break;
        }
    }
}

void FullBacklog::makeRoom() {
    // The filler that hangs would take the room at its own next SYN.
    m_fillers.clear();
    if (m_fd >= 0) ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) | O_NONBLOCK);
    while (m_fd >= 0) {
        const int accepted = ::accept4(m_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (accepted < 0) {
            if (errno == EINTR) continue;
            break;
        }
        ::close(accepted);
    }
}

FullBacklog::~FullBacklog() {
    m_fillers.clear();
    if (m_fd >= 0) ::close(m_fd);
}

}  // namespace korvex::test
