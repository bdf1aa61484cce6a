// The watched server misbehaving at full scale, on loopback, with the figures
// an operator would ask about: memory, descriptors, times.
//
//   drip [seconds]        the real program checks a server that sends its page
//                         one byte every 100 ms (55 s: 550 bytes) and closes;
//                         past the minute an answer may take (drip 90) the
//                         check fails at that minute instead
//   flood [megabytes]     the real program checks a server that answers 200 MB
//                         and never closes, then the operator disconnects
//   connections [count]   5,000 checks in a row through the real check socket
//                         (the window's logic on fakes, the poller ticked at
//                         once), good, refused, reset and given up in turn
//
// Usage: bench_server_faults <mode> [size]   (offscreen unless QT_QPA_PLATFORM
// says otherwise). Each mode prints its figures and "met" or "NOT MET".

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <future>
#include <vector>

#include "app/program.h"
#include "bench_support.h"
#include "platform/qt/qt_tcp_client.h"
#include "platform/qt/session_bus.h"
#include "support/main_form_fixture.h"
#include "support/misbehaving_server.h"
#include "support/ticked_timer.h"
#include "ui/window_look.h"

namespace {

using namespace korvex;
using namespace korvex::bench;
using namespace korvex::test;
using Way = MisbehavingServer::Way;

const QString kConnect = QStringLiteral("接　続");

long RssKb() {
    return statusKb("VmRSS:");
}

int OpenDescriptors() {
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size());
}

// The event loop runs freely meanwhile (QTest::qWaitFor sleeps 10 ms between
// its rounds, which would throttle a flood); `done` is asked every `everyMs`.
bool WaitFor(const std::function<bool()>& done, int ms, int everyMs = 20) {
    if (done()) return true;
    QEventLoop loop;
    QElapsedTimer elapsed;
    elapsed.start();
    QTimer poll;
    poll.setTimerType(Qt::PreciseTimer);
    bool met = false;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        met = done();
        if (met || elapsed.elapsed() > ms) loop.quit();
    });
    poll.start(everyMs);
    loop.exec();
    return met;
}

// A misbehaving server on a thread of its own, so that its sending does not
// share the program's event loop.
class ServerThread : public QThread {
public:
    ServerThread(Way way, QByteArray page, int dripMs)
        : m_way(way), m_page(std::move(page)), m_dripMs(dripMs) {}
    ~ServerThread() override {
        quit();
        wait();
    }
    quint16 startServer() {
        start();
        return m_port.get_future().get();
    }
    qint64 sentBytes() {
        qint64 sent = 0;
        QMetaObject::invokeMethod(
            m_server, [&] { sent = m_server->sentBytes(); }, Qt::BlockingQueuedConnection);
        return sent;
    }
    int open() {
        int open = 0;
        QMetaObject::invokeMethod(
            m_server, [&] { open = m_server->open(); }, Qt::BlockingQueuedConnection);
        return open;
    }

private:
    void run() override {
        MisbehavingServer server;
        server.page = m_page;
        server.dripMs = m_dripMs;
        server.setWay(m_way);
        m_server = &server;
        m_port.set_value(server.port());
        exec();
        m_server = nullptr;
    }

    Way m_way;
    QByteArray m_page;
    int m_dripMs;
    MisbehavingServer* m_server = nullptr;
    std::promise<quint16> m_port;
};

// The whole program, alarms silent, its window driven through its widgets.
struct RealProgram {
    RealProgram() {
        options.registryPath = storeDir.filePath(QStringLiteral("registry.db"));
        options.eventLogPath = storeDir.filePath(QStringLiteral("korvex.log"));
        program = std::make_unique<Program>(options);
        program->start();
        MainWindow& w = program->window();
        w.checkBox(u"Beep_Check").setValue(0);
        w.checkBox(u"Pop_Check").setValue(0);
        w.textBox(u"hostName").setText(QStringLiteral("127.0.0.1"));
        connBot = w.findChild<QPushButton*>(QStringLiteral("ConnBot"));
        pane = w.findChild<QPlainTextEdit*>(QStringLiteral("monitorWin"));
    }
    void check(quint16 port) {
        program->window().textBox(u"hostPort").setText(QString::number(port));
        connBot->click();
    }
    bool idle() const { return connBot->text() == kConnect; }
    QString errorLine() { return program->window().label(u"ErrMsgWin").caption(); }

