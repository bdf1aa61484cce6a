#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <memory>
#include <thread>

#include <QFile>
#include <QProcess>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include "alarm/modem_dialer.h"
#include "platform/qt/qt_serial_port.h"
#include "platform/qt/qt_services.h"
#include "shared/event_line.h"
#include "support/environment_variable.h"
#include "support/main_form_fixture.h"
#include "support/modem_lines.h"
#include "support/ticked_timer.h"

using namespace korvex;
using namespace korvex::test;

namespace {

constexpr int kStartMs = 5000;

// A socat pty pair in a temporary folder: `a` for the program, `b` for the
// far end. Stopped by its PID.
class PtyPair {
public:
    bool start() {
        if (!m_dir.isValid()) return false;
        m_socat.setStandardErrorFile(file(QStringLiteral("socat.log")));
        // A test that dies leaves no pty pair behind.
        m_socat.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        m_socat.start(QStringLiteral("socat"), {QStringLiteral("-d"), QStringLiteral("-d"),
                                                QStringLiteral("pty,raw,echo=0,link=") + a(),
                                                QStringLiteral("pty,raw,echo=0,link=") + b()});
        if (!m_socat.waitForStarted(kStartMs)) return false;
        QElapsedTimer clock;
        clock.start();
        while (!(QFile::exists(a()) && QFile::exists(b()))) {
            if (clock.elapsed() > kStartMs || m_socat.state() != QProcess::Running) return false;
            QTest::qWait(10);
        }
        return true;
    }
    void stop() {
        if (m_socat.state() == QProcess::NotRunning) return;
        m_socat.terminate();  // SIGTERM to its PID
        if (!m_socat.waitForFinished(kStartMs)) m_socat.kill();
        m_socat.waitForFinished(kStartMs);
    }
    ~PtyPair() { stop(); }

    QString a() const { return m_dir.filePath(QStringLiteral("a")); }
    QString b() const { return m_dir.filePath(QStringLiteral("b")); }
    QString file(const QString& name) const { return m_dir.filePath(name); }

private:
    QTemporaryDir m_dir;
    QProcess m_socat;
};

// The real serial port, telling the test after each event it raised and
// each write: how much the program has read shows whether a chunk is taken.
class ObservedPort : public SerialPort {
public:
    int CommPort() const override { return real.CommPort(); }
    void setCommPort(int port) override { real.setCommPort(port); }
    void setSettings(const QString& settings) override { real.setSettings(settings); }
    void setNullDiscard(bool on) override { real.setNullDiscard(on); }
    void setRTSEnable(bool on) override { real.setRTSEnable(on); }
    bool PortOpen() const override { return real.PortOpen(); }
    void setPortOpen(bool open) override { real.setPortOpen(open); }
    bool setOutput(const QString& text) override {
        const bool written = real.setOutput(text);
        tell();
        return written;
    }
    QString Input() override {
        const QString input = real.Input();
        taken += input.size();
        return input;
    }
    int CommEvent() const override { return real.CommEvent(); }
    void setOnComm(std::function<void()> handler) override {
        real.setOnComm([this, handler = std::move(handler)] {
            if (handler) handler();
            tell();
        });
    }

