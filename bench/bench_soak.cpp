// Long running: a series with period 0 (a check every 10 s) against a server
// that fails every other check, refusing and resetting in turn between good
// answers. Every failure raises the beeps and the pop-up, and the pop-up is
// answered a second or two after it opens.
//
//   real [minutes]   the real program (offscreen), its real sockets and
//                    timers, against a loopback server of its own, for that
//                    much real time (10 by default);
//   virtual [days]   the main window's logic on the fakes in virtual time
//                    (7 days by default: 60 480 checks). The time is
//                    simulated; the memory and descriptors are this
//                    process's own.
//
// One sample every 10 s of the run's own time in real mode and every
// simulated 10 min 10 s in virtual mode, half-way between two checks: resident
// memory, heap in use, open descriptors, live QObjects, running timers, the
// pane's size and the cost of one append to it. They go to the CSV file named
// (soak-real.csv or soak-virtual.csv by default); bench/plot_soak.sh draws
// them. At the end the least-squares slope per hour over the run after its
// first tenth (the warm-up).
//
// Usage: bench_soak real|virtual [minutes|days] [file.csv]

#include <malloc.h>
#include <unistd.h>

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "app/program.h"
#include "bench_support.h"
#include "support/dbus_session.h"
#include "support/main_form_fixture.h"
#include "support/misbehaving_server.h"
#include "support/open_descriptors.h"
#include "ui/window_look.h"

// Qt's table of hooks for tools (what debuggers and inspectors use to see
// every QObject come and go); slots 3 and 4 take a callback each.
extern quintptr Q_CORE_EXPORT qtHookData[];

namespace {

using namespace korvex;
using namespace korvex::bench;
using namespace korvex::test;

// ------------------------------------------------------------ what is sampled

// Every QObject alive in the process, from Qt's own hooks. The hooks run in
// the thread that makes or destroys the object (D-Bus has a thread of its
// own), hence the lock.
class LiveObjects {
public:
    static void install() {
        instance();
        if (qtHookData[1] <= 4) return;  // no such slots in this Qt
        qtHookData[3] = reinterpret_cast<quintptr>(&added);
        qtHookData[4] = reinterpret_cast<quintptr>(&removed);
    }
    static int count() {
        std::lock_guard lock(instance().m_lock);
        return int(instance().m_objects.size());
    }
    // Timers registered with the main thread's event dispatcher, over every
    // object of that thread: QTimers and the toolkit's own (caret, sockets).
    static int runningTimers() {
        QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
        if (!dispatcher) return 0;
        QThread* main = QCoreApplication::instance()->thread();
        std::lock_guard lock(instance().m_lock);
        int timers = 0;
        for (QObject* o : instance().m_objects) {
            if (o->thread() == main) timers += int(dispatcher->registeredTimers(o).size());
        }
        return timers;
    }

private:
    static LiveObjects& instance() {
        // Never destroyed: objects still go after main() has returned.
        static auto* live = new LiveObjects;
        return *live;
    }
    static void added(QObject* o) {
        std::lock_guard lock(instance().m_lock);
        instance().m_objects.insert(o);
    }
    static void removed(QObject* o) {
        std::lock_guard lock(instance().m_lock);
        instance().m_objects.erase(o);
    }

