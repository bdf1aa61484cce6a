#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "platform/controls.h"
#include "platform/notifier.h"
#include "platform/registry_api.h"
#include "platform/services.h"
#include "platform/timer.h"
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
// guards the mail and modem boxes against incomplete settings. Each alarm
// may name the outage it belongs to; the pop-up then offers to acknowledge
// it, and the outage's end is told on the channels that carried its alarm.
class AlarmDispatch {
public:
    // After a pop-up is closed, the next one of the same outage waits this
    // long: the operator can always reach the window between two.
    static constexpr qint64 kPopUpPauseMs = 10000;
    // How often a recovery mail looks whether the mail before it is over.
    static constexpr int kMailWaitMs = 500;
    // The pop-up's second button.
    static const QString kAcknowledgeCaption;

    using OutageHandler = std::function<void(quint64 outage)>;
    using OutageQuery = std::function<bool(quint64 outage)>;

    // `alarmWait` times the pause between pop-ups and a recovery mail's wait.
    AlarmDispatch(const AlarmControls& controls, const AlarmServices& services, ErrorMail& mail,
                  ModemDialer& modem, Timer& alarmWait);
    AlarmDispatch(const AlarmDispatch&) = delete;
    AlarmDispatch& operator=(const AlarmDispatch&) = delete;

    // `outage` is the outage the failure belongs to; 0 for none.
    void raiseAlarm(const QString& errorLine, quint64 outage = 0);
    // The outage is over: the desktop's notice and the mail that say so, on
    // the channels that carried an alarm of it and are still ticked. No
    // beeps, no pop-up, no dial-out.
    void raiseRecovery(quint64 outage, const QString& noticeText, const QString& mailText,
                       const QStringList& mailNotes);

    // The pop-up's second button was chosen: its alarm's outage is
    // acknowledged.
    void setOnAcknowledged(OutageHandler handler) { m_onAcknowledged = std::move(handler); }
    // Asked before an alarm of an outage runs that waited (for the pause, or
    // as the follow-up of a running one): false drops it.
    void setAlarmWanted(OutageQuery query) { m_alarmWanted = std::move(query); }

private:
    void mailSwitchClicked();
    void modemSwitchClicked();
    struct Failure {
        QString stamp;
        QString errorLine;
    };
    // One alarm to run: its text, its mail's further lines, its outage.
    struct Run {
        QString alarmText;
        QStringList mailNotes;
        quint64 outage = 0;
    };

    // A run starts from the event loop, once the pause after the last
    // pop-up is over; then the follow-ups for the failures that came
    // meanwhile, each once the run before it is over.
    void runWhenDue(const Run& run);
    void startRun(const Run& run);
    void runChannels(const Run& run);
    void startRemoteChannels();
    void modemFinished();
    void nextOrEnd();
    // The follow-up for the failures collected, if any.
    bool takeFollowUp(Run& next);
    bool wanted(quint64 outage) const;
    void endRun();
    void record(const Failure& failure);
    QStringList followUpNotes() const;
    // What is left of the pause for the next alarm of `outage`, and for
    // the alarm waiting.
    qint64 pauseLeftMs(quint64 outage) const;
    qint64 waitingPauseLeftMs() const;
    void waitTick();
    void armWait();
    // What carried an alarm of `outage`: the first of another outage
    // forgets the last one's.
    struct Carried {
        quint64 outage = 0;
        bool notice = false;
        bool mail = false;
    };
    Carried& carriedBy(quint64 outage);

    AlarmControls m_c;
    AlarmServices m_s;
    ErrorMail& m_mail;
    ModemDialer& m_modem;
    Timer& m_wait;
    OutageHandler m_onAcknowledged;
    OutageQuery m_alarmWanted;
    bool m_running = false;
    // The run's dial-out is still under way; its end ends the run.
    bool m_awaitingModem = false;
    // A run waiting for the pause after the last pop-up to be over, or the
    // follow-up of the last run.
    std::optional<Run> m_held;
    bool m_followUpDue = false;
    // When the last pop-up was closed, on the steady clock; -1 for never.
    qint64 m_popUpClosedMs = -1;
    quint64 m_popUpClosedOutage = 0;
    // The desktop's notice up is an alarm's, to be taken back with its
    // pop-up; a recovery's stays.
    bool m_noticeIsAlarms = false;
    Carried m_carried;
    // A recovery mail waiting for the mail under way to be over.
    struct RecoveryMail {
        QString text;
        QStringList notes;
    };
    std::optional<RecoveryMail> m_recoveryMail;

    // The mail and the dial-out of the running alarm, not started yet; run
    // 0 is none.
    struct Remote {
        QString alarmText;
        QStringList mailNotes;
        quint64 run = 0;
        quint64 outage = 0;
    };
    Remote m_remote;
    quint64 m_remoteRun = 0;

    // Failures raised while an alarm runs, not yet alarmed: the next alarm
    // stands for all of them.
    qint64 m_waiting = 0;
    QString m_waitingSince;
    QString m_waitingNewest;
    quint64 m_waitingOutage = 0;

    // Every failure of the running alarm and those raised during it, for its
    // follow-ups' mail: the oldest and the newest are kept, the count whole.
    QList<Failure> m_runFirst;
    QList<Failure> m_runLast;
    qint64 m_runCount = 0;
};

}  // namespace korvex
