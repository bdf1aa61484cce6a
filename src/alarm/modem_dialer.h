#pragma once

#include <QString>

namespace korvex {

class MainForm;

// The modem dial-out on MSComm1, its waits counted by Timer4.
class ModemDialer {
public:
    explicit ModemDialer(MainForm& form);

    void DialModem();
    void SendModemCommand(const QString& command);
    void HangUpModem();
    void Timer4_Timer();
    void MSComm1_OnComm();

    // The port number a "COM num" text stands for: its numeric prefix as a
    // 16-bit number, 0 when it has none or it does not fit.
    static qint16 PortNumber(const QString& comNum);

    QString Comm_buf;
    qint16 modemStatus = 0;
    qint16 modemLimit = 0;
    qint16 modemTicks = 0;

private:
    enum class WaitEnd { Answered, TimedOut, GivenUp, PortLost };
    WaitEnd RunWait(qint16 limit);
    // One wait, with its time-out or lost-port line; false when the
    // dial-out cannot go on (the program is ending, the port is gone).
    bool WaitLoggingTimeOut(qint16 limit, const QString& comNum);

    MainForm& m_form;
};

}  // namespace korvex
