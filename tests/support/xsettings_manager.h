#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

struct xcb_connection_t;

namespace korvex::test {

struct XSetting {
    enum Type : quint8 { Integer = 0, String = 1, Color = 2 };
    Type type = String;
    QByteArray name;
    QByteArray string;  // a string's value
    qint32 integer = 0;
};

// The settings as a manager publishes them in _XSETTINGS_SETTINGS.
QByteArray xsettingsData(const QList<XSetting>& settings, bool bigEndian = false);

// A settings manager of the test's own on an X display (as GNOME's settings
// daemon or xsettingsd is on a desktop): it owns screen 0's settings
// selection and publishes the data, until it ends.
class XSettingsManager {
public:
    XSettingsManager() = default;
    ~XSettingsManager();
    XSettingsManager(const XSettingsManager&) = delete;
    XSettingsManager& operator=(const XSettingsManager&) = delete;

    // Returns once the selection is its own. On failure says why.
    bool start(const QString& display, const QByteArray& data, QString* why = nullptr);

private:
    xcb_connection_t* m_connection = nullptr;
};

}  // namespace korvex::test