    std::mutex m_lock;
    std::unordered_set<QObject*> m_objects;
};

struct Sample {
    double hours = 0;  // of the run's own time
    int checks = 0;
    int alarms = 0;
    long rssKb = 0;
    long anonKb = 0;  // of it, what no file backs (the rest is mapped code and data)
    long heapKb = 0;  // in use by allocations
    long arenaKb = 0;
    int descriptors = 0;
    int objects = 0;
    int timers = 0;
    int events = 0;  // virtual mode: events the loop holds
    qsizetype paneChars = 0;
    double appendUs = 0;
};

// Room for every sample, taken and written at the start: a vector that grew,
// or reserved pages first touched as the samples come, would show as the
// program's growth.
class SampleLog {
public:
    explicit SampleLog(size_t capacity) : m_samples(capacity) {}
    void add(const Sample& sample) {
        if (m_size < m_samples.size()) m_samples[m_size++] = sample;
    }
    size_t size() const { return m_size; }
    std::vector<Sample> taken() const {
        return {m_samples.begin(), m_samples.begin() + qsizetype(m_size)};
    }

private:
    std::vector<Sample> m_samples;
    size_t m_size = 0;
};

// Blocks the allocator mapped on their own count too.
long heapKb() {
    const struct mallinfo2 info = mallinfo2();
    return long((info.uordblks + info.hblkhd) / 1024);
}

// What the allocator has taken from the system, in use or not: the bound of
// what the heap can add to the resident memory.
long arenaKb() {
    const struct mallinfo2 info = mallinfo2();
    return long((info.arena + info.hblkhd) / 1024);
}

// A sample of what the process holds, whichever mode runs it; the mode adds
// its timers, the pane's figures and the loop's events.
Sample processSample(double hours, int checks, int alarms) {
    Sample s;
    s.hours = hours;
    s.checks = checks;
    s.alarms = alarms;
    s.rssKb = statusKb("VmRSS:");
    s.anonKb = statusKb("RssAnon:");
    s.heapKb = heapKb();
    s.arenaKb = arenaKb();
    s.descriptors = openDescriptors();
    s.objects = LiveObjects::count();
    return s;
}

// Least squares per hour over the samples after the warm-up (the first
// tenth), or over the second half.
template <typename T>
double slope(const std::vector<Sample>& samples, T Sample::*field, bool secondHalf = false) {
    const size_t from = secondHalf ? samples.size() / 2 : samples.size() / 10;
    double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (size_t i = from; i < samples.size(); ++i) {
        const double x = samples[i].hours;
        const double v = double(samples[i].*field);
        n += 1;
        sx += x;
        sy += v;
        sxx += x * x;
        sxy += x * v;
    }
    const double d = n * sxx - sx * sx;
    return d == 0 ? 0 : (n * sxy - sx * sy) / d;
}

bool writeCsv(const QString& path, const std::vector<Sample>& samples) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    file.write(
        "hours,checks,alarms,rss_kb,heap_kb,descriptors,objects,timers,events,pane_chars,"
        "append_us,anon_kb,arena_kb\n");
    for (const Sample& s : samples) {
        file.write(QString::asprintf("%.4f,%d,%d,%ld,%ld,%d,%d,%d,%d,%lld,%.2f,%ld,%ld\n", s.hours,
                                     s.checks, s.alarms, s.rssKb, s.heapKb, s.descriptors,
                                     s.objects, s.timers, s.events, qlonglong(s.paneChars),
                                     s.appendUs, s.anonKb, s.arenaKb)
                       .toLatin1());
    }
    return true;
}

template <typename T>
std::pair<T, T> range(const std::vector<Sample>& samples, T Sample::*field, size_t from = 0) {
    T lo = samples[from].*field, hi = lo;
    for (size_t i = from; i < samples.size(); ++i) {
        lo = std::min(lo, samples[i].*field);
        hi = std::max(hi, samples[i].*field);
    }
    return {lo, hi};
}

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void report(const char* mode, const std::vector<Sample>& samples, const QString& path) {
    if (samples.empty()) {
        std::printf("bench_soak %s: no samples\n", mode);
        return;
    }
    const size_t warm = samples.size() / 10;
    const Sample& first = samples.front();
    const Sample& last = samples.back();
    std::printf("bench_soak %s: %.2f h of its time, %d checks, %d alarms, %zu samples -> %s\n",
                mode, last.hours, last.checks, last.alarms, samples.size(), qPrintable(path));
    std::printf(
        "  resident memory  %ld kB at the start, %ld kB after the warm-up, %ld kB at the end; "
        "slope %+.2f kB/h (second half %+.2f kB/h)\n",
        first.rssKb, samples[warm].rssKb, last.rssKb, slope(samples, &Sample::rssKb),
        slope(samples, &Sample::rssKb, true));
    std::printf(
        "  of it anonymous  %ld kB at the start, %ld kB after the warm-up, %ld kB at the end; "
        "slope %+.2f kB/h (second half %+.2f kB/h)\n",
        first.anonKb, samples[warm].anonKb, last.anonKb, slope(samples, &Sample::anonKb),
        slope(samples, &Sample::anonKb, true));
    std::printf(
        "  heap in use      %ld kB at the start, %ld kB after the warm-up, %ld kB at the end; "
        "slope %+.2f kB/h (second half %+.2f kB/h)\n",
        first.heapKb, samples[warm].heapKb, last.heapKb, slope(samples, &Sample::heapKb),
        slope(samples, &Sample::heapKb, true));
    const auto arena = range(samples, &Sample::arenaKb, warm);
    std::printf("  heap's arena     %ld kB at the start, %ld..%ld kB after the warm-up\n",
                first.arenaKb, arena.first, arena.second);
    const auto fds = range(samples, &Sample::descriptors);
    const auto fdsWarm = range(samples, &Sample::descriptors, warm);
    std::printf("  descriptors      min %d, max %d (after the warm-up %d..%d); slope %+.3f /h\n",
                fds.first, fds.second, fdsWarm.first, fdsWarm.second,
                slope(samples, &Sample::descriptors));
    const auto objects = range(samples, &Sample::objects, warm);
    const auto timers = range(samples, &Sample::timers, warm);
    std::printf("  live QObjects    %d at the start, %d..%d after the warm-up; slope %+.3f /h\n",
                first.objects, objects.first, objects.second, slope(samples, &Sample::objects));
    std::printf("  running timers   %d at the start, %d..%d after the warm-up\n", first.timers,
                timers.first, timers.second);
    const auto pane = range(samples, &Sample::paneChars);
    std::vector<double> appends, early, late;
    for (size_t i = warm; i < samples.size(); ++i) {
        appends.push_back(samples[i].appendUs);
        (i < warm + (samples.size() - warm) / 2 ? early : late).push_back(samples[i].appendUs);
    }
    std::printf(
        "  pane             %lld..%lld characters; one append median %.2f us "
        "(first half %.2f, second half %.2f)\n",
        qlonglong(pane.first), qlonglong(pane.second), median(appends), median(early),
        median(late));
}

