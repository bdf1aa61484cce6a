// Idle: the program polling on statePoll for 60 s under Xvfb, against a bare Qt
// window of the same size with one Japanese label in the forms' font (the
// floor: what any window that shows Japanese text costs) and one that draws
// nothing, on the same display in the same run. Reports the CPU share of one
// core and the resident memory of each, and judges the program against the floor.
//
// Usage: bench_idle [seconds] [path of korvex-web-checker]
//        bench_idle --bare WIDTH HEIGHT text|none   (a bare window; started by the bench)

#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QWidget>
#include <cstdio>

#include "ui/window_look.h"

namespace {

// Time a process has spent on a CPU, in seconds; schedstat counts in
// nanoseconds, where /proc/PID/stat counts in ticks of 10 ms.
double CpuSeconds(qint64 pid) {
    QFile file(QStringLiteral("/proc/%1/schedstat").arg(pid));
    if (!file.open(QIODevice::ReadOnly)) return -1;
    return file.readAll().split(' ').value(0).toLongLong() / 1e9;
}

long RssKb(qint64 pid) {
    QFile file(QStringLiteral("/proc/%1/status").arg(pid));
    if (!file.open(QIODevice::ReadOnly)) return -1;
    const QRegularExpression re(QStringLiteral("VmRSS:\\s+(\\d+) kB"));
    return re.match(QString::fromLatin1(file.readAll())).captured(1).toLong();
}

QString Run(const QString& display, const QString& program, const QStringList& args) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    p.setProcessEnvironment(env);
    p.start(program, args);
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

QString WaitForWindow(const QString& display, const QString& name) {
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 20000) {
        const QString id = Run(display, QStringLiteral("xdotool"),
                               {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                QStringLiteral("--name"), name})
                               .section(QLatin1Char('\n'), 0, 0);
        if (!id.isEmpty()) return id;
        QThread::msleep(100);
    }
    return QString();
}

QSize WindowSize(const QString& display, const QString& id) {
    const QString shell = Run(display, QStringLiteral("xdotool"),
                              {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), id});
    auto value = [&](const char* key) {
        const QRegularExpression re(QStringLiteral("^%1=(\\d+)$").arg(QLatin1String(key)),
                                    QRegularExpression::MultilineOption);
        return re.match(shell).captured(1).toInt();
    };
    return QSize(value("WIDTH"), value("HEIGHT"));
}

// The bare window; with `text`, one line of Japanese in the forms' font,
// to tell the cost of drawing text at all from the program's own.
int RunBare(int width, int height, bool text, const QString& title) {
    QWidget window;
    window.setWindowTitle(title);
    window.setFixedSize(width, height);
    if (text) {
        auto* label = new QLabel(QStringLiteral("Web サーバ監視プログラム"), &window);
        label->setFont(korvex::formFont());
        label->move(10, 10);
    }
    window.show();
    return QApplication::exec();
}

struct Watched {
    QProcess* process;
    const char* label;
    double cpu0 = 0;
    double cpu = 0;
    long rssMax = 0;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && QByteArray(argv[1]) == "--bare") {
        QApplication app(argc, argv);
        const bool text = QByteArray(argv[4]) == "text";
        return RunBare(
            QByteArray(argv[2]).toInt(), QByteArray(argv[3]).toInt(), text,
            text ? QStringLiteral("bare window with text") : QStringLiteral("bare window"));
    }
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    const int seconds = args.size() > 1 ? args[1].toInt() : 60;
    const QString program = args.size() > 2 ? args[2]
                                            : QCoreApplication::applicationDirPath() +
                                                  QStringLiteral("/../korvex-web-checker");
    QTemporaryDir dir;

    QProcess xvfb;
    xvfb.start(QStringLiteral("Xvfb"),
               {"-displayfd", "1", "-screen", "0", "800x600x24", "-nolisten", "tcp", "-noreset"});
    if (!xvfb.waitForStarted(10000) || !xvfb.waitForReadyRead(15000)) {
        std::fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    const QString display = QLatin1Char(':') + QString::fromLatin1(xvfb.readLine()).trimmed();

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("KORVEX_REGISTRY"), dir.filePath(QStringLiteral("registry.db")));
    env.insert(QStringLiteral("XDG_STATE_HOME"), dir.path());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.path());

    QProcess checker;
    checker.setProcessEnvironment(env);
    checker.start(program, {});
    const QString checkerId = WaitForWindow(display, QStringLiteral("^Korvex Web Checker$"));
    if (checkerId.isEmpty()) {
        std::fprintf(stderr, "the program's window did not appear\n");
        return 1;
    }
    const QSize size = WindowSize(display, checkerId);

    QProcess bare;
    QProcess bareText;
    for (QProcess* p : {&bare, &bareText}) {
        const bool text = p == &bareText;
        p->setProcessEnvironment(env);
        p->start(QCoreApplication::applicationFilePath(),
                 {QStringLiteral("--bare"), QString::number(size.width()),
                  QString::number(size.height()),
                  text ? QStringLiteral("text") : QStringLiteral("none")});
        if (WaitForWindow(display, text ? QStringLiteral("^bare window with text$")
                                        : QStringLiteral("^bare window$"))
                .isEmpty()) {
            std::fprintf(stderr, "a bare window did not appear\n");
            return 1;
        }
    }
    // Let all settle (first paints, font caches) before the minute starts.
    QThread::sleep(3);

    Watched watched[] = {{&checker, "korvex-web-checker"},
                         {&bare, "bare Qt window"},
                         {&bareText, "bare window + 1 label"}};
    for (Watched& w : watched) w.cpu0 = CpuSeconds(w.process->processId());
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < seconds * 1000) {
        QThread::msleep(500);
        for (Watched& w : watched) w.rssMax = std::max(w.rssMax, RssKb(w.process->processId()));
    }
    const double elapsed = clock.nsecsElapsed() / 1e9;
    for (Watched& w : watched) w.cpu = CpuSeconds(w.process->processId()) - w.cpu0;

    const double checkerShare = 100.0 * watched[0].cpu / elapsed;
    // The fair floor draws Japanese text in the forms' font, as the program
    // does: its font and glyph caches are the price of any such window. The
    // window that draws nothing is shown for comparison only.
    const double rssRatio = double(watched[0].rssMax) / double(watched[2].rssMax);
    std::printf("idle for %.1f s under Xvfb, windows %dx%d\n", elapsed, size.width(),
                size.height());
    std::printf("%-24s %12s %14s %16s\n", "", "CPU seconds", "% of one core", "peak RSS (MB)");
    for (const Watched& w : watched)
        std::printf("%-24s %12.3f %14.3f %16.1f\n", w.label, w.cpu, 100.0 * w.cpu / elapsed,
                    w.rssMax / 1024.0);
    std::printf(
        "CPU share %.3f %% (target under 0.2 %%); RSS ratio to the bare window with its "
        "Japanese label %.2f (target within 1.3); to the window that draws nothing %.2f\n",
        checkerShare, rssRatio, double(watched[0].rssMax) / double(watched[1].rssMax));
    const bool met = checkerShare < 0.2 && rssRatio <= 1.3;
    std::printf("targets %s\n", met ? "met" : "NOT met");

    for (QProcess* p : {&checker, &bare, &bareText}) {
        p->terminate();
        if (!p->waitForFinished(5000)) p->kill();
        p->waitForFinished();
    }
    xvfb.terminate();
    if (!xvfb.waitForFinished(5000)) xvfb.kill();
    return met ? 0 : 1;
}
