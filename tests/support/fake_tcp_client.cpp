#include "support/fake_tcp_client.h"

namespace korvex::test {

void FakeTcpClient::at(qint64 ms, std::function<void()> fn) {
    const int generation = m_generation;
    m_loop.scheduleAfter(ms, [this, generation, fn = std::move(fn)] {
        if (generation == m_generation) fn();
    });
}

void FakeTcpClient::setState(SocketState state) {
    if (state == m_state) return;
    m_state = state;
    if (!m_onStateChanged || m_stateChangeQueued) return;
    m_stateChangeQueued = true;
    m_loop.scheduleAfter(0, [this] {
        m_stateChangeQueued = false;
        if (m_onStateChanged) m_onStateChanged();
    });
}

void FakeTcpClient::Connect() {
    ++connectCount;
    connectHosts << m_host;
    connectPorts << m_port;
    connectTls << m_tlsOptions;
    connectFamilies << m_family;
    m_secure = m_tlsOptions.enabled;
    m_connectionStart = sent.size();
    m_tlsStart = m_secure ? sent.size() : -1;
    ++m_generation;
    m_received.clear();
    setState(SocketState::Resolving);
    if (onConnect) {
        onConnect(*this);
    } else {
        resolveAndAcceptAfter(20);
    }
}

void FakeTcpClient::SendData(const QByteArray& bytes) {
    const QString text = QString::fromUtf8(bytes);
    sent << text;
    sentAt << m_loop.now();
    if (onSend) onSend(text);
}

QByteArray FakeTcpClient::GetData() {
    QByteArray data = m_received;
    m_received.clear();
    return data;
}

void FakeTcpClient::startTls(const QString& serverName) {
    if (m_state != SocketState::Connected || m_secure) return;
    startTlsNames << serverName;
    m_received.clear();
    m_secure = true;
    m_tlsStart = sent.size();
    if (onStartTls) onStartTls(*this);
}

PeerCertificate FakeTcpClient::peerCertificate() const {
    // Shown once the handshake is over: the connection stands, or failed.
    const bool shown = m_state == SocketState::Connected || m_state == SocketState::PeerClosing ||
                       m_state == SocketState::Error;
    return m_secure && !tlsIgnored && shown ? certificate : PeerCertificate{};
}

QStringList FakeTcpClient::sentInClear() const {
    const qsizetype end = m_tlsStart < 0 ? sent.size() : m_tlsStart;
    return sent.mid(m_connectionStart, end - m_connectionStart);
}

void FakeTcpClient::Close() {
    ++closeCount;
    ++m_generation;
    m_secure = false;
    setState(SocketState::Closed);
    m_received.clear();
    if (onClose) onClose();
}

void FakeTcpClient::resolveAndAcceptAfter(qint64 ms) {
    setState(SocketState::Resolving);
    at(ms / 4, [this] { setState(SocketState::Resolved); });
    at(ms / 2, [this] { setState(SocketState::Connecting); });
    at(ms, [this] { setState(SocketState::Connected); });
}

void FakeTcpClient::acceptAfter(qint64 ms) {
    at(ms, [this] { setState(SocketState::Connected); });
}

void FakeTcpClient::failAfter(qint64 ms, int number, const QString& description) {
    at(ms, [this, number, description] {
        setState(SocketState::Error);
        if (m_onError) m_onError(number, description);
    });
}

void FakeTcpClient::deliverAfter(qint64 ms, const QString& text) {
    deliverBytesAfter(ms, text.toUtf8());
}

void FakeTcpClient::deliverBytesAfter(qint64 ms, const QByteArray& bytes) {
    at(ms, [this, bytes] {
        m_received += bytes;
        if (m_onData) m_onData(int(m_received.size()));
    });
}

void FakeTcpClient::peerCloseAfter(qint64 ms) {
    at(ms, [this] { setState(SocketState::PeerClosing); });
}

void FakeTcpClient::setStateAfter(qint64 ms, SocketState state) {
    at(ms, [this, state] { setState(state); });
}

}  // namespace korvex::test
