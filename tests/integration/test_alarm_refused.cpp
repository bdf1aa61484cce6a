#include <QtTest>

#include "platform/qt/qt_services.h"
#include "platform/qt/qt_tcp_client.h"
#include "platform/qt/qt_timer.h"
#include "support/free_port.h"
#include "support/main_form_fixture.h"

using namespace korvex;
using namespace korvex::test;

namespace {

// The main window's logic on fake controls, with the real check socket,
// timers, yield and clock.
struct RealCheckWindow {
    RealCheckWindow()
        : f({.real = {.statePoll = &statePoll,
                      .periodicTimer = &periodicTimer,
                      .mailTimer = &mailTimer,
                      .modemTimer = &modemTimer,
                      .checkSocket = &checkSocket,
                      .mailSocket = &mailSocket,
                      .clock = &clock,
                      .yield = &yield}}) {}

    QtTimer statePoll, periodicTimer, mailTimer, modemTimer;
    QtTcpClient checkSocket, mailSocket;
    SystemClock clock;
    QtYield yield;
    MainFormFixture f;
};

}  // namespace

class AlarmRefusedTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void refusedLoopbackPortRaisesPopUpWith10061();
};

void AlarmRefusedTest::refusedLoopbackPortRaisesPopUpWith10061() {
    const HeldPort refused;
    const quint16 port = refused.port();
    QVERIFY2(port != 0, "no loopback port to refuse");

    RealCheckWindow w;
    MainFormFixture& f = w.f;
    f.hostName.setText(QStringLiteral("127.0.0.1"));
    f.hostPort.setText(QString::number(port));
    QString tickedCaption;
    qsizetype beepsAtShow = -1;
    f.messageBoxes.whileOpen = [&](const ShownBox&) {
        beepsAtShow = f.sound.beeps.size();
        // The state poller goes on while the pop-up is open.
        f.socketMon.setCaption(QString());
        QTRY_VERIFY_WITH_TIMEOUT(!f.socketMon.caption().isEmpty(), 5000);
        tickedCaption = f.socketMon.caption();
    };
    f.ConnBot.click();

    QTRY_COMPARE_WITH_TIMEOUT(f.messageBoxes.boxes.size(), 1, 10000);
    QCOMPARE(f.ErrMsgWin.caption().left(9), QStringLiteral("(1) 10061"));
    const ShownBox box = f.messageBoxes.boxes.first();
    QCOMPARE(box.text, QStringLiteral("Server Error : ") + f.ErrMsgWin.caption());
    QCOMPARE(box.title, QStringLiteral("Korvex Web Checker エラー"));
    QCOMPARE(box.icon, MessageIcon::None);
    QCOMPARE(beepsAtShow, qsizetype(501));
    QCOMPARE(tickedCaption, QStringLiteral("0: クローズされました"));
    QCOMPARE(f.ConnBot.caption(), QStringLiteral("接　続"));
    QCOMPARE(w.checkSocket.State(), SocketState::Closed);
    QCOMPARE(f.messageBoxes.boxes.size(), 1);
}

QTEST_GUILESS_MAIN(AlarmRefusedTest)
#include "test_alarm_refused.moc"
