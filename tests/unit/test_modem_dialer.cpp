#include <QtTest>

#include "alarm/modem_dialer.h"
#include "shared/numbers.h"
#include "support/main_form_fixture.h"
#include "support/modem_lines.h"

using namespace korvex;
using namespace korvex::test;

namespace {

// A modem that answers every command line but the hang-up: `answer(command)`
// gives the chunk, sent `delayMs` after the command; an empty one is silence.
void answerWith(MainFormFixture& f, std::function<QString(const QString&)> answer,
                qint64 delayMs = 50) {
    f.MSComm1.onOutput = [&f, answer = std::move(answer), delayMs](const QString& text) {
        if (text == QStringLiteral("ATH\r")) return;
        const QString chunk = answer(text.chopped(1));
        if (!chunk.isEmpty()) f.MSComm1.receiveAfter(delayMs, chunk);
    };
}

// The time of the first write that starts with `prefix`, or -1.
qint64 writtenAt(const MainFormFixture& f, const QString& prefix) {
    for (int i = 0; i < f.MSComm1.written.size(); ++i) {
        if (f.MSComm1.written[i].startsWith(prefix)) return f.MSComm1.writtenAt[i];
    }
    return -1;
}

}  // namespace

class ModemDialerTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void modemAnsweringOkDialsAndHangsUp();
    void silentModemTimesOutBothWaitsAndStillHangsUp();
    void okAtTheTickThatPassesTheLimitIsAnAnswer();
    void chunksAreLoggedWithCrLfAndOnlyALeadingOkAnswers_data();
    void chunksAreLoggedWithCrLfAndOnlyALeadingOkAnswers();
    void otherEventLogsTheLastChunkAgain();
    void lastChunkOfAnEarlierWaitAnswersTheNextAtItsFirstTick();
    void programEndDuringInitWaitHangsUpAndDialsNothing();
    void programEndWinsOverAnAnswerFoundInTheSameYield();
    void dialOutDuringProgramEndGivesUpAfterTheInitCommand();
    void programEndWithoutDialOutLogsOnlyTheClosingLine();
    void secondAlarmDuringDialOutMeetsCannotOpenAndLeavesTheFirstAlone();
    void portThatCannotBeOpenedGivesThreeLinesOnly_data();
    void portThatCannotBeOpenedGivesThreeLinesOnly();
    void comNumWithLeadingZeroShowsStoredTextInItsLinesAndNumberInOthers();
    void portNumberIsTheNumericPrefixOfComNum_data();
    void portNumberIsTheNumericPrefixOfComNum();
    void emptyTelephoneNumberWritesNothingAndLeavesPortClosed();
    void overlongTelephoneNumberIsRefusedBeforeThePortOpens_data();
    void overlongTelephoneNumberIsRefusedBeforeThePortOpens();
    void deviceVanishingDuringAWaitEndsTheDialOutAtOnce_data();
    void deviceVanishingDuringAWaitEndsTheDialOutAtOnce();
};

void ModemDialerTest::modemAnsweringOkDialsAndHangsUp() {
    MainFormFixture f;
    f.putModemSettings("1", "0123456789");
    // Neither of these may reach the modem.
    f.registry.put(f.settingsKey(), "cmd mode", "+++ATH");
    f.registry.put(f.settingsKey(), "send Msg", "server down");
    answerWith(f, [](const QString&) { return QStringLiteral("OK\r\n"); });

    f.form->modem().DialModem();

    QCOMPARE(f.MSComm1.written, QStringList({"ATZ\r", "ATDT0123456789\r", "ATH\r"}));
    QCOMPARE(f.MSComm1.settings, QStringLiteral("9600,N,8,1"));
    QVERIFY(f.MSComm1.nullDiscard);
    QVERIFY(f.MSComm1.rtsEnable);
    QCOMPARE(f.monitorLines(),
             QStringList({kStart + "1", "COM1" + kOpening, "COM1" + kOpened, "COM1<ATZ", "OK", "",
                          "COM1<ATDT0123456789", "OK", "", "COM1" + kClosing}));
    // Each answer is noticed at the first tick of its wait.
    QCOMPARE(f.MSComm1.writtenAt, QList<qint64>({0, 500, 1000}));
    QCOMPARE(f.vars.modemStatus, qint16(1));
    QCOMPARE(f.vars.modemTicks, qint16(1));
    QVERIFY(!f.MSComm1.PortOpen());
    QCOMPARE(f.MSComm1.closeCount, 1);
    QCOMPARE(f.Timer4.interval(), 0);
    QVERIFY(f.messageBoxes.boxes.isEmpty());
}

