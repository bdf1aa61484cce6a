// The window's answer time while a check takes in a large answer: the real
// program checks a loopback server that sends 1 MB at full speed, and a
// second thread posts an event to the window every 5 ms; each event notes
// how long it waited until the user-interface thread ran it. Reported per
// kind of answer (one line without a break, one of NUL bytes, the same
// amount in lines, and lines without end for 20 s, once),
// as medians over the runs of each run's median, 99th percentile and
// longest wait, with the time from the request to the whole answer standing
// in the pane.
//
// Usage: bench_answer [runs] [megabytes]   (offscreen unless QT_QPA_PLATFORM
// says otherwise, e.g. under xvfb-run with QT_QPA_PLATFORM=xcb)

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextDocument>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <limits>
#include <string_view>
#include <thread>
#include <vector>

#include "app/program.h"
#include "bench_support.h"
#include "platform/qt/session_bus.h"
#include "ui/window_look.h"

namespace {

using namespace korvex;
using namespace korvex::bench;

// The endless answer: lines sent over and over for this long.
constexpr int kEndlessMs = 20000;

// A loopback server answering each request with `body` at full speed, then
// closing; with `repeatMs`, sending `body` over and over for that long.
// Runs on a thread of its own.
class AnswerServer {
public:
    explicit AnswerServer(QByteArray body, int repeatMs = 0)
        : m_body(std::move(body)), m_repeatMs(repeatMs) {
        m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        ::bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(m_listen, 4);
        socklen_t length = sizeof address;
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~AnswerServer() {
        m_stop = true;
        ::shutdown(m_listen, SHUT_RDWR);
        ::close(m_listen);
        m_thread.join();
    }
    quint16 port() const { return m_port; }
    std::atomic<qint64> requestNs{0};
    std::atomic<qint64> sentNs{0};

private:
    void serve() {
        while (!m_stop) {
            const int peer = ::accept(m_listen, nullptr, nullptr);
            if (peer < 0) return;
            QByteArray request;
            char buffer[4096];
            while (!request.contains("\r\n\r\n")) {
                const ssize_t n = ::read(peer, buffer, sizeof buffer);
                if (n <= 0) break;
                request.append(buffer, n);
            }
            requestNs = nowNs();
            const QByteArray head = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n";
            const qint64 until = requestNs + qint64(m_repeatMs) * 1000000;
            bool first = true;
            while (first || nowNs() < until) {
                const QByteArray answer = first ? head + m_body : m_body;
                first = false;
                qsizetype done = 0;
                while (done < answer.size()) {
                    const ssize_t n =
                        ::write(peer, answer.constData() + done, answer.size() - done);
                    if (n <= 0) break;
                    done += n;
                }
                if (done < answer.size()) break;
            }
            sentNs = nowNs();
            ::close(peer);
        }
    }

    QByteArray m_body;
    int m_repeatMs = 0;
    int m_listen = -1;
    quint16 m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

class ProbeReceiver : public QObject {
public:
    struct Sample {
        qint64 postedNs;
        qint64 waitNs;
    };
    std::vector<Sample> samples;

protected:
    bool event(QEvent* event) override {
        if (event->type() != ProbeEvent::kind()) return QObject::event(event);
        const qint64 posted = static_cast<ProbeEvent*>(event)->postedNs;
        samples.push_back({posted, nowNs() - posted});
        return true;
    }
};

double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}

struct RunResult {
    double medianMs = 0;
    double p99Ms = 0;
    double longestMs = 0;
    double answerMs = 0;
};

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    keepSessionBusFromAutolaunching();
    QApplication app(argc, argv);
    installFontSubstitutes();
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 7;
    const int megabytes = argc > 2 ? std::max(1, atoi(argv[2])) : 1;
    const qsizetype size = qsizetype(megabytes) * 1024 * 1024;

    QTemporaryDir storeDir;
    Program::Options options;
    options.registryPath = storeDir.filePath(QStringLiteral("registry.db"));
    options.eventLogPath = storeDir.filePath(QStringLiteral("korvex.log"));
    Program program(options);
    program.start();
    MainWindow& window = program.window();
    window.checkBox(u"Beep_Check").setValue(0);
    window.checkBox(u"Pop_Check").setValue(0);
    window.textBox(u"hostName").setText(QStringLiteral("127.0.0.1"));
    auto* connBot = window.findChild<QPushButton*>(QStringLiteral("ConnBot"));

