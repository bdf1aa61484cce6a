#include "platform/qt/qt_tcp_client.h"

#include <QCoreApplication>
#include <QNetworkProxy>
#include <climits>
#include <utility>

namespace korvex {

namespace {

// Not one of the numbers the program names, but the one Winsock gives for a
// port that cannot be connected to at all (0 or beyond 65535).
constexpr int kAddressNotAvailable = 10049;

// How long a closed socket may still spend handing its last bytes to a peer
// that does not read them.
constexpr int kLingerMs = 5000;

bool QtSaid(const QString& qtText, const char* engineText) {
    // Qt tells these apart only in its text, translated or not.
    return qtText.contains(QCoreApplication::translate("QNativeSocketEngine", engineText),
                           Qt::CaseInsensitive);
}

}  // namespace

QtTcpClient::QtTcpClient(QObject* parent) : QObject(parent) {
    m_connectTimer.setSingleShot(true);
    m_connectTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_connectTimer, &QTimer::timeout, this, &QtTcpClient::onConnectTimeout);
}

QtTcpClient::~QtTcpClient() {
    // The sockets are children and die with us; none may call back meanwhile.
    if (m_socket) m_socket->disconnect(this);
}

void QtTcpClient::setProtocol(int) {}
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
int QtTcpClient::State() const {
    return m_state;
}
void QtTcpClient::setOnDataArrival(DataArrivalHandler handler) {
    m_onData = std::move(handler);
}
void QtTcpClient::setOnError(ErrorHandler handler) {
    m_onError = std::move(handler);
}
void QtTcpClient::setConnectTimeoutMs(int ms) {
    m_connectTimeoutMs = ms;
}

void QtTcpClient::Connect() {
    // A connection still open is given up: one client, one connection.
    Close();
    resetConnection();
    m_state = kResolving;
    if (m_port < 1 || m_port > 65535) {
        fail(kAddressNotAvailable);
        return;
    }

    auto* socket = new QTcpSocket(this);
    m_socket = socket;
    // A web check talks to the server itself, never through a proxy.
    socket->setProxy(QNetworkProxy::NoProxy);
    connect(socket, &QAbstractSocket::hostFound, this, [this] {
        if (m_state == kResolving) m_state = kResolved;
    });
    connect(socket, &QAbstractSocket::stateChanged, this, [this](QAbstractSocket::SocketState s) {
        if (s == QAbstractSocket::ConnectingState &&
            (m_state == kResolving || m_state == kResolved))
            m_state = kConnecting;
    });
    connect(socket, &QAbstractSocket::connected, this, &QtTcpClient::onSocketConnected);
    connect(socket, &QIODevice::readyRead, this, &QtTcpClient::onReadyRead);
    connect(socket, &QAbstractSocket::errorOccurred, this, &QtTcpClient::onSocketError);
    connect(socket, &QAbstractSocket::disconnected, this, &QtTcpClient::onSocketDisconnected);

    m_connectTimer.start(m_connectTimeoutMs);
    // For an address literal Qt may get far (even fail) inside this call;
    // the slots above only record and queue, so nothing reaches the logic yet.
    socket->connectToHost(m_host, quint16(m_port));
}

void QtTcpClient::SendData(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    if (m_pendingError != 0 || m_peerClosed) return;
    switch (m_state) {
        case kResolving:
        case kResolved:
        case kConnecting:
            m_outbox += bytes;
            break;
        case kConnected:
            if (m_socket && m_socket->state() == QAbstractSocket::ConnectedState)
                m_socket->write(bytes);
            break;
        default:
            // No connection to carry it (closed, peer gone, failed).
            break;
    }
}

QString QtTcpClient::GetData() {
    m_bytesWaiting = 0;
    return std::exchange(m_inbox, QString());
}

void QtTcpClient::Close() {
    if (m_state == kClosed) return;
    retireSocket();
    resetConnection();
}

void QtTcpClient::resetConnection() {
    ++m_generation;
    m_connectTimer.stop();
    m_state = kClosed;
    m_outbox.clear();
    m_inbox.clear();
    m_bytesWaiting = 0;
    m_undelivered = false;
    m_dataHandlers = 0;
    m_peerClosed = false;
    m_pendingError = 0;
    m_deliveryQueued = false;
    m_decoder.resetState();
}