    QTemporaryDir storeDir;
    Program::Options options;
    std::unique_ptr<Program> program;
    QPushButton* connBot = nullptr;
    QPlainTextEdit* pane = nullptr;
};

bool Drip(int seconds) {
    const QByteArray head = "HTTP/1.0 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n";
    QByteArray body;
    // Japanese text, so most bytes arrive as the part of a character; whole
    // characters only, three bytes each, for about ten bytes a second.
    while (head.size() + body.size() + 3 <= seconds * 10) body += QStringLiteral("監").toUtf8();
    const QByteArray page = head + body;
    ServerThread server(Way::Drip, page, 100);
    const quint16 port = server.startServer();
    RealProgram p;
    const long rssBefore = RssKb();
    const int fdsBefore = OpenDescriptors();
    QElapsedTimer elapsed;
    elapsed.start();
    p.check(port);
    long rssMax = rssBefore;
    const bool ended = WaitFor(
        [&] {
            rssMax = std::max(rssMax, RssKb());
            return p.idle();
        },
        (seconds + 30) * 1000);
    const double took = elapsed.elapsed() / 1000.0;
    QString shown = p.pane->toPlainText();
    const bool whole = !shown.contains(QChar(0xFFFD)) &&
                       shown.remove(u'\n').contains(QString::fromUtf8(body).remove(u'\n'));
    WaitFor([&] { return server.open() == 0; }, 10000);
    const int fdsAfter = OpenDescriptors();
    std::printf("drip: %lld bytes one per 100 ms; check ended: %s after %.1f s\n",
                qlonglong(page.size()), ended ? "yes" : "NO", took);
    std::printf("drip: page whole in the pane: %s; error line \"%s\"\n", whole ? "yes" : "NO",
                qPrintable(p.errorLine()));
    std::printf("drip: resident %ld kB before, %ld kB at most; descriptors %d before, %d after\n",
                rssBefore, rssMax, fdsBefore, fdsAfter);
    // Whole within the minute an answer may take, the page is shown and the
    // check is good; past it, the check fails at that minute, as a hung
    // server's does.
    const bool pastTheBound = qint64(seconds) * 1000 > Check::kAnswerBoundMs;
    const bool judged =
        pastTheBound ? p.errorLine() == QStringLiteral("(1) 10060No complete answer within 60 s") &&
                           took < 62
                     : whole && p.errorLine().isEmpty();
    const bool met = ended && judged && fdsAfter <= fdsBefore;
    std::printf("drip: %s\n", met ? "met" : "NOT MET");
    return met;
}

bool Flood(int megabytes) {
    QByteArray line;
    while (line.size() < 64 * 1024) line += "0123456789abcdefghijklmnopqrstuvwxyz flood line\n";
    const QByteArray page = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n" + line;
    ServerThread server(Way::Flood, page, 0);
    const quint16 port = server.startServer();
    RealProgram p;
    const long rssBefore = RssKb();
    const int fdsBefore = OpenDescriptors();
    const qint64 wanted = qint64(megabytes) * 1000 * 1000;
    QElapsedTimer elapsed;
    elapsed.start();
    p.check(port);
    long rssMax = rssBefore;
    const bool taken = WaitFor(
        [&] {
            rssMax = std::max(rssMax, RssKb());
            return server.sentBytes() >= wanted;
        },
        600000);
    const double took = elapsed.elapsed() / 1000.0;
    const qint64 sent = server.sentBytes();
    const qsizetype paneChars = p.pane->document()->characterCount();
    QElapsedTimer disconnect;
    disconnect.start();
    p.connBot->click();  // 切　断
    const bool idle = WaitFor([&] { return p.idle(); }, 10000);
    const bool closed = WaitFor([&] { return server.open() == 0; }, 10000);
    const double disconnectMs = disconnect.nsecsElapsed() / 1e6;
    const int fdsAfter = OpenDescriptors();
    std::printf("flood: %.0f MB taken in %.1f s (%.0f MB/s), the server never closing\n",
                sent / 1e6, took, sent / 1e6 / took);
    std::printf("flood: pane holds %lld characters (kept: the newest 16 Mi)\n",
                qlonglong(paneChars));
    std::printf("flood: resident %ld kB before, %ld kB at most sampled (%.1f x), %ld kB peak\n",
                rssBefore, rssMax, double(rssMax) / double(rssBefore), statusKb("VmHWM:"));
    std::printf(
        "flood: disconnect by the button: idle %s, server saw the close %s, %.1f ms; "
        "descriptors %d before, %d after; error line \"%s\"\n",
        idle ? "yes" : "NO", closed ? "yes" : "NO", disconnectMs, fdsBefore, fdsAfter,
        qPrintable(p.errorLine()));
    const bool met = taken && idle && closed && paneChars <= 16 * 1024 * 1024 + 4096 &&
                     fdsAfter <= fdsBefore && p.errorLine().isEmpty();
    std::printf("flood: %s\n", met ? "met" : "NOT MET");
    return met;
}

