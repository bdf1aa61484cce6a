#include <QTcpServer>
#include <QtTest>

#include "check/main_form.h"
#include "platform/qt/qt_services.h"
#include "platform/qt/qt_tcp_client.h"
#include "platform/qt/qt_timer.h"
#include "support/fake_controls.h"
#include "support/fake_registry.h"
#include "support/fake_serial_port.h"
#include "support/fake_services.h"

using namespace korvex;
using namespace korvex::test;

namespace {

// A loopback port that nobody listens on: taken and given back at once.
quint16 RefusingLoopbackPort() {
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0)) return 0;
    const quint16 port = server.serverPort();
    server.close();
    return port;
}

// Records each box; while it is "open" the test's hook runs the real event loop.
class RecordingMessageBoxes : public MessageBoxes {
public:
    void show(const QString& text, const QString& title, MessageIcon icon) override {
        boxes.append({text, title, icon, 0});
        beepsAtShow.append(beepsSoFar ? *beepsSoFar : -1);
        if (whileOpen) whileOpen();
    }
    QList<ShownBox> boxes;
    QList<int> beepsAtShow;
    const int* beepsSoFar = nullptr;
    std::function<void()> whileOpen;
};

class CountingSound : public Sound {
public:
    void beep() override { ++beeps; }
    int beeps = 0;
};

class NoProcessEnd : public ProcessEnd {
public:
    void endProcess() override {}
};

// The main window's logic on fake controls, with the real check socket,
// timers, yield and clock.
struct RealCheckWindow {
    RealCheckWindow() {
        hostPort.setText(QStringLiteral("80"));
        checkTime.setText(QStringLiteral("60"));
        socketMon.setCaption(QStringLiteral("ソケットの状況を表示します。"));
        ConnBot.setCaption(QStringLiteral("接　続"));
        messageBoxes.beepsSoFar = &sound.beeps;

        MainFormControls c;
        c.main_form = &main_form;
        c.hostName = &hostName;
        c.checkURL = &checkURL;
        c.hostPort = &hostPort;
        c.checkTime = &checkTime;
        c.AutoCheck = &AutoCheck;
        c.AutoSend = &AutoSend;
        c.Beep_Check = &Beep_Check;
        c.Pop_Check = &Pop_Check;
        c.Mail_Check = &Mail_Check;
        c.Com_Check = &Com_Check;
        c.socketMon = &socketMon;
        c.ErrMsgWin = &ErrMsgWin;
        c.monitorWin = &monitorWin;
        c.sendLine = &sendLine;
        c.optionBot = &optionBot;
        c.EndBot = &EndBot;
        c.ConnBot = &ConnBot;
        c.connect_menu = &connect_menu;
        c.close_menu = &close_menu;
        c.end_menu = &end_menu;
        c.set_opt_menu = &set_opt_menu;
        c.help_ver_menu = &help_ver_menu;
        c.Timer1 = &Timer1;
        c.Timer2 = &Timer2;
        c.Timer3 = &Timer3;
        c.Timer4 = &Timer4;
        c.Winsock1 = &Winsock1;
        c.Winsock2 = &Winsock2;
        c.MSComm1 = &MSComm1;

        MainFormServices s;
        s.clock = &clock;
        s.messageBoxes = &messageBoxes;
        s.sound = &sound;
        s.yield = &yield;
        s.processEnd = &processEnd;
        s.forms = &forms;
        s.registry = &registry;

        form = std::make_unique<MainForm>(c, s);
        form->Form_Load();
    }

    FakeWindow main_form;
    FakeTextBox hostName, checkURL, hostPort, checkTime, monitorWin, sendLine;
    FakeCheckBox AutoCheck{0}, AutoSend{1}, Beep_Check{1}, Pop_Check{1}, Mail_Check{0},
        Com_Check{0};
    FakeLabel socketMon, ErrMsgWin;
    FakeButton optionBot, EndBot, ConnBot;
    FakeMenuItem connect_menu, close_menu, end_menu, set_opt_menu, help_ver_menu;
    QtTimer Timer1, Timer2, Timer3, Timer4;
    QtTcpClient Winsock1, Winsock2;
    VirtualLoop idle;  // the serial port is not used here
    FakeSerialPort MSComm1{idle};

    SystemClock clock;
    RecordingMessageBoxes messageBoxes;
    CountingSound sound;
    QtYield yield;
    NoProcessEnd processEnd;
    FakeFormHost forms;
    FakeRegistry registry;

    std::unique_ptr<MainForm> form;
};

}  // namespace

class AlarmRefusedTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void refusedLoopbackPortRaisesPopUpWith10061();
};

void AlarmRefusedTest::refusedLoopbackPortRaisesPopUpWith10061() {
    const quint16 port = RefusingLoopbackPort();
    QVERIFY2(port != 0, "no loopback port to refuse");

    RealCheckWindow w;
    w.hostName.setText(QStringLiteral("127.0.0.1"));
    w.hostPort.setText(QString::number(port));
    QString tickedCaption;
    w.messageBoxes.whileOpen = [&] {
        // The state poller goes on while the pop-up is open.
        w.socketMon.setCaption(QString());
        QTRY_VERIFY_WITH_TIMEOUT(!w.socketMon.caption().isEmpty(), 5000);
        tickedCaption = w.socketMon.caption();
    };
    w.ConnBot.click();

    QTRY_COMPARE_WITH_TIMEOUT(w.messageBoxes.boxes.size(), 1, 10000);
    QCOMPARE(w.ErrMsgWin.caption().left(9), QStringLiteral("(1) 10061"));
    const ShownBox box = w.messageBoxes.boxes.first();
    QCOMPARE(box.text, QStringLiteral("Server Error : ") + w.ErrMsgWin.caption());
    QCOMPARE(box.title, QStringLiteral("Korvex Web Checker エラー"));
    QCOMPARE(box.icon, MessageIcon::None);
    QCOMPARE(w.messageBoxes.beepsAtShow.first(), 501);
    QCOMPARE(tickedCaption, QStringLiteral("0: クローズされました"));
    QCOMPARE(w.ConnBot.caption(), QStringLiteral("接　続"));
    QCOMPARE(w.Winsock1.State(), 0);
    QCOMPARE(w.form->errorFlag, qint16(0));
    QCOMPARE(w.messageBoxes.boxes.size(), 1);
}

QTEST_GUILESS_MAIN(AlarmRefusedTest)
#include "test_alarm_refused.moc"
