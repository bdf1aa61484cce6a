#include "support/fake_tcp_client.h"

namespace korvex::test {

void FakeTcpClient::at(qint64 ms, std::function<void()> fn) {
    const int generation = m_generation;
    m_loop.scheduleAfter(ms, [this, generation, fn = std::move(fn)] {
        if (generation == m_generation) fn();
    });
}

void FakeTcpClient::setState(int state) {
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
    ++m_generation;
    m_received.clear();
    setState(kResolving);
    if (onConnect) {
        onConnect(*this);
    } else {
        resolveAndAcceptAfter(20);
    }
}

void FakeTcpClient::SendData(const QString& text) {
    sent << text;
    sentAt << m_loop.now();
    if (onSend) onSend(text);
}

QString FakeTcpClient::GetData() {
    QString data = m_received;
    m_received.clear();
    return data;
}

void FakeTcpClient::Close() {
    ++closeCount;
    ++m_generation;
    setState(kClosed);
    m_received.clear();
    if (onClose) onClose();
}

void FakeTcpClient::resolveAndAcceptAfter(qint64 ms) {
    setState(kResolving);
    at(ms / 4, [this] { setState(kResolved); });
    at(ms / 2, [this] { setState(kConnecting); });
    at(ms, [this] { setState(kConnected); });
}

void FakeTcpClient::acceptAfter(qint64 ms) {
    at(ms, [this] { setState(kConnected); });
}

void FakeTcpClient::failAfter(qint64 ms, int number, const QString& description) {
    at(ms, [this, number, description] {
        setState(kError);
        if (m_onError) m_onError(number, description);
    });
}

void FakeTcpClient::deliverAfter(qint64 ms, const QString& text) {
    at(ms, [this, text] {
        m_received += text;
        if (m_onData) m_onData(int(text.toUtf8().size()));
    });
}

void FakeTcpClient::peerCloseAfter(qint64 ms) {
    at(ms, [this] { setState(kPeerClosing); });
}

void FakeTcpClient::setStateAfter(qint64 ms, int state) {
    at(ms, [this, state] { setState(state); });
}

}  // namespace korvex::test
