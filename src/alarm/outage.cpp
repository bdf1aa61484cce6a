/*
 * Turns the results of single checks into outages with a start, a count of failures and an end. A
 * failed check opens an outage or adds to the open one, and an answered check closes it and
 * reports the recovery. Each outage has its own id, which goes out with its alarms and comes back
 * through the two handlers given to the alarm, so a late answer about an earlier outage changes
 * nothing. Lengths and reminder gaps are taken from the monotonic clock, while the stamps shown to
 * people come from the date and time.
 */
#include "alarm/outage.h"

#include "alarm/alarm_dispatch.h"
#include "settings/settings_readers.h"
#include "shared/event_line.h"
#include "shared/numbers.h"

namespace korvex {

namespace {

constexpr qint64 kMinuteMs = 60000;

}  // namespace

Outage::Outage(Label& ErrMsgWin, const OutageServices& services, AlarmDispatch& alarm)
    : m_errMsgWin(ErrMsgWin), m_s(services), m_alarm(alarm) {
    m_alarm.setOnAcknowledged([this](quint64 outage) { acknowledge(outage); });
    m_alarm.setAlarmWanted([this](quint64 outage) { return alarmWanted(outage); });
}

QString Outage::lengthText(qint64 ms) {
    // A negative length counts as zero, and the rest is rounded to the nearest second: 59600 ms
    // becomes 60 s and reads "1分0秒".
    qint64 seconds = (qMax<qint64>(ms, 0) + 500) / 1000;
    const qint64 days = seconds / 86400;
    const qint64 hours = seconds / 3600 % 24;
    const qint64 minutes = seconds / 60 % 60;
    seconds %= 60;
    QString text;
    // Once a larger unit is written the smaller ones follow even at zero, so 3605000 ms reads
    // "1時間0分5秒".
    if (days > 0) text += QStringLiteral("%1日").arg(days);
    if (!text.isEmpty() || hours > 0) text += QStringLiteral("%1時間").arg(hours);
    if (!text.isEmpty() || minutes > 0) text += QStringLiteral("%1分").arg(minutes);
    return text + QStringLiteral("%1秒").arg(seconds);
}

QString Outage::durationField(qint64 ms) const {
    return QStringLiteral("duration=%1 failures=%2").arg(secondsText(ms)).arg(m_failures);
}

void Outage::checkFailed(const QString& errorLine) {
    // Must come before m_open is tested: after a change of server this failure then opens a new
    // outage instead of adding to the old one.
    endIfServerChanged();
    const qint64 now = m_s.clock.monotonicMs();
    if (!m_open) {
        m_open = true;
        ++m_id;
        m_server = m_s.server();
        m_startStamp = m_s.clock.dateTimeStamp();
        m_startMs = now;
        m_lastFailureMs = now;
        m_failures = 1;
        m_acknowledged = false;
        m_s.events.record(QStringLiteral("outage-start"));
        m_lastAlarmMs = now;
        m_alarm.raiseAlarm(errorLine, m_id);
        return;
    }
    ++m_failures;
    m_lastFailureMs = now;
    if (!reminderDue(now)) return;
    // Moved only when an alarm is raised, so the gap runs from the last alarm, not the last
    // failure. With 10 minutes set and a failure every 3, the reminders come at minutes 12 and 24.
    m_lastAlarmMs = now;
    m_alarm.raiseAlarm(errorLine, m_id);
}

bool Outage::reminderDue(qint64 nowMs) const {
    if (m_acknowledged) return false;
    // Read at each failure, as the channels read their settings: a change in
    // the dialog counts from the next check. Quiet: a store that cannot be
    // read raises the alarm at each failure, as it always was, without a
    // warning box per check.
    const AlarmSettings settings = loadAlarmSettings(m_s.registry);
    if (settings.unreadable) return true;
    switch (settings.repeat) {
        case settings::AlarmRepeat::EachFailure:
            return true;
        case settings::AlarmRepeat::EveryMinutes:
            return nowMs - m_lastAlarmMs >= qint64(settings.minutes) * kMinuteMs;
        case settings::AlarmRepeat::Never:
            return false;
    }
    // Reached only by a value outside the cases above, which counts as due rather than silencing
    // the alarm.
    return true;
}

void Outage::checkAnswered() {
    endIfServerChanged();
    if (!m_open) return;
    // Closed before the recovery is raised, so alarmWanted() already answers false for this id.
    m_open = false;
    const qint64 lengthMs = m_s.clock.monotonicMs() - m_startMs;
    const QString length = lengthText(lengthMs);
    const QString recovered = m_s.clock.dateTimeStamp();
    m_s.events.record(QStringLiteral("outage-end ") + durationField(lengthMs));
    m_s.pane.append(stamped(QStringLiteral("サーバが復旧しました"), m_s.clock));
    m_s.pane.append(
        QStringLiteral("障害: %1 から %2、失敗 %3 回").arg(m_startStamp, length).arg(m_failures));
    // The error line tells of the outage that is over no more.
    m_errMsgWin.setCaption(QString());
    const QString start = QStringLiteral("障害の始まり: ") + m_startStamp;
    const QString lasted = QStringLiteral("障害の長さ: %1(失敗 %2 回)").arg(length).arg(m_failures);
    m_alarm.raiseRecovery(m_id, start + u'\n' + lasted,
                          QStringLiteral("Server Recovered : ") + m_server,
                          {start, lasted, QStringLiteral("復旧: ") + recovered});
}

void Outage::endIfServerChanged() {
    if (!m_open || m_s.server() == m_server) return;
    m_open = false;
    // Measured to the last failed check, not to now; an outage of one failure has length zero.
    m_s.events.record(QStringLiteral("outage-end how=watch-changed was=") +
                      event_line::field(m_server) + u' ' +
                      durationField(m_lastFailureMs - m_startMs));
    m_s.pane.append(QStringLiteral("監視先が変わったため、%1 の障害(%2 から)の記録を終えます")
                        .arg(m_server, m_startStamp));
}

void Outage::acknowledge(quint64 outage) {
    // The pop-up may outlive its outage: one that is over, or another's.
    if (!m_open || outage != m_id || m_acknowledged) return;
    m_acknowledged = true;
    m_s.events.record(QStringLiteral("outage-acknowledged"));
    m_s.pane.append(stamped(QStringLiteral("障害を確認しました。復旧まで通知しません"), m_s.clock));
    // Runs last, so the handler already finds acknowledged() true.
    if (m_onAcknowledged) m_onAcknowledged();
}

bool Outage::alarmWanted(quint64 outage) const {
    return m_open && outage == m_id && !m_acknowledged;
}

}  // namespace korvex
