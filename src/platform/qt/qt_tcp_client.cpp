#include "platform/qt/qt_tcp_client.h"

#include "platform/qt/tls_session.h"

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
bool triesTheNextAddress(int error) {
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

bool OfFamily(const QHostAddress& address, AddressFamily family) {
    switch (family) {
        case AddressFamily::IPv4:
            return address.protocol() == QAbstractSocket::IPv4Protocol;
        case AddressFamily::IPv6:
            return address.protocol() == QAbstractSocket::IPv6Protocol;
        default:
            return true;
    }
}

// The families take turns, the resolver's first one first (RFC 8305, 4): a
// family whose path is broken costs one attempt delay, not one per address.
QList<QHostAddress> Interleaved(const QList<QHostAddress>& addresses) {
    if (addresses.isEmpty()) return addresses;
    const auto first = addresses.first().protocol();
    QList<QHostAddress> same;
    QList<QHostAddress> other;
    for (const QHostAddress& address : addresses)
        (address.protocol() == first ? same : other).append(address);
    QList<QHostAddress> turns;
    for (qsizetype i = 0; i < same.size() || i < other.size(); ++i) {
        if (i < same.size()) turns.append(same[i]);
        if (i < other.size()) turns.append(other[i]);
    }
    return turns;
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

socklen_t toSockaddr(const QHostAddress& address, int port, sockaddr_storage* storage) {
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
    m_nextAttemptTimer.setSingleShot(true);
    m_nextAttemptTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_nextAttemptTimer, &QTimer::timeout, this, &QtTcpClient::connectNext);
}

QtTcpClient::~QtTcpClient() {
    if (m_lookupId != -1) QHostInfo::abortHostLookup(m_lookupId);
    delete m_readNotifier;
    delete m_writeNotifier;
    m_readNotifier = m_writeNotifier = nullptr;
    dropAttempts();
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
void QtTcpClient::setAddressFamily(AddressFamily family) {
    m_family = family;
}
void QtTcpClient::setTls(const TlsOptions& options) {
    m_tlsOptions = options;
}
PeerCertificate QtTcpClient::peerCertificate() const {
    return m_peerCertificate;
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
    const bool isLiteral = parseAddress(m_host, &literal);
    if (m_tlsOptions.enabled) m_tlsName = tlsNameFor(m_tlsOptions.serverName);
    if (isLiteral) {
        if (!OfFamily(literal, m_family)) {
            fail(kAddressFamilyNotSupported);
            return;
        }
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
        switch (info.error()) {
            case QHostInfo::NoError:
                hostLookedUp(info.addresses());
                break;
            case QHostInfo::HostNotFound:
                hostLookupFailed(kHostNotFound);
                break;
            default:
                // EAI_AGAIN and the like: no name server answered, which
                // says nothing of whether the name exists.
                hostLookupFailed(kTryAgain);
                break;
        }
    });
}

void QtTcpClient::hostLookedUp(const QList<QHostAddress>& addresses) {
    if (m_state != SocketState::Resolving) return;
    QList<QHostAddress> usable;
    for (const QHostAddress& address : addresses)
        if (OfFamily(address, m_family)) usable.append(address);
    if (usable.isEmpty()) {
        fail(kHostNotFound);
        return;
    }
    setState(SocketState::Resolved);
    m_addresses = Interleaved(usable);
    connectNext();
}

void QtTcpClient::hostLookupFailed(int number) {
    if (m_state != SocketState::Resolving) return;
    fail(number);
}

void QtTcpClient::connectNext() {
    m_nextAttemptTimer.stop();
    if (m_state != SocketState::Resolved && m_state != SocketState::Connecting) return;
    while (!m_addresses.isEmpty()) {
        sockaddr_storage storage;
        const socklen_t length = toSockaddr(m_addresses.takeFirst(), m_port, &storage);
        if (length == 0) {
            m_lastAttemptError = EAFNOSUPPORT;
            continue;
        }
        const int fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            m_lastAttemptError = errno;
            if (triesTheNextAddress(m_lastAttemptError)) continue;
            dropAttempts();
            fail(errorNumber(m_lastAttemptError));
            return;
        }
        setState(SocketState::Connecting);
        const int result = ::connect(fd, reinterpret_cast<const sockaddr*>(&storage), length);
        const int error = result == 0 ? 0 : errno;
        // Interrupted, a non-blocking connect goes on by itself; calling it
        // again would be a second attempt.
        if (result == 0 || error == EINPROGRESS || error == EINTR) {
            Attempt attempt{fd, new QSocketNotifier(fd, QSocketNotifier::Write, this)};
            connect(attempt.notifier, &QSocketNotifier::activated, this,
                    [this, fd] { onAttemptWritable(fd); });
            m_attempts.append(attempt);
            if (result == 0) {
                takeConnection(m_attempts.size() - 1);
                return;
            }
            if (!m_addresses.isEmpty()) m_nextAttemptTimer.start(kAttemptDelayMs);
            return;
        }
        ::close(fd);
        m_lastAttemptError = error;
        if (!triesTheNextAddress(error)) {
            dropAttempts();
            fail(errorNumber(error));
            return;
        }
    }
    // Nothing more to start; those still connecting may yet connect.
    if (m_attempts.isEmpty()) fail(errorNumber(m_lastAttemptError));
}

