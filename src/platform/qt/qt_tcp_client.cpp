#include "platform/qt/qt_tcp_client.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QHostInfo>
#include <QNetworkInterface>
#include <QUrl>
#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>

namespace korvex {

namespace {

// Not one of the numbers the program names, but the one Winsock gives for a
// port that cannot be connected to at all (0 or beyond 65535).
constexpr int kAddressNotAvailable = 10049;
constexpr int kAddressFamilyNotSupported = 10047;
constexpr int kAccessDenied = 10013;
constexpr int kNetworkDown = 10050;
constexpr int kHostDown = 10064;

// How long a closed socket may still spend handing its last bytes to a peer
// that does not read them.
constexpr int kLingerMs = 5000;

// One arrival at most; the rest comes with the next notification, so a fast
// sender cannot hold the event loop.
constexpr qsizetype kMaxArrivalBytes = 64 * 1024;

// An address that refused or cannot be reached leaves the next one to try; a
// connection that was made and then failed is the server's failure.
bool TriesTheNextAddress(int error) {
    switch (error) {
        case ECONNREFUSED:
        case ENETUNREACH:
        case EHOSTUNREACH:
        case EADDRNOTAVAIL:
        case EAFNOSUPPORT:
        case ENETDOWN:
            return true;
        default:
            return false;
    }
}

// The address a host text names when it is written as an address: an IPv6
// one may stand in brackets, as a URL writes it ("[::1]").
bool parseAddress(const QString& host, QHostAddress* address) {
    const QString text = host.trimmed();
    if (text.size() > 2 && text.startsWith(u'[') && text.endsWith(u']')) {
        const QString inner = text.mid(1, text.size() - 2);
        return inner.contains(u':') && address->setAddress(inner);
    }
    return address->setAddress(text);
}

socklen_t ToSockaddr(const QHostAddress& address, int port, sockaddr_storage* storage) {
    std::memset(storage, 0, sizeof *storage);
    if (address.protocol() == QAbstractSocket::IPv4Protocol) {
        auto* in = reinterpret_cast<sockaddr_in*>(storage);
        in->sin_family = AF_INET;
        in->sin_port = htons(quint16(port));
        in->sin_addr.s_addr = htonl(address.toIPv4Address());
        return sizeof *in;
    }
    if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(storage);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(quint16(port));
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        std::memcpy(&in6->sin6_addr, &bytes, sizeof bytes);
        const QString scope = address.scopeId();
        bool numeric = false;
        const uint index = scope.toUInt(&numeric);
        if (!scope.isEmpty())
            in6->sin6_scope_id =
                numeric ? index : uint(QNetworkInterface::interfaceIndexFromName(scope));
        return sizeof *in6;
    }
    return 0;
}

// A closed connection's last sends, still going out as a close lets them on
// Windows; a peer that does not read cannot hold the socket for long.
class LingeringSend : public QObject {
public:
    LingeringSend(int fd, QByteArray bytes, QObject* parent)
        : QObject(parent),
          m_fd(fd),
          m_bytes(std::move(bytes)),
          m_notifier(fd, QSocketNotifier::Write) {
        connect(&m_notifier, &QSocketNotifier::activated, this, [this] { send(); });
        QTimer::singleShot(kLingerMs, this, [this] { end(); });
    }
    ~LingeringSend() override {
        m_notifier.setEnabled(false);
        if (m_fd >= 0) ::close(m_fd);
    }

private:
    void send() {
        while (!m_bytes.isEmpty()) {
            const ssize_t n =
                ::send(m_fd, m_bytes.constData(), size_t(m_bytes.size()), MSG_NOSIGNAL);
            if (n > 0) {
                m_bytes.remove(0, n);
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                return;
            } else {
                break;
            }
        }
        end();
    }
    void end() {
        m_notifier.setEnabled(false);
        deleteLater();
    }

    int m_fd;
    QByteArray m_bytes;
    QSocketNotifier m_notifier;
};

}  // namespace

QtTcpClient::QtTcpClient(QObject* parent) : QObject(parent) {
    m_connectTimer.setSingleShot(true);
    m_connectTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_connectTimer, &QTimer::timeout, this, &QtTcpClient::onConnectTimeout);
}

QtTcpClient::~QtTcpClient() {
    if (m_lookupId != -1) QHostInfo::abortHostLookup(m_lookupId);
    delete m_readNotifier;
    delete m_writeNotifier;
    m_readNotifier = m_writeNotifier = nullptr;
    dropSocket();
}

