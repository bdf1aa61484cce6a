#pragma once

#include <QString>
#include <functional>

#include "platform/controls.h"
#include "platform/registry_api.h"
#include "platform/services.h"
#include "shared/event_recorder.h"
#include "shared/monitor_log.h"

namespace korvex {

class AlarmDispatch;

// What the outage stands on besides the alarm.
struct OutageServices {
    const Clock& clock;
    RegistryApi& registry;
    MonitorLog& pane;
    const EventRecorder& events;
    // The watched server as the window shows it (host:port).
    std::function<QString()> server;
};

// The watched server's outage: it starts with a failed check and ends with
// the next good one. Its first failure raises the alarm; the others raise
// it again as "alarm repeat" says (at each failure, every N minutes, or
// never), and none once the operator has acknowledged it. Its end is told
// on the pane, in the event log and on the channels that carried its alarm,
// and clears the error line.
class Outage {
public:
    Outage(Label& ErrMsgWin, const OutageServices& services, AlarmDispatch& alarm);
    Outage(const Outage&) = delete;
    Outage& operator=(const Outage&) = delete;

    // A check failed with the error line it shows.
    void checkFailed(const QString& errorLine);
    // A check was answered and ended well.
    void checkAnswered();

    bool open() const { return m_open; }
    bool acknowledged() const { return m_open && m_acknowledged; }
    // Of the open outage: the stamp of its first failed check, its failed
    // checks, and the time from the first of them to the last.
    QString startStamp() const { return m_startStamp; }
    qint64 failures() const { return m_failures; }
    qint64 lengthMs() const { return m_lastFailureMs - m_startMs; }

    // Runs when the operator has acknowledged the open outage.
    void setOnAcknowledged(std::function<void()> handler) { m_onAcknowledged = std::move(handler); }

    // A length as the windows and the notices say it: "1時間2分3秒".
    static QString lengthText(qint64 ms);

private:
    bool reminderDue(qint64 nowMs) const;
    void acknowledge(quint64 outage);
    bool alarmWanted(quint64 outage) const;
    // A check of another server than the outage's ends it unheard: that
    // server's recovery is not this one's.
    void endIfServerChanged();
    QString durationField(qint64 ms) const;

    Label& m_errMsgWin;
    OutageServices m_s;
    AlarmDispatch& m_alarm;
    std::function<void()> m_onAcknowledged;

    bool m_open = false;
    // Counts the outages of this run of the program; the open one's, or
    // the last one's.
    quint64 m_id = 0;
    QString m_server;
    QString m_startStamp;
    qint64 m_startMs = 0;
    qint64 m_lastFailureMs = 0;
    qint64 m_lastAlarmMs = 0;
    qint64 m_failures = 0;
    bool m_acknowledged = false;
};

}  // namespace korvex
