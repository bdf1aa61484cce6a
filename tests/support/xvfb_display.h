#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace korvex::test {

// A real X server of the test's own (Xvfb on a display it picks itself), and
// what the tests ask of it through xdotool and imagemagick. No window
// manager: a window is its client area and menu bar alone.
class XvfbDisplay {
public:
    XvfbDisplay() = default;
    ~XvfbDisplay();
    XvfbDisplay(const XvfbDisplay&) = delete;
    XvfbDisplay& operator=(const XvfbDisplay&) = delete;

    // Starts it and waits for its display number. On failure says why.
    bool start(QString* why = nullptr);

    QString display() const { return m_display; }
    // The system environment pointed at this display, for a program to start.
    QProcessEnvironment environment() const;

    // The ids of the visible windows whose title matches the regex.
    QStringList windows(const QString& titleRegex);
    // The process that owns the window (_NET_WM_PID), 0 when unknown.
    qint64 windowPid(const QString& window);
    // The window's WM_CLASS: its instance name, then its class.
    QStringList windowClass(const QString& window);
    // Runs xdotool with the arguments; false when it fails.
    bool xdotool(const QStringList& arguments, QString* output = nullptr);
    // A screenshot of the whole screen, written to the file.
    bool screenshot(const QString& file);

private:
    bool run(const QString& program, const QStringList& arguments, QString* output);

    QProcess m_xvfb;
    QString m_display;
};

}  // namespace korvex::test