void QtTcpClient::onAttemptWritable(int fd) {
    qsizetype index = 0;
    while (index < m_attempts.size() && m_attempts[index].fd != fd) ++index;
    if (index == m_attempts.size()) return;
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
    if (error == 0) {
        sockaddr_storage peer;
        socklen_t peerLength = sizeof peer;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) == 0) {
            takeConnection(index);
            return;
        }
        if (errno == ENOTCONN) return;  // woken early: still connecting
        error = errno;
    }
    closeAttempt(index);
    attemptFailed(error);
}

void QtTcpClient::attemptFailed(int error) {
    m_lastAttemptError = error;
    if (!triesTheNextAddress(error)) {
        dropAttempts();
        fail(errorNumber(error));
        return;
    }
    // The next address at once, without waiting out the delay.
    if (!m_addresses.isEmpty()) {
        connectNext();
        return;
    }
    if (m_attempts.isEmpty()) fail(errorNumber(error));
}

void QtTcpClient::takeConnection(qsizetype index) {
    const Attempt won = m_attempts.takeAt(index);
    m_nextAttemptTimer.stop();
    m_addresses.clear();
    dropAttempts();
    m_fd = won.fd;
    m_writeNotifier = won.notifier;
    m_writeNotifier->disconnect(this);
    m_writeNotifier->setEnabled(false);
    connect(m_writeNotifier, &QSocketNotifier::activated, this, &QtTcpClient::onWritable);
    m_readNotifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    connect(m_readNotifier, &QSocketNotifier::activated, this, &QtTcpClient::onReadable);
    onConnected();
}

void QtTcpClient::closeAttempt(qsizetype index) {
    const Attempt attempt = m_attempts.takeAt(index);
    // The notifier stops watching before the descriptor closes; it goes
    // later, as this may run inside its own signal.
    attempt.notifier->setEnabled(false);
    attempt.notifier->disconnect(this);
    attempt.notifier->deleteLater();
    ::close(attempt.fd);
}

void QtTcpClient::dropAttempts() {
    while (!m_attempts.isEmpty()) closeAttempt(m_attempts.size() - 1);
    m_nextAttemptTimer.stop();
}

void QtTcpClient::onConnected() {
    if (m_tlsName.isEmpty()) {
        onEstablished();
        return;
    }
    // Still connecting (6) until the handshake and the certificate's checks
    // have passed.
    if (!beginTls(m_tlsName)) return;
    m_readNotifier->setEnabled(true);
    flushOutbox();
}

void QtTcpClient::onEstablished() {
    m_connectTimer.stop();
    setState(SocketState::Connected);
    m_readNotifier->setEnabled(true);
    if (m_tls) {
        m_tls->write(std::exchange(m_tlsOutbox, QByteArray()));
        m_outbox += m_tls->takeOutgoing();
    }
    flushOutbox();
}

bool QtTcpClient::beginTls(const QString& serverName) {
    m_tls = std::make_unique<TlsSession>();
    m_tlsHandshaking = true;
    const bool begun = m_tls->begin(serverName);
    m_outbox += m_tls->takeOutgoing();
    if (!begun) fail(m_tls->failureNumber(), m_tls->failureDescription());
    return begun;
}

