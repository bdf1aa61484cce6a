#pragma once

#include <QByteArray>
#include <QString>

namespace korvex {

// The desktop's settings as X11 desktops publish them to their programs
// (XSETTINGS: the settings daemons of GNOME, Xfce and MATE, xsettingsd):
// the sound theme GTK programs play their event sounds from, among them.

// The string setting `name` in the data of an _XSETTINGS_SETTINGS property;
// empty where the data has none of that name, or not as a string.
QString xSettingsString(const QByteArray& data, const QByteArray& name);

// The string setting `name` of the program's X display, read now; empty off
// X11 or where no settings manager runs.
QString desktopXSetting(const QByteArray& name);

}  // namespace korvex
