#pragma once

#include <memory>

#include "check/main_form.h"
#include "shared/colours.h"
#include "shared/line_end.h"
#include "support/fake_controls.h"
#include "support/fake_encoding_guesser.h"
#include "support/fake_event_log.h"
#include "support/fake_notifier.h"
#include "support/fake_registry.h"
#include "support/fake_secret_store.h"
#include "support/fake_serial_port.h"
#include "support/fake_services.h"
#include "support/fake_status_icon.h"
#include "support/fake_tcp_client.h"
#include "support/fake_timer.h"
#include "support/virtual_loop.h"

namespace korvex::test {

// The main window on fakes, in virtual time. By default its controls start
// with their layout values, as the window's do, and it has run its Load.
struct MainFormFixture {
    // Real parts in place of the fakes: the integration tests' timers,
    // sockets, serial port, clock and yield.
    struct Real {
        Timer* statePoll = nullptr;
        // Its period, where the program's half second is too slow a test.
        int statePollMs = WindowCheck::kStatePollMs;
        Timer* periodicTimer = nullptr;
        Timer* mailTimer = nullptr;
        Timer* modemTimer = nullptr;
        Timer* alarmWait = nullptr;
        Timer* pageHold = nullptr;
        TcpClient* checkSocket = nullptr;
        TcpClient* mailSocket = nullptr;
        SerialPort* modemPort = nullptr;
        Clock* clock = nullptr;
        EventYield* yield = nullptr;
        EventLog* eventLog = nullptr;
        EncodingGuesser* encodingGuesser = nullptr;
        MessageBoxes* messageBoxes = nullptr;
        SecretStore* secrets = nullptr;
        Notifier* notifier = nullptr;
    };
    struct Options {
        // A store in place of the fake one.
        RegistryApi* store = nullptr;
        Real real;
        // The layout's values put in and Load run; without, every control
        // has its fake's own start value and Load is the test's to run.
        bool loaded = true;
        // The copy's profile.
        QString profile = QString::fromLatin1(RememberedWatch::kDefaultProfile);
    };
    MainFormFixture() : MainFormFixture(Options{}) {}
    explicit MainFormFixture(const Options& options);

    // The settings key, for put().
    static QByteArray settingsKey();
    // The values the mail and modem channels need to run.
    void putMailSettings(const QByteArray& server = "mail.example", const QByteArray& port = "25",
                         const QByteArray& to = "ops@example", const QByteArray& from = "root");
    void putModemSettings(const QByteArray& comNum = "1", const QByteArray& telNum = "0123456789");

    // The monitor pane as lines (split at CR LF, the last empty piece dropped).
    QStringList monitorLines() const;

    VirtualLoop loop;

    FakeWindow main_form;
    FakeTextBox hostName, checkURL, hostPort, checkTime, monitorWin, sendLine;
    FakeCheckBox AutoCheck, AutoSend, Beep_Check, Pop_Check, Mail_Check, Com_Check;
    FakeLabel tlsLabel, socketMon, ErrMsgWin;
    FakeButton optionBot, EndBot, ConnBot;
    FakeMenuItem connect_menu, close_menu, end_menu, set_opt_menu, autostart_menu, help_ver_menu;
    FakeTimer statePoll{loop}, periodicTimer{loop}, mailTimer{loop}, modemTimer{loop},
        alarmWait{loop}, pageHold{loop};
    FakeTcpClient checkSocket{loop}, mailSocket{loop};
    FakeSerialPort modemPort{loop};

    FakeClock clock{loop};
    FakeMessageBoxes messageBoxes{loop};
    FakeSound sound{loop};
    FakeYield yield{loop};
    FakeProcessEnd processEnd{loop};
    FakeFormHost forms;
    FakeRegistry registry;
    FakeNotifier notifier{loop};
    FakeEventLog eventLog;
    FakeAutostart autostart;
    FakeEncodingGuesser encodingGuesser;
    FakeSecretStore secrets;
    // The name the mail's EHLO gives.
    QString mailClientName = QStringLiteral("client.korvex.test");
    FakeStatusIcon statusIcon;
    // The process the event log's lines name.
    static constexpr qint64 kProcessId = 1234;

    std::unique_ptr<MainForm> form;
};

}  // namespace korvex::test
