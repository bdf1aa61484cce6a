// From pressing 接　続 on a refused loopback port to the alarm pop-up on
// screen, with the 501 beeps in between, on the real window and platform.
//
//   xvfb-run -a -s "-screen 0 1280x1024x24" build/bench/bench_alarm_popup [runs]
//
// The press is a real mouse click by xdotool; the clock starts when the
// press reaches the button, so starting xdotool is not counted. The pop-up
// counts as shown when its window gets its first expose from the X server.
// The floor is a bare window of the same size whose button opens a message
// box of the same text, pressed the same way.

#include <QApplication>
#include <QElapsedTimer>
#include <QExposeEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "app/program.h"
#include "platform/qt/session_bus.h"
#include "ui/window_look.h"

namespace {

using namespace korvex;

const QString kConnect = QStringLiteral("接　続");

// A loopback server that answers every request with a page and closes.
class AnsweringServer : public QTcpServer {
public:
    AnsweringServer() {
        listen(QHostAddress::LocalHost, 0);
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                    if (!socket->readAll().contains("\r\n\r\n")) return;
                    socket->write("HTTP/1.0 200 OK\r\n\r\nok");
                    socket->disconnectFromHost();
                });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
};

quint16 RefusingLoopbackPort() {
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0)) return 0;
    const quint16 port = server.serverPort();
    server.close();
    return port;
}

// The program's beep, with the time of the first and the last of a burst.
class TimedSound : public Sound {
public:
    explicit TimedSound(const QElapsedTimer& clock) : m_clock(clock) {}
    Played beep() override {
        if (count == 0) firstNs = m_clock.nsecsElapsed();
        const Played played = m_real.beep();
        lastNs = m_clock.nsecsElapsed();
        ++count;
        return played;
    }
    int count = 0;
    qint64 firstNs = -1;
    qint64 lastNs = -1;

private:
    QtSound m_xBell;
    CanberraSound m_real{m_xBell};
    const QElapsedTimer& m_clock;
};

// Notes the press on the button, the pop-up's Show and its first expose,
// and closes the pop-up once it has been seen.
class Watch : public QObject {
public:
    Watch(const QElapsedTimer& clock, QPushButton* button) : m_clock(clock), m_button(button) {}

    void reset() { pressNs = showNs = exposeNs = -1; }
    qint64 pressNs = -1;
    qint64 showNs = -1;
    qint64 exposeNs = -1;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonDblClick:
                if (watched == m_button && pressNs < 0) pressNs = m_clock.nsecsElapsed();
                break;
            case QEvent::Show:
                if (qobject_cast<QMessageBox*>(watched) && showNs < 0)
                    showNs = m_clock.nsecsElapsed();
                break;
            case QEvent::Expose: {
                auto* window = qobject_cast<QWindow*>(watched);
                auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                if (window && box && box->windowHandle() == window && window->isExposed() &&
                    exposeNs < 0) {
                    exposeNs = m_clock.nsecsElapsed();
                    QMetaObject::invokeMethod(box, &QMessageBox::accept, Qt::QueuedConnection);
                }
                break;
            }
            default:
                break;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    const QElapsedTimer& m_clock;
    QPushButton* m_button;
};

class CountedEnd : public ProcessEnd {
public:
    void endProcess() override { ++count; }
    int count = 0;
};

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Presses `button` by real input `runs` times after `warmUp`, one press once
// the last is over, and hands each run's watch to `take`. Returns the runs
// that failed; `finished` tells a run that is over, `failedWhy` says why not.
struct Series {
    QPushButton* button;
    Watch* watch;
    std::function<void()> reset;
    std::function<bool()> finished;
    std::function<bool()> complete;  // over and with everything it should have
    std::function<QString()> failedWhy;
    std::function<void()> take;
};

