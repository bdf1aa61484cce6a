#include <QApplication>
#include <QFileInfo>
#include <cstdio>
#include <cstdlib>

#include <sys/prctl.h>

#include "app/command_line.h"
#include "app/end_signals.h"
#include "app/program.h"
#include "app/test_mail_command.h"
#include "app/toolkit_translation.h"
#include "platform/qt/display_loss_watch.h"
#include "platform/qt/session_bus.h"
#include "ui/window_look.h"

#if defined(__SANITIZE_ADDRESS__)
// When the display goes away the toolkit ends the process by exit(), with
// fontconfig's caches still held behind pointers of its own making, which
// the leak check cannot follow.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}
#endif

namespace {

// Qt aborts with a long message when it finds no display; say it plainly.
bool displayMissing() {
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
    // The mail password passes through this process: no core file of it, and no other
    // process of the user's reads its memory.
    ::prctl(PR_SET_DUMPABLE, 0);
    if (const std::optional<int> answered = korvex::answerCommandLine(argc, argv)) return *answered;
    // Before any display is looked for: it needs none.
    if (korvex::asksForTestMail(argc, argv)) return korvex::runTestMailCommand(argc, argv);
    if (displayMissing()) {
        std::fprintf(stderr,
                     "Korvex Web Checker needs a graphical display, and none was found "
                     "(DISPLAY is not set or not reachable); to run it without one, "
                     "start it as: xvfb-run -a %s\n",
                     argv[0]);
        return 2;
    }
    korvex::keepSessionBusFromAutolaunching();
    QApplication app(argc, argv);
    const auto read = korvex::readStartOptions(app.arguments());
    if (const int* refused = std::get_if<int>(&read)) return *refused;
    const korvex::StartOptions& start = std::get<korvex::StartOptions>(read);
    QApplication::setApplicationName(QStringLiteral("Korvex Web Checker"));
    QApplication::setWindowIcon(korvex::programIcon());
    QApplication::setDesktopFileName(QStringLiteral(KORVEX_APP_ID));
    korvex::installFontSubstitutes();
    korvex::installToolkitTranslation(app);

    korvex::Program::Options options;
    options.profile = start.profile;
    options.watch = start.watch;
    korvex::Program program(options);
    // A stop by the system, the terminal or a hang-up ends as the end button
    // does; one that comes during the start is taken once the loop runs.
    korvex::EndSignals endSignals([&program] { program.form().endProgram(); });
    // The display gone, the toolkit ends the process itself; the log hears of it.
    korvex::DisplayLossWatch displayLoss([&program] { program.form().endForDisplayLoss(); });
    program.start();
    const int code = app.exec();
    return code;
}
