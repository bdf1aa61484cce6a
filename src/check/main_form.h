#pragma once

#include <functional>

#include "alarm/alarm_dispatch.h"
#include "alarm/error_mail.h"
#include "alarm/modem_dialer.h"
#include "alarm/outage.h"
#include "check/check.h"
#include "check/check_transcript.h"
#include "check/periodic_check.h"
#include "check/remembered_watch.h"
#include "check/watch_status.h"
#include "check/window_check.h"
#include "platform/autostart.h"
#include "platform/controls.h"
#include "platform/encoding_guesser.h"
#include "platform/event_log.h"
#include "platform/notifier.h"
#include "platform/registry_api.h"
#include "platform/secret_store.h"
#include "platform/serial_port.h"
#include "platform/services.h"
#include "platform/status_icon.h"
#include "platform/tcp_client.h"
#include "platform/timer.h"
#include "shared/event_recorder.h"
#include "shared/monitor_log.h"
#include "shared/server_notice.h"

namespace korvex {

// The main window's controls, by the names the window gives them.
struct MainFormControls {
    Window& main_form;
    TextBox& hostName;
    TextBox& checkURL;
    TextBox& hostPort;
    Label& tlsLabel;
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
    MenuItem& autostart_menu;
    MenuItem& help_ver_menu;
};

// The window's timers, sockets and serial port.
struct MainFormPlatform {
    Timer& statePoll;      // the check's half-second look at its socket
    Timer& periodicTimer;  // the ten-second tick of the periodic series
    Timer& mailTimer;      // one SMTP step per half second
    Timer& modemTimer;     // the modem's waits, in half seconds
    Timer& alarmWait;      // the pause between pop-ups, a recovery mail's wait
    Timer& pageHold;       // how long a page's text may wait for its encoding
    TcpClient& checkSocket;
    TcpClient& mailSocket;
    SerialPort& modemPort;
    // The state poll's period; a test on real peers polls faster.
    int statePollMs = WindowCheck::kStatePollMs;
};

// The gateways to everything outside the window.
struct Services {
    const Clock& clock;
    MessageBoxes& messageBoxes;
    Sound& sound;
    EventYield& yield;
    ProcessEnd& processEnd;
    FormHost& forms;
    RegistryApi& registry;
    Notifier& notifier;
    EventLog& eventLog;
    Autostart& autostart;
    EncodingGuesser& encodingGuesser;
    StatusIcon& statusIcon;
    // This copy of the program among those that share the event log.
    qint64 processId = 0;
    // The mail login's password; never in the settings store.
    SecretStore& secrets;
    // The name this machine gives a mail server.
    std::function<QString()> mailClientName = {};
};

// The main window: start-up, program end and the dialogs' opening. It makes
// the window's parts (the check with its periodic series, the alarm and its
// channels) and hands each the controls and services it uses.
class MainForm {
public:
    // `profile` names this copy's remembered watch.
    MainForm(const MainFormControls& controls, const MainFormPlatform& platform,
             const Services& services,
             const QString& profile = QString::fromLatin1(RememberedWatch::kDefaultProfile));
    MainForm(const MainForm&) = delete;
    MainForm& operator=(const MainForm&) = delete;

    // Start-up: the window's defaults, then the watch the profile remembers
    // and what the start asks over it; with `start` the check starts as the
    // connect button starts it.
    void load(const WatchOverrides& overrides = {});
    // Program end, as 終　了 and 終了(&X) run it; also what a signal to end
    // the program runs.
    void endProgram();
    // The close box: the process ends at once, without the program end's
    // steps; only the event log hears of it.
    void endAtOnce();
    // The display went away and the process goes with it: only the event
    // log hears of it, as for the close box.
    void endForDisplayLoss();

    // The alarm channels, for a test that drives one by itself.
    ErrorMail& mail() { return m_mail; }
    ModemDialer& modem() { return m_modem; }

private:
    void openOptionForm();
    void openAboutBox();
    void switchAutostart();
    void connectFromStatusIcon();
    QString watchedServer() const;
    // The same, as the window shows it rather than as the log escapes it.
    QString shownServer() const;

    MainFormControls m_c;
    Services m_s;
    bool m_programEnding = false;
    PaneLog m_pane;
    EventRecorder m_events;
    ServerNotice m_notice;
    Check m_check;
    CheckTranscript m_transcript;
    ErrorMail m_mail;
    ModemDialer m_modem;
    AlarmDispatch m_alarm;
    Outage m_outage;
    WindowCheck m_windowCheck;
    PeriodicCheck m_periodic;
    WatchStatus m_status;
    RememberedWatch m_watch;
};

}  // namespace korvex
