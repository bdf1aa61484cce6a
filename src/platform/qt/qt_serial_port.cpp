#include "platform/qt/qt_serial_port.h"

namespace korvex {

QtSerialPort::QtSerialPort(QObject* parent) : QObject(parent) {}
QtSerialPort::~QtSerialPort() = default;
int QtSerialPort::CommPort() const { return m_port; }
void QtSerialPort::setCommPort(int port) { m_port = port; }
void QtSerialPort::setSettings(const QString&) {}
void QtSerialPort::setNullDiscard(bool) {}
void QtSerialPort::setRTSEnable(bool) {}
bool QtSerialPort::PortOpen() const { return false; }
void QtSerialPort::setPortOpen(bool) {}
bool QtSerialPort::setOutput(const QString&) { return false; }
QString QtSerialPort::Input() { return {}; }
int QtSerialPort::CommEvent() const { return 0; }
void QtSerialPort::setOnComm(std::function<void()> handler) { m_onComm = std::move(handler); }

QString QtSerialPort::DeviceFor(int port) {
    const QByteArray named = qgetenv("KORVEX_COM" + QByteArray::number(port));
    if (!named.isEmpty()) return QString::fromLocal8Bit(named);
    return QStringLiteral("/dev/ttyS") + QString::number(port - 1);
}

}  // namespace korvex
