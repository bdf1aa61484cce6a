// Monitor pane: answers appended to the real pane widget the way
// AppendMonitor does (the chunk, then CR LF, the caret at the end, the event
// loop run between chunks so the pane repaints as in the program).
//
//   1. a line-broken answer of 1 to 32 MB in 4 KiB chunks: time and peak
//      memory per size, the cost per MB at 32 MB against 1 MB;
//   2. answers without a single line break (letters, NUL bytes) against the
//      line-broken one: the cost per MB of each against the line-broken 1 MB;
//   3. an endless answer streamed as fast as the pane takes it, 64 KiB
//      chunks: resident memory as it goes, which must stay flat once the
//      pane holds all it keeps;
//   4. the ratio against rewriting the whole pane per chunk, as a naive port
//      of "Text = Text & s" would.
//
// Usage: bench_monitor [--max-mb N] [--stream-mb N]   (each measurement runs
// in a child process of its own, so its memory is its own)

#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPlainTextEdit>
#include <QProcess>
#include <algorithm>
#include <cstdio>
#include <string_view>
#include <vector>

#include "ui/main_window.h"

using namespace korvex;

namespace {

constexpr int kChunk = 4096;
constexpr int kStreamChunk = 64 * 1024;

// An HTML answer with CR LF line ends, a little different each time.
QString MakeLines(int n, int size) {
    QString chunk;
    chunk.reserve(size + 100);
    int line = 0;
    while (chunk.size() < size) {
        chunk += QStringLiteral("<tr><td class=\"c%1\">row %2 of the page</td><td>%3</td></tr>\r\n")
                     .arg(line % 7)
                     .arg(n * 100 + line)
                     .arg(QString(20 + (n + line) % 30, QLatin1Char('x')));
        ++line;
    }
    chunk.truncate(size);
    return chunk;
}

// The same amount with no line break anywhere.
QString MakeUnbroken(int n, int size) {
    QString chunk = MakeLines(n, size);
    chunk.replace(QLatin1Char('\r'), QLatin1Char(' '));
    chunk.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return chunk;
}

long PeakRssKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

long RssKb() {
    QFile file(QStringLiteral("/proc/self/statm"));
    if (!file.open(QIODevice::ReadOnly)) return -1;
    const QList<QByteArray> fields = file.readAll().split(' ');
    return fields.value(1).toLong() * (sysconf(_SC_PAGESIZE) / 1024);
}

std::vector<QString> Chunks(const QString& kind, int size) {
    std::vector<QString> data;
    for (int i = 0; i < 64; ++i) {
        if (kind == QLatin1String("unbroken")) {
            data.push_back(MakeUnbroken(i, size));
        } else if (kind == QLatin1String("nul")) {
            data.push_back(QString(size, QChar(u'\0')));
        } else {
            data.push_back(MakeLines(i, size));
        }
    }
    return data;
}

// One measurement of `kind` (lines, unbroken, nul, rewrite); prints
// "seconds peak_kb base_kb".
int RunChild(const QString& kind, int megabytes) {
    MainWindow window;
    window.show();
    QCoreApplication::processEvents();
    TextBox& monitor = window.textBox(u"monitorWin");
    auto* widget = window.findChild<QPlainTextEdit*>(QStringLiteral("monitorWin"));
    const int chunks = megabytes * 1024 * 1024 / kChunk;
    const bool rewrite = kind == QLatin1String("rewrite");
    const std::vector<QString> data = Chunks(rewrite ? QStringLiteral("lines") : kind, kChunk);
    const QString crlf = QStringLiteral("\r\n");
    const long baseKb = PeakRssKb();

    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < chunks; ++i) {
        const QString& chunk = data[size_t(i % 64)];
        if (!rewrite) {
            // A run without breaks arrives as one text; only the log
            // line's own CR LF ends it, after the last chunk.
            monitor.appendAtEnd(kind == QLatin1String("lines") || i == chunks - 1 ? chunk + crlf
                                                                                  : chunk);
        } else {
            monitor.setText(monitor.text() + chunk + crlf);
            widget->moveCursor(QTextCursor::End);
        }
        QCoreApplication::processEvents();
    }
    const double seconds = timer.nsecsElapsed() / 1e9;
    std::printf("%.4f %ld %ld\n", seconds, PeakRssKb(), baseKb);
    return 0;
}

// The endless answer: prints "megabytes_in rss_kb seconds" every 64 MB.
int RunStream(const QString& kind, int megabytes) {
    MainWindow window;
    window.show();
    QCoreApplication::processEvents();
    TextBox& monitor = window.textBox(u"monitorWin");
    const std::vector<QString> data = Chunks(kind, kStreamChunk);
    const qint64 chunks = qint64(megabytes) * 1024 * 1024 / kStreamChunk;
    const qint64 perSample = 64LL * 1024 * 1024 / kStreamChunk;
    std::printf("0 %ld 0\n", RssKb());
    std::fflush(stdout);
    QElapsedTimer timer;
    timer.start();
    for (qint64 i = 1; i <= chunks; ++i) {
        monitor.appendAtEnd(data[size_t(i % 64)]);
        QCoreApplication::processEvents();
        if (i % perSample == 0) {
            std::printf("%lld %ld %.3f\n", i * kStreamChunk / (1024 * 1024), RssKb(),
                        timer.nsecsElapsed() / 1e9);
            std::fflush(stdout);
        }
    }
    return 0;
}