void ModemDialerTest::silentModemTimesOutBothWaitsAndStillHangsUp() {
    MainFormFixture f;
    f.putModemSettings();
    qint16 ticksAtDial = 0, statusAtDial = 0;
    f.MSComm1.onOutput = [&](const QString& text) {
        if (text.startsWith(QStringLiteral("ATDT"))) {
            ticksAtDial = f.vars.modemTicks;
            statusAtDial = f.vars.modemStatus;
        }
    };

    f.form->modem().DialModem();

    QCOMPARE(f.monitorLines(), QStringList({kStart + "1", "COM1" + kOpening, "COM1" + kOpened,
                                            "COM1<ATZ", "COM1" + kTimeOut, "COM1<ATDT0123456789",
                                            "COM1" + kTimeOut, "COM1" + kClosing}));
    QCOMPARE(f.MSComm1.written, QStringList({"ATZ\r", "ATDT0123456789\r", "ATH\r"}));
    // The 11th tick of the init wait and the 61st of the dial wait.
    QCOMPARE(f.MSComm1.writtenAt, QList<qint64>({0, 5500, 36000}));
    QCOMPARE(ticksAtDial, qint16(11));
    QCOMPARE(statusAtDial, qint16(9));
    QCOMPARE(f.vars.modemTicks, qint16(61));
    QCOMPARE(f.vars.modemStatus, qint16(9));
    QCOMPARE(f.Timer4.ticks, 72);
    QCOMPARE(f.Timer4.interval(), 0);
    QVERIFY(!f.MSComm1.PortOpen());
}

void ModemDialerTest::okAtTheTickThatPassesTheLimitIsAnAnswer() {
    MainFormFixture f;
    f.putModemSettings();
    // Just before the 11th tick of the init wait, and of the 61st of the dial wait.
    f.MSComm1.onOutput = [&f](const QString& text) {
        if (text == QStringLiteral("ATZ\r")) f.MSComm1.receiveAfter(5400, QStringLiteral("OK"));
        if (text.startsWith(QStringLiteral("ATDT"))) {
            f.MSComm1.receiveAfter(10, QStringLiteral("NO DIALTONE\r\n"));
            f.MSComm1.receiveAfter(30400, QStringLiteral("OK\r\n"));
        }
    };

    f.form->modem().DialModem();

    QVERIFY2(!f.monitorLines().contains("COM1" + kTimeOut), "a time-out was reported");
    QCOMPARE(f.MSComm1.writtenAt, QList<qint64>({0, 5500, 36000}));
    QCOMPARE(f.vars.modemTicks, qint16(61));
    QCOMPARE(f.vars.modemStatus, qint16(1));
    QCOMPARE(f.monitorLines().last(), "COM1" + kClosing);
}