QString QtTcpClient::RemoteHost() const {
    return m_host;
}
void QtTcpClient::setRemoteHost(const QString& host) {
    m_host = host;
}
int QtTcpClient::RemotePort() const {
    return m_port;
}
void QtTcpClient::setRemotePort(int port) {
    m_port = port;
}
SocketState QtTcpClient::State() const {
    return m_state;
}
void QtTcpClient::setOnDataArrival(DataArrivalHandler handler) {
    m_onData = std::move(handler);
}
void QtTcpClient::setOnError(ErrorHandler handler) {
    m_onError = std::move(handler);
}
void QtTcpClient::setOnStateChanged(StateChangedHandler handler) {
    m_onStateChanged = std::move(handler);
}
void QtTcpClient::setConnectTimeoutMs(int ms) {
    m_connectTimeoutMs = ms;
}

void QtTcpClient::Connect() {
    // A connection still open is given up: one client, one connection.
    Close();
    resetConnection();
    setState(SocketState::Resolving);
    if (m_port < 1 || m_port > 65535) {
        fail(kAddressNotAvailable);
        return;
    }
    m_connectTimer.start(m_connectTimeoutMs);
    QHostAddress literal;
    if (parseAddress(m_host, &literal)) {
        setState(SocketState::Resolved);
        m_addresses = {literal};
        connectNext();
        return;
    }
    lookUpHost(m_host);
}

void QtTcpClient::lookUpHost(const QString& host) {
    const quint64 generation = m_generation;
    // A text that is no host name at all (blanks, a label beyond 63
    // characters) is not found at once, as Qt's own lookup finds it, and the
    // resolver is never asked.
    if (QUrl::toAce(host).isEmpty()) {
        QMetaObject::invokeMethod(
            this,
            [this, generation] {
                if (generation == m_generation) hostLookedUp({});
            },
            Qt::QueuedConnection);
        return;
    }
    m_lookupId = QHostInfo::lookupHost(host, this, [this, generation](const QHostInfo& info) {
        if (generation != m_generation) return;
        m_lookupId = -1;
        hostLookedUp(info.error() == QHostInfo::NoError ? info.addresses() : QList<QHostAddress>());
    });
}

void QtTcpClient::hostLookedUp(const QList<QHostAddress>& addresses) {
    if (m_state != SocketState::Resolving) return;
    if (addresses.isEmpty()) {
        fail(kHostNotFound);
        return;
    }
    setState(SocketState::Resolved);
    m_addresses = addresses;
    connectNext();
}

void QtTcpClient::connectNext() {
    int error = EADDRNOTAVAIL;
    while (!m_addresses.isEmpty()) {
        sockaddr_storage storage;
        const socklen_t length = ToSockaddr(m_addresses.takeFirst(), m_port, &storage);
        if (length == 0) {
            error = EAFNOSUPPORT;
            continue;
        }
        const int fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            error = errno;
            if (TriesTheNextAddress(error)) continue;
            break;
        }
        setState(SocketState::Connecting);
        const int result = ::connect(fd, reinterpret_cast<const sockaddr*>(&storage), length);
        error = result == 0 ? 0 : errno;
        // Interrupted, a non-blocking connect goes on by itself; calling it
        // again would be a second attempt.
        if (result == 0 || error == EINPROGRESS || error == EINTR) {
            m_fd = fd;
            m_readNotifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
            m_readNotifier->setEnabled(false);
            connect(m_readNotifier, &QSocketNotifier::activated, this, &QtTcpClient::onReadable);
            m_writeNotifier = new QSocketNotifier(fd, QSocketNotifier::Write, this);
            connect(m_writeNotifier, &QSocketNotifier::activated, this, &QtTcpClient::onWritable);
            if (result == 0) onConnected();
            return;
        }
        ::close(fd);
        if (!TriesTheNextAddress(error)) break;
    }
    fail(ErrorNumber(error));
}

void QtTcpClient::onWritable() {
    if (m_state == SocketState::Connected) {
        flushOutbox();
        return;
    }
    if (m_state != SocketState::Connecting) return;
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
    if (error == 0) {
        sockaddr_storage peer;
        socklen_t peerLength = sizeof peer;
        if (::getpeername(m_fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) == 0) {
            onConnected();
            return;
        }
        if (errno == ENOTCONN) return;  // woken early: still connecting
        error = errno;
    }
    dropSocket();
    if (TriesTheNextAddress(error) && !m_addresses.isEmpty()) {
        connectNext();
        return;
    }
    fail(ErrorNumber(error));
}

