#include "platform/qt/qt_tcp_client.h"

namespace korvex {

QtTcpClient::QtTcpClient(QObject* parent) : QObject(parent) {}
QtTcpClient::~QtTcpClient() = default;
void QtTcpClient::setProtocol(int) {}
QString QtTcpClient::RemoteHost() const { return m_host; }
void QtTcpClient::setRemoteHost(const QString& host) { m_host = host; }
int QtTcpClient::RemotePort() const { return m_port; }
void QtTcpClient::setRemotePort(int port) { m_port = port; }
void QtTcpClient::Connect() {}
int QtTcpClient::State() const { return 0; }
void QtTcpClient::SendData(const QString&) {}
QString QtTcpClient::GetData() { return {}; }
void QtTcpClient::Close() {}
void QtTcpClient::setOnDataArrival(DataArrivalHandler handler) { m_onData = std::move(handler); }
void QtTcpClient::setOnError(ErrorHandler handler) { m_onError = std::move(handler); }
void QtTcpClient::setConnectTimeoutMs(int) {}

}  // namespace korvex
