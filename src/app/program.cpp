#include "app/program.h"

namespace korvex {

Program::Program() : Program(Options()) {}

Program::Program(const Options& options)
    : m_registry(options.registryPath), m_window(new MainWindow) {
    // The pop-up and the guards' messages open over the main window.
    m_messageBoxes.setParent(m_window);
    MainFormControls controls = m_window->controls();
    controls.Timer1 = &m_timer1;
    controls.Timer2 = &m_timer2;
    controls.Timer3 = &m_timer3;
    controls.Timer4 = &m_timer4;
    controls.Winsock1 = &m_winsock1;
    controls.Winsock2 = &m_winsock2;
    controls.MSComm1 = &m_comm1;

    MainFormServices services;
    services.clock = &m_clock;
    services.messageBoxes = &m_messageBoxes;
    services.sound = options.sound ? options.sound : &m_sound;
    services.yield = &m_yield;
    services.processEnd = &m_processEnd;
    services.forms = &m_forms;
    services.registry = &m_registry;
    services.notifier = &m_notifier;

    m_form = std::make_unique<MainForm>(controls, services);
    m_forms.setMainForm(*m_form);
    // The close box runs none of the program end's steps and ends the
    // process at once, even inside a modem wait: no handler runs after it.
    m_window->setOnCloseBox([this] { m_processEnd.endProcess(); });
}

Program::~Program() {
    // The logic holds the window's controls, so it goes first.
    m_form.reset();
    delete m_window.data();
}

void Program::start() {
    m_form->Form_Load();
    m_window->show();
}

}  // namespace korvex
