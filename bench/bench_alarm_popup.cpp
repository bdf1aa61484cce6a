// From pressing 接　続 on a refused loopback port to the alarm pop-up on
// screen, with the 501 beeps in between, on the real window and platform.
//
//   xvfb-run -a -s "-screen 0 1280x1024x24" build/bench/bench_alarm_popup [runs]
//
// The press is a real mouse click by xdotool; the clock starts when the
// press reaches the button, so starting xdotool is not counted. The pop-up
// counts as shown when its window gets its first expose from the X server.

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
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "app/program.h"
#include "ui/window_look.h"

namespace {

using namespace korvex;

const QString kConnect = QStringLiteral("接　続");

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

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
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
    window->findChild<QLineEdit*>(QStringLiteral("hostPort"))->setText(QString::number(port));

    const QString xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
    const bool realInput =
        QGuiApplication::platformName() == QLatin1String("xcb") && !xdotool.isEmpty();
    if (!realInput) std::printf("no X display or no xdotool: pressing by QPushButton::click()\n");

    Watch watch(clock, connBot);
    app.installEventFilter(&watch);

    std::vector<double> total, toShow, toFirstBeep, burst, lastBeepToPopUp;
    int done = 0;
    int failed = 0;
    QTimer poll;
    poll.setInterval(5);
    std::function<void()> press = [&] {
        watch.reset();
        sound.count = 0;
        sound.firstNs = sound.lastNs = -1;
        if (realInput) {
            const QPoint at = connBot->mapToGlobal(connBot->rect().center());
            QProcess::startDetached(
                xdotool, {QStringLiteral("mousemove"), QString::number(at.x()),
                          QString::number(at.y()), QStringLiteral("click"), QStringLiteral("1")});
        } else {
            watch.pressNs = clock.nsecsElapsed();
            connBot->click();
        }
        poll.start();
    };
    QElapsedTimer runTime;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        const bool finished = watch.exposeNs >= 0 && !QApplication::activeModalWidget() &&
                              connBot->text() == kConnect;
        if (!finished && runTime.elapsed() < 10000) return;
        poll.stop();
        if (!finished || watch.pressNs < 0 || sound.count != 501) {
            ++failed;
            std::printf("run %d failed: press %s, beeps %d, pop-up %s, caption %s\n", done + 1,
                        watch.pressNs < 0 ? "not seen" : "seen", sound.count,
                        watch.exposeNs < 0 ? "not exposed" : "exposed",
                        qPrintable(connBot->text()));
            if (auto* box = QApplication::activeModalWidget()) box->close();
        } else if (done >= kWarmUp) {
            const auto ms = [](qint64 ns) { return double(ns) / 1e6; };
            total.push_back(ms(watch.exposeNs - watch.pressNs));
            toShow.push_back(ms(watch.showNs - watch.pressNs));
            toFirstBeep.push_back(ms(sound.firstNs - watch.pressNs));
            burst.push_back(ms(sound.lastNs - sound.firstNs));
            lastBeepToPopUp.push_back(ms(watch.exposeNs - sound.lastNs));
        }
        ++done;
        if (done >= runs + kWarmUp || failed > 5) {
            app.quit();
            return;
        }
        // Apart by more than a double click, so that each press is a press.
        QTimer::singleShot(QApplication::doubleClickInterval() + 100, [&] {
            runTime.start();
            press();
        });
    });

    // Start once the window is on screen.
    QTimer::singleShot(0, [&] {
        QElapsedTimer wait;
        wait.start();
        while (!(window->windowHandle() && window->windowHandle()->isExposed()) &&
               wait.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QTimer::singleShot(200, [&] {
            runTime.start();
            press();
        });
    });
    app.exec();

    std::printf("bench_alarm_popup: %zu runs (after %d warm-up), %d failed, input: %s\n",
                total.size(), kWarmUp, failed, realInput ? "xdotool click" : "click()");
    if (!total.empty()) {
        std::printf("  press -> pop-up exposed (median)  %8.2f ms   min %.2f  max %.2f\n",
                    Median(total), *std::min_element(total.begin(), total.end()),
                    *std::max_element(total.begin(), total.end()));
        std::printf("  press -> pop-up Show event        %8.2f ms\n", Median(toShow));
        std::printf("  press -> first beep               %8.2f ms\n", Median(toFirstBeep));
        std::printf("  501 beeps, first to last          %8.2f ms\n", Median(burst));
        std::printf("  last beep -> pop-up exposed       %8.2f ms\n", Median(lastBeepToPopUp));
        std::printf("  goal: under 50 ms -> %s\n", Median(total) < 50 ? "met" : "NOT met");
    }
    return failed > 5 || total.empty() ? 1 : 0;
}
