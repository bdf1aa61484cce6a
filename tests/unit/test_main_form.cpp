#include <QtTest>

#include "shared/version.h"
#include "support/main_form_fixture.h"

using namespace korvex;
using namespace korvex::test;

// The main window's own procedures: its start-up and the program end.
class MainFormTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void loadPutsItsDefaultsOverWhateverTheControlsHold();
    void desktopNoticeNamesTheServerAndWhen_data();
    void desktopNoticeNamesTheServerAndWhen();
    void programEndRunsItsStepsInOrder_data();
    void programEndRunsItsStepsInOrder();
};

void MainFormTest::loadPutsItsDefaultsOverWhateverTheControlsHold() {
    MainFormFixture f({.loaded = false});
    // What Load sets starts the other way round...
    f.periodicTimer.setInterval(10000);
    f.mailTimer.setInterval(500);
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
    f.modemTimer.setInterval(700);

    f.form->load();

    QCOMPARE(f.eventLog.events(),
             QStringList{QStringLiteral("program-start version=") + kAppVersion});
    QCOMPARE(f.statePoll.interval(), 500);
    QCOMPARE(f.periodicTimer.interval(), 0);
    QCOMPARE(f.mailTimer.interval(), 0);
    QCOMPARE(f.AutoCheck.value(), 0);
    QCOMPARE(f.AutoSend.value(), 1);
    QVERIFY(!f.close_menu.enabled());
    QVERIFY(!f.checkTime.enabled());
    QVERIFY(!f.sendLine.enabled());
    QCOMPARE(f.hostName.text(), QStringLiteral("www"));
    QCOMPARE(f.checkURL.text(), QStringLiteral("/index.html"));

    QCOMPARE(f.hostPort.text(), QStringLiteral("8080"));
    QCOMPARE(f.checkTime.text(), QStringLiteral("5"));
    QCOMPARE(f.Beep_Check.value(), 0);
    QCOMPARE(f.Pop_Check.value(), 1);
    QCOMPARE(f.Mail_Check.value(), 0);
    QCOMPARE(f.Com_Check.value(), 0);
    QVERIFY(!f.connect_menu.enabled());
    QCOMPARE(f.modemTimer.interval(), 700);
    QVERIFY(f.messageBoxes.boxes.isEmpty());
    QCOMPARE(f.checkSocket.connectCount, 0);

    // The state poller runs from here on.
    f.modemTimer.setInterval(0);
    f.loop.advance(500);
    QCOMPARE(f.statePoll.ticks, 1);
    QCOMPARE(f.socketMon.caption(), QStringLiteral("0: クローズされました"));
}

void MainFormTest::desktopNoticeNamesTheServerAndWhen_data() {
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("server");
    QTest::newRow("name") << "www.example"
                          << "8080"
                          << "www.example:8080";
    QTest::newRow("blanks around") << " localhost "
                                   << "80"
                                   << "localhost:80";
    QTest::newRow("IPv6") << "::1"
                          << "80"
                          << "[::1]:80";
    QTest::newRow("IPv6 in brackets") << "[::1]"
                                      << "443"
                                      << "[::1]:443";
    QTest::newRow("pasted URL") << "http://web.example:81/x"
                                << "80"
                                << "web.example:81";
}

void MainFormTest::desktopNoticeNamesTheServerAndWhen() {
    QFETCH(QString, host);
    QFETCH(QString, port);
    QFETCH(QString, server);
    MainFormFixture f;
    f.Beep_Check.setValue(0);
    f.clock.startSeconds = 9 * 3600 + 30 * 60;
    f.checkSocket.onConnect = [](FakeTcpClient& c) {
        c.failAfter(50, 10061, QStringLiteral("Connection refused"));
    };
    f.hostName.setText(host);
    f.hostPort.setText(port);
    f.loop.advance(2000);
    f.ConnBot.click();
    f.loop.advance(100);
    QCOMPARE(f.notifier.notices.size(), 1);
    QCOMPARE(f.notifier.notices[0].title, QStringLiteral("Korvex Web Checker エラー"));
    QCOMPARE(f.notifier.notices[0].text,
             QStringLiteral("Server Error : (1) 10061Connection refused\n監視先: ") + server +
                 QStringLiteral("\n日時: 2026/12/22 9:30:02"));
    // The pop-up itself says what it always said.
    QCOMPARE(f.messageBoxes.boxes[0].text,
             QStringLiteral("Server Error : (1) 10061Connection refused"));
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
    f.form->mail().sendErrorMail(QStringLiteral("Server Error : (1) 10061Connection refused"));
    f.ConnBot.click();
    f.modemPort.setSettings(QStringLiteral("9600,N,8,1"));
    f.modemPort.setPortOpen(true);
    f.loop.advance(100);
    QCOMPARE(f.checkSocket.State(), SocketState::Connected);
    QCOMPARE(f.mailSocket.State(), SocketState::Connected);
    QVERIFY(f.modemPort.PortOpen());

    QStringList steps;
    f.modemPort.onOutput = [&](const QString& text) {
        steps << QStringLiteral("modem %1").arg(text.trimmed());
    };
    f.checkSocket.onClose = [&] { steps << QStringLiteral("check socket closed"); };
    f.mailSocket.onClose = [&] { steps << QStringLiteral("mail socket closed"); };
    f.main_form.onUnload = [&] {
        steps << QStringLiteral("window unloaded, process %1")
                     .arg(f.processEnd.ended ? QStringLiteral("ended") : QStringLiteral("running"));
    };
    if (via == QLatin1String("EndBot")) {
        f.EndBot.click();
    } else {
        QVERIFY(f.end_menu.click());
    }

    QCOMPARE(steps, QStringList({QStringLiteral("modem ATH"), QStringLiteral("check socket closed"),
                                 QStringLiteral("mail socket closed"),
                                 QStringLiteral("window unloaded, process running")}));
    QVERIFY(f.processEnd.ended);
    QVERIFY(!f.modemPort.PortOpen());
    QCOMPARE(f.monitorLines().last(), QStringLiteral("COM1をクローズします。"));
    QCOMPARE(f.ConnBot.caption(), QStringLiteral("接　続"));
    QVERIFY(f.connect_menu.enabled());
    QVERIFY(!f.close_menu.enabled());
    QCOMPARE(f.main_form.unloadCount, 1);
    // Nothing runs after the end: no poll, no mail step, no more lines.
    const QString pane = f.monitorWin.text();
    const int polls = f.statePoll.ticks;
    f.loop.advance(60000);
    QCOMPARE(f.statePoll.ticks, polls);
    QCOMPARE(f.monitorWin.text(), pane);
    QCOMPARE(f.mailSocket.sent.size(), 0);
    QVERIFY(f.messageBoxes.boxes.isEmpty());
}

QTEST_GUILESS_MAIN(MainFormTest)
#include "test_main_form.moc"
