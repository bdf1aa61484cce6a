#include "support/full_backlog.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QHostAddress>

namespace korvex::test {

FullBacklog::FullBacklog() {
    m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::listen(m_fd, 0) != 0 ||
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return;
    m_port = ntohs(addr.sin_port);
    // The queue takes a connection or two; once one hangs, it is full.
    for (int i = 0; i < 8; ++i) {
        auto filler = std::make_unique<QTcpSocket>();
        filler->connectToHost(QHostAddress::LocalHost, m_port);
        const bool connected = filler->waitForConnected(500);
        m_fillers.push_back(std::move(filler));
        if (!connected) {
            m_full = true;
            break;
        }
    }
}

FullBacklog::~FullBacklog() {
    m_fillers.clear();
    if (m_fd >= 0) ::close(m_fd);
}

}  // namespace korvex::test
