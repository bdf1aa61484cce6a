#pragma once

#include <QString>
#include <QStringList>

#include "platform/controls.h"
#include "platform/event_log.h"
#include "platform/notifier.h"
#include "platform/registry_api.h"
#include "platform/serial_port.h"
#include "platform/services.h"
#include "platform/tcp_client.h"
#include "platform/timer.h"

namespace korvex {

// The end of every line the program writes: to the monitor pane, to the
// watched server and to the mail server.
inline const QString kCrLf = QStringLiteral("\r\n");

// The status line shows the socket's state in blue, and in red while a
// connection stands; the error line is red.
constexpr Rgb kBlue = makeRgb(0, 0, 255);
constexpr Rgb kRed = makeRgb(255, 0, 0);

// The main window's parts: its controls, its timers, sockets and serial
// port, and the gateways to everything outside it. Whoever makes the window
// (the program, a test's fixture) builds this once; each procedure group
// takes what it uses from it.
struct MainFormParts {
    Window& main_form;
    TextBox& hostName;
    TextBox& checkURL;
    TextBox& hostPort;
    TextBox& checkTime;
    CheckBox& AutoCheck;
    CheckBox& AutoSend;
    CheckBox& Beep_Check;
    CheckBox& Pop_Check;
    CheckBox& Mail_Check;
    CheckBox& Com_Check;
    Label& socketMon;
    Label& ErrMsgWin;
    TextBox& monitorWin;
    KeyTextBox& sendLine;
    Button& optionBot;
    Button& EndBot;
    Button& ConnBot;
    MenuItem& connect_menu;
    MenuItem& close_menu;
    MenuItem& end_menu;
    MenuItem& set_opt_menu;
    MenuItem& help_ver_menu;

    Timer& Timer1;
    Timer& Timer2;
    Timer& Timer3;
    Timer& Timer4;
    TcpClient& Winsock1;
    TcpClient& Winsock2;
    SerialPort& MSComm1;

    Clock& clock;
    MessageBoxes& messageBoxes;
    Sound& sound;
    EventYield& yield;
    ProcessEnd& processEnd;
    FormHost& forms;
    RegistryApi& registry;
    Notifier& notifier;
    EventLog& eventLog;
    // This copy of the program among those that share the event log.
    qint64 processId = 0;

    // The monitor pane's log: the text and CR LF at the end of the pane.
    void AppendMonitor(const QString& text) const;
    // A pane line that carries the date-and-time stamp: text(stamp).
    QString stampedLine(const QString& text) const;
    // One line in the event log for `event` (its name and escaped fields),
    // stamped now, for the server of the latest check (before the first, the
    // one the window shows).
    void recordEvent(const QString& event) const;
};

// The form-level variables: the main window's run-time state. Each procedure
// group keeps to its own, and reads a few of the others' (the end's
// quitFlag, the version).
struct MainFormVariables {
    QString httpBuf;
    QString smtpBuf;
    QString smtpText;
    QString Comm_buf;
    QString replyCode;
    int requestSent = 0;
    qint32 checkStart = 0;
    qint64 checkStartDay = 0;  // the day of checkStart, so intervals carry across midnight
    qint32 elapsedSec = 0;
    qint16 errorFlag = 0;
    int quitFlag = 0;
    qint16 smtpStep = 0;
    QString mailToAddr;
    QString mailFromAddr;
    QString mailBody;
    // Further lines of the body, after an empty line: what an alarm that
    // stands for several failures lists.
    QStringList mailNotes;
    qint16 modemStatus = 0;
    qint16 modemLimit = 0;
    qint16 modemTicks = 0;

    // The program's version, set at start-up: the About box shows it, the
    // request and the mail carry it.
    QString AppVersion;
};

}  // namespace korvex
