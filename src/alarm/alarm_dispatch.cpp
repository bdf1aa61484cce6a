#include "alarm/alarm_dispatch.h"

#include "alarm/error_mail.h"
#include "alarm/modem_dialer.h"
#include "check/main_form.h"

namespace korvex {

namespace {

const QString kAlarmPrefix = QStringLiteral("Server Error : ");
const QString kErrorTitle = QStringLiteral("Korvex Web Checker エラー");
const QString kMailSettingsMissing =
    QStringLiteral("詳細設定画面で、メール関連の設定を行って下さい");
const QString kModemSettingsMissing =
    QStringLiteral("詳細設定画面で、モデム関連の設定を行って下さい");
constexpr int kLastBeep = 500;  // counted from 0: 501 beeps
// A follow-up's mail lists this many of the oldest failures and this many of
// the newest; a pop-up left open for days would else make a mail of megabytes.
constexpr qsizetype kListedOldest = 50;
constexpr qsizetype kListedNewest = 50;

}  // namespace

AlarmDispatch::AlarmDispatch(MainForm& form) : m_form(form) {}

void AlarmDispatch::RaiseAlarm(const QString& errorLine) {
    // Once the program is ending nothing more may sound or pop up.
    if (m_form.quitFlag == 1) return;
    const Failure failure{m_form.DateTimeStamp(), errorLine};
    // A failure inside a running alarm (its beeps, its open pop-up, its
    // dial-out) does not nest: one pop-up is open at a time and a dial-out is
    // never started over a running one. It is collected, and when the
    // running alarm is over one more alarm stands for everything collected:
    // a pop-up left open over a weekend gives one pop-up after OK, not
    // hundreds, and loses nothing.
    if (m_running) {
        Record(failure);
        if (m_waiting++ == 0) m_waitingSince = failure.stamp;
        m_waitingNewest = errorLine;
        return;
    }
    m_running = true;
    Record(failure);
    RunChannels(kAlarmPrefix + errorLine, {});
    while (m_waiting > 0 && m_form.quitFlag != 1) {
        m_form.AppendMonitor(QStringLiteral("警報中に起きた障害 %1 件をまとめて警報します(%2 から)")
                                 .arg(m_waiting)
                                 .arg(m_waitingSince));
        const QStringList notes = FollowUpNotes();
        const QString newest = m_waitingNewest;
        m_waiting = 0;
        RunChannels(kAlarmPrefix + newest, notes);
    }
    m_waiting = 0;
    m_runFirst.clear();
    m_runLast.clear();
    m_runCount = 0;
    m_running = false;
}

void AlarmDispatch::Record(const Failure& failure) {
    ++m_runCount;
    if (m_runFirst.size() < kListedOldest) {
        m_runFirst.append(failure);
        return;
    }
    m_runLast.append(failure);
    if (m_runLast.size() > kListedNewest) m_runLast.removeFirst();
}

// The follow-up's mail names what it stands for and, since it may cut short
// the mail of the alarm before it, every failure of the run from the first.
QStringList AlarmDispatch::FollowUpNotes() const {
    QStringList notes;
    notes << QStringLiteral("警報中に起きた障害 %1 件をまとめてお知らせします(%2 から)。")
                 .arg(m_waiting)
                 .arg(m_waitingSince);
    notes
        << QStringLiteral("%1 からの障害 全 %2 件:").arg(m_runFirst.first().stamp).arg(m_runCount);
    for (const Failure& f : m_runFirst) notes << f.stamp + u' ' + f.errorLine;
    const qint64 left = m_runCount - m_runFirst.size() - m_runLast.size();
    if (left > 0) notes << QStringLiteral("(途中の %1 件は省略しました)").arg(left);
    for (const Failure& f : m_runLast) notes << f.stamp + u' ' + f.errorLine;
    return notes;
}

void AlarmDispatch::RunChannels(const QString& alarmText, const QStringList& mailNotes) {
    // Each box is read at its own channel's turn, so a change made during
    // the beeps or while the pop-up is open counts for this alarm.
    if (m_form.Beep_Check.value() == 1) {
        for (int i = 0; i <= kLastBeep; ++i) {
            m_form.yield.doEvents();
            if (m_form.quitFlag == 1) return;
            m_form.sound.beep();
        }
    }
    if (m_form.Pop_Check.value() == 1) {
        // The box is seen only where the window is; the desktop's notice
        // also reaches an operator whose window is hidden or elsewhere.
        m_form.notifier.notify(kErrorTitle, alarmText);
        m_form.messageBoxes.show(alarmText, kErrorTitle, MessageIcon::None);
        if (m_form.quitFlag == 1) return;
    }
    if (m_form.Mail_Check.value() == 1) m_form.mail().SendErrorMail(alarmText, mailNotes);
    if (m_form.Com_Check.value() == 1) m_form.modem().DialModem();
}

void AlarmDispatch::Mail_Check_Click() {
    // The guard's own untick raises Click again and ends here.
    if (m_form.Mail_Check.value() != 1) return;
    qint16 missing = 0;
    QString server, port, mailTo, mailFrom;
    m_form.LoadMailSettings(missing, server, port, mailTo, mailFrom);
    if (missing == 1) {
        m_form.messageBoxes.show(kMailSettingsMissing, kErrorTitle, MessageIcon::None);
        m_form.Mail_Check.setValue(0);
    }
}

void AlarmDispatch::Com_Check_Click() {
    if (m_form.Com_Check.value() != 1) return;
    qint16 missing = 0;
    QString comNum, comSpeed, initAt, cmdMode, telNum, sendMsg;
    m_form.LoadModemSettings(missing, comNum, comSpeed, initAt, cmdMode, telNum, sendMsg);
    if (missing == 1) {
        m_form.messageBoxes.show(kModemSettingsMissing, kErrorTitle, MessageIcon::None);
        m_form.Com_Check.setValue(0);
    }
}

}  // namespace korvex
