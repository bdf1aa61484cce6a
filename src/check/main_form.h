#pragma once

#include <QString>
#include <memory>

#include "platform/controls.h"
#include "platform/notifier.h"
#include "platform/registry_api.h"
#include "platform/serial_port.h"
#include "platform/services.h"
#include "platform/tcp_client.h"
#include "platform/timer.h"

namespace korvex {

class AlarmDispatch;
class ErrorMail;
class ModemDialer;
class SettingsReaders;

// The main window's controls, as the logic sees them.
struct MainFormControls {
    Window* main_form = nullptr;
    TextBox* hostName = nullptr;
    TextBox* checkURL = nullptr;
    TextBox* hostPort = nullptr;
    TextBox* checkTime = nullptr;
    CheckBox* AutoCheck = nullptr;
    CheckBox* AutoSend = nullptr;
    CheckBox* Beep_Check = nullptr;
    CheckBox* Pop_Check = nullptr;
    CheckBox* Mail_Check = nullptr;
    CheckBox* Com_Check = nullptr;
    Label* socketMon = nullptr;
    Label* ErrMsgWin = nullptr;
    TextBox* monitorWin = nullptr;
    KeyTextBox* sendLine = nullptr;
    Button* optionBot = nullptr;
    Button* EndBot = nullptr;
    Button* ConnBot = nullptr;
    MenuItem* connect_menu = nullptr;
    MenuItem* close_menu = nullptr;
    MenuItem* end_menu = nullptr;
    MenuItem* set_opt_menu = nullptr;
    MenuItem* help_ver_menu = nullptr;
    Timer* Timer1 = nullptr;
    Timer* Timer2 = nullptr;
    Timer* Timer3 = nullptr;
    Timer* Timer4 = nullptr;
    TcpClient* Winsock1 = nullptr;
    TcpClient* Winsock2 = nullptr;
    SerialPort* MSComm1 = nullptr;
};

// The gateways to everything outside the window.
struct MainFormServices {
    Clock* clock = nullptr;
    MessageBoxes* messageBoxes = nullptr;
    Sound* sound = nullptr;
    EventYield* yield = nullptr;
    ProcessEnd* processEnd = nullptr;
    FormHost* forms = nullptr;
    RegistryApi* registry = nullptr;
    Notifier* notifier = nullptr;
};

// The main window: owner of the run-time state, the monitor log, program end
// and the check connection with its periodic repeat and command line.
class MainForm {
public:
    MainForm(const MainFormControls& controls, const MainFormServices& services);
    ~MainForm();
    MainForm(const MainForm&) = delete;
    MainForm& operator=(const MainForm&) = delete;

    // --- Controls ---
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

    // --- Services ---
    Clock& clock;
    MessageBoxes& messageBoxes;
    Sound& sound;
    EventYield& yield;
    ProcessEnd& processEnd;
    FormHost& forms;
    RegistryApi& registry;
    Notifier& notifier;

    // --- Form-level variables of the check ---
    QString httpBuf;
    int requestSent = 0;
    qint32 checkStart = 0;
    qint64 checkStartDay = 0;  // the day of checkStart, so intervals carry across midnight
    qint32 elapsedSec = 0;
    qint16 errorFlag = 0;
    int quitFlag = 0;

    QString AppVersion;

    // --- Procedure groups with state of their own ---
    AlarmDispatch& alarm() { return *m_alarm; }
    ErrorMail& mail() { return *m_mail; }
    ModemDialer& modem() { return *m_modem; }
    SettingsReaders& settings() { return *m_settings; }

    // --- Main window and monitor log ---
    void Form_Load();
    void AppendMonitor(const QString& text);
    void EndProgram();
    void OpenOptionForm();
    void help_ver_menu_Click();
    // The date-and-time stamp of the log lines.
    QString DateTimeStamp() const;

    // --- Check connection ---
    void StartCheck();
    void StopCheck();
    void SendHttpRequest();
    void ConnBot_Click();
    void connect_menu_Click();
    void close_menu_Click();
    void Timer1_Timer();
    void Winsock1_DataArrival(int bytesTotal);
    void Winsock1_Error(int number, const QString& description);

    // --- Periodic check and command line ---
    void AutoCheck_Click();
    void Timer2_Timer();
    void sendLine_KeyPress(int& keyAscii);

    // --- Settings readers, on behalf of the alarm channels ---
    void LoadMailSettings(qint16& flag, QString& server, QString& port, QString& mailTo,
                          QString& mailFrom);
    void LoadModemSettings(qint16& flag, QString& comNum, QString& comSpeed, QString& initAt,
                           QString& cmdMode, QString& telNum, QString& sendMsg);
    void ShowRegistryError(qint32 status);

private:
    void ArmPeriodicCheck();
    // A periodic start that finds the program's own check still waiting for
    // its connection, or for the end of the answer to its request, ends that
    // check as a time-out failure first, so the next start cannot hide it.
    // Returns whether it did.
    bool EndOverdueCheck();
    static QString StateText(int state);

    std::unique_ptr<SettingsReaders> m_settings;
    std::unique_ptr<AlarmDispatch> m_alarm;
    std::unique_ptr<ErrorMail> m_mail;
    std::unique_ptr<ModemDialer> m_modem;
};

// Rounds to the nearest whole number, a half to the even one.
qint64 RoundHalfEven(double value);

}  // namespace korvex