void QtTcpClient::retireSocket() {
    QTcpSocket* socket = m_socket;
    m_socket = nullptr;
    if (!socket) return;
    socket->disconnect(this);
    if (socket->state() == QAbstractSocket::ConnectedState && socket->bytesToWrite() > 0) {
        // What was sent still goes out, as a close lets it on Windows; a peer
        // that never reads cannot hold the socket for long.
        connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
        QTimer::singleShot(kLingerMs, socket, [socket] {
            socket->abort();
            socket->deleteLater();
        });
        socket->disconnectFromHost();
    } else {
        socket->abort();
        socket->deleteLater();
    }
}

void QtTcpClient::onSocketConnected() {
    m_connectTimer.stop();
    m_state = kConnected;
    if (!m_outbox.isEmpty()) m_socket->write(std::exchange(m_outbox, QByteArray()));
}

void QtTcpClient::onReadyRead() {
    take(m_socket->readAll());
    if (m_undelivered) queueDelivery();
}

void QtTcpClient::take(const QByteArray& chunk) {
    if (chunk.isEmpty()) return;
    m_bytesWaiting += chunk.size();
    // A character cut at the end of the chunk stays in the decoder and shows
    // whole with the next one; a chunk of nothing but its first bytes is no
    // text yet and raises no event.
    const QString text = m_decoder.decode(chunk);
    if (text.isEmpty()) return;
    m_inbox += text;
    m_undelivered = true;
}

void QtTcpClient::takeEndOfStream() {
    if (m_socket) take(m_socket->readAll());
    // A character the peer left unfinished is shown as U+FFFD, not lost: a
    // byte that cannot continue it makes the decoder give it up. (Qt may
    // swallow that byte into the U+FFFD or give it back.)
    QString tail = m_decoder.decode(QByteArrayView("\0", 1));
    if (tail.endsWith(QChar(u'\0'))) tail.chop(1);
    if (!tail.isEmpty()) {
        m_inbox += tail;
        m_undelivered = true;
    }
}

void QtTcpClient::onSocketError(QAbstractSocket::SocketError error) {
    // Qt calls the peer's orderly close an error; for us it is state 8.
    if (error == QAbstractSocket::RemoteHostClosedError && m_state == kConnected) {
        onPeerClosed();
        return;
    }
    fail(ErrorNumber(error, m_socket ? m_socket->errorString() : QString()));
}

void QtTcpClient::onSocketDisconnected() {
    if (m_state == kConnected) onPeerClosed();
}

void QtTcpClient::onConnectTimeout() {
    if (m_state != kResolving && m_state != kResolved && m_state != kConnecting) return;
    // Our own timer, not a socket signal: the socket may go at once.
    retireSocket();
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

    // Data first: what the peer sent before it closed or failed is shown
    // before the close or the failure.
    if (m_undelivered) {
        m_undelivered = false;
        if (!m_inbox.isEmpty() && m_onData) {
            ++m_dataHandlers;
            m_onData(int(qMin<qint64>(m_bytesWaiting, INT_MAX)));
            // The handler may have closed or reconnected; that is a new story.
            if (generation != m_generation) return;
            --m_dataHandlers;
        }
    }

    if (m_pendingError != 0) {
        const int number = std::exchange(m_pendingError, 0);
        // 9 only now: a poll that saw 9 earlier would close the socket and
        // the failure would never be reported.
        m_state = kError;
        if (m_onError) m_onError(number, ErrorDescription(number));
        return;
    }

    // A handler still running in a nested loop may not have shown its data
    // yet; the close waits until it returns.
    if (m_peerClosed && m_state == kConnected && m_dataHandlers == 0 && !m_undelivered)
        m_state = kPeerClosing;

    if (m_undelivered) queueDelivery();
}

int QtTcpClient::ErrorNumber(QAbstractSocket::SocketError error, const QString& qtText) {
    switch (error) {
        case QAbstractSocket::ConnectionRefusedError:
            return kConnectionRefused;
        case QAbstractSocket::HostNotFoundError:
            return kHostNotFound;
        case QAbstractSocket::SocketTimeoutError:
            return kTimedOut;
        case QAbstractSocket::RemoteHostClosedError:
            // A close before the connection stood is no orderly end.
            return kConnectionReset;
        case QAbstractSocket::NetworkError:
            if (QtSaid(qtText, "Host unreachable")) return kHostUnreachable;
            if (QtSaid(qtText, "Network unreachable")) return kNetworkUnreachable;
            if (QtSaid(qtText, "Connection timed out")) return kTimedOut;
            return kConnectionAborted;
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
            return QStringLiteral("Port not available");
        default:
            return QStringLiteral("Socket error");
    }
}

}  // namespace korvex
