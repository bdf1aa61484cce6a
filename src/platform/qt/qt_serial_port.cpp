#include "platform/qt/qt_serial_port.h"

#include <sys/file.h>

#include <QMetaObject>
#include <QStringList>

namespace korvex {

namespace {

// Long enough for a command line to leave at any speed the program uses.
constexpr int kDrainMs = 200;

bool AllDigits(const QString& text) {
    if (text.isEmpty()) return false;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9') return false;
    }
    return true;
}

bool IsVanishing(QSerialPort::SerialPortError error) {
    return error == QSerialPort::ResourceError || error == QSerialPort::ReadError ||
           error == QSerialPort::WriteError;
}

}  // namespace

QtSerialPort::QtSerialPort(QObject* parent) : QObject(parent) {
    connect(&m_serial, &QSerialPort::readyRead, this, &QtSerialPort::takeReceived);
    connect(&m_serial, &QSerialPort::errorOccurred, this, &QtSerialPort::onError);
}

QtSerialPort::~QtSerialPort() {
    // The device is closed while this object is still whole: no signal of
    // it may reach the half-destroyed port.
    m_onComm = nullptr;
    m_serial.disconnect(this);
    if (m_serial.isOpen()) m_serial.close();
}

int QtSerialPort::CommPort() const {
    return m_port;
}

// Like the configuration below, it only takes effect at the next opening:
// a port in use keeps its device.
void QtSerialPort::setCommPort(int port) {
    m_port = port;
}

void QtSerialPort::setSettings(const QString& settings) {
    m_settings = settings;
}

void QtSerialPort::setNullDiscard(bool on) {
    m_nullDiscard = on;
}

void QtSerialPort::setRTSEnable(bool on) {
    m_rtsEnable = on;
}

bool QtSerialPort::PortOpen() const {
    return m_serial.isOpen();
}

void QtSerialPort::setPortOpen(bool open) {
    if (!open) {
        closeDevice();
        return;
    }
    // An open port refuses a second opening and stays with its first user.
    if (m_serial.isOpen()) return;
    openDevice();
}

bool QtSerialPort::setOutput(const QString& text) {
    if (!m_serial.isOpen()) return false;
    const QByteArray bytes = text.toUtf8();
    if (m_serial.write(bytes) != bytes.size()) return false;
    // Hand the bytes to the device now: a close right after a write (the
    // hang-up) would otherwise drop what still sits in Qt's buffer.
    m_serial.flush();
    return true;
}

QString QtSerialPort::Input() {
    pullReceived();
    const QString text = m_text.take(m_received);
    m_received.clear();
    return text;
}

int QtSerialPort::CommEvent() const {
    return m_event;
}

void QtSerialPort::setOnComm(std::function<void()> handler) {
    m_onComm = std::move(handler);
}

QString QtSerialPort::deviceFor(int port) {
    const QByteArray named = qgetenv("KORVEX_COM" + QByteArray::number(port));
    if (!named.isEmpty()) return QString::fromLocal8Bit(named);
    return QStringLiteral("/dev/ttyS") + QString::number(port - 1);
}

bool QtSerialPort::parseSettings(const QString& text, LineSettings& out) {
    const QStringList parts = text.split(u',');
    if (parts.size() != 4) return false;
    if (!AllDigits(parts[0]) || !AllDigits(parts[2])) return false;
    bool ok = false;
    const qint32 baud = parts[0].toInt(&ok);
    if (!ok || baud <= 0) return false;

    QSerialPort::Parity parity;
    const QString p = parts[1].toUpper();
    if (p == u"N") {
        parity = QSerialPort::NoParity;
    } else if (p == u"E") {
        parity = QSerialPort::EvenParity;
    } else if (p == u"O") {
        parity = QSerialPort::OddParity;
    } else if (p == u"M") {
        parity = QSerialPort::MarkParity;
    } else if (p == u"S") {
        parity = QSerialPort::SpaceParity;
    } else {
        return false;
    }

    const int bits = parts[2].toInt();
    if (bits < 5 || bits > 8) return false;

    QSerialPort::StopBits stop;
    if (parts[3] == u"1") {
        stop = QSerialPort::OneStop;
    } else if (parts[3] == u"1.5") {
        stop = QSerialPort::OneAndHalfStop;
    } else if (parts[3] == u"2") {
        stop = QSerialPort::TwoStop;
    } else {
        return false;
    }

    out.baud = baud;
    out.parity = parity;
    out.dataBits = QSerialPort::DataBits(bits);
    out.stopBits = stop;
    return true;
}