    QtSerialPort real;
    qint64 taken = 0;  // characters the program has read
    QList<std::function<void()>> observers;

private:
    void tell() {
        for (const auto& observer : std::as_const(observers)) observer();
    }
};

// The test's own Hayes modem on the far end of a pty pair, answering as a
// modem does with echo on: the command, then its result code framed by CR LF,
// in one write. What it receives is kept in a capture file.
class HayesModem {
public:
    // `earlier` is written at once, before anyone has opened the near end;
    // `dial` is the answer to a dial ("none": the echo only).
    bool start(const QString& device, const QString& capture, const QString& earlier = {},
               const QString& dial = {}) {
        m_capture = capture;
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QStringList args = {QStringLiteral(KORVEX_SOURCE_DIR "/tests/integration/hayes_modem.py"),
                            device, capture};
        if (!earlier.isEmpty()) args << QStringLiteral("--earlier") << earlier;
        if (!dial.isEmpty()) args << QStringLiteral("--dial") << dial;
        m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        m_process.start(QStringLiteral("/usr/bin/python3"), args);
        if (!m_process.waitForStarted(kStartMs)) return false;
        QElapsedTimer clock;
        clock.start();
        while (!m_process.canReadLine()) {
            if (clock.elapsed() > kStartMs || m_process.state() != QProcess::Running) return false;
            m_process.waitForReadyRead(100);
        }
        if (m_process.readLine().trimmed() != "ready") return false;
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] { readNews(); });
        return true;
    }
    // Answers the program on `port`, and ticks its timer once it has read
    // all the modem wrote.
    void serve(ObservedPort& port, TickedTimer& timer) {
        m_port = &port;
        m_timer = &timer;
        port.observers << [this] { answerIfTaken(); };
    }
    QByteArray received() const {
        QFile file(m_capture);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    ~HayesModem() {
        // The program's port may be gone already: the modem's last words go
        // unheard.
        m_process.disconnect();
        m_port = nullptr;
        if (m_process.state() == QProcess::NotRunning) return;
        m_process.kill();
        m_process.waitForFinished(kStartMs);
    }

private:
    void readNews() {
        while (m_process.canReadLine()) {
            const QList<QByteArray> news = m_process.readLine().trimmed().split(' ');
            if (news.size() != 2 || news[0] != "wrote") continue;
            m_written += news[1].toLongLong();
            m_unread = true;
        }
        answerIfTaken();
    }
    void answerIfTaken() {
        if (!m_port || !m_unread || m_port->taken < m_written) return;
        m_unread = false;
        m_timer->tickSoon();
    }

    QString m_capture;
    QProcess m_process;
    ObservedPort* m_port = nullptr;
    TickedTimer* m_timer = nullptr;
    qint64 m_written = 0;   // what the modem wrote to the line, echoes and answers
    bool m_unread = false;  // something the program has not read whole yet
};

// A modem gone wrong on the far end of a pty pair, in the test's own
// process: it reads every command line (kept in `received`) and answers
// none, echoes each, or answers each with garbage and NULs; or it floods
// the line at full speed from a thread of its own, whatever comes.
class BrokenModem {
public:
    enum Kind { Silent, Echo, Garbage, Flood };

    bool start(const QString& device, Kind kind) {
        m_kind = kind;
        m_fd = ::open(QFile::encodeName(device).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (m_fd < 0) return false;
        termios raw{};
        ::tcgetattr(m_fd, &raw);
        ::cfmakeraw(&raw);
        ::tcsetattr(m_fd, TCSANOW, &raw);
        m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] { read(); });
        if (kind == Flood) m_flooder = std::thread([this] { flood(); });
        return true;
    }
    void stopFlood() {
        m_flooding = false;
        if (m_flooder.joinable()) m_flooder.join();
    }
    ~BrokenModem() {
        stopFlood();
        m_notifier.reset();
        if (m_fd >= 0) ::close(m_fd);
    }

    // Everything the program wrote, and the command lines among it.
    QByteArray received;
    int commands = 0;
    std::atomic<qint64> flooded{0};

private:
    void read() {
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(m_fd, buffer, sizeof buffer)) > 0) {
            received.append(buffer, n);
            for (ssize_t i = 0; i < n; ++i) {
                if (buffer[i] != '\r') {
                    m_line += buffer[i];
                    continue;
                }
                ++commands;
                answer(m_line);
                m_line.clear();
            }
        }
        // The near end gone for good: nothing more to read.
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) m_notifier->setEnabled(false);
    }
    void answer(const QByteArray& command) {
        static const char bytes[] = "\0R\0I\0N\0G\0\r\n\x1b[2J\xff\xfe NO\0 CARRIER\r\n";
        static const QByteArray garbage(bytes, sizeof bytes - 1);
        if (m_kind == Echo) writeAll(command + '\r');
        if (m_kind == Garbage) writeAll(garbage);
    }
    void writeAll(QByteArray bytes) {
        while (!bytes.isEmpty()) {
            const ssize_t n = ::write(m_fd, bytes.constData(), size_t(bytes.size()));
            if (n > 0) {
                bytes.remove(0, n);
            } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                return;
            } else {
                pollfd writable{m_fd, POLLOUT, 0};
                ::poll(&writable, 1, 100);
            }
        }
    }
    // Lines that are no result code, as fast as the line takes them.
    void flood() {
        QByteArray block;
        while (block.size() < 4096) block += "RING 0123456789 NO CARRIER BUSY\r\n";
        while (m_flooding) {
            const ssize_t n = ::write(m_fd, block.constData(), size_t(block.size()));
            if (n > 0) {
                flooded += n;
            } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                return;
            } else {
                pollfd writable{m_fd, POLLOUT, 0};
                ::poll(&writable, 1, 100);
            }
        }
    }

    Kind m_kind = Silent;
    int m_fd = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
    QByteArray m_line;
    std::atomic<bool> m_flooding{true};
    std::thread m_flooder;
};

