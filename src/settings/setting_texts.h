#pragma once

#include <QString>
#include <optional>

namespace korvex::settings {

// The stored texts of the settings beyond the ten, and what they mean. A
// text that none of these forms matches reads as the setting's default, so
// that a value typed into the store by hand never stops an alarm.

// "smtp security": "none" (or never stored), "starttls", "tls".
enum class MailSecurity {
    None,      // plain SMTP, as the error mail always spoke it
    StartTls,  // submission, upgraded with STARTTLS before anything else
    Tls,       // TLS from the first byte
    Unknown,   // another text: the mail must not go out in plain text for it
};
MailSecurity mailSecurityOf(const QString& stored);
QString mailSecurityText(MailSecurity security);
// The port a server of that kind listens on: 25, 587, 465.
int standardMailPort(MailSecurity security);

// "alarm repeat": how often a continuing outage raises the alarm again.
// "each" (or never stored) at every failed check, "never" only at its
// start, or a whole number of minutes from 1 to kMaxRepeatMinutes in
// decimal ("30").
enum class AlarmRepeat { EachFailure, EveryMinutes, Never };
constexpr int kMaxRepeatMinutes = 99999;
struct RepeatSetting {
    AlarmRepeat repeat = AlarmRepeat::EachFailure;
    int minutes = 0;  // for EveryMinutes
};
RepeatSetting alarmRepeatOf(const QString& stored);
QString alarmRepeatText(const RepeatSetting& setting);

// "cert warn days": whole days in decimal, 0 to kMaxCertWarnDays; 14 when
// never stored.
constexpr int kDefaultCertWarnDays = 14;
constexpr int kMaxCertWarnDays = 36500;
int certWarnDaysOf(const QString& stored);

// A switch: "1" on, "0" off; `fallback` for any other text.
bool switchOf(const QString& stored, bool fallback);
QString switchText(bool on);

// A whole number in plain decimal digits within [least, most], or none.
std::optional<int> wholeNumberOf(const QString& text, int least, int most);

}  // namespace korvex::settings
