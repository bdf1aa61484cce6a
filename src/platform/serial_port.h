#pragma once

#include <QString>
#include <functional>

namespace korvex {

// A serial port with the Comm control's surface. COMn names a device through
// the environment (KORVEX_COMn), else /dev/ttyS(n-1).
class SerialPort {
public:
    static constexpr int kEvReceive = 2;  // characters have been received
    // The device went away (unplugged, far end of a pty closed); the port
    // has been closed by the time the event is raised.
    static constexpr int kEvDeviceLost = 1100;

    virtual ~SerialPort() = default;

    virtual int CommPort() const = 0;
    virtual void setCommPort(int port) = 0;
    // "9600,N,8,1": baud, parity, data bits, stop bits for the next open.
    virtual void setSettings(const QString& settings) = 0;
    virtual void setNullDiscard(bool on) = 0;
    virtual void setRTSEnable(bool on) = 0;
    virtual bool PortOpen() const = 0;
    // Opening fails quietly: the caller looks at PortOpen() afterwards.
    virtual void setPortOpen(bool open) = 0;
    // Returns false when the port refused the write.
    virtual bool setOutput(const QString& text) = 0;
    // Everything received and not read yet; reading takes it out.
    virtual QString Input() = 0;
    virtual int CommEvent() const = 0;
    virtual void setOnComm(std::function<void()> handler) = 0;
};

}  // namespace korvex