    // When the pane first holds the whole answer.
    auto* pane = program.window().findChild<QPlainTextEdit*>(QStringLiteral("monitorWin"));
    qint64 wholeNs = 0;
    qsizetype wanted = 0;
    QObject::connect(pane->document(), &QTextDocument::contentsChanged, [&] {
        if (wholeNs == 0 && pane->document()->characterCount() >= wanted) wholeNs = nowNs();
    });

    ProbeReceiver receiver;
    Prober prober(&receiver);

    std::printf("bench_answer: %d MB answers at full loopback speed, %d runs each, platform %s\n",
                megabytes, runs, qPrintable(QGuiApplication::platformName()));
    std::printf("%-12s %14s %14s %14s %16s\n", "answer", "median wait", "99th pct", "longest",
                "all in the pane");
    bool met = true;
    bool endlessMet = true;
    for (const char* kind : {"unbroken", "nul", "lines", "endless"}) {
        const bool endless = kind == std::string_view("endless");
        QByteArray body(size, kind == std::string_view("nul") ? '\0' : 'x');
        if (kind == std::string_view("lines") || endless) {
            for (qsizetype i = 78; i < size; i += 80) {
                body[i] = '\r';
                body[i + 1] = '\n';
            }
        }
        AnswerServer server(body, endless ? kEndlessMs : 0);
        // The body, less the CR of each CR LF, which the pane counts as one.
        wanted = endless ? std::numeric_limits<qsizetype>::max()
                         : size - (kind == std::string_view("lines") ? size / 80 : 0);
        window.textBox(u"hostPort").setText(QString::number(server.port()));
        std::vector<RunResult> results;
        for (int run = 0; run < (endless ? 1 : runs); ++run) {
            server.requestNs = 0;
            server.sentNs = 0;
            wholeNs = 0;
            receiver.samples.clear();
            connBot->click();
            // Until the check has ended: the server closed, the pane has it
            // all and the button is back.
            QElapsedTimer limit;
            limit.start();
            while ((server.sentNs == 0 || connBot->text() != QStringLiteral("接　続")) &&
                   limit.elapsed() < 120000)
                QCoreApplication::processEvents(
                    QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
            const qint64 endNs = nowNs();
            std::vector<double> waits;
            for (const auto& s : receiver.samples) {
                if (s.postedNs >= server.requestNs && s.postedNs <= endNs)
                    waits.push_back(s.waitNs / 1e6);
            }
            RunResult r;
            r.medianMs = Percentile(waits, 0.5);
            r.p99Ms = Percentile(waits, 0.99);
            r.longestMs = waits.empty() ? 0 : *std::max_element(waits.begin(), waits.end());
            r.answerMs = wholeNs > 0 ? (wholeNs - server.requestNs) / 1e6 : -1;
            results.push_back(r);
        }
        auto median = [&](double RunResult::*field) {
            std::vector<double> v;
            for (const RunResult& r : results) v.push_back(r.*field);
            return Percentile(v, 0.5);
        };
        const QString whole = endless ? QStringLiteral("-")
                                      : QString::asprintf("%.1f ms", median(&RunResult::answerMs));
        std::printf("%-12s %11.2f ms %11.2f ms %11.2f ms %16s\n", kind,
                    median(&RunResult::medianMs), median(&RunResult::p99Ms),
                    median(&RunResult::longestMs), qPrintable(whole));
        std::fflush(stdout);
        const bool held = median(&RunResult::longestMs) >= 100;
        if (held) (endless ? endlessMet : met) = false;
    }
    prober.stop();
    std::printf("goal: the window answers within 100 ms during a 1 MB answer -> %s\n",
                met ? "met" : "NOT met");
    // The pane takes each delivery whole: how long the window is held in an
    // endless answer follows the size of the chunks the check's socket hands
    // over at once.
    std::printf("goal: the same during an endless answer -> %s\n", endlessMet ? "met" : "NOT met");
    return met && endlessMet ? 0 : 1;
}
