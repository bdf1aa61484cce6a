#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QtTest>

#include "platform/qt/qt_serial_port.h"
#include "platform/qt/qt_services.h"
#include "platform/qt/qt_tcp_client.h"
#include "platform/qt/qt_timer.h"
#include "support/environment_variable.h"
#include "support/free_port.h"
#include "support/main_form_fixture.h"
#include "support/pty_pair.h"
#include "support/smtp_store.h"
#include "support/tenfold_time.h"

using namespace korvex;
using namespace korvex::test;

namespace {

// The main window's logic on fake controls, with the real timers, sockets,
// serial port, yield and clock, and the real message boxes: the alarm's
// pop-up is a QMessageBox in its own modal loop.
struct RealPopUpWindow {
    RealPopUpWindow()
        : f({.real = {.statePoll = &statePoll,
                      .periodicTimer = &periodicTimer,
                      .mailTimer = &mailTimer,
                      .modemTimer = &modemTimer,
                      .checkSocket = &checkSocket,
                      .mailSocket = &mailSocket,
                      .modemPort = &modemPort,
                      .clock = &clock,
                      .yield = &yield,
                      .messageBoxes = &boxes}}) {}

    QtTimer statePoll, mailTimer, modemTimer;
    TenfoldTimer periodicTimer;
    QtTcpClient checkSocket, mailSocket;
    QtSerialPort modemPort;
    SystemClock clock;
    QtYield yield;
    QtMessageBoxes boxes;
    MainFormFixture f;
};

QMessageBox* openBox() {
    return qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
}

qsizetype countOf(const FakeEventLog& log, const QString& event) {
    return log.events().count(event);
}

}  // namespace

class AlarmModalLoopTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void seriesGoesOnWhileThePopUpStandsOpen();
    void mailAndDialOutGoOutWhileThePopUpStands();
};

void AlarmModalLoopTest::seriesGoesOnWhileThePopUpStandsOpen() {
    // Takes every connection and never answers: each check of the series
    // is ended as overdue by the tick that starts the next.
    HeldPort server;
    QVERIFY2(server.listen(), "no loopback port to listen on");
    RealPopUpWindow w;
    MainFormFixture& f = w.f;
    f.Beep_Check.setValue(0);
    f.hostName.setText(QStringLiteral("127.0.0.1"));
    f.hostPort.setText(QString::number(server.port()));
    f.AutoCheck.click();
    f.checkTime.setText(QStringLiteral("0"));

    // Watches from the event loop, which inside the pop-up is the box's own:
    // the box is answered once three checks have started while it stood, or
    // after ten seconds without them.
    qsizetype startsAtOpen = -1;
    qsizetype startsWhileOpen = -1;
    QString boxText;
    QElapsedTimer open;
    QTimer watch;
    watch.setInterval(20);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        QMessageBox* box = openBox();
        if (!box) return;
        const qsizetype starts = countOf(f.eventLog, QStringLiteral("check-start"));
        if (startsAtOpen < 0) {
            startsAtOpen = starts;
            boxText = box->text();
            open.start();
        }
        if (starts - startsAtOpen < 3 && !open.hasExpired(10000)) return;
        startsWhileOpen = starts - startsAtOpen;
        watch.stop();
        f.AutoCheck.click();  // the series ends here
        f.Pop_Check.setValue(0);
        box->accept();
    });
    watch.start();
    f.ConnBot.click();

    QTRY_VERIFY_WITH_TIMEOUT(startsWhileOpen >= 0, 30000);
    QCOMPARE(boxText,
             QStringLiteral("Server Error : (1) 10060No complete answer before the next check"));
    QVERIFY2(
        startsWhileOpen >= 3,
        qPrintable(
            QStringLiteral("%1 checks started while the pop-up stood open").arg(startsWhileOpen)));
    // Their failures are the follow-up's.
    QTRY_VERIFY_WITH_TIMEOUT(
        f.eventLog.lines.join(u'\n').contains(QStringLiteral(" alarm failures=")), 5000);
}

void AlarmModalLoopTest::mailAndDialOutGoOutWhileThePopUpStands() {
    SmtpStore smtp;
    QString why;
    QVERIFY2(smtp.start(&why), qPrintable(why));
    // A modem with echo on and verbose result codes, as it leaves the factory.
    PtyPair pty;
    QVERIFY2(pty.start(), "socat did not make the pty pair");
    pty.answer("ATZ", "ATZ\r\r\nOK\r\n");
    pty.answer("ATDT", "ATDT0123456789\r\r\nCONNECT 9600\r\n");
    EnvironmentVariable com1("KORVEX_COM1", pty.near());
    const HeldPort refused;
    QVERIFY(refused.port() != 0);

    RealPopUpWindow w;
    MainFormFixture& f = w.f;
    f.putMailSettings("127.0.0.1", QByteArray::number(smtp.port));
    f.putModemSettings("1", "0123456789");
    f.Beep_Check.setValue(0);
    f.Mail_Check.click();
    f.Com_Check.click();
    QVERIFY2(f.Mail_Check.value() == 1 && f.Com_Check.value() == 1,
             "a guard refused complete settings");
    f.hostName.setText(QStringLiteral("127.0.0.1"));
    f.hostPort.setText(QString::number(refused.port()));

    // Nobody answers the box: it is closed once the mail is stored and the
    // modem hung up, or after 30 s without them.
    bool sawBox = false;
    bool mailedWhileOpen = false;
    bool hungUpWhileOpen = false;
    bool noticeWhileOpen = false;
    bool answered = false;
    QElapsedTimer open;
    QTimer watch;
    watch.setInterval(20);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        QMessageBox* box = openBox();
        if (!box) return;
        if (!sawBox) {
            sawBox = true;
            open.start();
        }
        mailedWhileOpen = QFile::exists(smtp.file(QStringLiteral("1.json")));
        hungUpWhileOpen = pty.received().endsWith("ATH\r");
        noticeWhileOpen = f.notifier.shown;
        if (!(mailedWhileOpen && hungUpWhileOpen) && !open.hasExpired(30000)) return;
        watch.stop();
        answered = true;
        box->accept();
    });
    watch.start();
    f.ConnBot.click();

    QTRY_VERIFY_WITH_TIMEOUT(answered, 60000);
    QVERIFY2(mailedWhileOpen, "no mail came while the pop-up stood");
    QVERIFY2(hungUpWhileOpen, "the dial-out did not end while the pop-up stood");
    QCOMPARE(pty.received(), QByteArray("ATZ\rATDT0123456789\rATH\r"));
    QVERIFY(noticeWhileOpen);
    QTRY_COMPARE_WITH_TIMEOUT(f.notifier.withdrawn, 1, 5000);
    // The modem's answers read as they came, on the real timer: no wait ran out.
    const QStringList events = f.eventLog.events();
    QVERIFY2(events.contains(QStringLiteral("modem-answered wait=init result=OK port=COM1")),
             qPrintable(events.join(u'\n')));
    QVERIFY(events.contains(
        QStringLiteral("modem-answered wait=dial result=CONNECT\\x209600 port=COM1")));
    QVERIFY(!f.monitorLines().contains(QStringLiteral("COM1 TimeOut エラー")));
    QVERIFY(events.indexOf(QStringLiteral("mail-accepted")) <
            events.indexOf(QStringLiteral("popup-closed")));
    QVERIFY(events.indexOf(QStringLiteral("modem-hung-up port=COM1")) <
            events.indexOf(QStringLiteral("popup-closed")));
}

QTEST_MAIN(AlarmModalLoopTest)
#include "test_alarm_modal_loop.moc"