// What the session made of the bytes it was given: plain text to deliver,
// bytes to send, the handshake's end, a failure. False once failed.
bool QtTcpClient::tlsProgress() {
    take(m_tls->takePlain());
    if (m_peerCertificate.isNull()) m_peerCertificate = m_tls->peerCertificate();
    if (m_tls->failed()) {
        fail(m_tls->failureNumber(), m_tls->failureDescription());
        return false;
    }
    if (m_tls->established() && m_tlsHandshaking) {
        m_tlsHandshaking = false;
        if (m_state == SocketState::Connecting) {
            onEstablished();
        } else {
            // After STARTTLS: the connection stood all along.
            m_connectTimer.stop();
            m_tls->write(std::exchange(m_tlsOutbox, QByteArray()));
        }
    }
    m_outbox += m_tls->takeOutgoing();
    if (!m_outbox.isEmpty()) flushOutbox();
    return m_pendingError == 0;
}

QString QtTcpClient::tlsNameFor(const QString& serverName) const {
    // The name given; else the host's address, as a certificate names one,
    // or its name.
    const QString given = serverName.trimmed();
    if (!given.isEmpty()) return given;
    QHostAddress literal;
    return parseAddress(m_host, &literal) ? literal.toString() : m_host.trimmed();
}

void QtTcpClient::startTls(const QString& serverName) {
    if (m_state != SocketState::Connected || m_tls || m_fd < 0 || m_pendingError != 0 ||
        m_peerClosed)
        return;
    m_tlsName = tlsNameFor(serverName);
    // Plain text that came after the reply to STARTTLS and before the
    // handshake is no part of either: a man in the middle may have put it
    // there to be read as the server's first encrypted answer. So whatever
    // came and is still unread, here or in the kernel, is dropped unread;
    // the handshake starts on an empty stream.
    m_arrivals.clear();
    m_inbox.clear();
    int error = 0;
    bool ended = false;
    while (!ended && !readAvailable(&error, &ended).isEmpty()) {
    }
    m_connectTimer.start(m_connectTimeoutMs);
    if (!beginTls(m_tlsName)) return;
    flushOutbox();
    if (m_pendingError != 0) return;
    if (ended) {
        m_readNotifier->setEnabled(false);
        if (error != 0) {
            fail(errorNumber(error));
            return;
        }
        m_tls->takeEndOfStream();
        tlsProgress();
    }
}

void QtTcpClient::onWritable() {
    if (m_fd >= 0) flushOutbox();
}

void QtTcpClient::flushOutbox() {
    if (m_fd < 0 || !m_writeNotifier) return;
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
        fail(errorNumber(error));
        return;
    }
    // The kernel takes the rest when it has room again.
    m_writeNotifier->setEnabled(!m_outbox.isEmpty());
}

void QtTcpClient::sendPlain(const QByteArray& bytes) {
    if (!m_tlsName.isEmpty() && (!m_tls || m_tlsHandshaking)) {
        // The handshake has not begun or is running: these go out after it.
        m_tlsOutbox += bytes;
        return;
    }
    if (m_tls) {
        m_tls->write(bytes);
        m_outbox += m_tls->takeOutgoing();
    } else {
        m_outbox += bytes;
    }
    if (m_state == SocketState::Connected) flushOutbox();
}