int runSeries(QApplication& app, const Series& series, int runs, int warmUp, bool realInput,
              const QString& xdotool, const QElapsedTimer& clock) {
    int done = 0;
    int failed = 0;
    QTimer poll;
    poll.setInterval(5);
    QElapsedTimer runTime;
    const auto press = [&] {
        series.watch->reset();
        series.reset();
        runTime.start();
        if (realInput) {
            QPushButton* b = series.button;
            const QPoint at = b->mapToGlobal(b->rect().center());
            QProcess::startDetached(
                xdotool, {QStringLiteral("mousemove"), QString::number(at.x()),
                          QString::number(at.y()), QStringLiteral("click"), QStringLiteral("1")});
        } else {
            series.watch->pressNs = clock.nsecsElapsed();
            series.button->click();
        }
        poll.start();
    };
    QObject::connect(&poll, &QTimer::timeout, [&] {
        const bool finished = series.finished();
        if (!finished && runTime.elapsed() < 10000) return;
        poll.stop();
        if (!finished || series.watch->pressNs < 0 || !series.complete()) {
            ++failed;
            std::printf("run %d failed: %s\n", done + 1, qPrintable(series.failedWhy()));
            if (auto* box = QApplication::activeModalWidget()) box->close();
        } else if (done >= warmUp) {
            series.take();
        }
        ++done;
        if (done >= runs + warmUp || failed > 5) {
            // Not quit(): since Qt 6 it closes the windows, whose close box
            // ends the program at once, and the summary with it.
            QCoreApplication::exit(0);
            return;
        }
        // Apart by more than a double click, so that each press is a press.
        QTimer::singleShot(QApplication::doubleClickInterval() + 100, press);
    });
    // Start once the button's window is on screen.
    QTimer::singleShot(0, [&] {
        QWindow* window = series.button->window()->windowHandle();
        QElapsedTimer wait;
        wait.start();
        while (!(window && window->isExposed()) && wait.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QTimer::singleShot(200, press);
    });
    app.exec();
    return failed;
}

}  // namespace

