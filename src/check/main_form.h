#pragma once

#include <QDateTime>

#include "alarm/alarm_dispatch.h"
#include "alarm/error_mail.h"
#include "alarm/modem_dialer.h"
#include "shared/main_form_parts.h"

namespace korvex {

// The main window: start-up, program end, the dialogs' opening, and the
// check connection with its periodic repeat and command line. It binds
// every event of the window's parts to its handler, the alarm channels'
// included.
class MainForm {
public:
    MainForm(const MainFormParts& parts, MainFormVariables& variables);
    MainForm(const MainForm&) = delete;
    MainForm& operator=(const MainForm&) = delete;

    void Form_Load();
    // Program end, as 終　了 and 終了(&X) run it; also what a signal to end
    // the program runs.
    void endProgram();
    // The close box: the process ends at once, without the program end's
    // steps; only the event log hears of it.
    void endAtOnce();

    // The alarm channels with state of their own.
    ErrorMail& mail() { return m_mail; }
    ModemDialer& modem() { return m_modem; }

private:
    void openOptionForm();
    void help_ver_menu_Click();

    void StartCheck();
    void StopCheck();
    void SendHttpRequest();
    void ConnBot_Click();
    void connect_menu_Click();
    void close_menu_Click();
    void Timer1_Timer();
    void Winsock1_DataArrival(int bytesTotal);
    void Winsock1_Error(int number, const QString& description);

    void AutoCheck_Click();
    void Timer2_Timer();
    void sendLine_KeyPress(int& keyAscii);
    void armPeriodicCheck();
    // A periodic start that finds the program's own check still waiting for
    // its connection, or for the end of the answer to its request, ends that
    // check as a time-out failure first, so the next start cannot hide it.
    // Returns whether it did.
    bool endOverdueCheck();
    // The running check's end line: the event, what it received and how
    // long it took from the connect, the error line last; nothing when no
    // check runs.
    void recordCheckEnd(const QString& event, const QString& errorLine = QString());

    const MainFormParts m_parts;
    MainFormVariables& m_vars;
    ErrorMail m_mail;
    ModemDialer m_modem;
    AlarmDispatch m_alarm;

    // The running check, for its end line in the event log.
    bool m_checkRunning = false;
    QDateTime m_checkConnectAt;
    qint64 m_checkBytes = 0;
};

}  // namespace korvex
