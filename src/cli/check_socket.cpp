#include "cli/check_socket.h"

namespace korvex::cli {

CheckSocket::CheckSocket(TcpClient& client) : m_client(client) {
    m_client.setOnDataArrival([this](int bytesTotal) {
        if (m_gaveUp) return;
        m_waiting = bytesTotal;
        if (m_onData) m_onData(bytesTotal);
        handled();
    });
    m_client.setOnError([this](int number, const QString& description) {
        if (m_gaveUp) return;
        if (m_onError) m_onError(number, description);
        handled();
    });
    m_client.setOnStateChanged([this] {
        if (m_onStateChanged) m_onStateChanged();
        handled();
    });
}

void CheckSocket::Connect() {
    m_gaveUp = false;
    m_waiting = 0;
    m_received = 0;
    m_client.Connect();
}

int CheckSocket::State() const {
    return m_gaveUp ? kError : m_client.State();
}

void CheckSocket::SendData(const QString& text) {
    if (!m_gaveUp) m_client.SendData(text);
}

QString CheckSocket::GetData() {
    if (m_gaveUp) return QString();
    m_received += m_waiting;
    m_waiting = 0;
    return m_client.GetData();
}

void CheckSocket::Close() {
    m_gaveUp = false;
    m_client.Close();
}

void CheckSocket::setOnDataArrival(DataArrivalHandler handler) {
    m_onData = std::move(handler);
}

void CheckSocket::setOnError(ErrorHandler handler) {
    m_onError = std::move(handler);
}

void CheckSocket::setOnStateChanged(StateChangedHandler handler) {
    m_onStateChanged = std::move(handler);
}

void CheckSocket::giveUp(const QString& description) {
    const int state = m_client.State();
    if (m_gaveUp || state == kClosed || state == kPeerClosing || state == kError) return;
    m_gaveUp = true;
    if (m_onError) m_onError(kTimedOut, description);
    handled();
}

void CheckSocket::handled() {
    if (afterEvent) afterEvent();
}

}  // namespace korvex::cli
