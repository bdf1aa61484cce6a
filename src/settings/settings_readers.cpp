#include "settings/settings_readers.h"

#include "settings/mod_reg.h"
#include "settings/settings_schema.h"

namespace korvex {

namespace {

// One reading of several values: every read's status noted, the boxes
// shown or not.
class Reading {
public:
    Reading(RegistryApi& registry, MessageBoxes* messageBoxes, int lockWaitMs)
        : m_reg(registry), m_boxes(messageBoxes), m_wait(m_reg.limitLockWait(lockWaitMs)) {}

    // One value of the settings key. A failed read shows its box, unless
    // `onlyNewCause` and a box of this reading said the same already.
    QString read(const QString& valueName, bool onlyNewCause = false) {
        QString text;
        const qint32 status = m_reg.getStringValue(settings::kSettingsKey, valueName, text);
        if (status != 0) {
            if (m_failed == 0) m_failed = status;
            if (m_boxes && !(onlyNewCause && m_shown.contains(status))) {
                m_shown.append(status);
                showRegistryError(*m_boxes, status);
            }
        }
        m_lastFailed = status != 0;
        return text;
    }
    // Read, and found empty or not stored.
    QString required(const QString& valueName) {
        QString text = read(valueName);
        if (!m_lastFailed && text.isEmpty()) m_missing = true;
        return text;
    }