int main(int argc, char** argv) {
    keepSessionBusFromAutolaunching();
    QApplication app(argc, argv);
    installFontSubstitutes();
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 31;
    constexpr int kWarmUp = 2;

    QTemporaryDir storeDir;
    QElapsedTimer clock;
    clock.start();

    TimedSound sound(clock);
    Program::Options options;
    options.registryPath = storeDir.filePath(QStringLiteral("registry.db"));
    options.eventLogPath = storeDir.filePath(QStringLiteral("korvex.log"));
    options.sound = &sound;
    // An end of the program's own (its close box) would end the benchmark
    // before it has told anything; it is counted instead.
    CountedEnd end;
    options.processEnd = &end;
    Program program(options);
    program.start();
    MainWindow* window = &program.window();

    auto* connBot = window->findChild<QPushButton*>(QStringLiteral("ConnBot"));
    const quint16 port = RefusingLoopbackPort();
    if (!connBot || port == 0) {
        std::fprintf(stderr, "no connect button or no loopback port\n");
        return 1;
    }
    window->findChild<QLineEdit*>(QStringLiteral("hostName"))->setText(QStringLiteral("127.0.0.1"));
    auto* hostPort = window->findChild<QLineEdit*>(QStringLiteral("hostPort"));
    hostPort->setText(QString::number(port));
    // Each run is an outage of its own, whose first alarm no pause holds
    // back: a good check of another server before it ends the last one.
    AnsweringServer answering;
    const auto endTheOutage = [&] {
        hostPort->setText(QString::number(answering.serverPort()));
        connBot->click();
        QElapsedTimer wait;
        wait.start();
        while (connBot->text() != kConnect && wait.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        hostPort->setText(QString::number(port));
    };

    const QString xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
    const bool realInput =
        QGuiApplication::platformName() == QLatin1String("xcb") && !xdotool.isEmpty();
    if (!realInput) std::printf("no X display or no xdotool: pressing by QPushButton::click()\n");
    const auto ms = [](qint64 ns) { return double(ns) / 1e6; };

    // The program: press, check refused, 501 beeps, pop-up.
    Watch watch(clock, connBot);
    app.installEventFilter(&watch);
    std::vector<double> total, toShow, toFirstBeep, burst, lastBeepToPopUp;
    const int failed = runSeries(
        app,
        {.button = connBot,
         .watch = &watch,
         .reset =
             [&] {
                 endTheOutage();
                 sound.count = 0;
                 sound.firstNs = sound.lastNs = -1;
             },
         .finished =
             [&] {
                 return watch.exposeNs >= 0 && !QApplication::activeModalWidget() &&
                        connBot->text() == kConnect;
             },
         .complete = [&] { return sound.count == 501; },
         .failedWhy =
             [&] {
                 return QStringLiteral("press %1, beeps %2, pop-up %3, caption %4")
                     .arg(watch.pressNs < 0 ? "not seen" : "seen")
                     .arg(sound.count)
                     .arg(watch.exposeNs < 0 ? "not exposed" : "exposed", connBot->text());
             },
         .take =
             [&] {
                 total.push_back(ms(watch.exposeNs - watch.pressNs));
                 toShow.push_back(ms(watch.showNs - watch.pressNs));
                 toFirstBeep.push_back(ms(sound.firstNs - watch.pressNs));
                 burst.push_back(ms(sound.lastNs - sound.firstNs));
                 lastBeepToPopUp.push_back(ms(watch.exposeNs - sound.lastNs));
             }},
        runs, kWarmUp, realInput, xdotool, clock);
    app.removeEventFilter(&watch);
    window->hide();

    // The floor: a bare window of the same size whose button opens a message
    // box with the same text and title, on the same display in the same
    // process. No program can show its box sooner than this one does.
    QWidget bare;
    bare.setFixedSize(window->size());
    auto* button = new QPushButton(kConnect, &bare);
    button->setGeometry(connBot->geometry());
    QObject::connect(button, &QPushButton::clicked, &bare, [&bare] {
        QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Korvex Web Checker エラー"),
                        QStringLiteral("Server Error : (1) 10061Connection refused"),
                        QMessageBox::Ok, &bare);
        box.exec();
    });
    bare.show();
    Watch floorWatch(clock, button);
    app.installEventFilter(&floorWatch);
    std::vector<double> floor;
    const int floorFailed = runSeries(
        app,
        {.button = button,
         .watch = &floorWatch,
         .reset = [] {},
         .finished = [&] { return floorWatch.exposeNs >= 0 && !QApplication::activeModalWidget(); },
         .complete = [] { return true; },
         .failedWhy = [&] { return QStringLiteral("the bare box was not exposed"); },
         .take = [&] { floor.push_back(ms(floorWatch.exposeNs - floorWatch.pressNs)); }},
        runs, kWarmUp, realInput, xdotool, clock);

    std::printf("bench_alarm_popup: %zu runs (after %d warm-up), %d failed, input: %s\n",
                total.size(), kWarmUp, failed, realInput ? "xdotool click" : "click()");
    if (end.count > 0) std::printf("  the program asked to end %d times meanwhile\n", end.count);
    if (!total.empty() && !floor.empty()) {
        std::printf("  press -> pop-up exposed (median)  %8.2f ms   min %.2f  max %.2f\n",
                    Median(total), *std::min_element(total.begin(), total.end()),
                    *std::max_element(total.begin(), total.end()));
        std::printf("  press -> pop-up Show event        %8.2f ms\n", Median(toShow));
        std::printf("  press -> first beep               %8.2f ms\n", Median(toFirstBeep));
        std::printf("  501 beeps, first to last          %8.2f ms\n", Median(burst));
        std::printf("  last beep -> pop-up exposed       %8.2f ms\n", Median(lastBeepToPopUp));
        std::printf("  floor: a bare button's box exposed %7.2f ms (%zu runs, %d failed)\n",
                    Median(floor), floor.size(), floorFailed);
        std::printf("  the program over the floor         %7.2f ms (%.2f times the floor)\n",
                    Median(total) - Median(floor), Median(total) / Median(floor));
        // The floor is part of any program's time; the goal is the whole.
        const bool met = Median(total) < 50;
        std::printf("  goal: under 50 ms from the press, the floor included -> %s\n",
                    met ? "met" : "NOT met");
        return failed > 5 || floorFailed > 5 || !met ? 1 : 0;
    }
    return 1;
}
