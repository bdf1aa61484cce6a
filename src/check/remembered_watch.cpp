#include "check/remembered_watch.h"

#include "settings/mod_reg.h"
#include "settings/setting_texts.h"
#include "settings/settings_schema.h"

namespace korvex {

namespace {

// Marks a profile that has been saved once: a value left empty then is an
// empty box, not one never stored.
const QString kSaved = QStringLiteral("saved");
const QString kHost = QStringLiteral("host");
const QString kPort = QStringLiteral("port");
const QString kUrl = QStringLiteral("url");
const QString kPeriod = QStringLiteral("period");
// "1" when the host is asked for over TLS; a profile saved before has none.
const QString kTls = QStringLiteral("tls");

// The switches as stored, "1" or "0"; the guarded Mail and Com last, so that
// a guard that reads the store and shows a box finds the rest as it was.
const char* const kSwitchNames[] = {"auto check", "auto send", "beep", "popup", "mail", "com"};
constexpr int kSwitches = 6;

CheckBox& switchBox(const WatchControls& c, int index) {
    CheckBox* const boxes[] = {&c.AutoCheck, &c.AutoSend,   &c.Beep_Check,
                               &c.Pop_Check, &c.Mail_Check, &c.Com_Check};
    return *boxes[index];
}

}  // namespace

RememberedWatch::RememberedWatch(const WatchControls& controls, RegistryApi& store, QString profile,
                                 WatchScheme scheme)
    : m_c(controls), m_store(store), m_profile(std::move(profile)), m_scheme(std::move(scheme)) {}

bool RememberedWatch::isValidProfileName(const QString& name) {
    if (name.isEmpty() || name.size() > 64 || name.startsWith(u'.')) return false;
    for (const QChar c : name) {
        const bool ok = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
                        (c >= u'0' && c <= u'9') || c == u'.' || c == u'_' || c == u'-';
        if (!ok) return false;
    }
    return true;
}

QString RememberedWatch::keyOf(const QString& profile) {
    return settings::kProfilesKey + u'\\' + profile;
}

void RememberedWatch::restore() {
    Mod_reg reg(m_store);
    const auto lockWait = reg.limitLockWait(Mod_reg::kReadingLockWaitMs);
    const QString key = keyOf(m_profile);
    // Reading would make the key; a copy that never saved leaves no trace.
    if (!reg.keyExists(key)) return;
    QString saved;
    if (reg.getStringValue(key, kSaved, saved) != 0 || saved != QLatin1String("1")) return;
    const auto text = [&](const QString& name, TextBox& box) {
        QString value;
        if (reg.getStringValue(key, name, value) == 0) box.setText(value);
    };
    text(kHost, m_c.hostName);
    text(kPort, m_c.hostPort);
    text(kUrl, m_c.checkURL);
    text(kPeriod, m_c.checkTime);
    // After the host: the scheme goes with the host it was saved with.
    QString tls;
    if (m_scheme.setTls && reg.getStringValue(key, kTls, tls) == 0 &&
        (tls == QLatin1String("1") || tls == QLatin1String("0")))
        m_scheme.setTls(tls == QLatin1String("1"));
    for (int i = 0; i < kSwitches; ++i) {
        QString value;
        if (reg.getStringValue(key, QString::fromLatin1(kSwitchNames[i]), value) != 0) continue;
        if (value == QLatin1String("1") || value == QLatin1String("0"))
            switchBox(m_c, i).setValue(value == QLatin1String("1") ? 1 : 0);
    }
}

void RememberedWatch::apply(const WatchOverrides& overrides) {
    if (overrides.host) m_c.hostName.setText(*overrides.host);
    if (overrides.port) m_c.hostPort.setText(*overrides.port);
    if (overrides.url) m_c.checkURL.setText(*overrides.url);
    if (overrides.period) {
        m_c.AutoCheck.setValue(1);
        m_c.checkTime.setText(*overrides.period);
    }
}

bool RememberedWatch::save(int lockWaitMs) {
    Mod_reg reg(m_store);
    const auto lockWait = reg.limitLockWait(lockWaitMs);
    const QString key = keyOf(m_profile);
    // All of a watch or none of it.
    if (reg.beginTransaction() != 0) return false;
    bool stored = reg.setStringValue(key, kHost, m_c.hostName.text()) == 0;
    stored = reg.setStringValue(key, kPort, m_c.hostPort.text()) == 0 && stored;
    stored = reg.setStringValue(key, kUrl, m_c.checkURL.text()) == 0 && stored;
    stored = reg.setStringValue(key, kPeriod, m_c.checkTime.text()) == 0 && stored;
    if (m_scheme.tls) {
        stored = reg.setStringValue(key, kTls, settings::switchText(m_scheme.tls())) == 0 && stored;
    }
    for (int i = 0; i < kSwitches; ++i) {
        stored = reg.setStringValue(key, QString::fromLatin1(kSwitchNames[i]),
                                    settings::switchText(switchBox(m_c, i).value() == 1)) == 0 &&
                 stored;
    }
    stored = reg.setStringValue(key, kSaved, QStringLiteral("1")) == 0 && stored;
    return reg.commitTransaction() == 0 && stored;
}

}  // namespace korvex
