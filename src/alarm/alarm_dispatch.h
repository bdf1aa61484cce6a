#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include "shared/main_form_parts.h"

namespace korvex {

class ErrorMail;
class ModemDialer;

// Raises one alarm through the channels ticked on the main window, and
// guards the mail and modem boxes against incomplete settings.
class AlarmDispatch {
public:
    AlarmDispatch(const MainFormParts& parts, MainFormVariables& variables, ErrorMail& mail,
                  ModemDialer& modem);

    void RaiseAlarm(const QString& errorLine);
    void Mail_Check_Click();
    void Com_Check_Click();

private:
    struct Failure {
        QString stamp;
        QString errorLine;
    };

    void runChannels(const QString& alarmText, const QStringList& mailNotes);
    void record(const Failure& failure);
    QStringList followUpNotes() const;

    const MainFormParts m_parts;
    MainFormVariables& m_vars;
    ErrorMail& m_mail;
    ModemDialer& m_modem;
    bool m_running = false;

    // Failures raised while an alarm runs, not yet alarmed: the next alarm
    // stands for all of them.
    qint64 m_waiting = 0;
    QString m_waitingSince;
    QString m_waitingNewest;

    // Every failure of the running alarm and those raised during it, for its
    // follow-ups' mail: the oldest and the newest are kept, the count whole.
    QList<Failure> m_runFirst;
    QList<Failure> m_runLast;
    qint64 m_runCount = 0;
};

}  // namespace korvex