// Reads away whatever waits in a pty end for its next reader.
void DrainPty(const QString& device) {
    const int fd = ::open(QFile::encodeName(device).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return;
    char buffer[65536];
    while (::read(fd, buffer, sizeof buffer) > 0) {
    }
    ::close(fd);
}

// The main window with the real serial port and the real yield; modemTimer ticks
// once the program has read an answer. The rest on fakes.
struct RealModemForm {
    ObservedPort port;
    TickedTimer timer4;
    QtYield yield;
    MainFormFixture f{{.real = {.modemTimer = &timer4, .modemPort = &port, .yield = &yield}}};

    // Runs a dial-out to its end; one still running after `limitMs` is made
    // to give up (as at program end) and reported.
    bool dialWithin(int limitMs) {
        ModemDialer& modem = f.form->modem();
        modem.dialModem();
        if (QTest::qWaitFor([&] { return !modem.dialling(); }, limitMs)) return true;
        f.EndBot.click();
        return false;
    }
};

// Bytes that wait in a pty end for its next opener, read without taking them.
int BytesWaitingAt(const QString& device) {
    const int fd = ::open(QFile::encodeName(device).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return -1;
    int waiting = 0;
    if (::ioctl(fd, FIONREAD, &waiting) != 0) waiting = -1;
    ::close(fd);
    return waiting;
}

// A voice dial on the emulator: each answer logged with its echo, then
// what it was.
const QStringList kVoiceDialLines = {kStart + "1",
                                     "COM1" + kOpening,
                                     "COM1" + kOpened,
                                     "COM1<ATZ",
                                     "ATZ",
                                     "",
                                     "OK",
                                     "",
                                     "COM1" + kAnswer + "OK",
                                     "COM1<ATDT0123456789;",
                                     "ATDT0123456789;",
                                     "",
                                     "OK",
                                     "",
                                     "COM1" + kAnswer + "OK",
                                     "COM1" + kClosing};

}  // namespace

class ModemPtyTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void dialOutSendsExactlyThreeCommandsAndLogsTheAnswersInOrder();
    void dialWaitEndsAtTheModemsResultAndHangsUp_data();
    void dialWaitEndsAtTheModemsResultAndHangsUp();
    void missingDeviceGivesStartOpeningAndCannotOpenLinesOnly();
    void farEndVanishingDuringWaitEndsDialOutWithoutHang_data();
    void farEndVanishingDuringWaitEndsDialOutWithoutHang();
    void answerWaitingBeforeTheDialOutIsNotTakenForOne();
    void modemGoneWrongRunsOutBothWaitsAndHangsUp_data();
    void hostileSettingsGiveTheModemOnlyTheDialOutsOwnCommands_data();
    void hostileSettingsGiveTheModemOnlyTheDialOutsOwnCommands();
    void modemGoneWrongRunsOutBothWaitsAndHangsUp();

    void receivedCharactersRaiseReceiveEventWithNulsDropped();
    void characterCutBeforeAnotherLosesNothingAfterIt();
    void lineSettingsAreParsedAndMalformedOnesRefuseTheOpening_data();
    void lineSettingsAreParsedAndMalformedOnesRefuseTheOpening();
    void openDeviceCannotBeOpenedAgain();
    void vanishedDeviceIsReportedOnceAndClosed();
    void inputWaitingBeforeOpeningIsDiscarded();
    void deviceIsNamedByEnvironmentElseTtyS();
};