void ModemDialerTest::chunksAreLoggedWithCrLfAndOnlyALeadingOkAnswers_data() {
    QTest::addColumn<QStringList>("chunks");  // all within the first half second
    QTest::addColumn<QString>("logged");      // the pane's text for them
    QTest::addColumn<QString>("buffer");      // Comm_buf afterwards
    QTest::addColumn<bool>("answered");       // the init wait ends at its first tick

    QTest::newRow("OK CR LF") << QStringList{"OK\r\n"} << "OK\r\n\r\n"
                              << "OK\r\n"
                              << true;
    QTest::newRow("OK alone") << QStringList{"OK"} << "OK\r\n"
                              << "OK" << true;
    QTest::newRow("lone CR gains LF") << QStringList{"OK\r"} << "OK\r\n\r\n"
                                      << "OK\r\n"
                                      << true;
    QTest::newRow("lone LF joins") << QStringList{"O\nK"} << "OK\r\n"
                                   << "OK" << true;
    QTest::newRow("LF CR becomes CR LF") << QStringList{"A\n\rB"} << "A\r\nB\r\n"
                                         << "A\r\nB" << false;
    QTest::newRow("every CR one LF") << QStringList{"\r\r\n\r"} << "\r\n\r\n\r\n\r\n"
                                     << "\r\n\r\n\r\n"
                                     << false;
    QTest::newRow("line feeds only, empty line") << QStringList{"\n\n"} << "\r\n"
                                                 << "" << false;
    QTest::newRow("OK after a line end") << QStringList{"\r\nOK\r\n"} << "\r\nOK\r\n\r\n"
                                         << "\r\nOK\r\n"
                                         << false;
    QTest::newRow("lower case") << QStringList{"ok\r\n"} << "ok\r\n\r\n"
                                << "ok\r\n"
                                << false;
    QTest::newRow("one character") << QStringList{"O"} << "O\r\n"
                                   << "O" << false;
    QTest::newRow("leading blank") << QStringList{" OK"} << " OK\r\n"
                                   << " OK" << false;
    QTest::newRow("first two characters only") << QStringList{"OKAY"} << "OKAY\r\n"
                                               << "OKAY" << true;
    QTest::newRow("NUL dropped by the port")
        << QStringList{QString::fromUtf16(u"O\0K", 3)} << "OK\r\n"
        << "OK" << true;
    QTest::newRow("OK replaced before the tick")
        << QStringList{"OK\r\n", "NO CARRIER\r\n"} << "OK\r\n\r\nNO CARRIER\r\n\r\n"
        << "NO CARRIER\r\n"
        << false;
    QTest::newRow("latest chunk counts")
        << QStringList{"ERROR\r\n", "OK\r\n"} << "ERROR\r\n\r\nOK\r\n\r\n"
        << "OK\r\n"
        << true;
    QTest::newRow("chunks replace, not add") << QStringList{"O", "K"} << "O\r\nK\r\n"
                                             << "K" << false;
}

void ModemDialerTest::chunksAreLoggedWithCrLfAndOnlyALeadingOkAnswers() {
    QFETCH(QStringList, chunks);
    QFETCH(QString, logged);
    QFETCH(QString, buffer);
    QFETCH(bool, answered);

    MainFormFixture f;
    f.putModemSettings();
    f.MSComm1.onOutput = [&](const QString& text) {
        if (text != QStringLiteral("ATZ\r")) return;
        for (int i = 0; i < chunks.size(); ++i) f.MSComm1.receiveAfter(100 * (i + 1), chunks[i]);
    };

    f.form->modem().DialModem();

    const QString pane = f.monitorWin.text();
    const QString before = QStringLiteral("COM1<ATZ\r\n");
    const QString after =
        answered ? QStringLiteral("COM1<ATDT0123456789\r\n") : "COM1" + kTimeOut + kCrLf;
    QVERIFY2(pane.contains(before + logged + after), qPrintable(pane));
    QCOMPARE(writtenAt(f, QStringLiteral("ATDT")), answered ? 500 : 5500);
    QCOMPARE(f.vars.Comm_buf, buffer);
}

void ModemDialerTest::otherEventLogsTheLastChunkAgain() {
    MainFormFixture f;
    f.putModemSettings();
    f.MSComm1.onOutput = [&f](const QString& text) {
        if (text != QStringLiteral("ATZ\r")) return;
        f.MSComm1.eventAfter(100, 3);  // a line-state change before anything came
        f.MSComm1.receiveAfter(200, QStringLiteral("ERROR\r\n"));
        f.MSComm1.eventAfter(300, 1008);
    };

    f.form->modem().DialModem();

    const QStringList lines = f.monitorLines();
    QCOMPARE(lines.mid(3, 6), QStringList({"COM1<ATZ", "", "ERROR", "", "ERROR", ""}));
    QCOMPARE(f.vars.Comm_buf, QStringLiteral("ERROR\r\n"));
}

void ModemDialerTest::lastChunkOfAnEarlierWaitAnswersTheNextAtItsFirstTick() {
    MainFormFixture f;
    f.putModemSettings();
    // Answers the init command only, and does not echo.
    f.MSComm1.onOutput = [&f](const QString& text) {
        if (text == QStringLiteral("ATZ\r")) f.MSComm1.receiveAfter(100, QStringLiteral("OK\r\n"));
    };

    f.form->modem().DialModem();
    QCOMPARE(f.MSComm1.writtenAt, QList<qint64>({0, 500, 1000}));

    // The next dial-out finds the chunk still there: a silent modem "answers".
    f.MSComm1.onOutput = nullptr;
    f.MSComm1.written.clear();
    f.MSComm1.writtenAt.clear();
    const qint64 start = f.loop.now();
    f.form->modem().DialModem();
    QCOMPARE(f.MSComm1.written, QStringList({"ATZ\r", "ATDT0123456789\r", "ATH\r"}));
    QCOMPARE(f.MSComm1.writtenAt, QList<qint64>({start, start + 500, start + 1000}));
    QVERIFY(!f.monitorLines().contains("COM1" + kTimeOut));
}

