#pragma once

#include <QPoint>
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
    // Runs a tool on the display and gives its output; `ok` says it ended by
    // itself with 0.
    QString run(const QString& program, const QStringList& arguments, bool* ok = nullptr) const;

private:
    bool runTool(const QString& program, const QStringList& arguments, QString* output) const;

    QProcess m_xvfb;
    QString m_display;
};

// The program's main window on such a display, with real input by xdotool
// (pointer moves and clicks through XTEST, then typing: events sent to a
// window directly are ignored by Qt). Controls are given by their layout
// position in twips, counted from the client area.
class ProgramWindow {
public:
    explicit ProgramWindow(const XvfbDisplay& display) : m_display(display) {}
    // Waits up to `timeoutMs` for the visible main window and locates its
    // client area below the menu bar.
    bool find(int timeoutMs, QString* why);
    QString id() const { return m_id; }
    bool click(int left, int top, int width, int height) const;
    // Clicks into a box, selects all it holds and types `text`.
    bool typeInto(int left, int top, int width, int height, const QString& text) const;

private:
    bool xdo(const QStringList& args) const;

    const XvfbDisplay& m_display;
    QString m_id;
    QPoint m_client;
};

}  // namespace korvex::test
