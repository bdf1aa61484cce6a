#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include "platform/controls.h"
#include "platform/notifier.h"
#include "platform/registry_api.h"
#include "platform/services.h"
#include "shared/event_recorder.h"
#include "shared/monitor_log.h"

namespace korvex {

class ErrorMail;
class ModemDialer;

// The main window's switches of the four alarm channels.
struct AlarmControls {
    CheckBox& Beep_Check;
    CheckBox& Pop_Check;
    CheckBox& Mail_Check;
    CheckBox& Com_Check;
};

// What the alarm stands on besides its switches.
struct AlarmServices {
    const Clock& clock;
    MessageBoxes& messageBoxes;
    Sound& sound;
    EventYield& yield;
    Notifier& notifier;
    RegistryApi& registry;
    MonitorLog& pane;
    const EventRecorder& events;
    // True once the program is ending: nothing more may sound or pop up.
    const bool& programEnding;
};

// Raises one alarm through the channels ticked on the main window, and
// guards the mail and modem boxes against incomplete settings.
class AlarmDispatch {
public:
    AlarmDispatch(const AlarmControls& controls, const AlarmServices& services, ErrorMail& mail,
                  ModemDialer& modem);
    AlarmDispatch(const AlarmDispatch&) = delete;
    AlarmDispatch& operator=(const AlarmDispatch&) = delete;

    void raiseAlarm(const QString& errorLine);

private:
    void mailSwitchClicked();
    void modemSwitchClicked();
    struct Failure {
        QString stamp;
        QString errorLine;
    };

    // One alarm's channels, then the follow-ups for the failures that came
    // meanwhile, each once the run before it is over.
    void runAlarm(QString alarmText, QStringList mailNotes);
    void runChannels(const QString& alarmText, const QStringList& mailNotes);
    void startRemoteChannels();
    void modemFinished();
    // The follow-up for the failures collected, if any: its text and notes.
    bool takeFollowUp(QString& alarmText, QStringList& mailNotes);
    void endRun();
    void record(const Failure& failure);
    QStringList followUpNotes() const;

    AlarmControls m_c;
    AlarmServices m_s;
    ErrorMail& m_mail;
    ModemDialer& m_modem;
    bool m_running = false;
    // The run's dial-out is still under way; its end ends the run.
    bool m_awaitingModem = false;

    // The mail and the dial-out of the running alarm, not started yet; run
    // 0 is none.
    struct Remote {
        QString alarmText;
        QStringList mailNotes;
        quint64 run = 0;
    };
    Remote m_remote;
    quint64 m_remoteRun = 0;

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
