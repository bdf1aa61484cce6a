// The window's answer time while a modem floods the line: the real program
// dials out on a socat pty whose far end a thread of this program writes to
// at full speed, never saying "OK", so both waits run out (about 36 s in
// all). A second thread posts an event to the window every 5 ms; each event
// notes how long it waited until the user-interface thread ran it. Printed:
// the median, 99th percentile and longest wait, the bytes flooded, the
// characters the pane holds at the end, the receive events the dial-out
// logged, and the resident memory at the end and at its peak.
//
//   build/bench/bench_modem_flood [seconds]   (the flood's length, default
//   the whole dial-out; offscreen unless QT_QPA_PLATFORM says otherwise)

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "app/program.h"
#include "bench_support.h"
#include "platform/qt/session_bus.h"
#include "settings/mod_reg.h"
#include "settings/settings_schema.h"
#include "ui/window_look.h"

namespace {

using namespace korvex;
using namespace korvex::bench;

class ProbeReceiver : public QObject {
public:
    std::vector<double> waitsMs;

protected:
    bool event(QEvent* event) override {
        if (event->type() != ProbeEvent::kind()) return QObject::event(event);
        waitsMs.push_back((nowNs() - static_cast<ProbeEvent*>(event)->postedNs) / 1e6);
        return true;
    }
};

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    keepSessionBusFromAutolaunching();
    QApplication app(argc, argv);
    installFontSubstitutes();
    const int floodSeconds = argc > 1 ? std::max(1, atoi(argv[1])) : 60;

    QTemporaryDir dir;
    const QString near = dir.filePath(QStringLiteral("near"));
    const QString far = dir.filePath(QStringLiteral("far"));
    QProcess socat;
    socat.start(QStringLiteral("socat"), {QStringLiteral("pty,raw,echo=0,link=") + near,
                                          QStringLiteral("pty,raw,echo=0,link=") + far});
    QElapsedTimer started;
    started.start();
    while (!(QFile::exists(near) && QFile::exists(far)) && started.elapsed() < 5000)
        QThread::msleep(10);
    if (!QFile::exists(far)) {
        std::fprintf(stderr, "socat made no pty pair\n");
        return 1;
    }
    qputenv("KORVEX_COM1", QFile::encodeName(near));

    const QString store = dir.filePath(QStringLiteral("registry.db"));
    {
        SqliteRegistry registry(store);
        Mod_reg reg(registry);
        reg.setStringValue(settings::kSettingsKey, settings::kComNum, QStringLiteral("1"));
        reg.setStringValue(settings::kSettingsKey, settings::kComSpeed, QStringLiteral("9600"));
        reg.setStringValue(settings::kSettingsKey, settings::kInitAt, QStringLiteral("ATZ"));
        reg.setStringValue(settings::kSettingsKey, settings::kTelNum, QStringLiteral("0123456789"));
    }
    Program::Options options;
    options.registryPath = store;
    options.eventLogPath = dir.filePath(QStringLiteral("korvex.log"));
    Program program(options);
    program.start();
    auto* pane = program.window().findChild<QPlainTextEdit*>(QStringLiteral("monitorWin"));

    // The far end: lines that never begin with "OK", at full speed.
    std::atomic<bool> flooding{true};
    std::atomic<qint64> flooded{0};
    std::thread flooder([&] {
        const int fd = ::open(QFile::encodeName(far).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd < 0) return;
        termios t{};
        ::tcgetattr(fd, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(fd, TCSANOW, &t);
        QByteArray block;
        while (block.size() < 4096) block += "RING 0123456789 NO CARRIER BUSY\r\n";
        const qint64 until = nowNs() + qint64(floodSeconds) * 1000000000;
        while (flooding && nowNs() < until) {
            const ssize_t n = ::write(fd, block.constData(), size_t(block.size()));
            if (n > 0) flooded += n;
            // A full line waits for the reader; one that is gone stays full.
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                pollfd writable{fd, POLLOUT, 0};
                ::poll(&writable, 1, 100);
            } else if (n < 0 && errno != EINTR) {
                break;
            }
        }
        ::close(fd);
    });

    ProbeReceiver receiver;
    Prober prober(&receiver);

    std::printf("bench_modem_flood: a dial-out on a pty flooded for up to %d s, platform %s\n",
                floodSeconds, qPrintable(QGuiApplication::platformName()));
    std::fflush(stdout);
    QElapsedTimer dial;
    dial.start();
    ModemDialer& modem = program.form().modem();
    modem.dialModem();
    while (modem.dialling()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const qint64 dialMs = dial.elapsed();
    flooding = false;
    prober.stop();
    flooder.join();
    QCoreApplication::processEvents();

    const QString text = pane->document()->toPlainText();
    const qsizetype timeOuts = text.count(QStringLiteral("TimeOut"));
    std::printf(
        "dial-out %.1f s, %lld bytes flooded (%.1f MB/s), pane %lld characters, "
        "%lld time-out lines\n",
        dialMs / 1000.0, static_cast<long long>(flooded.load()),
        flooded.load() / 1e6 / std::max<qint64>(1, dialMs) * 1000.0,
        static_cast<long long>(text.size()), static_cast<long long>(timeOuts));
    std::printf("window waits: median %.2f ms, 99th pct %.2f ms, longest %.2f ms (%zu probes)\n",
                percentile(receiver.waitsMs, 0.5), percentile(receiver.waitsMs, 0.99),
                receiver.waitsMs.empty()
                    ? 0.0
                    : *std::max_element(receiver.waitsMs.begin(), receiver.waitsMs.end()),
                receiver.waitsMs.size());
    std::printf("resident memory: %ld kB at the end, %ld kB at the peak\n", statusKb("VmRSS:"),
                statusKb("VmHWM:"));
    const bool met = !receiver.waitsMs.empty() &&
                     *std::max_element(receiver.waitsMs.begin(), receiver.waitsMs.end()) < 100;
    std::printf("goal: the window answers within 100 ms while the modem floods -> %s\n",
                met ? "met" : "NOT met");
    socat.terminate();
    socat.waitForFinished(5000);
    return met ? 0 : 1;
}
