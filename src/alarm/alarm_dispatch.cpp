#include "alarm/alarm_dispatch.h"

#include <utility>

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

}  // namespace

AlarmDispatch::AlarmDispatch(MainForm& form) : m_form(form) {}

void AlarmDispatch::RaiseAlarm(const QString& errorLine) {
    // Once the program is ending nothing more may sound or pop up.
    if (m_form.quitFlag == 1) return;
    // A failure inside a running alarm (its beeps, its open pop-up, its
    // dial-out) waits for it instead of nesting: alarms keep the order they
    // happened in, one pop-up is open at a time, and a dial-out is never
    // started over a running one. Only the newest waits; the older ones have
    // been told by the alarm still running.
    if (m_running) {
        m_waiting = errorLine;
        return;
    }
    m_running = true;
    std::optional<QString> line = errorLine;
    while (line && m_form.quitFlag != 1) {
        RunChannels(kAlarmPrefix + *line);
        line = std::exchange(m_waiting, std::nullopt);
    }
    m_waiting.reset();
    m_running = false;
}

void AlarmDispatch::RunChannels(const QString& alarmText) {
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
        m_form.messageBoxes.show(alarmText, kErrorTitle, MessageIcon::None);
        if (m_form.quitFlag == 1) return;
    }
    if (m_form.Mail_Check.value() == 1) m_form.mail().SendErrorMail(alarmText);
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