void ModemPtyTest::dialOutSendsExactlyThreeCommandsAndLogsTheAnswersInOrder() {
    PtyPair pty;
    QVERIFY2(pty.start(), "socat did not make the pty pair");
    HayesModem modem;
    QVERIFY2(modem.start(pty.b(), pty.file(QStringLiteral("capture"))), "the modem did not start");
    EnvironmentVariable com1("KORVEX_COM1", pty.a());
    RealModemForm m;
    modem.serve(m.port, m.timer4);
    // A voice dial: the modem goes back to command mode and says OK.
    m.f.putModemSettings("1", "0123456789;");
    m.f.registry.put(m.f.settingsKey(), "send Msg", "server down");

    QVERIFY2(m.dialWithin(10000), "the dial-out did not end");

    QCOMPARE(m.f.monitorLines(), kVoiceDialLines);
    const QByteArray expected = "ATZ\rATDT0123456789;\rATH\r";
    QTRY_VERIFY_WITH_TIMEOUT(modem.received().size() >= expected.size(), 5000);
    QCOMPARE(modem.received(), expected);
    QVERIFY(!m.port.PortOpen());
    QCOMPARE(m.timer4.interval(), 0);
}

void ModemPtyTest::dialWaitEndsAtTheModemsResultAndHangsUp_data() {
    QTest::addColumn<QString>("result");
    for (const char* result :
         {"CONNECT 9600", "BUSY", "NO CARRIER", "NO ANSWER", "NO DIALTONE", "ERROR"}) {
        QTest::newRow(result) << QString::fromLatin1(result);
    }
}

// Whatever the modem answers the dial with ends the dial wait at once and is
// logged as what it is; then the hang-up.
void ModemPtyTest::dialWaitEndsAtTheModemsResultAndHangsUp() {
    QFETCH(QString, result);
    PtyPair pty;
    QVERIFY2(pty.start(), "socat did not make the pty pair");
    HayesModem modem;
    QVERIFY2(modem.start(pty.b(), pty.file(QStringLiteral("capture")), {}, result),
             "the modem did not start");
    EnvironmentVariable com1("KORVEX_COM1", pty.a());
    RealModemForm m;
    modem.serve(m.port, m.timer4);
    m.f.putModemSettings("1", "0123456789");

    QVERIFY2(m.dialWithin(10000), "the dial-out did not end");

    const QStringList lines = m.f.monitorLines();
    QCOMPARE(lines.mid(lines.indexOf(QStringLiteral("COM1<ATDT0123456789"))),
             QStringList({"COM1<ATDT0123456789", "ATDT0123456789", "", result, "",
                          "COM1" + kAnswer + result, "COM1" + kClosing}));
    QVERIFY(!lines.contains("COM1" + kTimeOut));
    const QStringList events = m.f.eventLog.events();
    QCOMPARE(
        events.mid(events.size() - 3),
        QStringList({"modem-answered wait=init result=OK port=COM1",
                     "modem-answered wait=dial result=" + event_line::field(result) + " port=COM1",
                     "modem-hung-up port=COM1"}));
    const QByteArray expected = "ATZ\rATDT0123456789\rATH\r";
    QTRY_VERIFY_WITH_TIMEOUT(modem.received().size() >= expected.size(), 5000);
    QCOMPARE(modem.received(), expected);
    QVERIFY(!m.port.PortOpen());
}

void ModemPtyTest::missingDeviceGivesStartOpeningAndCannotOpenLinesOnly() {
    QTemporaryDir dir;
    EnvironmentVariable com5("KORVEX_COM5", dir.filePath(QStringLiteral("no-such-device")));
    RealModemForm m;
    m.f.putModemSettings("5");

    QVERIFY2(m.dialWithin(10000), "the dial-out did not end");

    QCOMPARE(m.f.monitorLines(),
             QStringList({kStart + "5", "COM5" + kOpening, "COM5" + kCannotOpen}));
    QVERIFY(!m.port.PortOpen());
    QCOMPARE(m.timer4.interval(), 0);
}

void ModemPtyTest::farEndVanishingDuringWaitEndsDialOutWithoutHang_data() {
    QTest::addColumn<bool>("modemAnswers");
    QTest::addColumn<QString>("lastSent");  // the command after which the line dies
    QTest::addColumn<QStringList>("tail");  // the lines from that command on
    QTest::newRow("init wait, no modem")
        << false << QStringLiteral("COM1<ATZ") << QStringList({"COM1<ATZ", "", "COM1" + kLost});
    // The echo of the dial, then the vanishing, which logs the chunk again.
    QTest::newRow("dial wait, after the echo")
        << true << QStringLiteral("ATDT0123456789")
        << QStringList(
               {"COM1<ATDT0123456789", "ATDT0123456789", "", "ATDT0123456789", "", "COM1" + kLost});
}

