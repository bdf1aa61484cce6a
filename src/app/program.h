#pragma once

#include <QPointer>
#include <QString>
#include <memory>

#include "alarm/test_mail.h"
#include "app/local_mail_name.h"
#include "check/main_form.h"
#include "platform/fallback_secret_store.h"
#include "platform/qt/canberra_sound.h"
#include "platform/qt/close_box_filter.h"
#include "platform/qt/desktop_notifier.h"
#include "platform/qt/file_event_log.h"
#include "platform/qt/keychain_secret_store.h"
#include "platform/qt/qt_serial_port.h"
#include "platform/qt/qt_services.h"
#include "platform/qt/qt_tcp_client.h"
#include "platform/qt/qt_timer.h"
#include "platform/qt/sqlite_registry.h"
#include "platform/qt/uchardet_guesser.h"
#include "platform/qt/xdg_autostart.h"
#include "ui/main_window.h"
#include "ui/qt_form_host.h"
#include "ui/tray_status_icon.h"

namespace korvex {

// The whole program put together: the one place that knows which
// implementation of each interface is used. Needs a QApplication.
class Program {
public:
    struct Options {
        QString registryPath = SqliteRegistry::defaultPath();
        QString eventLogPath = FileEventLog::defaultPath();
        // In place of the system beep (a benchmark times the beeps).
        Sound* sound = nullptr;
        // In place of the process's end, which a test of the end outlives.
        ProcessEnd* processEnd = nullptr;
        // This copy's profile and what the command line asks of its watch.
        QString profile = QString::fromLatin1(RememberedWatch::kDefaultProfile);
        WatchOverrides watch;
        // In place of the desktop's secret store: a test in this process
        // keeps the user's keyring out of it.
        SecretStore* secrets = nullptr;
    };

    Program();
    explicit Program(const Options& options);
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // Start-up: the main window loads its defaults and its watch, and shows.
    void start();

    MainWindow& window() { return *m_window; }
    MainForm& form() { return *m_form; }

private:
    void raiseWindow();

    SystemClock m_clock;
    QtMessageBoxes m_messageBoxes;
    QtSound m_xBell;
    CanberraSound m_sound{m_xBell};
    QtYield m_yield;
    QtProcessEnd m_processEnd;
    QtFormHost m_forms;
    SqliteRegistry m_registry;
    KeychainSecretStore m_keychain;
    FallbackSecretStore m_secrets{m_keychain};
    SecretStore* m_secretsUsed = &m_secrets;
    DesktopNotifier m_notifier;
    FileEventLog m_eventLog;
    XdgAutostart m_autostart;
    UchardetGuesser m_encodingGuesser;
    TrayStatusIcon m_statusIcon;
    WatchOverrides m_watch;
    QtTimer m_statePoll, m_periodicTimer, m_mailTimer, m_modemTimer, m_alarmWait, m_pageHold;
    QtTcpClient m_checkSocket, m_mailSocket;
    LocalMailName m_mailClientName;
    // The test mail's own, so that it never disturbs an alarm's mail.
    QtTcpClient m_testMailSocket;
    QtTimer m_testMailTimer;
    TestMail m_testMail;
    QtSerialPort m_modemPort;
    // Unloading deletes the window later; the guard knows whether it is gone.
    QPointer<MainWindow> m_window;
    std::unique_ptr<MainForm> m_form;
    std::unique_ptr<CloseBoxFilter> m_closeBoxFilter;
};

}  // namespace korvex
