// Long running: a series with period 0 (a check every 10 s) against a
// loopback server that fails every other check, refusing and resetting in
// turn between good answers, every failure raising the beeps and the pop-up,
// which is answered a second after it opens.
//
//   real [minutes]   the real program (offscreen), the real sockets and
//                    timers, for that much real time (10 by default);
//   virtual [days]   the main window's logic on the fakes in virtual time
//                    (7 days by default: 60 480 checks).
//
// Samples go to the CSV file named (soak-real.csv or soak-virtual.csv by
// default), one every 10 s of the run's own time in real mode and one every
// simulated 10 minutes in virtual mode: resident memory, open descriptors,
// the objects and running timers the program has, the pane's size and the
// cost of one append to it. At the end the least-squares slope of memory and
// descriptors, per hour, over the run after its first tenth (the warm-up).
// bench/plot_soak.sh draws the files.
//
// Usage: bench_soak real|virtual [minutes|days] [file.csv]

#include <malloc.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <string_view>
#include <vector>

#include "app/program.h"
#include "support/main_form_fixture.h"
#include "support/misbehaving_server.h"
#include "ui/window_look.h"

namespace {

using namespace korvex;
using namespace korvex::test;

struct Sample {
    double hours = 0;  // of the run's own time
    int checks = 0;
    int alarms = 0;
    long rssKb = 0;
    long heapKb = 0;  // in use by the program's allocations
    int descriptors = 0;
    int objects = 0;
    int timers = 0;
    qsizetype paneChars = 0;
    double appendUs = 0;
};

long RssKb() {
    QFile file(QStringLiteral("/proc/self/status"));
    if (!file.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

long HeapKb() {
    return long(mallinfo2().uordblks / 1024);
}

int OpenDescriptors() {
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size());
}

// Least squares over the samples after the warm-up (the first tenth), or
// over the second half, per hour.
double Slope(const std::vector<Sample>& samples, const std::function<double(const Sample&)>& y,
             bool secondHalf = false) {
    const size_t from = secondHalf ? samples.size() / 2 : samples.size() / 10;
    double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (size_t i = from; i < samples.size(); ++i) {
        const double x = samples[i].hours;
        const double v = y(samples[i]);
        n += 1;
        sx += x;
        sy += v;
        sxx += x * x;
        sxy += x * v;
    }
    const double d = n * sxx - sx * sx;
    return d == 0 ? 0 : (n * sxy - sx * sy) / d;
}

bool Write(const QString& path, const std::vector<Sample>& samples) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    file.write(
        "hours,checks,alarms,rss_kb,heap_kb,descriptors,objects,timers,pane_chars,append_us\n");
    for (const Sample& s : samples) {
        file.write(QString::asprintf("%.4f,%d,%d,%ld,%ld,%d,%d,%d,%lld,%.1f\n", s.hours, s.checks,
                                     s.alarms, s.rssKb, s.heapKb, s.descriptors, s.objects,
                                     s.timers, qlonglong(s.paneChars), s.appendUs)
                       .toLatin1());
    }
    return true;
}

void Report(const char* mode, const std::vector<Sample>& samples, const QString& path) {
    if (samples.empty()) return;
    const Sample& first = samples.front();
    const Sample& last = samples.back();
    std::vector<double> appends;
    for (const Sample& s : samples) appends.push_back(s.appendUs);
    std::sort(appends.begin(), appends.end());
    std::printf("bench_soak %s: %.2f h of its time, %d checks, %d alarms, %zu samples -> %s\n",
                mode, last.hours, last.checks, last.alarms, samples.size(), qPrintable(path));
    const auto rss = [](const Sample& s) { return double(s.rssKb); };
    const auto heap = [](const Sample& s) { return double(s.heapKb); };
    std::printf(
        "  resident memory  %ld kB at the start, %ld kB at the end, slope %+.2f kB/h "
        "(second half %+.2f kB/h)\n",
        first.rssKb, last.rssKb, Slope(samples, rss), Slope(samples, rss, true));
    std::printf(
        "  heap in use      %ld kB at the start, %ld kB at the end, slope %+.2f kB/h "
        "(second half %+.2f kB/h)\n",
        first.heapKb, last.heapKb, Slope(samples, heap), Slope(samples, heap, true));
    std::printf("  descriptors      %d at the start, %d at the end, slope %+.3f /h\n",
                first.descriptors, last.descriptors,
                Slope(samples, [](const Sample& s) { return double(s.descriptors); }));
    std::printf("  objects          %d at the start, %d at the end; running timers %d, %d\n",
                first.objects, last.objects, first.timers, last.timers);
    std::printf("  pane             at most %lld characters; one append median %.1f us\n",
                qlonglong(std::max_element(samples.begin(), samples.end(),
                                           [](const Sample& a, const Sample& b) {
                                               return a.paneChars < b.paneChars;
                                           })
                              ->paneChars),
                appends[appends.size() / 2]);
}

// ------------------------------------------------------------ the real program

// Every object of the program that hangs from the application's windows.
int CountObjects(int* runningTimers) {
    int objects = 0;
    *runningTimers = 0;
    std::function<void(QObject*)> visit = [&](QObject* o) {
        ++objects;
        if (auto* t = qobject_cast<QTimer*>(o); t && t->isActive()) ++*runningTimers;
        for (QObject* child : o->children()) visit(child);
    };
    for (QWidget* w : QApplication::topLevelWidgets()) visit(w);
    return objects;
}

class CountingSound : public Sound {
public:
    void beep() override { ++beeps; }
    long beeps = 0;
};

int RunReal(double minutes, const QString& path) {
    QTemporaryDir dir;
    CountingSound sound;
    Program::Options options;
    options.registryPath = dir.filePath(QStringLiteral("registry.db"));
    options.sound = &sound;
    Program program(options);
    program.start();
    MainWindow& window = program.window();
    MisbehavingServer server;
    if (server.port() == 0) {
        std::fprintf(stderr, "no port for the server\n");
        return 1;
    }
    QByteArray page = "HTTP/1.0 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<html>\n";
    for (int i = 0; page.size() < 16 * 1024; ++i)
        page += QStringLiteral("<p>%1 行目: 監視対象サーバの応答です。</p>\n").arg(i).toUtf8();
    server.page = page + "</html>\n";

    window.textBox(u"hostName").setText(QStringLiteral("127.0.0.1"));
    window.textBox(u"hostPort").setText(QString::number(server.port()));
    window.checkBox(u"AutoCheck").setValue(1);
    window.textBox(u"checkTime").setText(QStringLiteral("0"));
    auto* pane = window.findChild<QPlainTextEdit*>(QStringLiteral("monitorWin"));
    int checks = 0;
    QObject::connect(pane->document(), &QTextDocument::contentsChanged, [&] {
        // Every start empties the pane first.
        if (pane->document()->isEmpty()) ++checks;
    });

    // The operator answers each pop-up a second after it opens.
    int alarms = 0;
    QTimer answerer;
    answerer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&answerer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        if (!box->property("seen").toBool()) {
            box->setProperty("seen", true);
            return;
        }
        ++alarms;
        box->accept();
    });
    answerer.start(1000);

    // The server changes its way half-way between two checks.
    const MisbehavingServer::Way ways[] = {
        MisbehavingServer::Way::Page, MisbehavingServer::Way::Refuse, MisbehavingServer::Way::Page,
        MisbehavingServer::Way::Reset};
    int wayIndex = 0;
    server.setWay(ways[0]);
    QTimer flipper;
    flipper.setTimerType(Qt::PreciseTimer);
    QObject::connect(&flipper, &QTimer::timeout,
                     [&] { server.setWay(ways[++wayIndex % std::size(ways)]); });

    std::vector<Sample> samples;
    QElapsedTimer clock;
    auto sample = [&] {
        Sample s;
        s.hours = clock.elapsed() / 3.6e6;
        s.checks = checks;
        s.alarms = alarms;
        s.rssKb = RssKb();
        s.heapKb = HeapKb();
        s.descriptors = OpenDescriptors();
        s.objects = CountObjects(&s.timers);
        s.paneChars = pane->document()->characterCount();
        // One log line more, as AppendMonitor puts it; the next start
        // empties the pane again.
        QElapsedTimer t;
        t.start();
        window.textBox(u"monitorWin").appendAtEnd(QStringLiteral("soak probe line\r\n"));
        QCoreApplication::processEvents();
        s.appendUs = t.nsecsElapsed() / 1e3;
        samples.push_back(s);
        if (samples.size() % 6 == 0) {
            std::printf("%6.1f min: %d checks, %d alarms, %ld kB, %d descriptors\n",
                        clock.elapsed() / 6e4, s.checks, s.alarms, s.rssKb, s.descriptors);
            std::fflush(stdout);
        }
    };
    QTimer sampler;
    sampler.setTimerType(Qt::PreciseTimer);
    QObject::connect(&sampler, &QTimer::timeout, sample);

    clock.start();
    window.findChild<QPushButton*>(QStringLiteral("ConnBot"))->click();
    // Ticks come every 10 s from the click; the server turns at +5 s, the
    // sample is taken at +7 s, when the check and its pop-up are over.
    QTimer::singleShot(5000, Qt::PreciseTimer, [&] {
        server.setWay(ways[++wayIndex % std::size(ways)]);
        flipper.start(10000);
    });
    QTimer::singleShot(7000, Qt::PreciseTimer, [&] {
        sample();
        sampler.start(10000);
    });
    QTimer::singleShot(int(minutes * 60000), Qt::PreciseTimer, [] {
        // Not quit(): that closes the windows, and the close box ends the program.
        QCoreApplication::exit(0);
    });
    QCoreApplication::exec();

    if (!Write(path, samples)) std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    Report("real", samples, path);
    std::printf("  beeps %ld; server: %d accepted, %d requests\n", sound.beeps, server.accepted(),
                server.requests());
    return 0;
}