    bool missing() const { return m_missing; }
    bool unreadable() const { return m_failed != 0; }
    qint32 failed() const { return m_failed; }

private:
    Mod_reg m_reg;
    MessageBoxes* m_boxes;
    Mod_reg::LockWait m_wait;
    qint32 m_failed = 0;
    bool m_lastFailed = false;
    bool m_missing = false;
    QList<qint32> m_shown;
};

MailSettings readMail(RegistryApi& registry, MessageBoxes* boxes, int lockWaitMs) {
    Reading r(registry, boxes, lockWaitMs);
    MailSettings s;
    s.server = r.required(settings::kSmtpServer);
    s.port = r.required(settings::kSmtpPort);
    s.mailTo = r.required(settings::kMailTo);
    s.mailFrom = r.required(settings::kMailFrom);
    s.security = settings::mailSecurityOf(r.read(settings::kSmtpSecurity, true));
    s.user = r.read(settings::kSmtpUser, true);
    s.missing = r.missing();
    s.unreadable = r.unreadable();
    s.readStatus = r.failed();
    return s;
}

ModemSettings readModem(RegistryApi& registry, MessageBoxes* boxes, int lockWaitMs) {
    Reading r(registry, boxes, lockWaitMs);
    ModemSettings s;
    s.comNum = r.read(settings::kComNum);
    s.comSpeed = r.read(settings::kComSpeed);
    s.initAt = r.read(settings::kInitAt);
    s.cmdMode = r.read(settings::kCmdMode);
    s.telNum = r.required(settings::kTelNum);
    s.sendMsg = r.read(settings::kSendMsg);
    s.missing = r.missing();
    s.unreadable = r.unreadable();
    s.readStatus = r.failed();
    return s;
}

AlarmSettings readAlarm(RegistryApi& registry, MessageBoxes* boxes, int lockWaitMs) {
    Reading r(registry, boxes, lockWaitMs);
    const settings::RepeatSetting repeat = settings::alarmRepeatOf(r.read(settings::kAlarmRepeat));
    AlarmSettings s;
    s.repeat = repeat.repeat;
    s.minutes = repeat.minutes;
    s.unreadable = r.unreadable();
    s.readStatus = r.failed();
    return s;
}

CheckSettings readCheck(RegistryApi& registry, MessageBoxes* boxes, int lockWaitMs) {
    Reading r(registry, boxes, lockWaitMs);
    CheckSettings s;
    s.certWarnDays = settings::certWarnDaysOf(r.read(settings::kCertWarnDays));
    s.judgeStatus = settings::switchOf(r.read(settings::kJudgeStatus), true);
    s.judge4xx3xx = settings::switchOf(r.read(settings::kJudge4xx3xx), false);
    s.plainHostLine = settings::switchOf(r.read(settings::kPlainHostLine), false);
    s.unreadable = r.unreadable();
    s.readStatus = r.failed();
    return s;
}

}  // namespace

QString registryBoxText(qint32 status) {
    const QString tableText = Mod_reg::registryErrorText(status);
    if (!tableText.isEmpty()) return tableText;
    switch (status) {
        case RegistryApi::kFileNotFound:
            return QStringLiteral(
                "レジストリの値が見つかりません（読み出しの途中で削除されました）");
        case RegistryApi::kAccessDenied:
            return QStringLiteral(
                "レジストリへのアクセスが拒否されました。設定ファイルまたはその"
                "フォルダに書き込む権限がありません");
        case RegistryApi::kInvalidHandle:
            return QStringLiteral("レジストリキーのハンドルが無効です");
        case RegistryApi::kNotEnoughMemory:
            return QStringLiteral("メモリが足りないため、レジストリを操作できませんでした");
        case RegistryApi::kInvalidParameter:
            return QStringLiteral(
                "値が大きすぎるか正しくないため、レジストリに書き込めませんでした");
        case RegistryApi::kDiskFull:
            return QStringLiteral("ディスクがいっぱいのため、レジストリに書き込めませんでした");
        case RegistryApi::kBadPathname:
            return QStringLiteral("レジストリキーのパスが正しくありません");
        case RegistryApi::kBusy:
            return QStringLiteral(
                "ほかのプログラムがレジストリを使用中のため、操作できませんでした。"
                "しばらくしてからやり直してください");
        case RegistryApi::kMoreData:
            return QStringLiteral(
                "レジストリの値が読み出しの途中で変わりました。もう一度やり直して"
                "ください");
        default:
            return QStringLiteral("レジストリの操作に失敗しました（エラー番号 %1）").arg(status);
    }
}

void showRegistryError(MessageBoxes& messageBoxes, qint32 status) {
    if (status == 0) return;
    messageBoxes.show(registryBoxText(status), QStringLiteral("レジストリエラー"),
                      MessageIcon::Exclamation);
}

MailSettings loadMailSettings(RegistryApi& registry, MessageBoxes& messageBoxes) {
    return readMail(registry, &messageBoxes, Mod_reg::kReadingLockWaitMs);
}
MailSettings loadMailSettings(RegistryApi& registry, int lockWaitMs) {
    return readMail(registry, nullptr, lockWaitMs);
}
ModemSettings loadModemSettings(RegistryApi& registry, MessageBoxes& messageBoxes) {
    return readModem(registry, &messageBoxes, Mod_reg::kReadingLockWaitMs);
}
ModemSettings loadModemSettings(RegistryApi& registry, int lockWaitMs) {
    return readModem(registry, nullptr, lockWaitMs);
}
AlarmSettings loadAlarmSettings(RegistryApi& registry, MessageBoxes& messageBoxes) {
    return readAlarm(registry, &messageBoxes, Mod_reg::kReadingLockWaitMs);
}
AlarmSettings loadAlarmSettings(RegistryApi& registry, int lockWaitMs) {
    return readAlarm(registry, nullptr, lockWaitMs);
}
CheckSettings loadCheckSettings(RegistryApi& registry, MessageBoxes& messageBoxes) {
    return readCheck(registry, &messageBoxes, Mod_reg::kReadingLockWaitMs);
}
CheckSettings loadCheckSettings(RegistryApi& registry, int lockWaitMs) {
    return readCheck(registry, nullptr, lockWaitMs);
}

MailSettings loadMailSettingsUnlessBusy(RegistryApi& registry, MessageBoxes& messageBoxes) {
    MailSettings read = loadMailSettings(registry);
    if (read.unreadable && read.readStatus != RegistryApi::kBusy)
        read = loadMailSettings(registry, messageBoxes);
    return read;
}
ModemSettings loadModemSettingsUnlessBusy(RegistryApi& registry, MessageBoxes& messageBoxes) {
    ModemSettings read = loadModemSettings(registry);
    if (read.unreadable && read.readStatus != RegistryApi::kBusy)
        read = loadModemSettings(registry, messageBoxes);
    return read;
}

}  // namespace korvex