void ModemDialerTest::programEndDuringInitWaitHangsUpAndDialsNothing() {
    MainFormFixture f;
    f.putModemSettings();
    f.loop.scheduleAfter(2000, [&f] { f.EndBot.click(); });

    f.form->modem().DialModem();

    QVERIFY(f.processEnd.ended);
    QCOMPARE(f.MSComm1.written, QStringList({"ATZ\r", "ATH\r"}));
    QCOMPARE(f.MSComm1.writtenAt, QList<qint64>({0, 2000}));
    const QStringList lines = f.monitorLines();
    QCOMPARE(lines.mid(3), QStringList({"COM1<ATZ", "COM1" + kClosing}));
    QVERIFY(!f.MSComm1.PortOpen());
    QCOMPARE(f.Timer4.interval(), 0);
}

void ModemDialerTest::programEndWinsOverAnAnswerFoundInTheSameYield() {
    MainFormFixture f;
    f.putModemSettings();
    f.MSComm1.onOutput = [&f](const QString& text) {
        if (text == QStringLiteral("ATZ\r")) f.MSComm1.receiveAfter(100, QStringLiteral("OK\r\n"));
    };
    // The click falls due together with the tick that finds "OK", and after it.
    f.loop.scheduleAfter(100, [&f] { f.loop.schedule(500, [&f] { f.EndBot.click(); }); });

    f.form->modem().DialModem();

    QCOMPARE(f.vars.modemStatus, qint16(1));
    QCOMPARE(f.MSComm1.written, QStringList({"ATZ\r", "ATH\r"}));
    QCOMPARE(f.monitorLines().last(), "COM1" + kClosing);
}

void ModemDialerTest::dialOutDuringProgramEndGivesUpAfterTheInitCommand() {
    MainFormFixture f;
    f.putModemSettings();
    f.vars.quitFlag = 1;

    f.form->modem().DialModem();

    QCOMPARE(f.MSComm1.written, QStringList({"ATZ\r"}));
    QCOMPARE(f.monitorLines(),
             QStringList({kStart + "1", "COM1" + kOpening, "COM1" + kOpened, "COM1<ATZ"}));
    QVERIFY(f.MSComm1.PortOpen());
    QCOMPARE(f.Timer4.interval(), 0);
    QCOMPARE(f.Timer4.ticks, 0);
}

void ModemDialerTest::programEndWithoutDialOutLogsOnlyTheClosingLine() {
    MainFormFixture f;
    f.EndBot.click();

    QCOMPARE(f.monitorLines(), QStringList({"COM1" + kClosing}));
    QVERIFY(f.MSComm1.written.isEmpty());
    QCOMPARE(f.MSComm1.closeCount, 0);
    QVERIFY(f.messageBoxes.boxes.isEmpty());
    QVERIFY(f.processEnd.ended);
}

void ModemDialerTest::secondAlarmDuringDialOutMeetsCannotOpenAndLeavesTheFirstAlone() {
    MainFormFixture f;
    f.putModemSettings();
    f.MSComm1.existing = {1, 2};
    // The operator has chosen another port meanwhile; the further alarm's
    // dial-out reads it, the running one goes on with its own.
    f.loop.scheduleAfter(2000, [&f] {
        f.registry.put(f.settingsKey(), "COM num", "2");
        f.registry.put(f.settingsKey(), "COM speed", "2400");
        f.form->modem().DialModem();
    });

    f.form->modem().DialModem();

    QCOMPARE(f.monitorLines(),
             QStringList({kStart + "1", "COM1" + kOpening, "COM1" + kOpened, "COM1<ATZ",
                          QStringLiteral("モデム処理を行います(2026/12/22 12:00:02) COM2"),
                          "COM2" + kOpening, "COM2" + kCannotOpen, "COM1" + kTimeOut,
                          "COM1<ATDT0123456789", "COM1" + kTimeOut, "COM1" + kClosing}));
    // Its wait ran on undisturbed: the time-out still came at the 11th tick.
    QCOMPARE(f.MSComm1.writtenAt, QList<qint64>({0, 5500, 36000}));
    QCOMPARE(f.MSComm1.writtenPort, QList<int>({1, 1, 1}));
    QCOMPARE(f.MSComm1.openCount, 1);
    QCOMPARE(f.MSComm1.settings, QStringLiteral("9600,N,8,1"));
}

