#pragma once

#include <QPoint>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QString>

#include "support/free_port.h"
#include "support/xvfb_display.h"

namespace korvex::test {

// The built program on an X server of the test's own, driven by real input
// (xdotool): its main window's controls are clicked at their layout places.
class ProgramOnX {
public:
    explicit ProgramOnX(XvfbDisplay& x) : m_x(x) {}
    ~ProgramOnX() { end(); }
    ProgramOnX(const ProgramOnX&) = delete;
    ProgramOnX& operator=(const ProgramOnX&) = delete;

    // Starts it with the environment (the display's, with the test's own
    // additions) and waits for its main window. On failure says why.
    bool start(const QProcessEnvironment& env, QString* why = nullptr);
    void end();

    // Fails a check on a refused loopback port, with Beep ticked or not and
    // PopUp ticked, and waits for the alarm's pop-up: the beeps are over then.
    bool raiseRefusedAlarm(bool beep, QString* why = nullptr);
    // Whether a window of this program's own has a title that matches.
    bool hasWindow(const QString& titleRegex);
    // Its main window's id, and the refused port its alarms come from.
    QString window() const { return m_window; }
    quint16 refusedPort() const { return m_refused.port(); }
    // Answers the alarm's pop-up with Enter and waits until it is gone.
    bool closePopUp(QString* why = nullptr);

private:
    bool click(const QRect& twips);
    bool type(const QRect& twips, const QString& text);

    XvfbDisplay& m_x;
    HeldPort m_refused;  // refuses for as long as the program may try it
    QProcess m_program;
    QString m_window;
    QPoint m_client;  // the client area's top left on the screen
};

}  // namespace korvex::test
