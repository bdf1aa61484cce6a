#pragma once

#include <QString>

namespace korvex {

class MainForm;

// Raises one alarm through the channels ticked on the main window, and
// guards the mail and modem boxes against incomplete settings.
class AlarmDispatch {
public:
    explicit AlarmDispatch(MainForm& form);

    void RaiseAlarm(const QString& errorLine);
    void Mail_Check_Click();
    void Com_Check_Click();

private:
    MainForm& m_form;
};

}  // namespace korvex