void ModemDialerTest::portThatCannotBeOpenedGivesThreeLinesOnly_data() {
    QTest::addColumn<QByteArray>("comNum");
    QTest::addColumn<QByteArray>("comSpeed");
    QTest::addColumn<bool>("openBefore");
    QTest::newRow("no such port") << QByteArray("5") << QByteArray("9600") << false;
    QTest::newRow("no leading digits") << QByteArray("COM1") << QByteArray("9600") << false;
    QTest::newRow("speed refused") << QByteArray("1") << QByteArray("") << false;
    QTest::newRow("port in use") << QByteArray("1") << QByteArray("9600") << true;
}

void ModemDialerTest::portThatCannotBeOpenedGivesThreeLinesOnly() {
    QFETCH(QByteArray, comNum);
    QFETCH(QByteArray, comSpeed);
    QFETCH(bool, openBefore);

    MainFormFixture f;
    f.putModemSettings(comNum);
    f.registry.put(f.settingsKey(), "COM speed", comSpeed);
    if (openBefore) {
        f.MSComm1.setSettings(QStringLiteral("9600,N,8,1"));
        f.MSComm1.setPortOpen(true);
        QVERIFY(f.MSComm1.PortOpen());
    }

    f.form->modem().DialModem();

    const QString com = "COM" + QString::fromUtf8(comNum);
    QCOMPARE(f.monitorLines(),
             QStringList({kStart + QString::fromUtf8(comNum), com + kOpening, com + kCannotOpen}));
    QVERIFY(f.MSComm1.written.isEmpty());
    QCOMPARE(f.Timer4.ticks, 0);
    QCOMPARE(f.Timer4.interval(), 0);
    QCOMPARE(f.MSComm1.PortOpen(), openBefore);
}

void ModemDialerTest::comNumWithLeadingZeroShowsStoredTextInItsLinesAndNumberInOthers() {
    MainFormFixture f;
    f.MSComm1.existing = {3};
    f.putModemSettings("03");

    f.form->modem().DialModem();

    QCOMPARE(f.monitorLines(), QStringList({kStart + "03", "COM03" + kOpening, "COM03" + kOpened,
                                            "COM3<ATZ", "COM03" + kTimeOut, "COM3<ATDT0123456789",
                                            "COM03" + kTimeOut, "COM3" + kClosing}));
    QCOMPARE(f.MSComm1.writtenPort, QList<int>({3, 3, 3}));
}

void ModemDialerTest::portNumberIsTheNumericPrefixOfComNum_data() {
    QTest::addColumn<QString>("comNum");
    QTest::addColumn<int>("port");
    QTest::newRow("plain") << "16" << 16;
    QTest::newRow("leading zero") << "03" << 3;
    QTest::newRow("leading blanks") << " \t7" << 7;
    QTest::newRow("text after the digits") << "4 (USB)" << 4;
    QTest::newRow("no digits") << "COM4" << 0;
    QTest::newRow("empty") << "" << 0;
    QTest::newRow("fraction, half to even") << "2.5" << 2;
    QTest::newRow("fraction rounds up") << "3.5" << 4;
    QTest::newRow("negative") << "-2" << -2;
    QTest::newRow("plus sign") << "+5" << 5;
    QTest::newRow("sign only") << "-" << 0;
    QTest::newRow("largest") << "32767" << 32767;
    QTest::newRow("too large for a port number") << "32768" << 0;
    QTest::newRow("far too large") << QString(400, u'9') << 0;
}

void ModemDialerTest::portNumberIsTheNumericPrefixOfComNum() {
    QFETCH(QString, comNum);
    QFETCH(int, port);
    QCOMPARE(int(comPortNumber(comNum)), port);

    // And it is what the port is given.
    MainFormFixture f;
    f.MSComm1.existing = {};
    f.putModemSettings(comNum.toUtf8());
    f.form->modem().DialModem();
    QCOMPARE(f.MSComm1.CommPort(), port);
}

void ModemDialerTest::emptyTelephoneNumberWritesNothingAndLeavesPortClosed() {
    MainFormFixture f;
    f.putModemSettings("1", "");

    f.form->modem().DialModem();

    QVERIFY(f.monitorWin.text().isEmpty());
    QCOMPARE(f.MSComm1.openCount, 0);
    QVERIFY(f.MSComm1.written.isEmpty());
    QCOMPARE(f.Timer4.interval(), 0);
    QVERIFY(f.messageBoxes.boxes.isEmpty());
}

