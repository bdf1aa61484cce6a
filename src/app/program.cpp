#include "app/program.h"

#include <QApplication>
#include <QWidget>

#include "shared/version.h"

namespace korvex {

Program::Program() : Program(Options()) {}

Program::Program(const Options& options)
    : m_registry(options.registryPath),
      m_eventLog(options.eventLogPath),
      m_watch(options.watch),
      m_testMail(m_testMailSocket, m_testMailTimer,
                 {.clock = m_clock, .clientName = [this] { return m_mailClientName.name(); }},
                 kAppVersion),
      m_window(new MainWindow) {
    // The pop-up and the guards' messages open over the main window.
    m_messageBoxes.setParent(m_window);
    MainWindow& w = *m_window;
    Sound& sound = options.sound ? *options.sound : m_sound;
    ProcessEnd& end = options.processEnd ? *options.processEnd : m_processEnd;
    if (options.secrets) m_secretsUsed = options.secrets;
    m_form = std::make_unique<MainForm>(
        MainFormControls{
            .main_form = w.form(),
            .hostName = w.textBox(u"hostName"),
            .checkURL = w.textBox(u"checkURL"),
            .hostPort = w.textBox(u"hostPort"),
            .tlsLabel = w.label(u"tlsLabel"),
            .checkTime = w.textBox(u"checkTime"),
            .AutoCheck = w.checkBox(u"AutoCheck"),
            .AutoSend = w.checkBox(u"AutoSend"),
            .Beep_Check = w.checkBox(u"Beep_Check"),
            .Pop_Check = w.checkBox(u"Pop_Check"),
            .Mail_Check = w.checkBox(u"Mail_Check"),
            .Com_Check = w.checkBox(u"Com_Check"),
            .socketMon = w.label(u"socketMon"),
            .ErrMsgWin = w.label(u"ErrMsgWin"),
            .monitorWin = w.textBox(u"monitorWin"),
            .sendLine = w.keyTextBox(u"sendLine"),
            .optionBot = w.button(u"optionBot"),
            .EndBot = w.button(u"EndBot"),
            .ConnBot = w.button(u"ConnBot"),
            .connect_menu = w.menuItem(u"connect_menu"),
            .close_menu = w.menuItem(u"close_menu"),
            .end_menu = w.menuItem(u"end_menu"),
            .set_opt_menu = w.menuItem(u"set_opt_menu"),
            .autostart_menu = w.menuItem(u"autostart_menu"),
            .help_ver_menu = w.menuItem(u"help_ver_menu"),
        },
        MainFormPlatform{
            .statePoll = m_statePoll,
            .periodicTimer = m_periodicTimer,
            .mailTimer = m_mailTimer,
            .modemTimer = m_modemTimer,
            .alarmWait = m_alarmWait,
            .pageHold = m_pageHold,
            .checkSocket = m_checkSocket,
            .mailSocket = m_mailSocket,
            .modemPort = m_modemPort,
        },
        Services{
            .clock = m_clock,
            .messageBoxes = m_messageBoxes,
            .sound = sound,
            .yield = m_yield,
            .processEnd = end,
            .forms = m_forms,
            .registry = m_registry,
            .notifier = m_notifier,
            .eventLog = m_eventLog,
            .autostart = m_autostart,
            .encodingGuesser = m_encodingGuesser,
            .statusIcon = m_statusIcon,
            .processId = QCoreApplication::applicationPid(),
            .secrets = *m_secretsUsed,
            .mailClientName = [this] { return m_mailClientName.name(); },
        },
        options.profile);
    m_forms.setMainForm(w.form(), m_registry, *m_secretsUsed, &m_testMail);
    // The close box runs none of the program end's steps and ends the
    // process at once, even inside a modem wait: no handler runs after it.
    w.setOnCloseBox([this] { m_form->endAtOnce(); });
    // Choosing the desktop's notice brings up the window it came from.
    m_notifier.setOnActivated([this] { raiseWindow(); });
    // So does a click on the status icon.
    m_statusIcon.setOnActivated([this] { raiseWindow(); });
}

void Program::raiseWindow() {
    if (!m_window) return;
    if (m_window->isMinimized()) m_window->showNormal();
    m_window->raise();
    m_window->activateWindow();
    // The pop-up, where one is open, stays over the window.
    if (QWidget* box = QApplication::activeModalWidget()) {
        box->raise();
        box->activateWindow();
    }
}

Program::~Program() {
    m_closeBoxFilter.reset();
    // The logic holds the window's controls, so it goes first.
    m_form.reset();
    delete m_window.data();
}

void Program::start() {
    m_form->load(m_watch);
    m_window->show();
    // Also while the pop-up or a message box is open over the window.
    MainWindow& w = *m_window;
    m_closeBoxFilter =
        std::make_unique<CloseBoxFilter>(w.windowHandle(), [&w] { w.pressCloseBox(); });
}

}  // namespace korvex