// One more line, as the log puts one, and what it cost; the next start empties
// the pane again.
double timeOneAppend(TextBox& pane) {
    QElapsedTimer t;
    t.start();
    pane.appendAtEnd(QStringLiteral("soak probe line\r\n"));
    return t.nsecsElapsed() / 1e3;
}

QByteArray pageOfAbout16KiB() {
    QByteArray page = "HTTP/1.0 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<html>\n";
    for (int i = 0; page.size() < 16 * 1024; ++i)
        page += QStringLiteral("<p>%1 行目: 監視対象サーバの応答です。</p>\n").arg(i).toUtf8();
    return page + "</html>\n";
}

// ------------------------------------------------------------ the real program

class CountingSound : public Sound {
public:
    Played beep() override {
        ++beeps;
        return Played::SoundServer;
    }
    long beeps = 0;
};

int runReal(double minutes, const QString& path) {
    // The desktop's notice goes out on a session bus of the run's own, where
    // no notification server answers: the call and its error reply are real.
    DbusSession bus;
    QString why;
    if (bus.start(&why)) {
        qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address().toUtf8());
    } else {
        std::fprintf(stderr, "no session bus (%s); the notices go nowhere\n", qPrintable(why));
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/korvex-soak-bus");
    }
    QTemporaryDir dir;
    // Counted, not sounded: 501 beeps a failure for ten minutes is no one's
    // sound server's business. The burst and its yields run as they are.
    CountingSound sound;
    Program::Options options;
    options.registryPath = dir.filePath(QStringLiteral("registry.db"));
    options.eventLogPath = dir.filePath(QStringLiteral("korvex.log"));
    options.sound = &sound;
    Program program(options);
    program.start();
    MainWindow& window = program.window();
    MisbehavingServer server;
    if (server.port() == 0) {
        std::fprintf(stderr, "no port for the server\n");
        return 1;
    }
    server.page = pageOfAbout16KiB();

    window.textBox(u"hostName").setText(QStringLiteral("127.0.0.1"));
    window.textBox(u"hostPort").setText(QString::number(server.port()));
    window.checkBox(u"Beep_Check").setValue(1);
    window.checkBox(u"Pop_Check").setValue(1);
    window.checkBox(u"AutoCheck").setValue(1);
    window.textBox(u"checkTime").setText(QStringLiteral("0"));
    auto* pane = window.findChild<QPlainTextEdit*>(QStringLiteral("monitorWin"));
    int checks = 0;
    QObject::connect(pane->document(), &QTextDocument::contentsChanged, [&] {
        // Every start empties the pane first.
        if (pane->document()->isEmpty()) ++checks;
    });

    // The operator answers each pop-up on the second look, 1 to 2 s after
    // it opened.
    int alarms = 0;
    std::map<QString, int> popUpTexts;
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
        ++popUpTexts[box->text()];
        box->accept();
    });
    answerer.start(1000);

    // The server changes its way half-way between two checks: a good answer,
    // a refusal, a good answer, a reset.
    const MisbehavingServer::Way ways[] = {
        MisbehavingServer::Way::Page, MisbehavingServer::Way::Refuse, MisbehavingServer::Way::Page,
        MisbehavingServer::Way::Reset};
    int wayIndex = 0;
    server.setWay(ways[0]);
    QTimer flipper;
    flipper.setTimerType(Qt::PreciseTimer);
    QObject::connect(&flipper, &QTimer::timeout,
                     [&] { server.setWay(ways[++wayIndex % std::size(ways)]); });

    SampleLog samples(size_t(minutes * 6) + 16);
    QElapsedTimer clock;
    TextBox& paneBox = window.textBox(u"monitorWin");
    auto sample = [&] {
        Sample s = processSample(clock.elapsed() / 3.6e6, checks, alarms);
        s.timers = LiveObjects::runningTimers();
        s.paneChars = pane->document()->characterCount();
        s.appendUs = timeOneAppend(paneBox);
        samples.add(s);
        if (samples.size() % 6 == 0) {
            std::printf("%6.1f min: %d checks, %d alarms, %ld kB, %d descriptors, %d objects\n",
                        clock.elapsed() / 6e4, s.checks, s.alarms, s.rssKb, s.descriptors,
                        s.objects);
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
    // The end comes after the last sample and before the next tick, so no
    // check is left under way for the server's tally.
    QTimer::singleShot(int(minutes * 60000) - 2500, Qt::PreciseTimer, [] {
        // Not quit(): that closes the windows, and the close box ends the program.
        QCoreApplication::exit(0);
    });
    QCoreApplication::exec();

    const std::vector<Sample> taken = samples.taken();
    if (!writeCsv(path, taken)) std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    report("real", taken, path);
    std::printf("  beeps %ld; server: %d accepted, %d requests, %d still open\n", sound.beeps,
                server.accepted(), server.requests(), server.open());
    for (const auto& [text, count] : popUpTexts)
        std::printf("  pop-up \"%s\" %d times\n", qPrintable(text), count);
    return 0;
}

// ---------------------------------------------------------------- virtual time

int runVirtual(double days, const QString& path) {
    MainFormFixture f;
    const QString page = QString::fromUtf8(pageOfAbout16KiB());
    int checks = 0;
    // The same server in virtual time: a good answer in four pieces, a
    // refusal, a good answer, a reset after the request.
    f.checkSocket.onConnect = [&](FakeTcpClient& c) {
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
    std::map<QString, int> popUpTexts;
    f.messageBoxes.whileOpen = [&](const ShownBox& box) {
        ++alarms;
        ++popUpTexts[box.text];
        f.loop.advance(1000);
    };
    f.hostName.setText(QStringLiteral("127.0.0.1"));
    f.Beep_Check.setValue(1);
    f.Pop_Check.setValue(1);
    f.AutoCheck.click();
    f.checkTime.setText(QStringLiteral("0"));

    const qint64 end = qint64(days * 86400000.0);
    // 61 checks apart, so the samples see each kind of check in turn.
    constexpr qint64 kEvery = 610000;
    SampleLog samples(size_t(end / kEvery) + 16);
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
        f.eventLog.lines = {};
        f.checkSocket.sent = {};
        f.checkSocket.sentAt = {};
        f.checkSocket.connectHosts = {};
        f.checkSocket.connectPorts = {};
        Sample s = processSample(f.loop.now() / 3.6e6, checks, alarms);
        for (const FakeTimer* t : {&f.statePoll, &f.periodicTimer, &f.mailTimer, &f.modemTimer})
            s.timers += t->interval() > 0 ? 1 : 0;
        s.events = f.loop.pending();
        s.paneChars = f.monitorWin.text().size();
        s.appendUs = timeOneAppend(f.monitorWin);
        samples.add(s);
    }
    const std::vector<Sample> taken = samples.taken();
    if (!writeCsv(path, taken)) std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    report("virtual", taken, path);
    const auto events = range(taken, &Sample::events);
    std::printf("  events the virtual loop holds: %d..%d; %.1f s of real time\n", events.first,
                events.second, real.elapsed() / 1e3);
    std::printf(
        "  (the time is simulated; the memory, descriptors and objects are this process's own)\n");
    for (const auto& [text, count] : popUpTexts)
        std::printf("  pop-up \"%s\" %d times\n", qPrintable(text), count);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // glibc's per-thread cache holds freed blocks that its figures count as
    // in use, so the heap seemed to creep by a few kB an hour while the live
    // allocations stayed the same; without the cache the figure is exact.
    if (const char* tunables = std::getenv("GLIBC_TUNABLES");
        !tunables || !std::strstr(tunables, "tcache_count")) {
        std::string value = "glibc.malloc.tcache_count=0";
        if (tunables && *tunables) value = std::string(tunables) + ":" + value;
        setenv("GLIBC_TUNABLES", value.c_str(), 1);
        execv("/proc/self/exe", argv);
        // Not re-started: the figures then count the cache too.
    }
    const std::string_view mode = argc > 1 ? argv[1] : "virtual";
    if (mode != "real" && mode != "virtual") {
        std::fprintf(stderr, "usage: bench_soak real|virtual [minutes|days] [file.csv]\n");
        return 2;
    }
    const bool real = mode == "real";
    const double amount = argc > 2 ? std::max(0.01, atof(argv[2])) : (real ? 10.0 : 7.0);
    const QString path = argc > 3 ? QString::fromLocal8Bit(argv[3])
                                  : QStringLiteral("soak-%1.csv").arg(real ? "real" : "virtual");
    // Before the application, so its own objects are counted too.
    LiveObjects::install();
    if (real) {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        QApplication app(argc, argv);
        installFontSubstitutes();
        return runReal(amount, path);
    }
    QCoreApplication app(argc, argv);
    return runVirtual(amount, path);
}