void ModemDialerTest::overlongTelephoneNumberIsRefusedBeforeThePortOpens_data() {
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("dialled");
    QTest::newRow("the longest a modem takes") << 38 << true;
    QTest::newRow("one more") << 39 << false;
    QTest::newRow("a megabyte") << (1 << 20) << false;
}

void ModemDialerTest::overlongTelephoneNumberIsRefusedBeforeThePortOpens() {
    QFETCH(int, length);
    QFETCH(bool, dialled);
    MainFormFixture f;
    const QByteArray number(length, '7');
    f.putModemSettings("1", number);
    answerWith(f, [](const QString&) { return QStringLiteral("OK\r\n"); });

    f.form->modem().DialModem();

    if (dialled) {
        QCOMPARE(f.MSComm1.written, QStringList({"ATZ\r", "ATDT" + number + "\r", "ATH\r"}));
        return;
    }
    QCOMPARE(
        f.monitorLines(),
        QStringList({kStart + "1",
                     QStringLiteral("電話番号が長すぎます(%1文字、38文字まで)。ダイヤルしません。")
                         .arg(length)}));
    QCOMPARE(f.MSComm1.openCount, 0);
    QVERIFY(f.MSComm1.written.isEmpty());
    QCOMPARE(f.Timer4.ticks, 0);
    QCOMPARE(f.loop.now(), qint64(0));
}

void ModemDialerTest::deviceVanishingDuringAWaitEndsTheDialOutAtOnce_data() {
    QTest::addColumn<bool>("inDialWait");
    QTest::addColumn<QStringList>("written");
    QTest::addColumn<QStringList>("tail");  // the lines from the init command on
    QTest::newRow("init wait, nothing received")
        << false << QStringList({"ATZ\r"}) << QStringList({"COM1<ATZ", "", "COM1" + kLost});
    QTest::newRow("dial wait, after the carrier")
        << true << QStringList({"ATZ\r", "ATDT0123456789\r"})
        << QStringList({"COM1<ATZ", "OK", "", "COM1<ATDT0123456789", "CONNECT 9600", "",
                        "CONNECT 9600", "", "COM1" + kLost});
}

void ModemDialerTest::deviceVanishingDuringAWaitEndsTheDialOutAtOnce() {
    QFETCH(bool, inDialWait);
    QFETCH(QStringList, written);
    QFETCH(QStringList, tail);
    MainFormFixture f;
    f.putModemSettings();
    constexpr qint64 kVanishMs = 3000;
    qint64 vanishAt = -1;
    f.MSComm1.onOutput = [&](const QString& text) {
        if (inDialWait && text == QStringLiteral("ATZ\r")) {
            f.MSComm1.receiveAfter(50, QStringLiteral("OK\r\n"));
        }
        if (inDialWait && text.startsWith(QStringLiteral("ATDT"))) {
            f.MSComm1.receiveAfter(50, QStringLiteral("CONNECT 9600\r\n"));
        }
        if (text.startsWith(inDialWait ? QStringLiteral("ATDT") : QStringLiteral("ATZ"))) {
            vanishAt = f.loop.now() + kVanishMs;
            f.MSComm1.vanishAfter(kVanishMs);
        }
    };

    f.form->modem().DialModem();

    QCOMPARE(f.MSComm1.written, written);
    QCOMPARE(f.monitorLines().mid(3), tail);
    // It ends with the loss, not with the waits' time-outs.
    QVERIFY2(f.loop.now() - vanishAt < 10,
             qPrintable(QStringLiteral("ended %1 ms after the loss").arg(f.loop.now() - vanishAt)));
    QCOMPARE(f.Timer4.interval(), 0);
    const int ticks = f.Timer4.ticks;
    f.loop.advance(40000);
    QCOMPARE(f.Timer4.ticks, ticks);
    QVERIFY(!f.MSComm1.PortOpen());

    // Program end afterwards has nothing left to write to.
    f.EndBot.click();
    QCOMPARE(f.MSComm1.written, written);
    QCOMPARE(f.monitorLines().last(), "COM1" + kClosing);
}

QTEST_GUILESS_MAIN(ModemDialerTest)
#include "test_modem_dialer.moc"
