#pragma once

#include <QString>
#include <optional>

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
    void RunChannels(const QString& alarmText);

    MainForm& m_form;
    bool m_running = false;
    // An alarm raised while another runs waits here; a newer one replaces it.
    std::optional<QString> m_waiting;
};

}  // namespace korvex
