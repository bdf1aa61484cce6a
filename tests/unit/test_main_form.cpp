#include <QtTest>

#include "support/main_form_fixture.h"

using namespace korvex;
using namespace korvex::test;

// The main window's own procedures: its start-up and the program end.
class MainFormTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void loadPutsItsDefaultsOverWhateverTheControlsHold();
    void programEndRunsItsStepsInOrder_data();
    void programEndRunsItsStepsInOrder();
};

void MainFormTest::loadPutsItsDefaultsOverWhateverTheControlsHold() {
    MainFormFixture f({.loaded = false});
    // What Load sets starts the other way round...
    f.vars.AppVersion = QStringLiteral("9.99");
    f.vars.requestSent = 1;
    f.vars.errorFlag = 1;
    f.vars.quitFlag = 1;
    f.Timer2.setInterval(10000);
    f.Timer3.setInterval(500);
    f.AutoCheck.setValue(1);
    f.AutoSend.setValue(0);
    f.close_menu.setEnabled(true);
    f.checkTime.setEnabled(true);
    f.sendLine.setEnabled(true);
    f.hostName.setText(QStringLiteral("server.example"));
    f.checkURL.setText(QStringLiteral("/other.html"));
    // ...and what it leaves has values of its own.
    f.hostPort.setText(QStringLiteral("8080"));
    f.checkTime.setText(QStringLiteral("5"));
    f.Pop_Check.setValue(1);
    f.connect_menu.setEnabled(false);
    f.Timer4.setInterval(700);

    f.form->Form_Load();

    QCOMPARE(f.vars.AppVersion, QStringLiteral("0.32"));
    QCOMPARE(f.Timer1.interval(), 500);
    QCOMPARE(f.Timer2.interval(), 0);
    QCOMPARE(f.Timer3.interval(), 0);
    QCOMPARE(f.AutoCheck.value(), 0);
    QCOMPARE(f.AutoSend.value(), 1);
    QVERIFY(!f.close_menu.enabled());
    QVERIFY(!f.checkTime.enabled());
    QVERIFY(!f.sendLine.enabled());
    QCOMPARE(f.hostName.text(), QStringLiteral("www"));
    QCOMPARE(f.checkURL.text(), QStringLiteral("/index.html"));
    QCOMPARE(f.vars.requestSent, 0);
    QCOMPARE(f.vars.errorFlag, qint16(0));
    QCOMPARE(f.vars.quitFlag, 0);

    QCOMPARE(f.hostPort.text(), QStringLiteral("8080"));
    QCOMPARE(f.checkTime.text(), QStringLiteral("5"));
    QCOMPARE(f.Beep_Check.value(), 0);
    QCOMPARE(f.Pop_Check.value(), 1);
    QCOMPARE(f.Mail_Check.value(), 0);
    QCOMPARE(f.Com_Check.value(), 0);
    QVERIFY(!f.connect_menu.enabled());
    QCOMPARE(f.Timer4.interval(), 700);
    QVERIFY(f.messageBoxes.boxes.isEmpty());
    QCOMPARE(f.Winsock1.connectCount, 0);

    // The state poller runs from here on.
    f.Timer4.setInterval(0);
    f.loop.advance(500);
    QCOMPARE(f.Timer1.ticks, 1);
    QCOMPARE(f.socketMon.caption(), QStringLiteral("0: クローズされました"));
}

void MainFormTest::programEndRunsItsStepsInOrder_data() {
    QTest::addColumn<QString>("via");
    QTest::newRow("終　了") << QStringLiteral("EndBot");
    QTest::newRow("終了(&X)") << QStringLiteral("end_menu");
}

void MainFormTest::programEndRunsItsStepsInOrder() {
    QFETCH(QString, via);
    MainFormFixture f;
    // A check connected, a mail under way and the modem's port open.
    f.putMailSettings();
    f.form->mail().SendErrorMail(QStringLiteral("Server Error : (1) 10061Connection refused"));
    f.ConnBot.click();
    f.MSComm1.setSettings(QStringLiteral("9600,N,8,1"));
    f.MSComm1.setPortOpen(true);
    f.loop.advance(100);
    QCOMPARE(f.Winsock1.State(), TcpClient::kConnected);
    QCOMPARE(f.Winsock2.State(), TcpClient::kConnected);
    QVERIFY(f.MSComm1.PortOpen());

    QStringList steps;
    f.MSComm1.onOutput = [&](const QString& text) {
        steps
            << QStringLiteral("modem %1 with quitFlag %2").arg(text.trimmed()).arg(f.vars.quitFlag);
    };
    f.Winsock1.onClose = [&] { steps << QStringLiteral("check socket closed"); };
    f.Winsock2.onClose = [&] { steps << QStringLiteral("mail socket closed"); };
    f.main_form.onUnload = [&] {
        steps << QStringLiteral("window unloaded, process %1")
                     .arg(f.processEnd.ended ? QStringLiteral("ended") : QStringLiteral("running"));
    };
    if (via == QLatin1String("EndBot")) {
        f.EndBot.click();
    } else {
        QVERIFY(f.end_menu.click());
    }

    QCOMPARE(steps, QStringList({QStringLiteral("modem ATH with quitFlag 1"),
                                 QStringLiteral("check socket closed"),
                                 QStringLiteral("mail socket closed"),
                                 QStringLiteral("window unloaded, process running")}));
    QVERIFY(f.processEnd.ended);
    QVERIFY(!f.MSComm1.PortOpen());
    QCOMPARE(f.monitorLines().last(), QStringLiteral("COM1をクローズします。"));
    QCOMPARE(f.ConnBot.caption(), QStringLiteral("接　続"));
    QVERIFY(f.connect_menu.enabled());
    QVERIFY(!f.close_menu.enabled());
    QCOMPARE(f.main_form.unloadCount, 1);
    // Nothing runs after the end: no poll, no mail step, no more lines.
    const QString pane = f.monitorWin.text();
    const int polls = f.Timer1.ticks;
    f.loop.advance(60000);
    QCOMPARE(f.Timer1.ticks, polls);
    QCOMPARE(f.monitorWin.text(), pane);
    QCOMPARE(f.Winsock2.sent.size(), 0);
    QVERIFY(f.messageBoxes.boxes.isEmpty());
}

QTEST_GUILESS_MAIN(MainFormTest)
#include "test_main_form.moc"
