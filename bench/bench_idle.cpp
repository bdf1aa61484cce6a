// Idle: the program polling on Timer1 for 60 s under Xvfb, against a bare Qt
// window of the same size on the same display in the same run. Reports the
// CPU share of one core and the resident memory of both.
//
// Usage: bench_idle [seconds] [path of korvex-web-checker]
//        bench_idle --bare WIDTH HEIGHT   (the bare window; started by the bench)

#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QWidget>
#include <cstdio>

namespace {

// User and system time of a process, in seconds.
double CpuSeconds(qint64 pid) {
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly)) return -1;
    const QByteArray stat = file.readAll();
    // Fields after the command name, which is in parentheses and may hold blanks.
    const QList<QByteArray> f = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    const double ticks = sysconf(_SC_CLK_TCK);
    return (f.value(11).toLongLong() + f.value(12).toLongLong()) / ticks;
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
        const QString id =
            Run(display, QStringLiteral("xdotool"),
                {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"), name})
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

int RunBare(int width, int height) {
    QWidget window;
    window.setWindowTitle(QStringLiteral("bare window"));
    window.setFixedSize(width, height);
    window.show();
    return QApplication::exec();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && QByteArray(argv[1]) == "--bare") {
        QApplication app(argc, argv);
        return RunBare(QByteArray(argv[2]).toInt(), QByteArray(argv[3]).toInt());
    }
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    const int seconds = args.size() > 1 ? args[1].toInt() : 60;
    const QString program = args.size() > 2
                                ? args[2]
                                : QCoreApplication::applicationDirPath() +
                                      QStringLiteral("/../korvex-web-checker");
    QTemporaryDir dir;

    QProcess xvfb;
    xvfb.start(QStringLiteral("Xvfb"), {"-displayfd", "1", "-screen", "0", "800x600x24",
                                        "-nolisten", "tcp", "-noreset"});
    if (!xvfb.waitForStarted(10000) || !xvfb.waitForReadyRead(15000)) {
        std::fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    const QString display = QLatin1Char(':') + QString::fromLatin1(xvfb.readLine()).trimmed();

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("KORVEX_REGISTRY"), dir.filePath(QStringLiteral("registry.db")));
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
    bare.setProcessEnvironment(env);
    bare.start(QCoreApplication::applicationFilePath(),
               {QStringLiteral("--bare"), QString::number(size.width()),
                QString::number(size.height())});
    if (WaitForWindow(display, QStringLiteral("^bare window$")).isEmpty()) {
        std::fprintf(stderr, "the bare window did not appear\n");
        return 1;
    }
    // Let both settle (first paints, font caches) before the minute starts.
    QThread::sleep(3);

    const qint64 checkerPid = checker.processId();
    const qint64 barePid = bare.processId();
    const double checkerCpu0 = CpuSeconds(checkerPid);
    const double bareCpu0 = CpuSeconds(barePid);
    long checkerRssMax = 0;
    long bareRssMax = 0;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < seconds * 1000) {
        QThread::msleep(500);
        checkerRssMax = std::max(checkerRssMax, RssKb(checkerPid));
        bareRssMax = std::max(bareRssMax, RssKb(barePid));
    }
    const double elapsed = clock.nsecsElapsed() / 1e9;
    const double checkerCpu = CpuSeconds(checkerPid) - checkerCpu0;
    const double bareCpu = CpuSeconds(barePid) - bareCpu0;

    const double checkerShare = 100.0 * checkerCpu / elapsed;
    const double rssRatio = double(checkerRssMax) / double(bareRssMax);
    std::printf("idle for %.1f s under Xvfb, window %dx%d\n", elapsed, size.width(),
                size.height());
    std::printf("%-22s %12s %14s %16s\n", "", "CPU seconds", "% of one core", "peak RSS (MB)");
    std::printf("%-22s %12.3f %14.3f %16.1f\n", "korvex-web-checker", checkerCpu, checkerShare,
                checkerRssMax / 1024.0);
    std::printf("%-22s %12.3f %14.3f %16.1f\n", "bare Qt window", bareCpu,
                100.0 * bareCpu / elapsed, bareRssMax / 1024.0);
    std::printf("CPU share %.3f %% (target under 0.2 %%); RSS ratio %.2f (target within 1.3)\n",
                checkerShare, rssRatio);

    for (QProcess* p : {&checker, &bare}) {
        p->terminate();
        if (!p->waitForFinished(5000)) p->kill();
        p->waitForFinished();
    }
    xvfb.terminate();
    if (!xvfb.waitForFinished(5000)) xvfb.kill();
    return checkerShare < 0.2 && rssRatio <= 1.3 ? 0 : 1;
}
