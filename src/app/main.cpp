#include <QApplication>
#include <QFileInfo>
#include <QPointer>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "check/main_form.h"
#include "platform/qt/qt_serial_port.h"
#include "platform/qt/qt_services.h"
#include "platform/qt/qt_tcp_client.h"
#include "platform/qt/qt_timer.h"
#include "platform/qt/sqlite_registry.h"
#include "ui/main_window.h"
#include "ui/qt_form_host.h"
#include "ui/window_look.h"

namespace {

// Qt aborts with a long message when it finds no display; say it plainly.
bool DisplayMissing() {
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (!platform.isEmpty() && !platform.startsWith("xcb")) return false;
    if (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") && platform.isEmpty()) return false;
    const QByteArray display = qgetenv("DISPLAY");
    if (display.isEmpty()) return true;
    // A local display ":N" or ":N.S" has its socket; a stale DISPLAY has none.
    if (display.startsWith(':')) {
        const QByteArray number = display.mid(1).split('.').value(0);
        return !QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X") + QString::fromLatin1(number));
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (DisplayMissing()) {
        std::fprintf(stderr,
                     "Korvex Web Checker needs a graphical display, and none was found "
                     "(DISPLAY is not set or not reachable); to run it without one, "
                     "start it as: xvfb-run -a %s\n",
                     argv[0]);
        return 2;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Korvex Web Checker"));
    QApplication::setWindowIcon(korvex::ProgramIcon());
    korvex::InstallFontSubstitutes();

    korvex::SystemClock clock;
    korvex::QtMessageBoxes messageBoxes;
    korvex::QtSound sound;
    korvex::QtYield yield;
    korvex::QtProcessEnd processEnd;
    korvex::QtFormHost forms;
    korvex::SqliteRegistry registry(korvex::SqliteRegistry::DefaultPath());

    korvex::QtTimer timer1, timer2, timer3, timer4;
    korvex::QtTcpClient winsock1, winsock2;
    korvex::QtSerialPort comm1;

    // Unloading deletes the window later; the guard knows whether it is gone.
    QPointer<korvex::MainWindow> window = new korvex::MainWindow;
    korvex::MainFormControls controls = window->controls();
    controls.Timer1 = &timer1;
    controls.Timer2 = &timer2;
    controls.Timer3 = &timer3;
    controls.Timer4 = &timer4;
    controls.Winsock1 = &winsock1;
    controls.Winsock2 = &winsock2;
    controls.MSComm1 = &comm1;

    korvex::MainFormServices services;
    services.clock = &clock;
    services.messageBoxes = &messageBoxes;
    services.sound = &sound;
    services.yield = &yield;
    services.processEnd = &processEnd;
    services.forms = &forms;
    services.registry = &registry;

    auto form = std::make_unique<korvex::MainForm>(controls, services);
    forms.setMainForm(*form);
    form->Form_Load();
    window->show();
    const int code = app.exec();
    // The logic holds the window's controls, so it goes first.
    form.reset();
    delete window.data();
    return code;
}