// ---------------------------------------------------------------- virtual time

int RunVirtual(double days, const QString& path) {
    MainFormFixture f;
    QString page = QStringLiteral("HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<html>\n");
    for (int i = 0; page.size() < 16 * 1024; ++i)
        page += QStringLiteral("<p>%1 行目: 監視対象サーバの応答です。</p>\n").arg(i);
    page += QStringLiteral("</html>\n");
    int checks = 0;
    f.Winsock1.onConnect = [&](FakeTcpClient& c) {
        switch (checks++ % 4) {
            case 0:
            case 2:
                c.resolveAndAcceptAfter(20);
                for (int i = 0; i < 4; ++i)
                    c.deliverAfter(600 + 10 * i, page.mid(i * page.size() / 4, page.size() / 4));
                c.peerCloseAfter(700);
                break;
            case 1:
                c.failAfter(5, TcpClient::kConnectionRefused, QStringLiteral("Connection refused"));
                break;
            default:
                c.resolveAndAcceptAfter(20);
                c.failAfter(600, TcpClient::kConnectionReset,
                            QStringLiteral("Connection reset by peer"));
                break;
        }
    };
    // The operator answers the pop-up after a second.
    int alarms = 0;
    f.messageBoxes.whileOpen = [&](const ShownBox&) {
        ++alarms;
        f.loop.advance(1000);
    };
    f.hostName.setText(QStringLiteral("127.0.0.1"));
    f.AutoCheck.click();
    f.checkTime.setText(QStringLiteral("0"));

    std::vector<Sample> samples;
    const qint64 end = qint64(days * 86400000.0);
    constexpr qint64 kEvery = 600000;  // 10 simulated minutes
    QElapsedTimer real;
    real.start();
    f.ConnBot.click();
    // Samples half-way between two checks, when the last one is over.
    f.loop.advance(5000);
    while (f.loop.now() < end) {
        f.loop.advance(kEvery);
        // What the fakes write down for the tests is theirs, not the program's.
        f.messageBoxes.boxes = {};
        f.sound.beeps = {};
        f.notifier.notices = {};
        f.Winsock1.sent = {};
        f.Winsock1.sentAt = {};
        f.Winsock1.connectHosts = {};
        f.Winsock1.connectPorts = {};
        Sample s;
        s.hours = f.loop.now() / 3.6e6;
        s.checks = checks;
        s.alarms = alarms;
        s.rssKb = RssKb();
        s.heapKb = HeapKb();
        s.descriptors = OpenDescriptors();
        s.timers = f.loop.pending();
        s.paneChars = f.monitorWin.text().size();
        QElapsedTimer t;
        t.start();
        f.monitorWin.appendAtEnd(QStringLiteral("soak probe line\r\n"));
        s.appendUs = t.nsecsElapsed() / 1e3;
        samples.push_back(s);
    }
    if (!Write(path, samples)) std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    Report("virtual", samples, path);
    std::printf("  (objects: none on the fakes; timers: events the loop holds, %d at the end)\n",
                f.loop.pending());
    std::printf("  %.1f s of real time\n", real.elapsed() / 1e3);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string_view mode = argc > 1 ? argv[1] : "virtual";
    if (mode != "real" && mode != "virtual") {
        std::fprintf(stderr, "usage: bench_soak real|virtual [minutes|days] [file.csv]\n");
        return 2;
    }
    const bool real = mode == "real";
    const double amount = argc > 2 ? std::max(0.01, atof(argv[2])) : (real ? 10.0 : 7.0);
    const QString path = argc > 3 ? QString::fromLocal8Bit(argv[3])
                                  : QStringLiteral("soak-%1.csv").arg(real ? "real" : "virtual");
    if (real) {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        // The desktop's notice needs a session bus; none is started for this.
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/korvex-soak-bus");
        QApplication app(argc, argv);
        installFontSubstitutes();
        return RunReal(amount, path);
    }
    QCoreApplication app(argc, argv);
    return RunVirtual(amount, path);
}