void QtTcpClient::onConnected() {
    m_connectTimer.stop();
    m_addresses.clear();
    setState(SocketState::Connected);
    m_readNotifier->setEnabled(true);
    m_writeNotifier->setEnabled(false);
    flushOutbox();
}

void QtTcpClient::flushOutbox() {
    qsizetype sent = 0;
    int error = 0;
    while (sent < m_outbox.size()) {
        const ssize_t n =
            ::send(m_fd, m_outbox.constData() + sent, size_t(m_outbox.size() - sent), MSG_NOSIGNAL);
        if (n > 0) {
            sent += n;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            error = n < 0 && errno != EAGAIN && errno != EWOULDBLOCK ? errno : 0;
            break;
        }
    }
    m_outbox.remove(0, sent);
    if (error != 0) {
        m_outbox.clear();
        fail(ErrorNumber(error));
        return;
    }
    // The kernel takes the rest when it has room again.
    m_writeNotifier->setEnabled(!m_outbox.isEmpty());
}

void QtTcpClient::SendData(const QByteArray& bytes) {
    if (m_pendingError != 0 || m_peerClosed) return;
    switch (m_state) {
        case SocketState::Resolving:
        case SocketState::Resolved:
        case SocketState::Connecting:
            m_outbox += bytes;
            break;
        case SocketState::Connected:
            m_outbox += bytes;
            flushOutbox();
            break;
        default:
            // No connection to carry it (closed, peer gone, failed).
            break;
    }
}

QByteArray QtTcpClient::GetData() {
    return std::exchange(m_inbox, QByteArray());
}

void QtTcpClient::Close() {
    if (m_state == SocketState::Closed) return;
    retireSocket();
    resetConnection();
}

void QtTcpClient::setState(SocketState state) {
    if (state == m_state) return;
    m_state = state;
    // From the event loop, as every event: a change inside Connect() or
    // Close() reaches the handler after the caller has returned.
    if (!m_onStateChanged || m_stateChangeQueued) return;
    m_stateChangeQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_stateChangeQueued = false;
            if (m_onStateChanged) m_onStateChanged();
        },
        Qt::QueuedConnection);
}

void QtTcpClient::resetConnection() {
    ++m_generation;
    m_connectTimer.stop();
    if (m_lookupId != -1) QHostInfo::abortHostLookup(m_lookupId);
    m_lookupId = -1;
    m_addresses.clear();
    setState(SocketState::Closed);
    m_outbox.clear();
    m_arrivals.clear();
    m_inbox.clear();
    m_dataHandlers = 0;
    m_peerClosed = false;
    m_pendingError = 0;
    m_deliveryQueued = false;
}

void QtTcpClient::retireSocket() {
    if (m_fd >= 0 && m_state == SocketState::Connected && !m_peerClosed && m_pendingError == 0 &&
        !m_outbox.isEmpty()) {
        const int fd = std::exchange(m_fd, -1);
        dropSocket();
        new LingeringSend(fd, std::exchange(m_outbox, QByteArray()), this);
        return;
    }
    dropSocket();
}

void QtTcpClient::dropSocket() {
    // The notifiers stop watching before the descriptor closes; they go
    // later, as this may run inside one's own signal.
    for (QSocketNotifier** notifier : {&m_readNotifier, &m_writeNotifier}) {
        if (!*notifier) continue;
        (*notifier)->setEnabled(false);
        (*notifier)->disconnect(this);
        std::exchange(*notifier, nullptr)->deleteLater();
    }
    if (m_fd >= 0) ::close(std::exchange(m_fd, -1));
}

void QtTcpClient::onReadable() {
    int error = 0;
    bool ended = false;
    take(readAvailable(&error, &ended));
    if (ended) {
        if (m_readNotifier) m_readNotifier->setEnabled(false);
        if (error == 0) {
            onPeerClosed();
        } else {
            fail(ErrorNumber(error));
        }
        return;
    }
    if (!m_arrivals.isEmpty()) queueDelivery();
}

QByteArray QtTcpClient::readAvailable(int* error, bool* ended) {
    QByteArray bytes;
    while (bytes.size() < kMaxArrivalBytes) {
        const qsizetype at = bytes.size();
        bytes.resize(at + 64 * 1024);
        const ssize_t n = ::recv(m_fd, bytes.data() + at, size_t(bytes.size() - at), 0);
        bytes.resize(at + std::max<ssize_t>(n, 0));
        if (n > 0) continue;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        // 0 is the peer's orderly close; an errno (ECONNRESET) its failure.
        *ended = true;
        *error = n < 0 ? errno : 0;
        break;
    }
    return bytes;
}

void QtTcpClient::take(const QByteArray& bytes) {
    if (!bytes.isEmpty()) m_arrivals.append(bytes);
}

