#pragma once

#include <QSet>
#include <QStringList>

#include "platform/serial_port.h"
#include "support/virtual_loop.h"

namespace korvex::test {

// A serial port whose far end is a script in virtual time. Ports listed in
// `existing` can be opened, one user at a time.
class FakeSerialPort : public SerialPort {
public:
    explicit FakeSerialPort(VirtualLoop& loop) : m_loop(loop) {}

    int CommPort() const override { return m_port; }
    void setCommPort(int port) override { m_port = port; }
    void setSettings(const QString& settings) override { this->settings = settings; }
    void setNullDiscard(bool on) override { nullDiscard = on; }
    void setRTSEnable(bool on) override { rtsEnable = on; }
    bool PortOpen() const override { return m_open; }
    void setPortOpen(bool open) override;
    bool setOutput(const QString& text) override;
    QString Input() override;
    int CommEvent() const override { return m_event; }
    void setOnComm(std::function<void()> handler) override { m_onComm = std::move(handler); }

    // --- The far end, relative to now ---
    void receiveAfter(qint64 ms, const QString& text);  // characters: event 2
    void eventAfter(qint64 ms, int commEvent);          // any other event
    // The device goes away: the port is closed, then kEvDeviceLost is raised.
    void vanishAfter(qint64 ms);
    // Called at every write, after it has been recorded: a scripted modem.
    std::function<void(const QString&)> onOutput;

    QSet<int> existing = {1};
    // Speeds a port accepts: "9600,N,8,1" and "2400,N,8,1" by default.
    QStringList acceptedSettings = {QStringLiteral("9600,N,8,1"), QStringLiteral("2400,N,8,1")};
    QString settings;
    bool nullDiscard = false;
    bool rtsEnable = false;
    int openCount = 0;
    int closeCount = 0;
    QStringList written;  // every Output, in order
    QList<qint64> writtenAt;
    QList<int> writtenPort;  // CommPort at each Output

private:
    VirtualLoop& m_loop;
    int m_port = 1;
    bool m_open = false;
    int m_event = 0;
    int m_generation = 0;
    QString m_input;
    std::function<void()> m_onComm;
};

}  // namespace korvex::test
