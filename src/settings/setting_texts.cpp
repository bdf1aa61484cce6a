#include "settings/setting_texts.h"

namespace korvex::settings {

MailSecurity mailSecurityOf(const QString& stored) {
    if (stored.isEmpty() || stored == QLatin1String("none")) return MailSecurity::None;
    if (stored == QLatin1String("starttls")) return MailSecurity::StartTls;
    if (stored == QLatin1String("tls")) return MailSecurity::Tls;
    return MailSecurity::Unknown;
}

QString mailSecurityText(MailSecurity security) {
    switch (security) {
        case MailSecurity::StartTls:
            return QStringLiteral("starttls");
        case MailSecurity::Tls:
            return QStringLiteral("tls");
        case MailSecurity::None:
        case MailSecurity::Unknown:
            break;
    }
    return QStringLiteral("none");
}

int standardMailPort(MailSecurity security) {
    switch (security) {
        case MailSecurity::StartTls:
            return 587;
        case MailSecurity::Tls:
            return 465;
        case MailSecurity::None:
        case MailSecurity::Unknown:
            break;
    }
    return 25;
}

std::optional<int> wholeNumberOf(const QString& text, int least, int most) {
    // Digits only: no sign, no blank, no fraction, at most ten of them.
    if (text.isEmpty() || text.size() > 10) return std::nullopt;
    qint64 value = 0;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9') return std::nullopt;
        value = value * 10 + (c.unicode() - u'0');
    }
    if (value < least || value > most) return std::nullopt;
    return int(value);
}

RepeatSetting alarmRepeatOf(const QString& stored) {
    if (stored == QLatin1String("never")) return {AlarmRepeat::Never, 0};
    if (const auto minutes = wholeNumberOf(stored, 1, kMaxRepeatMinutes))
        return {AlarmRepeat::EveryMinutes, *minutes};
    return {AlarmRepeat::EachFailure, 0};
}

QString alarmRepeatText(const RepeatSetting& setting) {
    switch (setting.repeat) {
        case AlarmRepeat::Never:
            return QStringLiteral("never");
        case AlarmRepeat::EveryMinutes:
            return QString::number(setting.minutes);
        case AlarmRepeat::EachFailure:
            break;
    }
    return QStringLiteral("each");
}

int certWarnDaysOf(const QString& stored) {
    return wholeNumberOf(stored, 0, kMaxCertWarnDays).value_or(kDefaultCertWarnDays);
}

bool switchOf(const QString& stored, bool fallback) {
    if (stored == QLatin1String("1")) return true;
    if (stored == QLatin1String("0")) return false;
    return fallback;
}

QString switchText(bool on) {
    return on ? QStringLiteral("1") : QStringLiteral("0");
}

}  // namespace korvex::settings