void ModemPtyTest::farEndVanishingDuringWaitEndsDialOutWithoutHang() {
    QFETCH(bool, modemAnswers);
    QFETCH(QString, lastSent);
    QFETCH(QStringList, tail);
    PtyPair pty;
    QVERIFY2(pty.start(), "socat did not make the pty pair");
    HayesModem modem;
    if (modemAnswers) {
        QVERIFY2(
            modem.start(pty.b(), pty.file(QStringLiteral("capture")), {}, QStringLiteral("none")),
            "the modem did not start");
    }
    EnvironmentVariable com1("KORVEX_COM1", pty.a());
    RealModemForm m;
    if (modemAnswers) modem.serve(m.port, m.timer4);
    m.f.putModemSettings("1", "0123456789");
    // Looked at once the program has logged what it did on the line; not
    // after this test has ended.
    QObject scope;
    m.port.observers << [&] {
        QTimer::singleShot(0, &scope, [&] {
            if (m.f.monitorLines().contains(lastSent)) pty.stop();
        });
    };

    // Both waits together run 36 s; the loss must end the dial-out long before.
    QVERIFY2(m.dialWithin(20000), "the dial-out did not end");

    const QStringList lines = m.f.monitorLines();
    QCOMPARE(lines.mid(lines.indexOf(tail.first())), tail);
    QVERIFY(!lines.contains("COM1" + kTimeOut));
    QVERIFY(!m.port.PortOpen());
    QCOMPARE(m.timer4.interval(), 0);
}

void ModemPtyTest::answerWaitingBeforeTheDialOutIsNotTakenForOne() {
    PtyPair pty;
    QVERIFY2(pty.start(), "socat did not make the pty pair");
    // What the modem said to an earlier user of the line.
    const QString earlier = QStringLiteral("CONNECT 9600\r\nOK\r\n");
    HayesModem modem;
    QVERIFY2(modem.start(pty.b(), pty.file(QStringLiteral("capture")), earlier),
             "the modem did not start");
    QTRY_COMPARE_WITH_TIMEOUT(BytesWaitingAt(pty.a()), int(earlier.size()), 5000);
    EnvironmentVariable com1("KORVEX_COM1", pty.a());
    RealModemForm m;
    modem.serve(m.port, m.timer4);
    m.f.putModemSettings("1", "0123456789;");

    QVERIFY2(m.dialWithin(10000), "the dial-out did not end");

    QCOMPARE(m.f.monitorLines(), kVoiceDialLines);
}

void ModemPtyTest::modemGoneWrongRunsOutBothWaitsAndHangsUp_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("heard");  // in the log from the modem; empty: nothing
    QTest::newRow("never answers") << int(BrokenModem::Silent) << QString();
    QTest::newRow("echoes, never answers") << int(BrokenModem::Echo) << QStringLiteral("ATZ");
    QTest::newRow("answers garbage and NULs")
        << int(BrokenModem::Garbage) << QStringLiteral("RING");
    QTest::newRow("floods the line at full speed")
        << int(BrokenModem::Flood) << QStringLiteral("RING 0123456789 NO CARRIER BUSY");
}

