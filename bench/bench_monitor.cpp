// Monitor pane: an answer of up to 32 MB arriving in 4 KiB chunks, each
// appended to the real pane widget the way AppendMonitor does (the chunk,
// then CR LF, the caret at the end, the event loop run between chunks so the
// pane repaints as in the program). Reports time and peak memory per size,
// the cost per MB at 32 MB against 1 MB, and the ratio against rewriting the
// whole pane per chunk, as a naive port of "Text = Text & s" would.
//
// Usage: bench_monitor [--max-mb N]   (each size runs in a child process of
// its own, so its peak memory is its own)

#include <sys/resource.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QProcess>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "ui/main_window.h"

using namespace korvex;

namespace {

constexpr int kChunk = 4096;

// 4 KiB of an HTML answer with CR LF line ends, a little different each time.
QString MakeChunk(int n) {
    QString chunk;
    chunk.reserve(kChunk);
    int line = 0;
    while (chunk.size() < kChunk) {
        chunk += QStringLiteral("<tr><td class=\"c%1\">row %2 of the page</td><td>%3</td></tr>\r\n")
                     .arg(line % 7)
                     .arg(n * 100 + line)
                     .arg(QString(20 + (n + line) % 30, QLatin1Char('x')));
        ++line;
    }
    chunk.truncate(kChunk);
    return chunk;
}

long PeakRssKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// One measurement; prints "seconds peak_kb base_kb".
int RunChild(const QString& mode, int megabytes) {
    MainWindow window;
    window.show();
    QCoreApplication::processEvents();
    TextBox* monitor = window.controls().monitorWin;
    auto* widget = window.findChild<QPlainTextEdit*>(QStringLiteral("monitorWin"));
    const int chunks = megabytes * 1024 * 1024 / kChunk;
    std::vector<QString> data;
    data.reserve(64);
    for (int i = 0; i < 64; ++i) data.push_back(MakeChunk(i));
    const QString crlf = QStringLiteral("\r\n");
    const long baseKb = PeakRssKb();

    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < chunks; ++i) {
        const QString& chunk = data[size_t(i % 64)];
        if (mode == QLatin1String("append")) {
            monitor->appendAtEnd(chunk + crlf);
        } else {
            monitor->setText(monitor->text() + chunk + crlf);
            widget->moveCursor(QTextCursor::End);
        }
        QCoreApplication::processEvents();
    }
    const double seconds = timer.nsecsElapsed() / 1e9;
    std::printf("%.4f %ld %ld\n", seconds, PeakRssKb(), baseKb);
    return 0;
}

struct Result {
    bool ok = false;
    double seconds = 0;
    long peakKb = 0;
    long baseKb = 0;
};

Result RunOne(const QString& mode, int megabytes, int timeoutMs) {
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--child"), mode, QString::number(megabytes)});
    Result r;
    if (!child.waitForFinished(timeoutMs)) {
        child.kill();
        child.waitForFinished();
        return r;
    }
    const QList<QByteArray> parts = child.readAllStandardOutput().trimmed().split(' ');
    if (parts.size() != 3) return r;
    r.ok = true;
    r.seconds = parts[0].toDouble();
    r.peakKb = parts[1].toLong();
    r.baseKb = parts[2].toLong();
    return r;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() == 4 && args[1] == QLatin1String("--child"))
        return RunChild(args[2], args[3].toInt());
    int maxMb = 32;
    if (args.size() == 3 && args[1] == QLatin1String("--max-mb")) maxMb = args[2].toInt();

    std::printf("monitor pane, 4 KiB chunks through appendAtEnd (median of 3 runs each)\n");
    std::printf("%8s %10s %10s %12s %12s\n", "MB", "seconds", "s per MB", "peak RSS MB", "pane MB");
    std::vector<std::pair<int, double>> perMb;
    std::vector<std::pair<int, double>> appendSeconds;
    for (int mb = 1; mb <= maxMb; mb *= 2) {
        std::vector<double> times;
        std::vector<double> peaks;
        std::vector<double> panes;
        for (int run = 0; run < 3; ++run) {
            const Result r = RunOne(QStringLiteral("append"), mb, 600000);
            if (!r.ok) {
                std::printf("%8d   failed\n", mb);
                return 1;
            }
            times.push_back(r.seconds);
            peaks.push_back(r.peakKb / 1024.0);
            panes.push_back((r.peakKb - r.baseKb) / 1024.0);
        }
        const double t = Median(times);
        std::printf("%8d %10.3f %10.4f %12.1f %12.1f\n", mb, t, t / mb, Median(peaks),
                    Median(panes));
        std::fflush(stdout);
        perMb.emplace_back(mb, t / mb);
        appendSeconds.emplace_back(mb, t);
    }
    const double growth = perMb.back().second / perMb.front().second;
    std::printf("cost per MB at %d MB / at 1 MB: %.2f (target within 1.5)\n", perMb.back().first,
                growth);

    std::printf("\nnaive port: the whole pane rewritten per chunk (stopped after 60 s)\n");
    std::printf("%8s %10s %12s\n", "MB", "seconds", "x append");
    int largest = 0;
    double largestRatio = 0;
    for (const auto& [mb, appendTime] : appendSeconds) {
        const Result r = RunOne(QStringLiteral("rewrite"), mb, 60000);
        if (!r.ok) {
            std::printf("%8d   did not finish within a minute\n", mb);
            break;
        }
        const double ratio = r.seconds / appendTime;
        std::printf("%8d %10.3f %12.1f\n", mb, r.seconds, ratio);
        std::fflush(stdout);
        largest = mb;
        largestRatio = ratio;
    }
    if (largest > 0)
        std::printf(
            "rewrite / append at %d MB, the largest size the rewrite finishes within a "
            "minute: %.1f\n",
            largest, largestRatio);
    return growth <= 1.5 ? 0 : 1;
}
