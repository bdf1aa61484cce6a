#pragma once

#include <functional>
#include <memory>

#include "check/main_form.h"
#include "support/fake_controls.h"
#include "support/fake_notifier.h"
#include "support/fake_registry.h"
#include "support/fake_serial_port.h"
#include "support/fake_services.h"
#include "support/fake_tcp_client.h"
#include "support/fake_timer.h"
#include "support/virtual_loop.h"

namespace korvex::test {

// The main window on fakes, loaded with its start-up defaults, in virtual
// time. Controls start with their layout values, as the window does.
struct MainFormFixture {
    // `adjust` may put real parts in place of fakes before the form is built
    // (the integration tests' serial port, timer and yield).
    using Adjust = std::function<void(MainFormControls&, MainFormServices&)>;
    explicit MainFormFixture(RegistryApi* store = nullptr, const Adjust& adjust = {});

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
    FakeCheckBox AutoCheck{0}, AutoSend{1}, Beep_Check{1}, Pop_Check{1}, Mail_Check{0},
        Com_Check{0};
    FakeLabel socketMon, ErrMsgWin;
    FakeButton optionBot, EndBot, ConnBot;
    FakeMenuItem connect_menu, close_menu, end_menu, set_opt_menu, help_ver_menu;
    FakeTimer Timer1{loop}, Timer2{loop}, Timer3{loop}, Timer4{loop};
    FakeTcpClient Winsock1{loop}, Winsock2{loop};
    FakeSerialPort MSComm1{loop};

    FakeClock clock{loop};
    FakeMessageBoxes messageBoxes{loop};
    FakeSound sound{loop};
    FakeYield yield{loop};
    FakeProcessEnd processEnd{loop};
    FakeFormHost forms;
    FakeRegistry registry;
    FakeNotifier notifier{loop};

    std::unique_ptr<MainForm> form;
};

}  // namespace korvex::test