// No result code ever comes (a flood's lines are none, however the reads cut
// them): each wait runs out, the dial-out goes on to the next command and
// hangs up. The waits' ticks come once the program has taken
// what the modem said (a flood never ends, so there they come at once).
void ModemPtyTest::modemGoneWrongRunsOutBothWaitsAndHangsUp() {
    QFETCH(int, kind);
    QFETCH(QString, heard);
    PtyPair pty;
    QVERIFY2(pty.start(), "socat did not make the pty pair");
    BrokenModem modem;
    QVERIFY2(modem.start(pty.b(), BrokenModem::Kind(kind)), "the far end did not open");
    EnvironmentVariable com1("KORVEX_COM1", pty.a());
    RealModemForm m;
    m.f.putModemSettings("1", "0123456789");

    QObject scope;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, &scope, [&] {
        QTimer::singleShot(0, &scope, [&] {
            if (kind != BrokenModem::Flood) {
                const int sent = int(m.f.monitorWin.text().count(QStringLiteral("COM1<")));
                if (modem.commands < sent || BytesWaitingAt(pty.a()) != 0) return;
            }
            m.timer4.tick();
        });
    });
    ticker.start(1);

    QVERIFY2(m.dialWithin(30000), "the dial-out did not end");
    ticker.stop();

    const QStringList lines = m.f.monitorLines();
    const QStringList order = {"COM1<ATZ", "COM1" + kTimeOut, "COM1<ATDT0123456789",
                               "COM1" + kTimeOut};
    qsizetype at = 0;
    for (const QString& line : order) {
        at = lines.indexOf(line, at);
        QVERIFY2(at >= 0, qPrintable(line + QStringLiteral(" missing or out of order")));
        ++at;
    }
    QCOMPARE(lines.count("COM1" + kTimeOut), 2);
    QCOMPARE(lines.last(), "COM1" + kClosing);
    QVERIFY(!lines.contains("COM1" + kLost));
    const QString text = m.f.monitorWin.text();
    QVERIFY2(!text.contains(QChar(0)), "a NUL reached the log");
    if (heard.isEmpty()) {
        QCOMPARE(lines.mid(3), QStringList({"COM1<ATZ", "COM1" + kTimeOut, "COM1<ATDT0123456789",
                                            "COM1" + kTimeOut, "COM1" + kClosing}));
    } else {
        // Not merely the program's own line of the command.
        QVERIFY2(text.count(heard) > text.count("COM1<" + heard), qPrintable(text.left(300)));
    }
    if (kind == BrokenModem::Flood) QVERIFY(modem.flooded > 0);
    QVERIFY(!m.port.PortOpen());
    QCOMPARE(m.timer4.interval(), 0);
    // The hang-up still reached the line. socat may be stuck handing the
    // flood to the near end, which no one reads once the port has closed,
    // and relays nothing the other way until it can go on.
    modem.stopFlood();
    QTRY_VERIFY_WITH_TIMEOUT((DrainPty(pty.a()), modem.received.endsWith("ATH\r")), 5000);
    QCOMPARE(modem.received, QByteArray("ATZ\rATDT0123456789\rATH\r"));
}

void ModemPtyTest::hostileSettingsGiveTheModemOnlyTheDialOutsOwnCommands_data() {
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QString>("refusal");  // empty: the dial-out runs as usual
    const QString notDialled = QStringLiteral("の設定に改行が含まれています。ダイヤルしません。");
    QTest::newRow("CR in the telephone number, then a command")
        << QByteArray("Tel num") << QByteArray("0123456789;\rATS0=1")
        << QStringLiteral("電話番号") + notDialled;
    QTest::newRow("LF in the telephone number")
        << QByteArray("Tel num") << QByteArray("0123456789;\nATH")
        << QStringLiteral("電話番号") + notDialled;
    QTest::newRow("CR in the init command, then a dial")
        << QByteArray("init AT") << QByteArray("ATZ\rATDT0999")
        << QStringLiteral("初期化ATコマンド") + notDialled;
    QTest::newRow("CR LF at the end of the init command")
        << QByteArray("init AT") << QByteArray("ATZ\r\n")
        << QStringLiteral("初期化ATコマンド") + notDialled;
    // The store's texts end at their first NUL: what follows is never read.
    const auto bytes = []<std::size_t n>(const char(&text)[n]) { return QByteArray(text, n - 1); };
    QTest::newRow("NUL in the telephone number, then a command")
        << QByteArray("Tel num") << bytes("0123456789;\0\rATS0=1") << QString();
    QTest::newRow("NUL in the init command, then a dial")
        << QByteArray("init AT") << bytes("ATZ\0\rATDT0999") << QString();
}

// A line break would end the command early and start one of the setting's
// own on the modem; counted at the modem, which keeps every byte it is sent.
void ModemPtyTest::hostileSettingsGiveTheModemOnlyTheDialOutsOwnCommands() {
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, value);
    QFETCH(QString, refusal);
    PtyPair pty;
    QVERIFY2(pty.start(), "socat did not make the pty pair");
    HayesModem modem;
    QVERIFY2(modem.start(pty.b(), pty.file(QStringLiteral("capture"))), "the modem did not start");
    EnvironmentVariable com1("KORVEX_COM1", pty.a());
    RealModemForm m;
    modem.serve(m.port, m.timer4);
    m.f.putModemSettings("1", "0123456789;");
    m.f.registry.put(m.f.settingsKey(), name, value);

    QVERIFY2(m.dialWithin(10000), "the dial-out did not end");

    // Never opened, so nothing can have reached the line.
    if (!refusal.isEmpty()) {
        QCOMPARE(m.port.taken, 0);
        QCOMPARE(modem.received(), QByteArray());
        QCOMPARE(m.f.monitorLines(), QStringList({kStart + "1", refusal}));
        QVERIFY(!m.port.PortOpen());
        QCOMPARE(m.timer4.interval(), 0);
        return;
    }
    QCOMPARE(m.f.monitorLines(), kVoiceDialLines);
    const QByteArray expected = "ATZ\rATDT0123456789;\rATH\r";
    QTRY_VERIFY_WITH_TIMEOUT(modem.received().size() >= expected.size(), 5000);
    QCOMPARE(modem.received(), expected);
}