bool QtSerialPort::openDevice() {
    LineSettings line;
    if (m_port < 1 || !parseSettings(m_settings, line)) return false;
    m_serial.setPortName(deviceFor(m_port));
    if (!m_serial.open(QIODevice::ReadWrite)) {
        m_serial.clearError();
        return false;
    }
    // Qt's lock file and TIOCEXCL do not stop a second opener that is root
    // or reaches the device by another name; a lock on the device does.
    if (::flock(m_serial.handle(), LOCK_EX | LOCK_NB) != 0 || !m_serial.setBaudRate(line.baud) ||
        !m_serial.setDataBits(line.dataBits) || !m_serial.setParity(line.parity) ||
        !m_serial.setStopBits(line.stopBits) ||
        !m_serial.setFlowControl(QSerialPort::NoFlowControl)) {
        m_serial.close();
        m_serial.clearError();
        return false;
    }
    // A modem ignores commands while DTR is low. A pty has neither line, so
    // a refusal of either is no reason to fail the opening.
    m_serial.setDataTerminalReady(true);
    m_serial.setRequestToSend(m_rtsEnable);
    // What the device received before this opening (answers to an earlier
    // user, a RING) is not the modem speaking to us: a stale "OK" would pass
    // for the answer to our first command.
    m_serial.clear(QSerialPort::Input);
    m_serial.clearError();
    m_text.reset();
    m_received.clear();
    m_receivePending = false;
    m_lost = false;
    return true;
}

void QtSerialPort::closeDevice() {
    if (!m_serial.isOpen()) return;
    if (m_serial.bytesToWrite() > 0) m_serial.waitForBytesWritten(kDrainMs);
    m_serial.close();  // the lock goes with the descriptor
    m_serial.clearError();
    m_received.clear();
    m_receivePending = false;
    m_lost = false;
}

bool QtSerialPort::pullReceived() {
    if (!m_serial.isOpen()) return false;
    QByteArray bytes = m_serial.readAll();
    if (m_nullDiscard) bytes.removeIf([](char c) { return c == '\0'; });
    m_received += bytes;
    return !bytes.isEmpty();
}

void QtSerialPort::takeReceived() {
    if (!pullReceived()) return;
    m_receivePending = true;
    postDelivery();
}

void QtSerialPort::onError(QSerialPort::SerialPortError error) {
    // Qt repeats a read error on every pass of the loop while the device
    // is gone; the first one is enough.
    if (m_lost || !m_serial.isOpen() || !IsVanishing(error)) return;
    m_lost = true;
    postDelivery();
}

void QtSerialPort::postDelivery() {
    if (m_deliveryPosted) return;
    m_deliveryPosted = true;
    QMetaObject::invokeMethod(
        this, [this] { deliver(); }, Qt::QueuedConnection);
}

void QtSerialPort::deliver() {
    m_deliveryPosted = false;
    // What arrived before the device went away is handed over first.
    if (m_receivePending) {
        m_receivePending = false;
        pullReceived();
        if (!m_received.isEmpty()) raise(kEvReceive);
    }
    if (m_lost && m_serial.isOpen()) {
        m_serial.close();
        m_serial.clearError();
        m_received.clear();
        m_lost = false;
        raise(kEvDeviceLost);
    }
}

void QtSerialPort::raise(int event) {
    m_event = event;
    if (m_onComm) m_onComm();
}

}  // namespace korvex