void QtTcpClient::SendData(const QByteArray& bytes) {
    if (m_pendingError != 0 || m_peerClosed) return;
    switch (m_state) {
        case SocketState::Resolving:
        case SocketState::Resolved:
        case SocketState::Connecting:
        case SocketState::Connected:
            sendPlain(bytes);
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
    // Our close_notify goes out before the socket closes, as TLS asks.
    if (m_tls && !m_tlsHandshaking && !m_peerClosed && m_pendingError == 0 && m_fd >= 0) {
        m_tls->shutdown();
        m_outbox += m_tls->takeOutgoing();
    }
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
    dropAttempts();
    m_lastAttemptError = EADDRNOTAVAIL;
    setState(SocketState::Closed);
    m_outbox.clear();
    m_tls.reset();
    m_tlsName.clear();
    m_tlsOutbox.clear();
    m_tlsHandshaking = false;
    m_peerCertificate = PeerCertificate();
    m_arrivals.clear();
    m_inbox.clear();
    m_dataHandlers = 0;
    m_peerClosed = false;
    m_pendingError = 0;
    m_pendingDescription.clear();
    m_deliveryQueued = false;
}

void QtTcpClient::retireSocket() {
    if (m_fd >= 0 && !m_peerClosed && m_pendingError == 0 && !m_outbox.isEmpty() &&
        m_state == SocketState::Connected) {
        // What the kernel takes now needs no one to wait for it.
        while (!m_outbox.isEmpty()) {
            const ssize_t n = ::send(m_fd, m_outbox.constData(), size_t(m_outbox.size()),
                                     MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0)
                m_outbox.remove(0, n);
            else if (!(n < 0 && errno == EINTR))
                break;
        }
        if (!m_outbox.isEmpty()) {
            const int fd = std::exchange(m_fd, -1);
            dropSocket();
            new LingeringSend(fd, std::exchange(m_outbox, QByteArray()), this);
            return;
        }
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
    if (!takeIncoming(readAvailable(&error, &ended))) return;
    if (ended) {
        if (m_readNotifier) m_readNotifier->setEnabled(false);
        if (error != 0) {
            fail(errorNumber(error));
            return;
        }
        if (m_tls) {
            m_tls->takeEndOfStream();
            if (!tlsProgress()) return;
        }
        onPeerClosed();
        return;
    }
    if (m_tls && m_tls->peerClosed()) {
        // close_notify: nothing that follows it is the peer's any more.
        if (m_readNotifier) m_readNotifier->setEnabled(false);
        onPeerClosed();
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

// The network's bytes, through TLS where it runs. False once failed.
bool QtTcpClient::takeIncoming(const QByteArray& bytes) {
    if (!m_tls) {
        take(bytes);
        return true;
    }
    if (!bytes.isEmpty()) m_tls->takeIncoming(bytes);
    return tlsProgress();
}

void QtTcpClient::take(const QByteArray& bytes) {
    if (!bytes.isEmpty()) m_arrivals.append(bytes);
}

void QtTcpClient::takeEndOfStream() {
    if (m_fd < 0 || m_state != SocketState::Connected) return;
    int error = 0;
    bool ended = false;
    const QByteArray bytes = readAvailable(&error, &ended);
    if (!m_tls) {
        take(bytes);
    } else if (!m_tlsHandshaking) {
        // Only what decrypts is the peer's; a failure here changes nothing.
        m_tls->takeIncoming(bytes);
        take(m_tls->takePlain());
    }
}

void QtTcpClient::onConnectTimeout() {
    const bool connecting = m_state == SocketState::Resolving || m_state == SocketState::Resolved ||
                            m_state == SocketState::Connecting;
    const bool handshaking = m_tls && m_tlsHandshaking;
    if (!connecting && !handshaking) return;
    if (m_lookupId != -1) QHostInfo::abortHostLookup(m_lookupId);
    m_lookupId = -1;
    m_addresses.clear();
    dropAttempts();
    if (handshaking) {
        fail(kTimedOut, QStringLiteral("TLS handshake timed out"));
        return;
    }
    dropSocket();
    fail(kTimedOut);
}

void QtTcpClient::onPeerClosed() {
    if (m_peerClosed || m_pendingError != 0) return;
    takeEndOfStream();
    m_peerClosed = true;
    queueDelivery();
}

void QtTcpClient::fail(int number, const QString& description) {
    if (m_pendingError != 0 || m_peerClosed) return;
    m_connectTimer.stop();
    // Whatever arrived before the failure is still the logic's to read.
    takeEndOfStream();
    dropAttempts();
    dropSocket();
    m_pendingError = number;
    m_pendingDescription = description.isEmpty() ? errorDescription(number) : description;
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
        const QString description = std::exchange(m_pendingDescription, QString());
        // 9 only now: a poll that saw 9 earlier would close the socket and
        // the failure would never be reported.
        setState(SocketState::Error);
        if (m_onError) m_onError(number, description);
        return;
    }

    // A handler still running in a nested loop may not have shown its data
    // yet; the close waits until it returns.
    if (m_peerClosed && m_state == SocketState::Connected && m_dataHandlers == 0 &&
        m_arrivals.isEmpty())
        setState(SocketState::PeerClosing);
}

int QtTcpClient::errorNumber(int error) {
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

QString QtTcpClient::errorDescription(int number) {
    switch (number) {
        case kHostNotFound:
            return QStringLiteral("Host not found");
        case kTryAgain:
            return QStringLiteral("Host name lookup failed temporarily");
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
