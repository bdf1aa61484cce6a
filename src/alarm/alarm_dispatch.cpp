#include "alarm/alarm_dispatch.h"

#include <utility>

#include "alarm/error_mail.h"
#include "alarm/modem_dialer.h"
#include "settings/mod_reg.h"
#include "settings/settings_readers.h"
#include "shared/event_line.h"

namespace korvex {

namespace {

const QString kAlarmPrefix = QStringLiteral("Server Error : ");
const QString kErrorTitle = QStringLiteral("Korvex Web Checker エラー");
const QString kMailSettingsMissing =
    QStringLiteral("詳細設定画面で、メール関連の設定を行って下さい");
const QString kModemSettingsMissing =
    QStringLiteral("詳細設定画面で、モデム関連の設定を行って下さい");
// Another program holds the store: the settings may well be there.
const QString kMailSettingsBusy = QStringLiteral(
    "ほかのプログラムが設定を使用中のため、メール関連の設定を確かめられませんでした。"
    "チェックはそのままにします（警報のときにもう一度読み出します）。");
const QString kModemSettingsBusy = QStringLiteral(
    "ほかのプログラムが設定を使用中のため、モデム関連の設定を確かめられませんでした。"
    "チェックはそのままにします（警報のときにもう一度読み出します）。");
constexpr int kLastBeep = 500;  // counted from 0: 501 beeps
// A follow-up's mail lists this many of the oldest failures and this many of
// the newest; a pop-up left open for days would else make a mail of megabytes.
constexpr qsizetype kListedOldest = 50;
constexpr qsizetype kListedNewest = 50;

}  // namespace

AlarmDispatch::AlarmDispatch(const AlarmControls& controls, const AlarmServices& services,
                             ErrorMail& mail, ModemDialer& modem)
    : m_c(controls), m_s(services), m_mail(mail), m_modem(modem) {
    m_c.Mail_Check.setOnClick([this] { mailSwitchClicked(); });
    m_c.Com_Check.setOnClick([this] { modemSwitchClicked(); });
    m_modem.setOnFinished([this] { modemFinished(); });
}

void AlarmDispatch::raiseAlarm(const QString& errorLine) {
    if (m_s.programEnding) return;
    const Failure failure{m_s.clock.dateTimeStamp(), errorLine};
    // A failure inside a running alarm (its beeps, its open pop-up, its
    // dial-out) does not nest: one pop-up is open at a time and a dial-out is
    // never started over a running one. It is collected, and when the
    // running alarm is over one more alarm stands for everything collected:
    // a pop-up left open over a weekend gives one pop-up after OK, not
    // hundreds, and loses nothing.
    if (m_running) {
        record(failure);
        if (m_waiting++ == 0) m_waitingSince = failure.stamp;
        m_waitingNewest = errorLine;
        return;
    }
    m_running = true;
    record(failure);
    m_s.events.record(QStringLiteral("alarm ") + event_line::quoted(kAlarmPrefix + errorLine));
    // From the event loop, not inside the handler that found the failure: a
    // timer does not tick again until its handler returns, and the pop-up
    // stands until someone answers it. Raised inside the periodic tick that
    // ended an overdue check, it would stop the series for as long.
    m_s.yield.post([this, text = kAlarmPrefix + errorLine] { runAlarm(text, {}); });
}

void AlarmDispatch::runAlarm(QString alarmText, QStringList mailNotes) {
    do {
        if (m_s.programEnding) return;
        runChannels(alarmText, mailNotes);
        if (m_s.programEnding) return;
        // A dial-out still under way ends the run when it is over.
        if (m_modem.dialling()) {
            m_awaitingModem = true;
            return;
        }
    } while (takeFollowUp(alarmText, mailNotes));
    endRun();
}

void AlarmDispatch::modemFinished() {
    if (!m_awaitingModem) return;
    m_awaitingModem = false;
    if (m_s.programEnding) return;
    QString alarmText;
    QStringList mailNotes;
    if (!takeFollowUp(alarmText, mailNotes)) {
        endRun();
        return;
    }
    // Not inside the modem's tick: its pop-up would hold the tick up, and
    // with it the follow-up's own dial-out.
    m_s.yield.post([this, alarmText, mailNotes] { runAlarm(alarmText, mailNotes); });
}

bool AlarmDispatch::takeFollowUp(QString& alarmText, QStringList& mailNotes) {
    if (m_waiting == 0) return false;
    m_s.pane.append(QStringLiteral("警報中に起きた障害 %1 件をまとめて警報します(%2 から)")
                        .arg(m_waiting)
                        .arg(m_waitingSince));
    mailNotes = followUpNotes();
    alarmText = kAlarmPrefix + m_waitingNewest;
    m_s.events.record(QStringLiteral("alarm failures=%1 ").arg(m_waiting) +
                      event_line::quoted(alarmText));
    m_waiting = 0;
    return true;
}

void AlarmDispatch::endRun() {
    m_runFirst.clear();
    m_runLast.clear();
    m_runCount = 0;
    m_running = false;
}

void AlarmDispatch::record(const Failure& failure) {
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
QStringList AlarmDispatch::followUpNotes() const {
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

void AlarmDispatch::runChannels(const QString& alarmText, const QStringList& mailNotes) {
    // Each box is read at its own channel's turn, so a change made during
    // the beeps or while the pop-up is open counts for this alarm.
    if (m_c.Beep_Check.value() == 1) {
        bool played[3] = {};
        for (int i = 0; i <= kLastBeep; ++i) {
            m_s.yield.doEvents();
            if (m_s.programEnding) return;
            played[int(m_s.sound.beep())] = true;
        }
        // What sounded: the sound server's bell, or the X bell where the
        // server was gone, or both when it went during the burst.
        static const char* const names[] = {"sound-server", "x-bell", "none"};
        QStringList via;
        for (int i = 0; i < 3; ++i) {
            if (played[i]) via << QString::fromLatin1(names[i]);
        }
        m_s.events.record(QStringLiteral("beeps count=%1 via=").arg(kLastBeep + 1) +
                          via.join(u','));
    }
    m_remote = {alarmText, mailNotes, ++m_remoteRun};
    if (m_c.Pop_Check.value() == 1) {
        m_s.events.record(QStringLiteral("popup-shown"));
        // The box is seen only where the window is; the desktop's notice
        // also reaches an operator whose window is hidden or elsewhere.
        m_s.notifier.notify(kErrorTitle, alarmText);
        // The mail and the dial-out are for an operator away from the desk:
        // they start from the box's own loop once it is up, not when someone
        // answers it.
        m_s.yield.post([this, run = m_remoteRun] {
            if (run == m_remote.run) startRemoteChannels();
        });
        m_s.messageBoxes.show(alarmText, kErrorTitle, MessageIcon::None);
        if (m_s.programEnding) return;
        m_s.events.record(QStringLiteral("popup-closed"));
        m_s.notifier.withdraw();
    }
    // Without a pop-up, or when it was answered before its loop ran.
    startRemoteChannels();
}

void AlarmDispatch::startRemoteChannels() {
    if (m_remote.run == 0) return;
    const Remote remote = std::exchange(m_remote, Remote{});
    if (m_c.Mail_Check.value() == 1) m_mail.sendErrorMail(remote.alarmText, remote.mailNotes);
    if (m_c.Com_Check.value() == 1) m_modem.dialModem();
}

namespace {

// The guard's reading: quiet first, so that a store another program holds
// is said once in a message of its own rather than in a box per value; any
// other failure shows its boxes, as ever.
template <typename Settings>
Settings guardReading(Settings (*quiet)(RegistryApi&, int),
                      Settings (*withBoxes)(RegistryApi&, MessageBoxes&), RegistryApi& registry,
                      MessageBoxes& boxes) {
    Settings read = quiet(registry, Mod_reg::kReadingLockWaitMs);
    if (read.unreadable && read.readStatus != RegistryApi::kBusy) read = withBoxes(registry, boxes);
    return read;
}

// Unticked only for settings that are really missing or that cannot be read
// at all; a busy store leaves the box as the operator set it.
template <typename Settings>
void guard(CheckBox& box, const Settings& read, MessageBoxes& boxes, const QString& missing,
           const QString& busy) {
    if (read.missing || (read.unreadable && read.readStatus != RegistryApi::kBusy)) {
        boxes.show(missing, kErrorTitle, MessageIcon::None);
        box.setValue(0);
        return;
    }
    if (read.unreadable) boxes.show(busy, kErrorTitle, MessageIcon::Exclamation);
}

}  // namespace

void AlarmDispatch::mailSwitchClicked() {
    // The guard's own untick raises Click again and ends here.
    if (m_c.Mail_Check.value() != 1) return;
    // Only the flag counts; the values are read again when a mail goes out.
    const MailSettings mail = guardReading<MailSettings>(&loadMailSettings, &loadMailSettings,
                                                         m_s.registry, m_s.messageBoxes);
    guard(m_c.Mail_Check, mail, m_s.messageBoxes, kMailSettingsMissing, kMailSettingsBusy);
}

void AlarmDispatch::modemSwitchClicked() {
    if (m_c.Com_Check.value() != 1) return;
    const ModemSettings modem = guardReading<ModemSettings>(&loadModemSettings, &loadModemSettings,
                                                            m_s.registry, m_s.messageBoxes);
    guard(m_c.Com_Check, modem, m_s.messageBoxes, kModemSettingsMissing, kModemSettingsBusy);
}

}  // namespace korvex
