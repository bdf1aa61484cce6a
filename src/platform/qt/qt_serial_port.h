#pragma once

#include <QByteArray>
#include <QObject>
#include <QSerialPort>

#include "platform/serial_port.h"
#include "shared/utf8_stream.h"

namespace korvex {

// The serial port on QSerialPort. COMn is the device named by KORVEX_COMn,
// else /dev/ttyS(n-1). Events reach the logic from the event loop, never
// from inside QSerialPort's own signal emission: the handlers nest loops.
class QtSerialPort : public QObject, public SerialPort {
    Q_OBJECT
public:
    explicit QtSerialPort(QObject* parent = nullptr);
    ~QtSerialPort() override;

    int CommPort() const override;
    void setCommPort(int port) override;
    void setSettings(const QString& settings) override;
    void setNullDiscard(bool on) override;
    void setRTSEnable(bool on) override;
    bool PortOpen() const override;
    void setPortOpen(bool open) override;
    bool setOutput(const QString& text) override;
    QString Input() override;
    int CommEvent() const override;
    void setOnComm(std::function<void()> handler) override;

    // The device COMn opens.
    static QString deviceFor(int port);

    // "9600,N,8,1" taken apart; false when the text is no such thing.
    struct LineSettings {
        qint32 baud = 9600;
        QSerialPort::Parity parity = QSerialPort::NoParity;
        QSerialPort::DataBits dataBits = QSerialPort::Data8;
        QSerialPort::StopBits stopBits = QSerialPort::OneStop;
    };
    static bool parseSettings(const QString& text, LineSettings& out);

private:
    bool openDevice();
    void closeDevice();
    bool pullReceived();
    void takeReceived();
    void postDelivery();
    void deliver();
    void raise(int event);
    void onError(QSerialPort::SerialPortError error);

    QSerialPort m_serial;
    int m_port = 1;
    QString m_settings = QStringLiteral("9600,N,8,1");
    bool m_nullDiscard = false;
    bool m_rtsEnable = false;
    int m_event = 0;
    std::function<void()> m_onComm;

    QByteArray m_received;  // read from the device, not handed over yet
    Utf8Stream m_text;      // lives as long as one opening
    bool m_receivePending = false;
    bool m_lost = false;  // the device vanished: reported once, then closed
    bool m_deliveryPosted = false;
};

}  // namespace korvex
