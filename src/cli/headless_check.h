#pragma once

#include <QList>
#include <QString>
#include <functional>
#include <memory>

#include "check/main_form.h"
#include "cli/check_socket.h"
#include "cli/headless_controls.h"
#include "cli/headless_services.h"

namespace korvex::cli {

// What the check is asked to check, as the window's boxes would hold it.
struct CheckTarget {
    QString host;
    QString port;  // as typed: "080" is port 80
    QString path;
};

// What the main window's parts showed when the check ended.
struct CheckOutcome {
    bool started = false;   // the connect button took the check
    QString refusal;        // what its box said when it did not
    QString errorLine;      // ErrMsgWin: "(1) 10061Connection refused", or empty
    QList<int> states;      // the socket states the status line showed, in order
    qint64 bytes = 0;       // received from the server
    qint64 elapsedMs = 0;   // from the press of the button to the check's end
    bool timedOut = false;  // the bound ended it
    QString transcript;     // the monitor pane

    // The server answered and closed, and no error came: what the window
    // calls a successful check, whatever the answer said.
    bool answered() const {
        return errorLine.isEmpty() && states.contains(TcpClient::kPeerClosing);
    }
};

// One check as the main window makes it, on the window's own logic (MainForm)
// standing on controls in memory. The check is started with the connect
// button after the window's Load, every alarm channel unticked; the poller
// (Timer1) ticks whenever the socket's state changes rather than every half
// second, so the request goes out as soon as the connection stands and the
// server's close ends the check at once.
class HeadlessCheck {
public:
    // What the check runs on besides its controls: the check socket, the
    // mail socket and the timers of the channels it leaves off, the timer
    // that bounds the whole check, the clock of the pane's stamps, the yield,
    // and a millisecond count that only goes forward, for the check's time.
    struct Platform {
        TcpClient& Winsock1;
        TcpClient& Winsock2;
        Timer& Timer2;
        Timer& Timer3;
        Timer& Timer4;
        Timer& deadline;
        Clock& clock;
        EventYield& yield;
        std::function<qint64()> elapsedMs;
    };

    explicit HeadlessCheck(const Platform& platform);
    ~HeadlessCheck();
    HeadlessCheck(const HeadlessCheck&) = delete;
    HeadlessCheck& operator=(const HeadlessCheck&) = delete;

    // Starts the check; `ended` runs once it is over, after the handler that
    // ended it has returned (not at all when it did not start). A check still
    // running after `timeoutMs` fails with 10060 and `timeoutText`.
    void start(const CheckTarget& target, int timeoutMs, const QString& timeoutText,
               std::function<void()> ended);
    bool running() const { return m_running; }
    // What the parts show now; the time stops when the check ends.
    CheckOutcome outcome() const;

    // The version the window's Load set; the request carries it.
    QString appVersion() const { return m_vars.AppVersion; }

private:
    void afterEvent();
    void end();

    Platform m_platform;
    CheckSocket m_winsock1;
    ProgressTimer m_timer1;

    MemoryWindow m_window;
    MemoryTextBox m_hostName, m_checkURL, m_hostPort, m_checkTime, m_monitorWin, m_sendLine;
    MemoryCheckBox m_autoCheck, m_autoSend, m_beep, m_pop, m_mail, m_com;
    MemoryLabel m_socketMon, m_errMsgWin;
    MemoryButton m_optionBot, m_endBot, m_connBot;
    MemoryMenuItem m_connectMenu, m_closeMenu, m_endMenu, m_setOptMenu, m_helpVerMenu;
    NoSerialPort m_comm1;
    SilentMessageBoxes m_messageBoxes;
    SilentSound m_sound;
    NoProcessEnd m_processEnd;
    NoForms m_forms;
    NoRegistry m_registry;
    SilentNotifier m_notifier;
    NoEventLog m_eventLog;

    MainFormVariables m_vars;
    std::unique_ptr<MainForm> m_form;

    CheckOutcome m_outcome;
    bool m_running = false;
    qint64 m_startedAt = 0;
    QString m_timeoutText;
    std::function<void()> m_ended;
};

}  // namespace korvex::cli