void ModemPtyTest::receivedCharactersRaiseReceiveEventWithNulsDropped() {
    PtyPair pty;
    QVERIFY2(pty.start(), "socat did not make the pty pair");
    EnvironmentVariable com1("KORVEX_COM1", pty.a());
    EnvironmentVariable com2("KORVEX_COM2", pty.b());
    QtSerialPort near, far;
    QList<int> events;
    QString input;
    near.setOnComm([&] {
        events << near.CommEvent();
        input += near.Input();
    });
    near.setNullDiscard(true);
    near.setRTSEnable(true);  // a pty cannot raise it; the opening must not fail for that
    near.setPortOpen(true);
    QVERIFY(near.PortOpen());
    far.setCommPort(2);
    far.setPortOpen(true);
    QVERIFY(far.PortOpen());

    QVERIFY(far.setOutput(QString::fromUtf16(u"O\0K\r\nf\u00fcr", 9)));
    QTRY_COMPARE_WITH_TIMEOUT(input, QStringLiteral("OK\r\nf\u00fcr"), 5000);
    QVERIFY(!events.isEmpty());
    for (const int e : events) QCOMPARE(e, int(SerialPort::kEvReceive));
    QVERIFY(near.Input().isEmpty());

    // And the other way, with every NUL kept.
    QString back;
    far.setOnComm([&] { back += far.Input(); });
    QVERIFY(near.setOutput(QString::fromUtf16(u"A\0B", 3)));
    QTRY_COMPARE_WITH_TIMEOUT(back, QString::fromUtf16(u"A\0B", 3), 5000);
}

void ModemPtyTest::characterCutBeforeAnotherLosesNothingAfterIt() {
    PtyPair pty;
    QVERIFY2(pty.start(), "socat did not make the pty pair");
    EnvironmentVariable com1("KORVEX_COM1", pty.a());
    QtSerialPort near;
    int events = 0;
    QString input;
    near.setOnComm([&] {
        ++events;
        input += near.Input();
    });
    near.setPortOpen(true);
    QVERIFY(near.PortOpen());
    const int far = ::open(QFile::encodeName(pty.b()).constData(), O_RDWR | O_NOCTTY);
    QVERIFY(far >= 0);

    // The first byte of a character, read on its own; then no character
    // goes on from it.
    QCOMPARE(::write(far, "\xC3", 1), 1);
    QTRY_VERIFY_WITH_TIMEOUT(events > 0, 5000);
    QCOMPARE(input, QString());
    QCOMPARE(::write(far, " OK\r\n", 5), 5);
    QTRY_COMPARE_WITH_TIMEOUT(input, QStringLiteral("\uFFFD OK\r\n"), 5000);
    ::close(far);
}

void ModemPtyTest::lineSettingsAreParsedAndMalformedOnesRefuseTheOpening_data() {
    QTest::addColumn<QString>("settings");
    QTest::addColumn<bool>("opens");
    QTest::newRow("9600,N,8,1") << "9600,N,8,1" << true;
    QTest::newRow("2400,N,8,1") << "2400,N,8,1" << true;
    // A pty keeps 8 bits without parity whatever it is asked for.
    QTest::newRow("lower-case letter, two stop bits") << "1200,n,8,2" << true;
    QTest::newRow("empty speed") << ",N,8,1" << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("speed not a number") << "fast,N,8,1" << false;
    QTest::newRow("zero speed") << "0,N,8,1" << false;
    QTest::newRow("unknown parity") << "9600,X,8,1" << false;
    QTest::newRow("nine data bits") << "9600,N,9,1" << false;
    QTest::newRow("three stop bits") << "9600,N,8,3" << false;
    QTest::newRow("missing stop bits") << "9600,N,8" << false;
    QTest::newRow("one too many") << "9600,N,8,1,1" << false;
    QTest::newRow("blank inside") << "9600, N,8,1" << false;
}