bool Connections(int count) {
    MisbehavingServer server;
    QtTcpClient winsock;
    TickedTimer timer1;
    MainFormFixture f({.real = {.statePoll = &timer1, .checkSocket = &winsock}});
    f.hostName.setText(QStringLiteral("127.0.0.1"));
    f.hostPort.setText(QString::number(server.port()));
    f.Beep_Check.setValue(0);
    f.Pop_Check.setValue(0);
    const Way ways[] = {Way::Page, Way::Refuse, Way::Reset, Way::Silence};
    auto ended = [&] {
        return WaitFor(
            [&] {
                timer1.tick();
                return f.ConnBot.caption() == kConnect && winsock.State() == SocketState::Closed;
            },
            20000, 1);
    };
    auto one = [&](int i) {
        // The fake log keeps every line for the tests; that is not the program's memory.
        f.eventLog.lines = {};
        const Way way = ways[i % 4];
        server.setWay(way);
        const int requests = server.requests();
        f.ConnBot.click();
        if (way == Way::Silence) {
            if (!WaitFor(
                    [&] {
                        timer1.tick();
                        return server.requests() > requests;
                    },
                    20000, 1))
                return false;
            f.ConnBot.click();  // 切　断
        }
        return ended();
    };
    // The first round opens what the toolkit keeps for good.
    for (int i = 0; i < 4; ++i) one(i);
    WaitFor([&] { return server.open() == 0; }, 20000);
    const long rssBefore = RssKb();
    const int fdsBefore = OpenDescriptors();
    std::vector<double> checkMs;
    QElapsedTimer all;
    all.start();
    bool ok = true;
    long rssAt1000 = 0;
    for (int i = 0; i < count && ok; ++i) {
        QElapsedTimer t;
        t.start();
        ok = one(i);
        checkMs.push_back(t.nsecsElapsed() / 1e6);
        if (i + 1 == 1000) rssAt1000 = RssKb();
    }
    WaitFor([&] { return server.open() == 0; }, 20000);
    WaitFor([&] { return OpenDescriptors() <= fdsBefore; }, 20000);
    const long rssAfter = RssKb();
    const int fdsAfter = OpenDescriptors();
    std::sort(checkMs.begin(), checkMs.end());
    const double median = checkMs.empty() ? 0 : checkMs[checkMs.size() / 2];
    std::printf(
        "connections: %d checks (good, refused, reset, given up) in %.1f s, median %.2f ms\n",
        int(checkMs.size()), all.elapsed() / 1000.0, median);
    std::printf(
        "connections: descriptors %d before, %d after; resident %ld kB before, %ld kB "
        "after 1,000, %ld kB after all\n",
        fdsBefore, fdsAfter, rssBefore, rssAt1000, rssAfter);
    std::printf("connections: accepted %d, requests %d, server connections still open %d\n",
                server.accepted(), server.requests(), server.open());
    // Flat: no descriptor more, and no growth beyond a few hundred kB.
    const bool met = ok && fdsAfter <= fdsBefore && rssAfter - rssBefore < 2048;
    std::printf("connections: %s\n", met ? "met" : "NOT MET");
    return met;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    keepSessionBusFromAutolaunching();
    QApplication app(argc, argv);
    installFontSubstitutes();
    const QByteArray mode = argc > 1 ? QByteArray(argv[1]) : QByteArray();
    const int size = argc > 2 ? std::max(1, atoi(argv[2])) : 0;
    bool met = false;
    if (mode == "drip") {
        met = Drip(size ? size : 55);
    } else if (mode == "flood") {
        met = Flood(size ? size : 200);
    } else if (mode == "connections") {
        met = Connections(size ? size : 5000);
    } else {
        std::fprintf(stderr, "usage: %s drip [seconds] | flood [megabytes] | connections [count]\n",
                     argv[0]);
        return 2;
    }
    return met ? 0 : 1;
}
