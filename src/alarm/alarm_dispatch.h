#pragma once

#include <QList>
#include <QString>
#include <QStringList>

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
    struct Failure {
        QString stamp;
        QString errorLine;
    };

    void RunChannels(const QString& alarmText, const QStringList& mailNotes);
    void Record(const Failure& failure);
    QStringList FollowUpNotes() const;

    MainForm& m_form;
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