void ModemPtyTest::lineSettingsAreParsedAndMalformedOnesRefuseTheOpening() {
    QFETCH(QString, settings);
    QFETCH(bool, opens);
    PtyPair pty;
    QVERIFY2(pty.start(), "socat did not make the pty pair");
    EnvironmentVariable com1("KORVEX_COM1", pty.a());
    QtSerialPort port;
    port.setSettings(settings);
    port.setPortOpen(true);
    QCOMPARE(port.PortOpen(), opens);
}

void ModemPtyTest::openDeviceCannotBeOpenedAgain() {
    PtyPair pty;
    QVERIFY2(pty.start(), "socat did not make the pty pair");
    EnvironmentVariable com1("KORVEX_COM1", pty.a());
    // The same device by its own name.
    EnvironmentVariable com2("KORVEX_COM2", QFile::symLinkTarget(pty.a()));
    QtSerialPort first, second;
    first.setPortOpen(true);
    QVERIFY(first.PortOpen());

    // Opening an open port again changes nothing, not even its device.
    first.setCommPort(2);
    first.setPortOpen(true);
    QVERIFY(first.PortOpen());
    QCOMPARE(first.CommPort(), 2);

    second.setPortOpen(true);
    QVERIFY2(!second.PortOpen(), "a second port opened the device by the same name");
    second.setCommPort(2);
    second.setPortOpen(true);
    QVERIFY2(!second.PortOpen(), "a second port opened the device by another name");

    first.setPortOpen(false);
    QVERIFY(!first.PortOpen());
    second.setPortOpen(true);
    QVERIFY2(second.PortOpen(), "the closed device stayed locked");
}

void ModemPtyTest::vanishedDeviceIsReportedOnceAndClosed() {
    PtyPair pty;
    QVERIFY2(pty.start(), "socat did not make the pty pair");
    EnvironmentVariable com1("KORVEX_COM1", pty.a());
    QtSerialPort port;
    QList<int> events;
    bool openInHandler = true;
    port.setOnComm([&] {
        events << port.CommEvent();
        openInHandler = port.PortOpen();
    });
    port.setPortOpen(true);
    QVERIFY(port.PortOpen());

    pty.stop();

    QTRY_VERIFY_WITH_TIMEOUT(!events.isEmpty(), 5000);
    QCOMPARE(events, QList<int>({QtSerialPort::kEvDeviceLost}));
    QVERIFY(!openInHandler);
    QVERIFY(!port.PortOpen());
    // A device that is still reporting would raise an event on every pass.
    for (int i = 0; i < 2000; ++i) QCoreApplication::processEvents();
    QCOMPARE(events.size(), 1);
    QVERIFY(!port.setOutput(QStringLiteral("ATH\r")));
}

void ModemPtyTest::inputWaitingBeforeOpeningIsDiscarded() {
    PtyPair pty;
    QVERIFY2(pty.start(), "socat did not make the pty pair");
    EnvironmentVariable com1("KORVEX_COM1", pty.a());
    EnvironmentVariable com2("KORVEX_COM2", pty.b());
    QtSerialPort near, far;
    far.setCommPort(2);
    far.setPortOpen(true);
    QVERIFY(far.PortOpen());
    QVERIFY(far.setOutput(QStringLiteral("RING\r\n")));
    QTRY_COMPARE_WITH_TIMEOUT(BytesWaitingAt(pty.a()), 6, 5000);

    QString input;
    near.setOnComm([&] { input += near.Input(); });
    near.setPortOpen(true);
    QVERIFY(near.PortOpen());
    QVERIFY(far.setOutput(QStringLiteral("OK\r\n")));
    QTRY_VERIFY_WITH_TIMEOUT(input.endsWith(QStringLiteral("OK\r\n")), 5000);
    QCOMPARE(input, QStringLiteral("OK\r\n"));
}

void ModemPtyTest::deviceIsNamedByEnvironmentElseTtyS() {
    qunsetenv("KORVEX_COM4");
    QCOMPARE(QtSerialPort::deviceFor(4), QStringLiteral("/dev/ttyS3"));
    EnvironmentVariable com4("KORVEX_COM4", QStringLiteral("/dev/ttyUSB0"));
    QCOMPARE(QtSerialPort::deviceFor(4), QStringLiteral("/dev/ttyUSB0"));
}

QTEST_GUILESS_MAIN(ModemPtyTest)
#include "test_modem_pty.moc"
