#pragma once

#include <QObject>
#include <QSerialPort>

#include "platform/serial_port.h"

namespace korvex {

// The serial port on QSerialPort. COMn is the device named by KORVEX_COMn,
// else /dev/ttyS(n-1).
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
    static QString DeviceFor(int port);

private:
    int m_port = 1;
    std::function<void()> m_onComm;
};

}  // namespace korvex
