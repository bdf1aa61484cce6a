#pragma once

#include <QString>

#include "shared/main_form_parts.h"

namespace korvex {

// The modem dial-out on MSComm1, its waits counted by Timer4.
class ModemDialer {
public:
    ModemDialer(const MainFormParts& parts, MainFormVariables& variables);

    void DialModem();
    void HangUpModem();
    void Timer4_Timer();
    void MSComm1_OnComm();

private:
    void SendModemCommand(const QString& command);
    enum class WaitEnd { Answered, TimedOut, GivenUp, PortLost };
    WaitEnd runWait(qint16 limit);
    // One wait, with its time-out or lost-port line; false when the
    // dial-out cannot go on (the program is ending, the port is gone).
    bool waitLoggingTimeOut(qint16 limit, const QString& comNum);

    const MainFormParts m_parts;
    MainFormVariables& m_vars;
};

}  // namespace korvex
