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

    QString Comm_buf;
    qint16 modemStatus = 0;
    qint16 modemLimit = 0;
    qint16 modemTicks = 0;

private:
    MainForm& m_form;
};

}  // namespace korvex
