#pragma once

#include <QPoint>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace korvex::test {

// An X server of the test's own: Xvfb on a display it picks itself, no
// window manager, stopped by its PID. Tools run on it with run().
class XvfbDisplay {
public:
    ~XvfbDisplay();
    bool start(QString* why);
    QString name() const { return m_display; }
    // DISPLAY and the xcb platform on top of the test's own environment.
    QProcessEnvironment environment() const;
    // Runs a tool on the display; `ok` says it ended by itself with 0.
    QString run(const QString& program, const QStringList& args, bool* ok = nullptr) const;

private:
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
