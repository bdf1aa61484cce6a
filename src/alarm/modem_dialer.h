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
    // `wait` names it in the event log.
    bool waitLoggingTimeOut(qint16 limit, const QString& comNum, const QString& wait);
    void recordModemEvent(const QString& event, const QString& comNum);

    const MainFormParts m_parts;
    MainFormVariables& m_vars;
    // The wait under way and its port, for the line of a dial-out that the
    // program end cuts short; empty between waits.
    QString m_wait;
    QString m_waitComNum;
};

}  // namespace korvex