void QtTcpClient::takeEndOfStream() {
    if (m_fd >= 0 && m_state == SocketState::Connected) {
        int error = 0;
        bool ended = false;
        take(readAvailable(&error, &ended));
    }
}

void QtTcpClient::onConnectTimeout() {
    if (m_state != SocketState::Resolving && m_state != SocketState::Resolved &&
        m_state != SocketState::Connecting)
        return;
    if (m_lookupId != -1) QHostInfo::abortHostLookup(m_lookupId);
    m_lookupId = -1;
    m_addresses.clear();
    dropSocket();
    fail(kTimedOut);
}

void QtTcpClient::onPeerClosed() {
    if (m_peerClosed || m_pendingError != 0) return;
    takeEndOfStream();
    m_peerClosed = true;
    queueDelivery();
}

void QtTcpClient::fail(int number) {
    if (m_pendingError != 0 || m_peerClosed) return;
    m_connectTimer.stop();
    // Whatever arrived before the failure is still the logic's to read.
    takeEndOfStream();
    dropSocket();
    m_pendingError = number;
    queueDelivery();
}

void QtTcpClient::queueDelivery() {
    if (m_deliveryQueued) return;
    m_deliveryQueued = true;
    const quint64 generation = m_generation;
    QMetaObject::invokeMethod(
        this, [this, generation] { deliver(generation); }, Qt::QueuedConnection);
}

void QtTcpClient::deliver(quint64 generation) {
    if (generation != m_generation) return;
    m_deliveryQueued = false;

    // Data first, one arrival per event: what the peer sent before it closed
    // or failed is shown before the close or the failure.
    if (!m_arrivals.isEmpty()) {
        m_inbox += m_arrivals.takeFirst();
        if (m_onData) {
            ++m_dataHandlers;
            m_onData(int(qMin<qint64>(m_inbox.size(), INT_MAX)));
            // The handler may have closed or reconnected; that is a new story.
            if (generation != m_generation) return;
            --m_dataHandlers;
        }
        if (!m_arrivals.isEmpty()) {
            queueDelivery();
            return;
        }
    }

    if (m_pendingError != 0) {
        const int number = std::exchange(m_pendingError, 0);
        // 9 only now: a poll that saw 9 earlier would close the socket and
        // the failure would never be reported.
        setState(SocketState::Error);
        if (m_onError) m_onError(number, ErrorDescription(number));
        return;
    }

    // A handler still running in a nested loop may not have shown its data
    // yet; the close waits until it returns.
    if (m_peerClosed && m_state == SocketState::Connected && m_dataHandlers == 0 &&
        m_arrivals.isEmpty())
        setState(SocketState::PeerClosing);
}

int QtTcpClient::ErrorNumber(int error) {
    switch (error) {
        case ECONNREFUSED:
            return kConnectionRefused;
        case ETIMEDOUT:
            return kTimedOut;
        case ECONNRESET:
        case EPIPE:
            return kConnectionReset;
        case EHOSTUNREACH:
            return kHostUnreachable;
        case ENETUNREACH:
            return kNetworkUnreachable;
        case EADDRNOTAVAIL:
            return kAddressNotAvailable;
        case EAFNOSUPPORT:
            return kAddressFamilyNotSupported;
        case EACCES:
        case EPERM:
            return kAccessDenied;
        case ENETDOWN:
            return kNetworkDown;
        case EHOSTDOWN:
            return kHostDown;
        default:
            return kConnectionAborted;
    }
}

QString QtTcpClient::ErrorDescription(int number) {
    switch (number) {
        case kHostNotFound:
            return QStringLiteral("Host not found");
        case kConnectionRefused:
            return QStringLiteral("Connection refused");
        case kTimedOut:
            return QStringLiteral("Connection timed out");
        case kConnectionReset:
            return QStringLiteral("Connection reset by peer");
        case kConnectionAborted:
            return QStringLiteral("Connection aborted");
        case kHostUnreachable:
            return QStringLiteral("Host unreachable");
        case kNetworkUnreachable:
            return QStringLiteral("Network unreachable");
        case kAddressNotAvailable:
            return QStringLiteral("Address not available");
        case kAddressFamilyNotSupported:
            return QStringLiteral("Address family not supported");
        case kAccessDenied:
            return QStringLiteral("Permission denied");
        case kNetworkDown:
            return QStringLiteral("Network down");
        case kHostDown:
            return QStringLiteral("Host down");
        default:
            return QStringLiteral("Socket error");
    }
}

}  // namespace korvex
