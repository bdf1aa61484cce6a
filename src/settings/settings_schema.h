#pragma once

#include <QString>

namespace korvex::settings {

// The one key every setting lives under, below HKEY_LOCAL_MACHINE.
inline const QString kSettingsKey = QStringLiteral("Software\\Halvorn\\Korvex\\web");
// Beside it, a key for each copy's remembered watch, named by its profile.
inline const QString kProfilesKey = QStringLiteral("Software\\Halvorn\\Korvex\\profiles");

inline const QString kSmtpServer = QStringLiteral("smtp server");
inline const QString kSmtpPort = QStringLiteral("smtp port");
inline const QString kMailTo = QStringLiteral("mail to");
inline const QString kMailFrom = QStringLiteral("mail from");
inline const QString kComNum = QStringLiteral("COM num");
inline const QString kComSpeed = QStringLiteral("COM speed");
inline const QString kInitAt = QStringLiteral("init AT");
inline const QString kCmdMode = QStringLiteral("cmd mode");
inline const QString kTelNum = QStringLiteral("Tel num");
inline const QString kSendMsg = QStringLiteral("send Msg");

// Beyond the ten: the mail submission, the alarm's reminders and the check's
// judgement. Each is a text like the others; one never stored reads as its
// default (setting_texts.h has the stored forms).
inline const QString kSmtpSecurity = QStringLiteral("smtp security");
inline const QString kSmtpUser = QStringLiteral("smtp user");
inline const QString kAlarmRepeat = QStringLiteral("alarm repeat");
inline const QString kCertWarnDays = QStringLiteral("cert warn days");
inline const QString kJudgeStatus = QStringLiteral("judge status");
inline const QString kJudge4xx3xx = QStringLiteral("judge 4xx 3xx");
inline const QString kPlainHostLine = QStringLiteral("plain host line");
// The mail password is none of these: it lives in the desktop's secret
// store (SecretStore::kSmtpPasswordKey), never in the settings store.

// The longest values a peer takes. A mail path is at most 256 characters with
// its angle brackets (RFC 5321, 4.5.3.1.3), so an address holds 254; a modem
// must take at least 40 characters after "AT" (V.250), and "DT" leaves 38.
constexpr int kMaxMailAddressLength = 254;
constexpr int kMaxTelNumLength = 38;

}  // namespace korvex::settings
