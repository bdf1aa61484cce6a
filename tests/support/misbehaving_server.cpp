#include "support/misbehaving_server.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QTcpSocket>
#include <QVariant>
#include <cstring>

#include "support/peer_reset.h"

namespace korvex::test {

namespace {

// Both sockets share the port: the holder keeps it bound while no listener
// is there (a connection then is refused), the listener comes and goes.
int BoundSocket(quint16 port, quint16* bound) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const int on = 1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    socklen_t length = sizeof address;
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) != 0 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        return -1;
    }
    if (bound) *bound = ntohs(address.sin_port);
    return fd;
}

// What one accepted connection is to get, fixed when it is accepted.
class Conversation : public QObject {
public:
    Conversation(QTcpSocket* socket, MisbehavingServer::Way way)
        : QObject(socket), way(way), socket(socket) {}
    MisbehavingServer::Way way;
    QTcpSocket* socket;
    QByteArray request;
    bool answered = false;
    qsizetype at = 0;  // of the page, for a drip or a flood
    QTimer drip;
};

Conversation* conversationOf(QTcpSocket* socket) {
    return socket->property("conversation").value<Conversation*>();
}

}  // namespace

MisbehavingServer::MisbehavingServer() {
    m_holder = BoundSocket(0, &m_port);
    if (m_holder < 0) m_port = 0;
    listenAgain();
}

MisbehavingServer::~MisbehavingServer() {
    m_server.reset();
    if (m_holder >= 0) ::close(m_holder);
}

void MisbehavingServer::setWay(Way way) {
    m_way = way;
    if (way == Way::Refuse) {
        // Connections already accepted are this object's and go on.
        m_server.reset();
        return;
    }
    if (!m_server) listenAgain();
}

int MisbehavingServer::open() const {
    int n = 0;
    for (const QTcpSocket* socket : findChildren<QTcpSocket*>())
        if (socket->state() != QAbstractSocket::UnconnectedState) ++n;
    return n;
}

void MisbehavingServer::listenAgain() {
    if (m_port == 0) return;
    const int fd = BoundSocket(m_port, nullptr);
    if (fd < 0 || ::listen(fd, 64) != 0) {
        if (fd >= 0) ::close(fd);
        return;
    }
    m_server = std::make_unique<QTcpServer>();
    if (!m_server->setSocketDescriptor(fd)) {
        ::close(fd);
        m_server.reset();
        return;
    }
    connect(m_server.get(), &QTcpServer::newConnection, this, &MisbehavingServer::onNewConnection);
}

void MisbehavingServer::onNewConnection() {
    while (m_server && m_server->hasPendingConnections()) {
        QTcpSocket* socket = m_server->nextPendingConnection();
        socket->setParent(this);
        ++m_accepted;
        if (m_way == Way::Reset || m_way == Way::Refuse) {
            // Refuse: the listener was going as this one came in.
            ResetConnection(socket);
            socket->deleteLater();
            continue;
        }
        socket->setProperty("conversation", QVariant::fromValue(new Conversation(socket, m_way)));
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadable(socket); });
        connect(socket, &QTcpSocket::bytesWritten, this, [this, socket] { feed(socket); });
        onReadable(socket);
    }
}

void MisbehavingServer::onReadable(QTcpSocket* socket) {
    Conversation* c = conversationOf(socket);
    if (!c) return;
    c->request += socket->readAll();
    if (c->answered || !c->request.contains("\r\n\r\n")) return;
    c->answered = true;
    ++m_requests;
    answer(socket);
}

void MisbehavingServer::answer(QTcpSocket* socket) {
    Conversation* c = conversationOf(socket);
    switch (c->way) {
        case Way::Page:
            m_sent += socket->write(page);
            socket->disconnectFromHost();
            break;
        case Way::Silence:
        case Way::Refuse:
        case Way::Reset:
            break;
        case Way::Drip:
            c->drip.setTimerType(Qt::PreciseTimer);
            connect(&c->drip, &QTimer::timeout, socket, [this, c] {
                if (c->at < page.size()) m_sent += c->socket->write(page.mid(c->at++, 1));
                if (c->at >= page.size()) {
                    c->drip.stop();
                    c->socket->disconnectFromHost();
                }
            });
            c->drip.start(dripMs);
            break;
        case Way::Flood:
            feed(socket);
            break;
    }
}

void MisbehavingServer::feed(QTcpSocket* socket) {
    Conversation* c = conversationOf(socket);
    if (!c || c->way != Way::Flood || !c->answered) return;
    // A few chunks ahead of the kernel, never the whole flood in memory.
    while (socket->bytesToWrite() < 1024 * 1024 &&
           socket->state() == QAbstractSocket::ConnectedState)
        m_sent += socket->write(page);
}

}  // namespace korvex::test
