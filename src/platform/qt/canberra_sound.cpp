#include "platform/qt/canberra_sound.h"

#include <canberra.h>

#include <QFile>
#include <QGuiApplication>
#include <QStandardPaths>

#include "platform/qt/xsettings.h"

namespace korvex {

namespace {

// Every bell is played under one id, so "does the bell still sound" is one question.
constexpr uint32_t kBellId = 1;
// freedesktop's name for the window-system bell; a theme without a sound of its
// own for it gives its plain "bell" (the lookup drops the name's last parts).
constexpr char kBellEvent[] = "bell-window-system";
constexpr qint64 kRetryAfterMs = 10000;

// The freedesktop theme's bell (the package depends on that theme), played
// where the lookup of the event finds nothing. libcanberra keeps each lookup
// in a cache of the user's (~/.cache/event-sound-cache.tdb.*), misses too: a
// miss once stored (the theme not yet there, or looked for under other data
// folders) silences the event until a sound folder changes, though the theme
// is in place.
QByteArray themeBellFile() {
    const QString name = QStringLiteral("sounds/freedesktop/stereo/bell.oga");
    QString path = QStandardPaths::locate(QStandardPaths::GenericDataLocation, name);
    if (path.isEmpty()) path = QStringLiteral("/usr/share/") + name;
    return QFile::encodeName(path);
}

}  // namespace

CanberraSound::CanberraSound(Sound& fallback) : m_fallback(fallback) {}

CanberraSound::~CanberraSound() {
    close();
}

bool CanberraSound::open() {
    if (m_sinceFailure.isValid() && !m_sinceFailure.hasExpired(kRetryAfterMs)) return false;
    if (ca_context_create(&m_context) != CA_SUCCESS) {
        m_context = nullptr;
        m_sinceFailure.start();
        return false;
    }
    // The sound server, not the card behind its back: where none runs, the X
    // bell is the desktop's beep.
    ca_context_set_driver(m_context, "pulse");
    const QByteArray name = QCoreApplication::applicationName().toUtf8();
    const QByteArray id = QGuiApplication::desktopFileName().toUtf8();
    ca_context_change_props(m_context, CA_PROP_APPLICATION_NAME, name.constData(), nullptr);
    if (!id.isEmpty())
        ca_context_change_props(m_context, CA_PROP_APPLICATION_ID, id.constData(),
                                CA_PROP_APPLICATION_ICON_NAME, id.constData(), nullptr);
    if (ca_context_open(m_context) != CA_SUCCESS) {
        close();
        m_sinceFailure.start();
        return false;
    }
    m_sinceFailure.invalidate();
    if (m_themeBell.isEmpty()) m_themeBell = themeBellFile();
    return true;
}

void CanberraSound::close() {
    if (m_context) ca_context_destroy(m_context);
    m_context = nullptr;
}

Sound::Played CanberraSound::beep() {
    if (!m_context && !open()) return m_fallback.beep();
    int playing = 0;
    if (ca_context_playing(m_context, kBellId, &playing) == CA_SUCCESS && playing)
        return Played::SoundServer;
    ca_proplist* bell = nullptr;
    if (ca_proplist_create(&bell) != CA_SUCCESS) return m_fallback.beep();
    ca_proplist_sets(bell, CA_PROP_EVENT_ID, kBellEvent);
    ca_proplist_sets(bell, CA_PROP_EVENT_DESCRIPTION, "Alarm");
    ca_proplist_sets(bell, CA_PROP_MEDIA_FILENAME, m_themeBell.constData());
    // "volatile": a bell the desktop has put into the server's sample cache
    // plays from there, else it is read from the theme and streamed.
    ca_proplist_sets(bell, CA_PROP_CANBERRA_CACHE_CONTROL, "volatile");
    // The theme the desktop's settings name, read anew: GTK programs play
    // from it too. Without one libcanberra takes freedesktop's.
    const QByteArray theme = desktopXSetting("Net/SoundThemeName").toUtf8();
    if (!theme.isEmpty())
        ca_proplist_sets(bell, CA_PROP_CANBERRA_XDG_THEME_NAME, theme.constData());
    const int result = ca_context_play_full(m_context, kBellId, bell, nullptr, nullptr);
    ca_proplist_destroy(bell);
    // A lost server is reconnected by libcanberra itself; until then the
    // X bell beeps.
    if (result != CA_SUCCESS) return m_fallback.beep();
    return Played::SoundServer;
}

}  // namespace korvex