struct Result {
    bool ok = false;
    double seconds = 0;
    long peakKb = 0;
    long baseKb = 0;
};

Result RunOne(const QString& kind, int megabytes, int timeoutMs) {
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--child"), kind, QString::number(megabytes)});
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

// Median of three runs, or a negative number when one failed.
double MedianSeconds(const QString& kind, int megabytes, int timeoutMs, double* paneMb = nullptr) {
    std::vector<double> times;
    std::vector<double> panes;
    for (int run = 0; run < 3; ++run) {
        const Result r = RunOne(kind, megabytes, timeoutMs);
        if (!r.ok) return -1;
        times.push_back(r.seconds);
        panes.push_back((r.peakKb - r.baseKb) / 1024.0);
    }
    if (paneMb) *paneMb = Median(panes);
    return Median(times);
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() == 4 && args[1] == QLatin1String("--child"))
        return RunChild(args[2], args[3].toInt());
    if (args.size() == 4 && args[1] == QLatin1String("--stream"))
        return RunStream(args[2], args[3].toInt());
    int maxMb = 32;
    int streamMb = 1024;
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--max-mb")) maxMb = args[i + 1].toInt();
        if (args[i] == QLatin1String("--stream-mb")) streamMb = args[i + 1].toInt();
    }
    bool met = true;

    std::printf(
        "1. line-broken answer, 4 KiB chunks through appendAtEnd (median of 3 runs each)\n");
    std::printf("%8s %10s %10s %12s\n", "MB", "seconds", "s per MB", "pane MB");
    std::vector<std::pair<int, double>> perMb;
    std::vector<std::pair<int, double>> appendSeconds;
    for (int mb = 1; mb <= maxMb; mb *= 2) {
        double pane = 0;
        const double t = MedianSeconds(QStringLiteral("lines"), mb, 600000, &pane);
        if (t < 0) {
            std::printf("%8d   failed\n", mb);
            return 1;
        }
        std::printf("%8d %10.3f %10.4f %12.1f\n", mb, t, t / mb, pane);
        std::fflush(stdout);
        perMb.emplace_back(mb, t / mb);
        appendSeconds.emplace_back(mb, t);
    }
    const double growth = perMb.back().second / perMb.front().second;
    std::printf("cost per MB at %d MB / at 1 MB: %.2f (target within 1.5)\n", perMb.back().first,
                growth);
    met = met && growth <= 1.5;

    std::printf(
        "\n2. no line break at all, 4 KiB chunks (median of 3 runs each, stopped after "
        "2 min)\n");
    std::printf("%10s %8s %10s %10s %16s\n", "kind", "MB", "seconds", "s per MB", "x line-broken");
    const double brokenPerMb = perMb.front().second;
    for (const char* kind : {"unbroken", "nul"}) {
        for (int mb = 1; mb <= std::min(maxMb, 8); mb *= 2) {
            const double t = MedianSeconds(QLatin1String(kind), mb, 120000);
            if (t < 0) {
                std::printf("%10s %8d   did not finish within 2 minutes\n", kind, mb);
                met = false;
                break;
            }
            const double ratio = t / mb / brokenPerMb;
            std::printf("%10s %8d %10.3f %10.4f %16.2f\n", kind, mb, t, t / mb, ratio);
            std::fflush(stdout);
            if (mb == 1 && kind == std::string_view("unbroken")) met = met && ratio <= 2.0;
        }
    }
    std::printf("target: 1 MB unbroken within 2x the line-broken cost per MB\n");

    std::printf("\n3. endless answer streamed at full speed, 64 KiB chunks, %d MB\n", streamMb);
    for (const char* kind : {"lines", "unbroken"}) {
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--stream"), QLatin1String(kind), QString::number(streamMb)});
        std::printf("%10s %10s %10s %10s\n", kind, "MB in", "RSS MB", "seconds");
        std::vector<std::pair<int, long>> samples;
        while (child.state() != QProcess::NotRunning || child.canReadLine()) {
            if (!child.canReadLine() && !child.waitForReadyRead(600000)) break;
            while (child.canReadLine()) {
                const QList<QByteArray> f = child.readLine().trimmed().split(' ');
                if (f.size() != 3) continue;
                samples.emplace_back(f[0].toInt(), f[1].toLong());
                std::printf("%10s %10d %10.1f %10.1f\n", "", f[0].toInt(), f[1].toLong() / 1024.0,
                            f[2].toDouble());
                std::fflush(stdout);
            }
        }
        child.waitForFinished();
        // Flat after the cap: from 64 MB in (four times what the pane keeps)
        // to the end.
        long atCap = -1;
        long highest = 0;
        for (const auto& [mb, kb] : samples) {
            if (mb == 64) atCap = kb;
            if (mb >= 64) highest = std::max(highest, kb);
        }
        if (atCap > 0 && samples.back().first == streamMb) {
            const double ratio = double(samples.back().second) / atCap;
            std::printf("%10s RSS at %d MB / at 64 MB: %.2f, highest after 64 MB %.1f MB\n", kind,
                        streamMb, ratio, highest / 1024.0);
            met = met && ratio <= 1.25;
        } else {
            std::printf("%10s the stream did not finish\n", kind);
            met = false;
        }
    }

    std::printf("\n4. naive port: the whole pane rewritten per chunk (stopped after 60 s)\n");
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
    std::printf("\ntargets %s\n", met ? "met" : "NOT met");
    return met ? 0 : 1;
}
